// Opening a file of the program folder that must be a regular file, without ever waiting.
#pragma once

#include <QString>

#include <sys/types.h>

// Opens `path` with the open(2) `flags` (O_CLOEXEC and O_NOCTTY added) and `mode` for a file
// that O_CREAT makes, only when the name is a regular file or, with O_CREAT, does not exist yet.
// The open never waits: a FIFO would hold it until another process opened the other end, so the
// name is opened with O_NONBLOCK, and anything but a regular file (a FIFO, a device, a
// directory, a socket) is refused before it is read or written. The descriptor returned is
// blocking again. On failure returns -1 with `*error` (when given) set to the errno (0 for a
// name that is no regular file) and `*reason` (when given) to the reason: "it is a directory",
// "it is not a regular file" or the system's text.
int OpenRegularFile(const QString& path, int flags, mode_t mode = 0666, QString* reason = nullptr,
                    int* error = nullptr);
