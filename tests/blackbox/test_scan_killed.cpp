// "-scan" killed while it writes: every directory that it stored is stored whole.
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Without "Overwrite current data" the scan keeps what it wrote by time, several directories at
// once; a kill between two commits loses the directories of the open transaction, never a part
// of one directory.
TEST(ScanKilled, EveryStoredDirectoryKeepsAllItsRows) {
    TempProgram program;
    const QString tree = program.folder() + QStringLiteral("tree");
    // 40 x 250 directories, each with a named user and group in both of its access lists:
    // ten rows per directory.
    Shell(QStringLiteral("mkdir %1 && cd %1 && for i in $(seq 0 39); do mkdir t$i && "
                         "(cd t$i && mkdir $(seq -f 'd%g' 0 249)); done && "
                         "setfacl -R -m u:1:rwx,g:4:r-x,d:u:1:rwx,d:g:4:r-x .")
              .arg(tree));
    program.writeFile(
        QStringLiteral("Krelvan.ini"),
        QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\n"
                       "ScanPrograms=0\r\nScanDirectories=1\r\nAllSubdirectories=1\r\n"
                       "OverwriteData=0\r\n[Directories]\r\nDirectoryCount=1\r\n"
                       "Directory1=%1\r\n")
            .arg(tree)
            .toUtf8());

    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    QProcess scan;
    scan.setProcessEnvironment(program.environment());
    scan.setWorkingDirectory(program.folder());
    scan.start(program.file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
    ASSERT_TRUE(scan.waitForStarted());
    // Killed as soon as some rows are kept (or the scan ends first: then all are whole too).
    for (int i = 0; i < 2000 && scan.state() == QProcess::Running; ++i) {
        const QStringList count =
            TestDatabase::Query(database, QStringLiteral("SELECT count(*) FROM Permissions"));
        if (!count.isEmpty() && count.first().toInt() > 0)
            break;
        QThread::msleep(5);
    }
    // The kill has to land while the scan writes: before it has stored every directory.
    ASSERT_EQ(scan.state(), QProcess::Running) << "the scan ended before it could be killed";
    scan.kill();
    scan.waitForFinished();

    const QStringList perPath = TestDatabase::Query(
        database, QStringLiteral("SELECT count(*) FROM Permissions GROUP BY Path"));
    ASSERT_FALSE(perPath.isEmpty());
    EXPECT_LT(perPath.size(), 40 * 250 + 41) << "every directory was stored before the kill";
    for (const QString& rows : perPath)
        EXPECT_EQ(rows, QStringLiteral("10"));
}

} // namespace
