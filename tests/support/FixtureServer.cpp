// What the private test servers share: their fixture script, scratch folder and namespaces.
#include "support/FixtureServer.h"

#include <QFile>

#include <unistd.h>

FixtureServer::FixtureServer(const QString& script, const QString& what)
    : m_script(script), m_what(what) {}

// Leaves the namespaces first, so the thread is back in its own before the server is taken down; a
// server taken over by useRunning keeps running.
FixtureServer::~FixtureServer() {
    leave();
    if (m_owned)
        RunProcess(QStringLiteral("bash"), {m_script, QStringLiteral("down"), m_folder}, 60000);
}

void FixtureServer::start(int timeoutMs, const QString& limit) {
    // The script gets this process's id, and the trimmed text it prints is the scratch folder.
    const RunResult up =
        RunProcess(QStringLiteral("bash"),
                   {m_script, QStringLiteral("up"), QString::number(getpid())}, timeoutMs);
    const QString folder = up.out.trimmed();
    // On failure m_folder stays empty, so ok() is false; a timeout gives, for example, "fixture.sh
    // up did not end within 4 minutes: " and the script's stderr.
    if (!up.finished || up.exitCode != 0 || folder.isEmpty()) {
        m_error = up.finished ? up.err.trimmed()
                              : QStringLiteral("fixture.sh up did not end within ") + limit +
                                    QStringLiteral(": ") + up.err.trimmed();
        return;
    }
    m_folder = folder;
    m_owned = true;
}

QString FixtureServer::sid(const QString& name) const {
    QFile f(m_folder + QStringLiteral("/sids.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        // Lines are "name SID"; the last blank splits them, so names with blanks such as "Domain
        // Admins" match, and a line starting with a blank or without one is skipped.
        const qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
        if (blank > 0 && line.left(blank) == name)
            return line.mid(blank + 1).trimmed();
    }
    return {};
}

RunResult FixtureServer::exec(const QStringList& command, int timeoutMs,
                              const QProcessEnvironment& env) const {
    return RunProcess(QStringLiteral("bash"),
                      QStringList{m_script, QStringLiteral("exec"), m_folder} + command, timeoutMs,
                      env);
}

bool FixtureServer::enter(QString* why) {
    // A server that never started fails here, without touching the namespaces.
    if (!ok()) {
        if (why != nullptr)
            *why = QStringLiteral("the ") + m_what + QStringLiteral(" does not run: ") + m_error;
        return false;
    }
    return m_join.enter(m_folder, why);
}
