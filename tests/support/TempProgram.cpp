/*
 * Copies every file of the build's bin folder into a temporary folder and runs the copied krelvan
 * there. Each run gets a private HOME and XDG folders inside that copy, an offscreen Qt platform,
 * and the folder as its working directory. RunProcess is the shared runner for any child: run(),
 * scanWithAuth() and Shell() all go through it. readFile() and writeFile() take names relative to
 * the same folder, which is where the copy's EventLog.txt is read.
 */
#include "support/TempProgram.h"

#include "support/FileBytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

// Throws when the temporary folder or any copy fails. Each copy keeps its source's permissions
// plus owner write.
TempProgram::TempProgram() {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    QDir bin(QStringLiteral(KRELVAN_BIN_DIR));
    const auto entries = bin.entryInfoList(QDir::Files);
    for (const auto& fi : entries) {
        const QString to = folder() + fi.fileName();
        if (!QFile::copy(fi.absoluteFilePath(), to))
            throw std::runtime_error("copy failed: " + fi.fileName().toStdString());
        QFile::setPermissions(to, fi.permissions() | QFile::WriteOwner);
    }
    QDir().mkpath(folder() + QStringLiteral(".home/.config"));
    // Qt insists on a private runtime directory.
    QFile::setPermissions(folder() + QStringLiteral(".home"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The trailing "/" lets callers append names directly, as in file("krelvan") or folder() +
// ".home".
QString TempProgram::folder() const {
    return m_dir.path() + QLatin1Char('/');
}

QString TempProgram::file(const QString& name) const {
    return folder() + name;
}

// Starts from the test's own environment, so only these four entries differ. Settings and runtime
// files then stay inside the temporary copy.
QProcessEnvironment TempProgram::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), folder() + QStringLiteral(".home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder() + QStringLiteral(".home/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder() + QStringLiteral(".home"));
    return env;
}

// Standard input is the null device, so a child that reads input gets end of file instead of
// hanging. If the child never starts, only err is set. After a timeout the child is killed, and a
// crash or kill gives exitCode -1.
RunResult RunProcess(const QString& program, const QStringList& args, int timeoutMs,
                     const QProcessEnvironment& env, const QString& workingDirectory) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

RunResult TempProgram::scanWithAuth(const QString& authFile, int timeoutMs) const {
    QProcessEnvironment env;
    env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), authFile);
    return run({QStringLiteral("-scan")}, timeoutMs, env);
}

// Counts the lines holding `logged` before starting, then polls every 5 ms until the count rises,
// the scan ends, or the time runs out. The caller must check the outcome itself.
void TempProgram::startScanUntilLogged(QProcess& scan, const QProcessEnvironment& env,
                                       const QString& logged, int timeoutMs) const {
    const QByteArray text = logged.toUtf8();
    auto times = [&] { return readFile(QStringLiteral("EventLog.txt")).count(text); };
    const qsizetype before = times();
    scan.setProcessEnvironment(env);
    scan.setWorkingDirectory(folder());
    scan.start(file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
    ASSERT_TRUE(scan.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (scan.state() == QProcess::Running && times() == before && waited.elapsed() < timeoutMs)
        QThread::msleep(5);
}

// Entries in `extra` override those of environment() with the same name.
RunResult TempProgram::run(const QStringList& args, int timeoutMs,
                           const QProcessEnvironment& extra) const {
    QProcessEnvironment env = environment();
    for (const auto& k : extra.keys())
        env.insert(k, extra.value(k));
    return RunProcess(file(QStringLiteral("krelvan")), args, timeoutMs, env, folder());
}

void TempProgram::writeFile(const QString& name, const QByteArray& bytes) const {
    if (!WriteWholeFile(file(name), bytes))
        throw std::runtime_error("cannot write " + name.toStdString());
}

QByteArray TempProgram::readFile(const QString& name) const {
    return ReadWholeFile(file(name));
}

// Failures are non-fatal checks, so the test goes on after a failed command. Each command is given
// two minutes.
void Shell(const QString& command) {
    const RunResult r = RunProcess(QStringLiteral("sh"), {QStringLiteral("-c"), command}, 120000);
    EXPECT_TRUE(r.finished) << command.toStdString();
    EXPECT_EQ(r.exitCode, 0) << command.toStdString() << ": " << r.err.toStdString();
}
