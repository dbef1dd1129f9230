// "-scan" of the Active Directory share while the domain controller dies (every process of it
// killed) once the scan has begun to read the access lists: the run ends in bounded time with
// exit 1, says in its own lines that the server stopped answering (never a printer that cannot
// be found), and the rows of every directory that was not read and the scan date stay as the
// good scan stored them. The controller is one of this test's own (stopping the shared one
// would fail the other tests); 300 directories more on its share keep the scan busy.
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

TEST(AdControllerStops, TheRunSaysTheServerStoppedAnsweringAndKeepsWhatItDidNotRead) {
    if (const QString why = AdServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AdServer server(true);
    ASSERT_TRUE(server.ok()) << S(server.error());
    ASSERT_TRUE(server.enter());
    if (!server.enteredMount())
        GTEST_SKIP() << "the controller's mount namespace cannot be joined";
    const QString bulk = server.folder() + QStringLiteral("/share/data/bulk");
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(QDir().mkpath(bulk + QStringLiteral("/d%1").arg(i)));

    TempProgram program;
    WriteIni(program);
    const RunResult good = program.scanWithAuth(server.authFile(), 600000);
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const std::map<QString, QStringList> rows = RowsByPath(program);
    ASSERT_GT(rows.size(), 300u);
    MarkEveryDirectory(program);
    const QStringList date = ScanDate(program);

    // The second run: the controller dies once the directories are being read. The run is held
    // at the start of its directory task while the controller dies, then goes on.
    QFile::remove(program.file(QStringLiteral("EventLog.txt")));
    const ScanHold hold(program.folder() + QStringLiteral("hold"));
    ASSERT_TRUE(hold.ok()) << S(hold.error());
    QProcess run;
    QProcessEnvironment env = program.environment();
    env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), server.authFile());
    const QProcessEnvironment held = hold.atLogLine(QStringLiteral("Start scanning (dir count:"));
    for (const QString& name : held.keys())
        env.insert(name, held.value(name));
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(program.folder());
    run.start(program.file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(hold.waitUntilHeld(300000)) << "the scan was never held";
    ASSERT_EQ(run.state(), QProcess::Running);
    QFile pidFile(server.folder() + QStringLiteral("/samba.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t samba = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(samba, 0);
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
