// OutputFile: writes a report or an export to the file the user named, as a Unix tool does.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The error numbers that OutputFile raises (with KrelvanError).
namespace OutputFileError {
constexpr std::uint32_t PathNotFound = 76;     // the file's folder does not exist
constexpr std::uint32_t PermissionDenied = 70; // the file may not be written (or reached) there
constexpr std::uint32_t PathFileAccess = 75;   // any other failure to open or write
} // namespace OutputFileError

// One output being written.
//
// - A regular file, or a name where nothing exists yet, is replaced through a temporary file
//   beside it that is renamed over it only at commit(), so a failed write leaves an earlier
//   file as it was.
// - Anything else that exists (a character or block device, a FIFO) is opened and written
//   into, never replaced: "/dev/null" swallows the output, "/dev/full" fails with "No space
//   left on device".
// - A name of one of this process's descriptors ("/dev/stdout", "/dev/fd/3",
//   "/proc/self/fd/1") is written into that descriptor where it stands: standard output is the
//   one the process was started with, also where the process moved its own (KeepStandardOutput).
// - A pipe, FIFO or socket whose reader is gone fails the write ("Broken pipe"); it never ends
//   the process with SIGPIPE.
// - A regular file replaced keeps its owner and group where the user may keep them (root
//   writing over another user's file), and its mode.
// - A symbolic link is followed only where the kernel's rule for links in sticky
//   world-writable folders (/tmp) would let this user follow it: the link is this user's, or
//   its owner owns the folder, or the folder is not both sticky and world-writable. Any other
//   link is refused with the reason, before anything is written.
//
// Every failure raises KrelvanError with one of the numbers above and a description that
// names the file and gives the system's reason ("Path/File access error: <file> (No space
// left on device)").
class OutputFile {
public:
    explicit OutputFile(const QString& path);
    // Removes the temporary file when commit() was not reached.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output (see above). Raises when the name is empty, names a directory, lies
    // in a folder that does not exist, is a link that may not be followed, or cannot be opened.
    void open();
    // Writes all of `bytes`; raises with the system's reason when not all of them are written.
    void write(const QByteArray& bytes);
    // Puts the output in place: flushes it to the disk and renames the temporary file over the
    // target (a device or FIFO is only closed). Raises on failure; the temporary file is then
    // removed and an earlier file stays as it was.
    void commit();
    // Gives up: the temporary file is removed, an earlier file stays as it was.
    void cancel();

    // Opens, writes and commits `bytes` in one go.
    static void WriteWhole(const QString& path, const QByteArray& bytes);

    // Names `fd` as the process's real standard output, for a process that pointed its fd 1
    // elsewhere: an output named "/dev/stdout" is written there.
    static void KeepStandardOutput(int fd);

private:
    // Writes into a copy of the open descriptor `fd`; raises when it is not open for writing.
    void openDescriptor(int fd);

    [[noreturn]] void fail(int reason) const;

    QString m_path;      // as the user named it
    QByteArray m_target; // the file finally written or replaced (links resolved)
    QByteArray m_temp;   // the temporary file beside it; empty when writing into the target
    int m_fd = -1;
};
