// "-scan" killed while it writes: every directory that it stored is stored whole.
#include "support/ScanHold.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Without "Overwrite current data" the scan keeps what it wrote by time, several directories at
// once; a kill between two commits loses the directories of the open transaction, never a part
// of one directory.
TEST(ScanKilled, EveryStoredDirectoryKeepsAllItsRows) {
    TempProgram program;
    const QString tree = program.folder() + QStringLiteral("tree");
    // 40 x 250 directories, each with a named user and group in both of its access lists:
    // ten rows per directory. The scan holds at the one directory below them, once every one
    // of them was read.
    Shell(QStringLiteral("mkdir %1 && cd %1 && for i in $(seq 0 39); do mkdir t$i && "
                         "(cd t$i && mkdir $(seq -f 'd%g' 0 249)); done && "
                         "mkdir t39/d249/held && "
                         "setfacl -R -m u:1:rwx,g:4:r-x,d:u:1:rwx,d:g:4:r-x .")
              .arg(tree));
    const ScanHold hold(program.folder() + QStringLiteral("hold"));
    ASSERT_TRUE(hold.ok()) << hold.error().toStdString();
    program.writeFile(
        QStringLiteral("Krelvan.ini"),
        QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\n"
                       "ScanPrograms=0\r\nScanDirectories=1\r\nAllSubdirectories=1\r\n"
                       "OverwriteData=0\r\n[Directories]\r\nDirectoryCount=1\r\n"
                       "Directory1=%1\r\n")
            .arg(tree)
            .toUtf8());

    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    QProcessEnvironment env = program.environment();
    const QProcessEnvironment held = hold.environment(tree + QStringLiteral("/t39/d249/held"));
    for (const QString& name : held.keys())
        env.insert(name, held.value(name));
    QProcess scan;
    scan.setProcessEnvironment(env);
    scan.setWorkingDirectory(program.folder());
    scan.start(program.file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
    ASSERT_TRUE(scan.waitForStarted());
    // The kill lands while the scan writes: it is held before it has stored every directory.
    ASSERT_TRUE(hold.waitUntilHeld(240000)) << "the scan was never held";
    ASSERT_EQ(scan.state(), QProcess::Running);
    scan.kill();
    scan.waitForFinished();

    const QStringList perPath = TestDatabase::Query(
        database, QStringLiteral("SELECT count(*) FROM Permissions GROUP BY Path"));
    ASSERT_FALSE(perPath.isEmpty());
    // The kill landed before the scan had stored every directory: the held one has no rows.
    EXPECT_TRUE(TestDatabase::Query(database, QStringLiteral("SELECT Path FROM Permissions WHERE "
                                                             "Path='%1/t39/d249/held'")
                                                  .arg(tree))
                    .isEmpty());
    EXPECT_LE(perPath.size(), 40 * 250 + 41);
    for (const QString& rows : perPath)
        EXPECT_EQ(rows, QStringLiteral("10"));
}

} // namespace
