// Breadth-first search of the sub-directories of one listed directory, down to a given depth.
#pragma once

#include "core/Progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class IFileSecurity;

// Lists the sub-directories of `root` level by level down to `depth` (0: the root alone,
// 100 or more: every level) and appends every path found to `result`, which it returns.
// `root` loses the blanks typed around it and gains its separator ("/" for a local path, "\"
// for a network path) when it lacks one; it is appended first, then its sub-directories in
// breadth-first order, each as its parent's path, the separator and the name found on disk (no
// separator at the end). A directory that cannot be listed adds nothing below itself; a directory
// already searched (same identity, for example through a symbolic-link loop) is not searched again;
// names beginning with "." and files are skipped. `pumpEvents` runs before a further entry of a
// listing, and before the next directory is listed, once the interval of PumpTimer has passed
// since it last ran. A request on `stopRequest` (made while messages pass) ends the search before
// the next directory or entry, with what was found so far; the search clears it when it starts.
// Reads the disk through CreateFileSecurity(); raises what that raises (KrelvanError).
QStringList& SearchDirs(QString& root, std::int32_t depth, QStringList& result,
                        const PumpEvents& pumpEvents = {}, StopRequest* stopRequest = nullptr);

// The same search over a given reader (one reader may serve a whole scan run, or a fake).
// Raises only what `reader` raises apart from failed listings.
QStringList& SearchDirs(IFileSecurity& reader, QString& root, std::int32_t depth,
                        QStringList& result, const PumpEvents& pumpEvents = {},
                        StopRequest* stopRequest = nullptr);

// Why the listed directory `root` (as SearchDirs left it, with its separator) could not be
// listed by the search just made over `reader`, in words for the user that name it without its
// trailing separator: "Directory <root> does not exist." (local), "Directory <root> does not
// exist on the share <\\server\share>." or "Directory <root> does not exist: the server
// <\\server> has no share "<name>"." (network), else "Directory <root> could not be listed
// (<what the listing met>)."; empty when it was listed. Whether a directory that was answered
// "no such file" is missing is asked once more, through its access list. Never raises.
QString RootListingProblem(IFileSecurity& reader, const QString& root);
