#include "platform/SambaClients.h"

#include "platform/KrelvanError.h"
#include "platform/SmbAuth.h"

#include <QProcess>
#include <QProcessEnvironment>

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
    env.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    return run;
}

} // namespace

SambaClientRun::SambaClientRun() : process(std::make_unique<QProcess>()) {}

SambaClientRun::~SambaClientRun() {
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
}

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
    const SmbCredentials credentials = CurrentSmbCredentials();
    return StartSambaProgram(program, SambaCredentialArguments(credentials) + arguments);
}

SambaClientResult RunSambaClient(const QString& program, const QStringList& arguments,
                                 int timeoutMs) {
    const std::unique_ptr<SambaClientRun> run = StartSambaClient(program, arguments);
    return FinishSambaClient(*run, timeoutMs);
}
