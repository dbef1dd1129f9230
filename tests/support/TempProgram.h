// A copy of the built program folder in a temporary directory, and a way to run it there.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct RunResult {
    int exitCode = -1;
    bool finished = false; // false when it had to be killed after the time-out
    QString out;
    QString err;
};

// Runs `program` with `args` in `env` (and `workingDirectory` when given), standard input empty;
// kills it after `timeoutMs`. When it cannot start, `err` holds the reason.
RunResult RunProcess(const QString& program, const QStringList& args, int timeoutMs,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     const QString& workingDirectory = {});

// Runs a shell command line (sh -c); a test failure when it does not succeed within two minutes.
void Shell(const QString& command);

class TempProgram {
public:
    // Copies build/bin (executable, empty database, templates) into a new temporary folder.
    TempProgram();

    // The folder, ending with "/".
    QString folder() const;
    // A file of the folder.
    QString file(const QString& name) const;

    // Runs the copied krelvan with these arguments on the offscreen platform, with its own
    // per-user store (HOME and XDG_CONFIG_HOME inside the temporary folder).
    RunResult run(const QStringList& args, int timeoutMs = 60000,
                  const QProcessEnvironment& extra = {}) const;

    // Runs "-scan" with the authentication file `authFile` (KRELVAN_AUTH_FILE).
    RunResult scanWithAuth(const QString& authFile, int timeoutMs = 180000) const;

    // Starts "-scan" of the copied krelvan in `scan`, in `env` (environment() and what the test
    // adds), and returns once the event log holds `logged` once more than before, the run has
    // ended, or `timeoutMs` has passed: the test then does to the running scan what it tests.
    void startScanUntilLogged(QProcess& scan, const QProcessEnvironment& env, const QString& logged,
                              int timeoutMs) const;

    // Text helpers for fixtures.
    void writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& name) const;

    // The per-user environment the runs use (for a second process started by the test).
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
};
