#include "platform/InstanceLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// The descriptor of the instance lock this process holds, -1 when it holds none.
int gInstanceFd = -1;

int openLockFile(const QString& name) {
    const QString path = InstanceLock::LockFolder() + name;
    const QByteArray native = QFile::encodeName(path);
    return ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

int flockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Runs the question (exclusive try, then shared hold) under the gate lock. `ask` false only
// takes the shared hold. Returns true when another holder was seen.
bool takeInstanceLock(bool ask, bool* held) {
    *held = gInstanceFd >= 0;
    if (gInstanceFd >= 0)
        return false;
    const int gate = openLockFile(QStringLiteral("krelvan-instance.gate"));
    if (gate < 0)
        return false;
    flockRetrying(gate, LOCK_EX);
    bool another = false;
    const int fd = openLockFile(QStringLiteral("krelvan-instance.lock"));
    if (fd >= 0) {
        if (ask && flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
            another = errno == EWOULDBLOCK;
            ::close(fd);
        } else if (flockRetrying(fd, LOCK_SH | LOCK_NB) == 0) {
            gInstanceFd = fd; // kept open (and so locked) until the process ends
            *held = true;
        } else {
            ::close(fd);
        }
    }
    ::close(gate); // releases the gate
    return another;
}
} // namespace

QString InstanceLock::LockFolder() {
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    const QString folder = config + QStringLiteral("/Krelvan/");
    QDir().mkpath(folder);
    return folder;
}

bool InstanceLock::AnotherInstanceRuns() {
    bool held = false;
    return takeInstanceLock(true, &held);
}

bool InstanceLock::Hold() {
    bool held = false;
    takeInstanceLock(false, &held);
    return held;
}
