#include "support/SambaServer.h"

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

SambaServer::SambaServer() : FixtureServer(FixtureScript(), QStringLiteral("server")) {
    start(180000, QStringLiteral("three minutes"));
}

QString SambaServer::sharePath(const QString& share) const {
    return folder() + QStringLiteral("/share/") + share;
}
