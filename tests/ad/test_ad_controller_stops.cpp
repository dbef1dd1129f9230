// "-scan" of the Active Directory share while the domain controller fails, against a controller
// of this test's own (stopping the shared one would fail the other tests), with 2,000
// directories more on its share:
// - its directory, KDC, RPC and DNS hang (every "samba" process stopped, its file service going
//   on) before the scan, and again from the middle of the users task: each run ends (within a
//   guard, not a measure of speed) with exit 1 however many directories the share holds, says
//   that the server stopped answering rather than giving the library's text for each directory,
//   and keeps every row and the scan date;
// - it dies (every process of it killed) once the scan has begun to read the access lists: the
//   run ends in bounded time with exit 1, says in its own lines that the server stopped
//   answering (never a printer that cannot be found), and the rows of every directory that was
//   not read and the scan date stay as the good scan stored them.
// One controller serves the three in turn (provisioning costs more than any of them); the last
// one kills it.
#include "ad/KeptRows.h"
#include "support/AdServer.h"
#include "support/QtText.h"
#include "support/ScanHold.h"
#include "support/TempProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

namespace {

using namespace adfail;

// `pid` and every process below it, as /proc lists their children.
QList<pid_t> ProcessTree(pid_t pid) {
    QList<pid_t> tree{pid};
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' '))
            if (const pid_t c = child.trimmed().toInt(); c > 0)
                tree << ProcessTree(c);
    }
    return tree;
}

// Sends `signal` to every process of the controller `samba` that is one of its own tasks (the
// directory, KDC, RPC, DNS...: their command lines begin "samba"), not to its file service (smbd)
// nor to winbindd.
void SignalSambaTasks(pid_t samba, int signal) {
    for (const pid_t p : ProcessTree(samba)) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(p));
        if (command.open(QIODevice::ReadOnly) && command.readAll().startsWith("samba"))
            kill(p, signal);
    }
}

// The rows of every table, sorted (a failed run may store the rows it kept in another order),
// the markers of the permission rows too. The groups that the permissions name are added to
// the tables of groups at the end of every run: the marker is left out there.
std::map<QString, QStringList> AllRows(const TempProgram& program) {
    std::map<QString, QStringList> rows;
    for (const char* table : {"Users", "Groups", "UserGroup", "GroupRelations", "UsedGroups",
                              "Permissions", "settings"}) {
        QStringList& of = rows[QLatin1String(table)];
        for (const QString& row : TestDatabase::Query(
                 Db(program), QStringLiteral("select * from ") + QLatin1String(table)))
            if (QLatin1String(table) == QLatin1String("Permissions") ||
                row.section(QLatin1Char('|'), 0, 0) != kMarker)
                of << row;
        of.sort();
    }
    return rows;
}

// What a run against the hung controller left: exit 1, the same rows in every table, the
// server named as no longer answering, and the library's text the cause of no more than the
// few directories read before the server was given up.
void ExpectHungRun(const TempProgram& program, QProcess& run,
                   const std::map<QString, QStringList>& stored, int directories) {
    const QString err = QString::fromUtf8(run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 1) << S(err);
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Krelvan: "))) << S(line);
    EXPECT_TRUE(err.contains(
        QStringLiteral("Access lists not read for %1 network directories").arg(directories)))
        << S(err);
    EXPECT_TRUE(err.contains(QStringLiteral("\\\\dc1.adtest.lan stopped answering"))) << S(err);
    const std::map<QString, QStringList> now = AllRows(program);
    for (const auto& [table, rows] : stored)
        EXPECT_TRUE(now.at(table) == rows) << S(table) << ": " << rows.size() << " rows before, "
                                           << now.at(table).size() << " after";
    int ownCause = 0; // directories whose cause is not the server given up
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));
    for (const QString& line : log.split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("Access list not read: ")) &&
            !line.contains(QStringLiteral("stopped answering")))
            ++ownCause;
    EXPECT_LT(ownCause, 10) << S(log.right(3000));
}

