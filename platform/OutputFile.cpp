// Writing a report or an export to the file the user named.
#include "platform/OutputFile.h"

#include "platform/KrelvanError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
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

} // namespace

OutputFile::OutputFile(const QString& path) : m_path(path) {}

OutputFile::~OutputFile() {
    cancel();
}

void OutputFile::fail(int reason) const {
    const QString because =
        QStringLiteral(" (") + qt_error_string(reason) + QLatin1Char(')');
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
        m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (m_fd >= 0) {
            m_temp = temp;
        } else if (errno != EEXIST || attempt == 100) {
            fail(errno);
        }
    }
    if (exists && fchmod(m_fd, st.st_mode & 07777) != 0)
        fail(errno);
}

void OutputFile::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(left));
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
