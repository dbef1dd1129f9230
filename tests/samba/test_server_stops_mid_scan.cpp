// "-scan" of the users and groups of a Samba server that stops (all of its processes killed)
// while the users task reads it: the run fails, and stderr and the event log say that this
// server stopped answering, never the library's unrelated texts (a printer destination that
// cannot be found); the stored users and the scan date stay those of the last complete scan.
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/ScanHold.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

class ServerStopsMidScan : public ServerSuite<SambaServer, true> {};

TEST_F(ServerStopsMidScan, TheRunSaysWhichServerStoppedAnsweringAndKeepsTheUsers) {
    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nDomain=KRSRV\r\nScanUsers=1\r\nScanDirectories=0\r\n"
                      "ScanPrograms=0\r\nOverwriteData=1\r\n");
    const RunResult good = program.scanWithAuth(s_server->authFile());
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const QString db = program.file(QStringLiteral("NetworkInfo.mdb"));
    const QString usersSql = QStringLiteral("select * from Users order by 1");
    const QStringList users = TestDatabase::Query(db, usersSql);
    ASSERT_FALSE(users.isEmpty());
    const QString dateSql = QStringLiteral("select LastScanDate from settings");
    const QStringList date = TestDatabase::Query(db, dateSql);

    // The second run is held once it has read the first group from the server; the server
    // stops, then the run goes on.
    QFile::remove(program.file(QStringLiteral("EventLog.txt")));
    const ScanHold hold(program.folder() + QStringLiteral("hold"));
    ASSERT_TRUE(hold.ok()) << S(hold.error());
    QProcess run;
    QProcessEnvironment env = program.environment();
    env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
    ASSERT_TRUE(hold.startScanHeldAt(run, program, env, QStringLiteral("Groupname:"), 120000))
        << "the scan was never held";
    QFile pidFile(s_server->folder() + QStringLiteral("/smbd.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QString main = QString::fromLatin1(pidFile.readAll().trimmed());
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("kill -STOP %1; for p in $(pgrep -P %1); do kill -9 $p; "
                                      "done; kill -9 %1")
                           .arg(main)});
    hold.release();
    ASSERT_TRUE(run.waitForFinished(300000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));

    EXPECT_EQ(run.exitCode(), 1) << S(err) << S(log);
    for (const QString& said : {err, log}) {
        EXPECT_TRUE(said.contains(QStringLiteral("The server \\\\127.0.0.2 stopped answering")) ||
                    said.contains(QStringLiteral("The server \\\\KRSRV stopped answering")))
            << S(said);
        EXPECT_FALSE(said.contains(QStringLiteral("printer"))) << S(said);
    }
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Krelvan: "))) << S(line);
    EXPECT_EQ(TestDatabase::Query(db, usersSql), users);
    EXPECT_EQ(TestDatabase::Query(db, dateSql), date);
}

} // namespace
