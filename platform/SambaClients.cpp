/*
 * Starts Samba command-line clients as child processes, collects their output, and reads the
 * [global] parameters of a Samba configuration file. StartSambaProgram launches a run with a
 * cleaned environment. FinishSambaClient then waits for it, kills it on timeout and returns its
 * output, error text and exit code. The Client variants put the current credentials' arguments
 * before the caller's, while the Program variants pass none. The configuration path is
 * /etc/samba/smb.conf unless SetSambaConfigFile stored a non-empty override in a function-local
 * static shared by all callers.
 */
#include "platform/SambaClients.h"

#include "platform/KrelvanError.h"
#include "platform/SmbAuth.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

// Strips one leading "\\" pair, then accepts only letters, digits, '.', '-' and '_', with no
// leading '-' so a client cannot take the name for an option; e.g. "\\FILESRV" gives "FILESRV",
// while "-x" or "a b" throw InvalidArgument quoting the text as given.
QString CheckedHostName(const QString& name) {
    QString host = name;
    if (host.startsWith(QLatin1String("\\\\"))) {
        host = host.mid(2);
    }
    bool ok = !host.isEmpty() && !host.startsWith(QLatin1Char('-'));
    for (const QChar c : host) {
        if (!ok) {
            break;
        }
        ok = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
             c == QLatin1Char('_');
    }
    if (!ok) {
        throw KrelvanError(ErrorNumber::InvalidArgument,
                           QStringLiteral("\"%1\" is not a computer name.").arg(name));
    }
    return host;
}

namespace {

std::unique_ptr<SambaClientRun> StartSambaProgram(const QString& program,
                                                  const QStringList& arguments) {
    auto run = std::make_unique<SambaClientRun>();
    QProcess& process = *run->process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Samba's clients take a password from these variables; only the arguments may give one.
    env.remove(QStringLiteral("PASSWD"));
    env.remove(QStringLiteral("PASSWD_FD"));
    env.remove(QStringLiteral("PASSWD_FILE"));
    // Messages come in the C locale whatever the user's locale is.
    env.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    // A client that prompts reads end of file instead of waiting on the terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    return run;
}

} // namespace

SambaClientRun::SambaClientRun() : process(std::make_unique<QProcess>()) {}

// A run destroyed while its process is still running kills it and waits, so no child outlives its
// owner.
SambaClientRun::~SambaClientRun() {
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
}

// If the program cannot start, started stays false and err holds the reason. On timeout the
// process is killed and finished stays false, and exitCode is set only after a normal exit. Output
// is read after any kill, so a timed-out run still returns what it printed.
SambaClientResult FinishSambaClient(SambaClientRun& run, int timeoutMs) {
    SambaClientResult result;
    QProcess& process = *run.process;
    if (!process.waitForStarted()) {
        result.err = process.errorString();
        return result;
    }
    result.started = true;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    if (result.finished && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    return result;
}

SambaClientResult RunSambaProgram(const QString& program, const QStringList& arguments,
                                  int timeoutMs) {
    const std::unique_ptr<SambaClientRun> run = StartSambaProgram(program, arguments);
    return FinishSambaClient(*run, timeoutMs);
}

std::unique_ptr<SambaClientRun> StartSambaClient(const QString& program,
                                                 const QStringList& arguments) {
    // Credentials are read again on each start, not cached.
    const SmbCredentials credentials = CurrentSmbCredentials();
    return StartSambaProgram(program, SambaCredentialArguments(credentials) + arguments);
}

SambaClientResult RunSambaClient(const QString& program, const QStringList& arguments,
                                 int timeoutMs) {
    const std::unique_ptr<SambaClientRun> run = StartSambaClient(program, arguments);
    return FinishSambaClient(*run, timeoutMs);
}

namespace {
// An empty string means no override.
QString& configFileOverride() {
    static QString file;
    return file;
}
} // namespace

QString SambaConfigFile() {
    return configFileOverride().isEmpty() ? QStringLiteral("/etc/samba/smb.conf")
                                          : configFileOverride();
}

void SetSambaConfigFile(const QString& file) {
    configFileOverride() = file;
}

// Gives nullopt only when the file cannot be opened. Keys are lowercased with spaces, tabs and
// underscores removed, so "Kerberos Method" and "kerberos_method" both become "kerberosmethod"; a
// later duplicate replaces an earlier one.
std::optional<QMap<QString, QString>> SambaGlobalParameters(const QString& file) {
    QFile config(file);
    if (!config.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList raw = QString::fromUtf8(config.readAll()).split(QLatin1Char('\n'));
    QStringList lines;
    QString pending;
    for (QString line : raw) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A trailing backslash joins the line to the next; e.g. "realm = CO\" then "RP" gives
        // "realm = CORP". A backslash on the final line still keeps the pending text.
        if (line.endsWith(QLatin1Char('\\'))) {
            line.chop(1);
            pending += line;
            continue;
        }
        lines.append(pending + line);
        pending.clear();
    }
    if (!pending.isEmpty())
        lines.append(pending);

    QMap<QString, QString> globals;
    bool inGlobal = true; // parameters before any section belong to [global]
    for (const QString& l : lines) {
        const QString line = l.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The name is the text before the first ']', trimmed and compared without case, so "[
            // Global ]" reopens the global section.
            const QString section = line.mid(1).section(QLatin1Char(']'), 0, 0).trimmed();
            inGlobal = section.compare(QStringLiteral("global"), Qt::CaseInsensitive) == 0;
            continue;
        }
        // Lines without '=' and all parameters of other sections are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGlobal || eq < 0)
            continue;
        QString key = line.left(eq).toLower();
        key.remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).remove(QLatin1Char('_'));
        globals.insert(key, line.mid(eq + 1).trimmed());
    }
    return globals;
}
