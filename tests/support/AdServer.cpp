#include "support/AdServer.h"

#include "support/SambaServer.h"

#include <QFile>
#include <QProcess>

namespace {

QString FixtureScript() {
    return QStringLiteral(KRELVAN_SOURCE_DIR) + QStringLiteral("/tests/ad/fixture.sh");
}

// The folder of the controller that ctest started for this run, when it runs.
QString SharedFolder() {
    QFile f(QStringLiteral(KRELVAN_AD_FIXTURE_FILE));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString folder = QString::fromUtf8(f.readAll()).trimmed();
    if (folder.isEmpty() || !QFile::exists(folder + QStringLiteral("/.krelvan-ad-fixture")))
        return {};
    return folder;
}

} // namespace

QString AdServer::unavailableReason() {
    // The same conditions as the NT4-style server: root and namespaces.
    return SambaServer::unavailableReason();
}

AdServer::AdServer() : AdServer(false) {}

AdServer::AdServer(bool own) : FixtureServer(FixtureScript(), QStringLiteral("controller")) {
    if (const QString shared = own ? QString() : SharedFolder(); !shared.isEmpty())
        useRunning(shared);
    else
        start(240000, QStringLiteral("4 minutes"));
}

bool AdServer::kinit(const QString& user, const QString& cache, QString* why,
                     const QString& lifetime) const {
    // kinit reads the password from its terminal or, without one, from standard input.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KRB5CCNAME"), QStringLiteral("FILE:") + cache);
    p.setProcessEnvironment(env);
    QStringList args = {script(), QStringLiteral("exec"), folder(), QStringLiteral("kinit")};
    if (!lifetime.isEmpty())
        args << QStringLiteral("-l") << lifetime;
    p.start(QStringLiteral("bash"), args << user + QLatin1Char('@') + realm());
    p.write((password() + QLatin1Char('\n')).toUtf8());
    p.closeWriteChannel();
    const bool ended = p.waitForFinished(60000);
    if (ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    if (why != nullptr)
        *why = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return false;
}
