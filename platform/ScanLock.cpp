#include "platform/ScanLock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Asks for an exclusive lock on `fd` without waiting: 1 taken, 0 held by another, -1 refused
// by the file system.
int tryExclusive(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

} // namespace

ScanLock::~ScanLock() {
    Unlock();
}

bool ScanLock::TryLock(const QString& folder) {
    Unlock();
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("Krelvan.lock"));
    int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) // another user's lock file: the lock needs no write access to it
        fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) // a read-only folder without the file: its own entry serves as well
        fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const int taken = tryExclusive(fd);
    if (taken == 1) {
        m_fd = fd;
        return true;
    }
    ::close(fd);
    return taken < 0;
}

void ScanLock::Unlock() {
    if (m_fd >= 0) {
        ::close(m_fd); // closing the last descriptor lets the lock go
        m_fd = -1;
    }
}
