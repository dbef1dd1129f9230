#include "support/AdServer.h"

#include "support/SambaServer.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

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

AdServer::AdServer() {
    m_folder = SharedFolder();
    if (!m_folder.isEmpty())
        return;
    const RunResult up =
        RunProcess(QStringLiteral("bash"),
                   {FixtureScript(), QStringLiteral("up"), QString::number(getpid())}, 240000);
    const QString folder = up.out.trimmed();
    if (!up.finished || up.exitCode != 0 || folder.isEmpty()) {
        m_error = up.finished ? up.err.trimmed()
                              : QStringLiteral("fixture.sh up did not end within 4 minutes: ") +
                                    up.err.trimmed();
        return;
    }
    m_folder = folder;
    m_owned = true;
}

AdServer::~AdServer() {
    m_join.leave();
    if (m_owned)
        RunProcess(QStringLiteral("bash"), {FixtureScript(), QStringLiteral("down"), m_folder},
                   60000);
}

QString AdServer::sid(const QString& name) const {
    QFile f(m_folder + QStringLiteral("/sids.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
        if (blank > 0 && line.left(blank) == name)
            return line.mid(blank + 1).trimmed();
    }
    return {};
}

RunResult AdServer::exec(const QStringList& command, int timeoutMs,
                         const QProcessEnvironment& env) const {
    return RunProcess(QStringLiteral("bash"),
                      QStringList{FixtureScript(), QStringLiteral("exec"), m_folder} + command,
                      timeoutMs, env);
}

bool AdServer::kinit(const QString& user, const QString& cache, QString* why) const {
    // kinit reads the password from its terminal or, without one, from standard input.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KRB5CCNAME"), QStringLiteral("FILE:") + cache);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), {FixtureScript(), QStringLiteral("exec"), m_folder,
                                     QStringLiteral("kinit"), user + QLatin1Char('@') + realm()});
    p.write((password() + QLatin1Char('\n')).toUtf8());
    p.closeWriteChannel();
    const bool ended = p.waitForFinished(60000);
    if (ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    if (why != nullptr)
        *why = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return false;
}

bool AdServer::enter(QString* why) {
    if (!ok()) {
        if (why != nullptr)
            *why = QStringLiteral("the controller does not run: ") + m_error;
        return false;
    }
    return m_join.enter(m_folder, why);
}
