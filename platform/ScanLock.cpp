#include "platform/ScanLock.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error that stands for a lock file that is not a regular file (a FIFO, a device).
constexpr int kNotRegular = -1;

// Opens the lock file `path`, making it when missing. A new file is made readable by everyone
// at once: another user must be able to open it to learn that a run holds it. An existing name
// is opened without waiting (a FIFO would block the open until someone writes into it) and
// refused unless it is a regular file. Returns the descriptor, or -1 with `*error` set (an
// errno, or kNotRegular).
int openLockFile(const QString& path, int* error) {
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd =
            ::open(native.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644); // whatever the umask took away
            return fd;
        }
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                *error = kNotRegular;
                ::close(fd);
                return -1;
            }
            return fd;
        }
        if (errno != ENOENT) { // gone in between: make it again
            *error = errno;
            return -1;
        }
    }
    *error = ENOENT;
    return -1;
}

// Asks for an exclusive lock on `fd` without waiting: 1 taken, 0 held by another, -1 refused
// by the file system (`*error` set).
int tryExclusive(int fd, int* error) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 1;
    if (errno == EWOULDBLOCK)
        return 0;
    *error = errno;
    return -1;
}

QString errnoText(int error) {
    if (error == kNotRegular)
        return QStringLiteral("it is not a regular file");
    return QString::fromLocal8Bit(std::strerror(error));
}

const QLatin1String kNotStarted("; this scan was not started.");

// Takes the lock of `lockFile`; `held` names what another run holds in the refusal.
int takeLock(const QString& lockFile, const QString& held, QString* reason) {
    int error = 0;
    const int fd = openLockFile(lockFile, &error);
    int taken = -1;
    if (fd >= 0)
        taken = tryExclusive(fd, &error);
    if (taken == 1)
        return fd;
    if (fd >= 0)
        ::close(fd);
    if (reason) {
        if (taken == 0)
            *reason = QStringLiteral("Another scan of ") + held + QStringLiteral(" is running") +
                      kNotStarted;
        else
            *reason = QStringLiteral("The scan lock ") + lockFile +
                      QStringLiteral(" cannot be taken (") + errnoText(error) + QLatin1Char(')') +
                      kNotStarted;
    }
    return -1;
}

} // namespace

ScanLock::~ScanLock() {
    Unlock();
}

QString ScanLock::DatabaseLockFile(const QString& databaseFile) {
    const QFileInfo info(databaseFile);
    const QString file = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    return file + QStringLiteral(".lock");
}

bool ScanLock::TryLock(const QString& folder, const QString& databaseFile, QString* reason) {
    Unlock();
    const int folderFd = takeLock(folder + QStringLiteral("Krelvan.lock"),
                                  QStringLiteral("the program folder ") + folder, reason);
    if (folderFd < 0)
        return false;
    if (!databaseFile.isEmpty()) {
        const int databaseFd = takeLock(DatabaseLockFile(databaseFile),
                                        QStringLiteral("the database ") + databaseFile, reason);
        if (databaseFd < 0) {
            ::close(folderFd);
            return false;
        }
        m_databaseFd = databaseFd;
    }
    m_folderFd = folderFd;
    return true;
}

void ScanLock::Unlock() {
    // Closing the last descriptor lets a lock go.
    if (m_databaseFd >= 0) {
        ::close(m_databaseFd);
        m_databaseFd = -1;
    }
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}