TEST(AdControllerStops, TheRunSaysTheServerStoppedAnsweringAndKeepsWhatItDidNotRead) {
    if (const QString why = AdServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AdServer server(true);
    ASSERT_TRUE(server.ok()) << S(server.error());
    ASSERT_TRUE(server.enter());
    if (!server.enteredMount())
        GTEST_SKIP() << "the controller's mount namespace cannot be joined";
    const QString bulk = server.folder() + QStringLiteral("/share/data/bulk");
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(QDir().mkpath(bulk + QStringLiteral("/d%1/e%2").arg(i / 50).arg(i)));

    TempProgram program;
    WriteIni(program);
    const RunResult good = program.scanWithAuth(server.authFile(), 600000);
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const std::map<QString, QStringList> rows = RowsByPath(program);
    ASSERT_GT(rows.size(), 2040u);
    MarkEveryDirectory(program);
    const QStringList date = ScanDate(program);
    const std::map<QString, QStringList> stored = AllRows(program);
    QFile pidFile(server.folder() + QStringLiteral("/samba.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t samba = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(samba, 0);
    QProcessEnvironment env = program.environment();
    env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), server.authFile());
    // A guard, not a measure of speed: a run that has not ended by then hangs.
    constexpr int kHungRunGuardMs = 480000;

    {
        SCOPED_TRACE("hung before the scan");
        QFile::remove(program.file(QStringLiteral("EventLog.txt")));
        SignalSambaTasks(samba, SIGSTOP);
        QProcess run;
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(program.folder());
        run.start(program.file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
        const bool ended = run.waitForFinished(kHungRunGuardMs);
        if (!ended)
            run.kill();
        SignalSambaTasks(samba, SIGCONT);
        ASSERT_TRUE(ended) << "the scan never ended";
        ExpectHungRun(program, run, stored, static_cast<int>(rows.size()));
    }
    {
        SCOPED_TRACE("hung during the users task");
        QFile::remove(program.file(QStringLiteral("EventLog.txt")));
        QProcess run;
        program.startScanUntilLogged(run, env, QStringLiteral("Scanning users on: "), 300000);
        // Held while the controller stops, and shown to be reading the users then.
        const auto scan = static_cast<pid_t>(run.processId());
        ASSERT_GT(scan, 0) << "the scan ended before the controller hung";
        kill(scan, SIGSTOP);
        const bool reading = run.state() == QProcess::Running &&
                             !program.readFile(QStringLiteral("EventLog.txt"))
                                  .contains("Scanning on this computer/domain done.");
        SignalSambaTasks(samba, SIGSTOP);
        kill(scan, SIGCONT);
        const bool ended = run.waitForFinished(kHungRunGuardMs);
        if (!ended)
            run.kill();
        SignalSambaTasks(samba, SIGCONT);
        ASSERT_TRUE(reading) << "the users task ended before the controller hung";
        ASSERT_TRUE(ended) << "the scan never ended";
        ExpectHungRun(program, run, stored, static_cast<int>(rows.size()));
    }

    // The last run: the controller dies once the directories are being read. The run is held
    // at the start of its directory task while the controller dies, then goes on.
    SCOPED_TRACE("died during the directory task");
    QFile::remove(program.file(QStringLiteral("EventLog.txt")));
    const ScanHold hold(program.folder() + QStringLiteral("hold"));
    ASSERT_TRUE(hold.ok()) << S(hold.error());
    QProcess run;
    ASSERT_TRUE(hold.startScanHeldAt(run, program, env,
                                     QStringLiteral("Start scanning (dir count:"), 300000))
        << "the scan was never held";
    // Stopped first, so that no process of it starts another while the others are killed.
    const QList<pid_t> processes = ProcessTree(samba);
    for (const pid_t p : processes)
        kill(p, SIGSTOP);
    for (const pid_t p : processes)
        kill(p, SIGKILL);
    hold.release();

    // A guard, not a measure of speed.
    const bool ended = run.waitForFinished(540000);
    if (!ended)
        run.kill();
    ASSERT_TRUE(ended) << "the scan never ended";
    const QString err = QString::fromUtf8(run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 1) << S(err);
    ExpectOwnMessages(err);
    EXPECT_TRUE(err.contains(QStringLiteral("\\\\dc1.adtest.lan stopped answering"))) << S(err);

    // What was read was replaced by the same rows; what was not keeps its rows and marker.
    EXPECT_EQ(RowsByPath(program), rows);
    const QSet<QString> marked = MarkedPaths(program);
    EXPECT_FALSE(marked.isEmpty());
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));
    for (const QString& path : marked)
        EXPECT_TRUE(log.contains(QStringLiteral("Access list not read: ") + path) ||
                    log.contains(QStringLiteral("Directory not listed: ") + path))
            << S(path);
    EXPECT_EQ(ScanDate(program), date);
    server.leave();
}

} // namespace
