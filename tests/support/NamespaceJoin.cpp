/*
 * Joins the calling thread to the network namespace, and the mount namespace when it can, of the
 * process whose pid a server folder holds in "ns.pid", and brings the thread back. enter() keeps
 * descriptors of the thread's own network namespace, mount namespace and working directory in the
 * members, and leave() uses them to go back. The network join must succeed. The mount join is
 * optional. leave() undoes only what was saved, so it also serves as the cleanup after a failed
 * enter().
 */
#include "support/NamespaceJoin.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The pid text is trimmed, so "4242\n" with "net" gives "/proc/4242/ns/net". An unreadable
// "ns.pid" gives an empty path, and opening that fails.
QString NamespaceFile(const QString& folder, const char* kind) {
    QFile f(folder + QStringLiteral("/ns.pid"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString pid = QString::fromLatin1(f.readAll()).trimmed();
    return QStringLiteral("/proc/%1/ns/%2").arg(pid, QLatin1String(kind));
}

int OpenNamespace(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

bool NamespaceJoin::enter(const QString& folder, QString* why) {
    auto fail = [&](const QString& text) {
        if (why != nullptr) {
            *why = text;
        }
        leave();
        return false;
    };
    if (entered()) {
        return true;
    }
    const int net = OpenNamespace(NamespaceFile(folder, "net"));
    const int mnt = OpenNamespace(NamespaceFile(folder, "mnt"));
    m_savedNet = OpenNamespace(QStringLiteral("/proc/thread-self/ns/net"));
    m_savedCwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The saved network namespace is required as well, because without it leave() could not come
    // back.
    if (net < 0 || m_savedNet < 0 || setns(net, CLONE_NEWNET) != 0) {
        const int err = errno;
        if (net >= 0) {
            ::close(net);
        }
        if (mnt >= 0) {
            ::close(mnt);
        }
        if (m_savedNet >= 0) {
            ::close(m_savedNet);
            m_savedNet = -1;
        }
        return fail(QStringLiteral("cannot join the network namespace: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    ::close(net);
    // The mount namespace can only be joined by a process that shares its file-system
    // attributes with no other thread; otherwise the test goes on with the network alone.
    if (mnt >= 0) {
        // m_savedMnt is kept only when the join succeeded, so enteredMount() is true only inside
        // the server's mount namespace.
        m_savedMnt = OpenNamespace(QStringLiteral("/proc/thread-self/ns/mnt"));
        if (m_savedMnt >= 0 && setns(mnt, CLONE_NEWNS) != 0) {
            ::close(m_savedMnt);
            m_savedMnt = -1;
        }
        ::close(mnt);
    }
    if (m_savedCwd >= 0) {
        // Joining a mount namespace moves the thread to its root; keep the test's folder.
        [[maybe_unused]] const int rc = fchdir(m_savedCwd);
    }
    return true;
}

// Each descriptor is reset to -1 once restored, so a second call, or the destructor after leave(),
// does nothing. The working directory comes last, through the descriptor opened before any join.
void NamespaceJoin::leave() {
    if (m_savedMnt >= 0) {
        setns(m_savedMnt, CLONE_NEWNS);
        ::close(m_savedMnt);
        m_savedMnt = -1;
    }
    if (m_savedNet >= 0) {
        setns(m_savedNet, CLONE_NEWNET);
        ::close(m_savedNet);
        m_savedNet = -1;
    }
    if (m_savedCwd >= 0) {
        [[maybe_unused]] const int rc = fchdir(m_savedCwd);
        ::close(m_savedCwd);
        m_savedCwd = -1;
    }
}
