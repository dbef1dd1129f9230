#include "support/SambaServer.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString FixtureScript() {
    return QStringLiteral(KRELVAN_SOURCE_DIR) + QStringLiteral("/tests/samba/fixture.sh");
}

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

QString SambaServer::unavailableReason() {
    if (geteuid() != 0) {
        return QStringLiteral("the private Samba server needs root (network namespaces, port 445)");
    }
    // What else the server needs is checked by "fixture.sh up" itself, which fails at once
    // with one line naming what is missing: a missing package is a fault of the machine that
    // a test must show, not a reason to skip it.
    // unshare can be present and still refused (a container without CAP_SYS_ADMIN).
    const RunResult probe = RunProcess(
        QStringLiteral("unshare"),
        {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("true")}, 20000);
    if (!probe.finished || probe.exitCode != 0) {
        return QStringLiteral("unshare --net --mount is not allowed here: %1")
            .arg(probe.err.trimmed());
    }
    return {};
}

SambaServer::SambaServer() {
    const RunResult up =
        RunProcess(QStringLiteral("bash"),
                   {FixtureScript(), QStringLiteral("up"), QString::number(getpid())}, 60000);
    const QString folder = up.out.trimmed();
    if (!up.finished || up.exitCode != 0 || folder.isEmpty()) {
        m_error = up.finished ? up.err.trimmed()
                              : QStringLiteral("fixture.sh up did not end within a minute: ") +
                                    up.err.trimmed();
        return;
    }
    m_folder = folder;
}

SambaServer::~SambaServer() {
    leave();
    if (!m_folder.isEmpty()) {
        RunProcess(QStringLiteral("bash"), {FixtureScript(), QStringLiteral("down"), m_folder},
                   60000);
    }
}

QString SambaServer::sharePath(const QString& share) const {
    return m_folder + QStringLiteral("/share/") + share;
}

QString SambaServer::sid(const QString& name) const {
    QFile f(m_folder + QStringLiteral("/sids.txt"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const int blank = line.lastIndexOf(QLatin1Char(' '));
        if (blank > 0 && line.left(blank) == name) {
            return line.mid(blank + 1).trimmed();
        }
    }
    return {};
}

RunResult SambaServer::exec(const QStringList& command, int timeoutMs,
                            const QProcessEnvironment& env) const {
    return RunProcess(QStringLiteral("bash"),
                      QStringList{FixtureScript(), QStringLiteral("exec"), m_folder} + command,
                      timeoutMs, env);
}

bool SambaServer::enter(QString* why) {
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
    if (!ok()) {
        return fail(QStringLiteral("the server does not run: ") + m_error);
    }
    const int net = OpenNamespace(NamespaceFile(m_folder, "net"));
    const int mnt = OpenNamespace(NamespaceFile(m_folder, "mnt"));
    m_savedNet = OpenNamespace(QStringLiteral("/proc/thread-self/ns/net"));
    m_savedCwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void SambaServer::leave() {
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
