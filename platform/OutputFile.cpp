// Writing a report or an export to the file the user named.
#include "platform/OutputFile.h"

#include "platform/KrelvanError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path before it answers "Too many levels of
// symbolic links".
constexpr int kMaxLinks = 40;

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// The kernel's rule for following a link (fs.protected_symlinks): a link in a folder that is
// both sticky and world-writable is followed only by its owner, or when the folder's owner
// owns it too.
bool mayFollow(const struct stat& link, const struct stat& folder) {
    if (link.st_uid == geteuid())
        return true;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return folder.st_uid == link.st_uid;
}

// The descriptor that stands for this process's standard output, when the process moved its
// own elsewhere (KeepStandardOutput); -1 when fd 1 is the real one.
int g_standardOutput = -1;

// The descriptor number that `path` names when it is one of this process's descriptors: its
// folder is /proc/<this process>/fd or /proc/<this process>/task/<thread>/fd (so also
// /proc/self/fd, /proc/thread-self/fd and /dev/fd) and its name a number. -1 otherwise.
int descriptorNamed(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return -1;
    const QByteArray name = path.mid(slash + 1);
    bool number = !name.isEmpty() && name.size() <= 9;
    for (const char c : name)
        number = number && c >= '0' && c <= '9';
    if (!number)
        return -1;
    char* real = realpath(folderOf(path).constData(), nullptr);
    if (!real)
        return -1;
    const QByteArray folder(real);
    std::free(real);
    // What follows "/proc/<this process>/": "fd", or "task/<thread>/fd".
    const QByteArray own = "/proc/" + QByteArray::number(getpid()) + '/';
    if (!folder.startsWith(own))
        return -1;
    const QByteArray rest = folder.mid(own.size());
    if (rest != "fd") {
        const QByteArray thread = rest.mid(5, rest.size() - 8);
        bool digits = rest.startsWith("task/") && rest.endsWith("/fd") && !thread.isEmpty();
        for (const char c : thread)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return -1;
    }
    return name.toInt();
}

// Writes what it can of `size` bytes at `data` to `fd`, as ::write does, but a pipe or socket
// whose reader is gone answers EPIPE instead of ending the process with SIGPIPE.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

} // namespace

void OutputFile::KeepStandardOutput(int fd) {
    g_standardOutput = fd;
}

OutputFile::OutputFile(const QString& path) : m_path(path) {}

OutputFile::~OutputFile() {
    cancel();
}

void OutputFile::fail(int reason) const {
    const QString because = QStringLiteral(" (") + qt_error_string(reason) + QLatin1Char(')');
    if (reason == EACCES || reason == EPERM)
        throw KrelvanError(OutputFileError::PermissionDenied,
                           QStringLiteral("Permission denied: ") + m_path + because);
    throw KrelvanError(OutputFileError::PathFileAccess,
                       QStringLiteral("Path/File access error: ") + m_path + because);
}

void OutputFile::open() {
    cancel();
    if (m_path.isEmpty())
        throw KrelvanError(OutputFileError::PathFileAccess,
                           QStringLiteral("Path/File access error: no file name given"));

    // Follow the links of the last element ourselves, under the kernel's rule; the folders on
    // the way are left to the kernel.
    QByteArray target = QFile::encodeName(m_path);
    struct stat st {};
    bool exists = false;
    for (int links = 0;; ++links) {
        if (const int own = descriptorNamed(target); own >= 0) {
            // One of this process's descriptors ("/dev/stdout", "/proc/self/fd/1"): written
            // into where it stands, as a shell's redirection left it.
            openDescriptor(own == STDOUT_FILENO && g_standardOutput >= 0 ? g_standardOutput : own);
            m_target = target;
            return;
        }
        const QByteArray folder = folderOf(target);
        struct stat folderStat {};
        const bool folderRead = stat(folder.constData(), &folderStat) == 0;
        if (!folderRead && errno != ENOENT && errno != ENOTDIR)
            fail(errno);
        if (!folderRead || !S_ISDIR(folderStat.st_mode))
            throw KrelvanError(OutputFileError::PathNotFound,
                               QStringLiteral("Path not found: ") +
                                   QFileInfo(QFile::decodeName(target)).absolutePath());
        if (lstat(target.constData(), &st) != 0) {
            if (errno != ENOENT)
                fail(errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (links == kMaxLinks)
            fail(ELOOP);
        if (!mayFollow(st, folderStat))
            throw KrelvanError(
                OutputFileError::PermissionDenied,
                QStringLiteral("Permission denied: ") + m_path +
                    QStringLiteral(" (a symbolic link in a sticky world-writable folder that "
                                   "belongs neither to you nor to the folder's owner is not "
                                   "followed)"));
        QByteArray linked(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        const ssize_t n = readlink(target.constData(), linked.data(), linked.size());
        if (n < 0)
            fail(errno);
        linked.truncate(n);
        target = linked.startsWith('/') ? linked : folder + '/' + linked;
    }

    if (exists && S_ISDIR(st.st_mode))
        throw KrelvanError(OutputFileError::PathFileAccess,
                           QStringLiteral("Path/File access error: ") + m_path +
                               QStringLiteral(" is a directory"));
    m_target = target;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: written into, as the shell's ">" does.
        m_fd = ::open(target.constData(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            fail(errno);
        return;
    }

    // A regular file or a new name: a temporary file beside it, new (O_EXCL) so that nothing
    // planted under its name is written into.
    for (int attempt = 0; m_fd < 0; ++attempt) {
        const QByteArray temp =
            target + '.' +
            QByteArray::number(QRandomGenerator::global()->generate64(), 36).right(8);
        m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_temp = temp;
        } else if (errno != EEXIST || attempt == 100) {
            fail(errno);
        }
    }
    if (exists) {
        // Owner and group first: changing them clears the set-id bits of the mode. Only root
        // may give the file away; anyone may keep a group they belong to.
        if (fchown(m_fd, st.st_uid, st.st_gid) != 0)
            (void)!fchown(m_fd, static_cast<uid_t>(-1), st.st_gid);
        if (fchmod(m_fd, st.st_mode & 07777) != 0)
            fail(errno);
    }
}

void OutputFile::openDescriptor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        fail(errno);
    if ((flags & O_ACCMODE) == O_RDONLY)
        fail(EBADF);
    m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (m_fd < 0)
        fail(errno);
}

void OutputFile::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = writeWithoutSigpipe(m_fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int reason = n < 0 ? errno : EIO;
            cancel();
            fail(reason);
        }
        data += n;
        left -= n;
    }
}

void OutputFile::commit() {
    if (m_fd < 0)
        return;
    int reason = 0;
    if (!m_temp.isEmpty() && fsync(m_fd) != 0)
        reason = errno;
    if (::close(m_fd) != 0 && reason == 0 && errno != EINTR)
        reason = errno;
    m_fd = -1;
    if (reason == 0 && !m_temp.isEmpty() && rename(m_temp.constData(), m_target.constData()) != 0)
        reason = errno;
    if (reason != 0) {
        cancel();
        fail(reason);
    }
    m_temp.clear();
}

void OutputFile::cancel() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        unlink(m_temp.constData());
    m_temp.clear();
}

void OutputFile::WriteWhole(const QString& path, const QByteArray& bytes) {
    OutputFile file(path);
    file.open();
    file.write(bytes);
    file.commit();
}
