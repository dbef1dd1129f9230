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
                   {FixtureScript(), QStringLiteral("up"), QString::number(getpid())}, 180000);
    const QString folder = up.out.trimmed();
    if (!up.finished || up.exitCode != 0 || folder.isEmpty()) {
        m_error = up.finished ? up.err.trimmed()
                              : QStringLiteral("fixture.sh up did not end within three minutes: ") +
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
    if (!ok()) {
        if (why != nullptr) {
            *why = QStringLiteral("the server does not run: ") + m_error;
        }
        return false;
    }
    return m_join.enter(m_folder, why);
}

void SambaServer::leave() {
    m_join.leave();
}
