// "-scan" keeps the last complete data, holds its locks, and keeps long and odd names whole.
#include "support/QtText.h"
#include "support/ScanHold.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray SettingsText(const QStringList& dirs, const QByteArray& options = {}) {
    QByteArray text = "[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\nScanPrograms=0\r\n"
                      "ScanDirectories=1\r\nAllSubdirectories=1\r\nOverwriteData=1\r\n" +
                      options +
                      "[Directories]\r\nDirectoryCount=" + QByteArray::number(dirs.size()) + "\r\n";
    for (int i = 0; i < dirs.size(); ++i)
        text += "Directory" + QByteArray::number(i + 1) + "=" + dirs[i].toUtf8() + "\r\n";
    return text;
}

QString Count(const QString& database) {
    return TestDatabase::Query(database, QStringLiteral("SELECT count(*) FROM Permissions"))
        .value(0);
}

QStringList Dates(const QString& database) {
    return TestDatabase::Query(database, QStringLiteral("SELECT LastScanDate FROM settings"));
}

// Starts "-scan" in `program` and waits until its permission task is under way.
void StartScanAndWaitForPermissions(const TempProgram& program, QProcess& scan,
                                    const QProcessEnvironment& env) {
    program.startScanUntilLogged(scan, env, QStringLiteral("Scanning directories..."), 20000);
}

// A complete scan, then a second one killed (kill -9) while it reads the permissions: the rows
// and the date of the first stay, and a reader sees them while the second runs.
TEST(ScanKeptWhole, AKilledOverwritingScanLeavesTheLastCompleteData) {
    TempProgram program;
    const QString tree = program.folder() + QStringLiteral("tree");
    // The second scan holds at the one directory below the others, once it has read them all.
    Shell(QStringLiteral("mkdir %1 && cd %1 && for i in $(seq 0 99); do mkdir t$i && "
                         "(cd t$i && mkdir $(seq -f 'd%g' 0 299)); done && "
                         "mkdir t99/d299/held && setfacl -R -m u:1:rwx,g:4:r-x .")
              .arg(tree));
    const ScanHold hold(program.folder() + QStringLiteral("hold"));
    ASSERT_TRUE(hold.ok()) << S(hold.error());
    program.writeFile(QStringLiteral("Krelvan.ini"), SettingsText({tree}));
    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));

    const RunResult first = program.run({QStringLiteral("-scan")});
    ASSERT_EQ(first.exitCode, 0) << S(first.err);
    const QString complete = Count(database);
    const QStringList date = Dates(database);
    ASSERT_GT(complete.toInt(), 3000);
    ASSERT_EQ(date.size(), 1);
    QThread::msleep(1100); // a later run would store a later date

    QProcessEnvironment env = program.environment();
    const QProcessEnvironment held = hold.environment(tree + QStringLiteral("/t99/d299/held"));
    for (const QString& name : held.keys())
        env.insert(name, held.value(name));
    QProcess scan;
    StartScanAndWaitForPermissions(program, scan, env);
    // Killed in the middle of its permission task, every other directory read.
    ASSERT_TRUE(hold.waitUntilHeld(240000)) << "the scan was never held";
    ASSERT_EQ(scan.state(), QProcess::Running);
    EXPECT_EQ(Count(database), complete); // a reader sees the last complete data meanwhile
    scan.kill();
    scan.waitForFinished();

    EXPECT_EQ(Count(database), complete);
    EXPECT_EQ(Dates(database), date);
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("ScanLog.log")));
    EXPECT_EQ(log.count(QStringLiteral("Scan finished successfully.")), 1);
}

// Two program folders that name one database: while a scan of one runs, the other refuses.
TEST(ScanKeptWhole, TwoProgramFoldersOnOneDatabaseNeverScanAtOnce) {
    TempProgram first;
    TempProgram second;
    const QString tree = first.folder() + QStringLiteral("tree");
    QDir().mkpath(tree + QStringLiteral("/A"));
    const QString database = first.file(QStringLiteral("NetworkInfo.mdb"));
    first.writeFile(QStringLiteral("Krelvan.ini"), SettingsText({tree}));
    second.writeFile(QStringLiteral("Krelvan.ini"),
                     SettingsText({tree}, "DatabasePath=" + database.toUtf8() + "\r\n"));

    // The first run waits for the database, which another program holds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QProcess scan;
    StartScanAndWaitForPermissions(first, scan, first.environment());

    const RunResult refused = second.run({QStringLiteral("-scan")});
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(scan.waitForFinished(60000));

    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Another scan of the database ") + database +
                                     QStringLiteral(" is running; this scan was not started.")))
        << S(refused.err);
    EXPECT_EQ(scan.exitCode(), 0) << scan.readAllStandardError().toStdString();
    // Every row once: the tree scanned by one run only.
    EXPECT_EQ(TestDatabase::Query(
                  database, QStringLiteral("SELECT count(*) FROM Permissions GROUP BY Path, "
                                           "Member, \"Right\", Inherited HAVING count(*) > 1")),
              QStringList{});
    EXPECT_EQ(TestDatabase::Query(database, QStringLiteral("SELECT count(DISTINCT Path) FROM "
                                                           "Permissions")),
              QStringList{QStringLiteral("2")});
}

// Another user's run: a lock file that this user cannot open refuses the scan with its reason,
// and the lock files a run makes can be opened by everyone, whatever its umask.
TEST(ScanKeptWhole, ALockOfAnotherUserIsHeldOrRefusedNeverBypassed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    TempProgram program;
    const QString tree = program.folder() + QStringLiteral("tree");
    QDir().mkpath(tree + QStringLiteral("/A"));
    program.writeFile(QStringLiteral("Krelvan.ini"), SettingsText({tree}));
    const RunResult own =
        RunProcess(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("umask 077 && exec ./krelvan -scan")},
                   60000, program.environment(), program.folder());
    ASSERT_EQ(own.exitCode, 0) << S(own.err);
    struct stat st {};
    for (const QString& lock : {program.file(QStringLiteral("Krelvan.lock")),
                                program.file(QStringLiteral("NetworkInfo.mdb.lock"))}) {
        ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0) << S(lock);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << S(lock);
    }

    // The folder is shared; the lock file of a run from before is private to its owner.
    Shell(QStringLiteral("chmod -R a+rwX %1 && chmod 0600 %1/Krelvan.lock").arg(program.folder()));
    const RunResult other =
        RunProcess(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), program.file(QStringLiteral("krelvan")),
                    QStringLiteral("-scan")},
                   60000, program.environment(), program.folder());
    EXPECT_EQ(other.exitCode, 1) << S(other.err);
    EXPECT_TRUE(other.err.contains(QStringLiteral("The scan lock ") +
                                   program.file(QStringLiteral("Krelvan.lock")) +
                                   QStringLiteral(" cannot be taken (Permission denied); this "
                                                  "scan was not started.")))
        << S(other.err);
}

// A scheduled "-scan" (no display) leaves the desktop's hand-over alone: the user's own start
// during that scan keeps its window, and the scan prints nothing.
TEST(ScanKeptWhole, AScanWithoutADisplayNeverTakesTheUsersStart) {
    TempProgram program;
    const QString tree = program.folder() + QStringLiteral("tree");
    QDir().mkpath(tree + QStringLiteral("/A"));
    program.writeFile(QStringLiteral("Krelvan.ini"), SettingsText({tree}));
    QProcessEnvironment cron = program.environment();
    cron.remove(QStringLiteral("DISPLAY"));
    cron.remove(QStringLiteral("WAYLAND_DISPLAY"));
    cron.remove(QStringLiteral("QT_QPA_PLATFORM"));

    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QProcess scan;
    StartScanAndWaitForPermissions(program, scan, cron);

    QProcess user; // the user's own start, on the desktop
    user.setProcessEnvironment(program.environment());
    user.setWorkingDirectory(program.folder());
    user.start(program.file(QStringLiteral("krelvan")), QStringList{});
    ASSERT_TRUE(user.waitForStarted());
    const bool handedOver = user.waitForFinished(3000);
    if (!handedOver) {
        user.kill();
        user.waitForFinished();
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(scan.waitForFinished(60000));

    EXPECT_FALSE(handedOver) << "the user's start handed over to the scan and ended";
    EXPECT_EQ(scan.exitCode(), 0);
    EXPECT_EQ(scan.readAllStandardError(), QByteArray());
    EXPECT_EQ(scan.readAllStandardOutput(), QByteArray());
}

// Paths as Linux allows them: a listed root longer than 254 characters, a tree deeper than
// 1,024 characters, a line break in a name, names that differ in a byte that is not UTF-8 and
// one that spells that byte out; a settings file saved as UTF-16.
TEST(ScanKeptWhole, LongAndOddPathsAreScannedStoredAndKeptInTheSettings) {
    TempProgram program;
    QString root = program.folder() + QStringLiteral("t");
    for (int i = 0; i < 2; ++i)
        root += QLatin1Char('/') + QString(200, QLatin1Char('a' + i));
    QString deepest = root;
    for (int i = 0; i < 5; ++i)
        deepest += QLatin1Char('/') + QString(200, QLatin1Char('m' + i));
    ASSERT_TRUE(QDir().mkpath(deepest));
    const QString broken = root + QStringLiteral("/two\nlines");
    ASSERT_TRUE(QDir().mkpath(broken));
    ASSERT_EQ(::mkdir(QFile::encodeName(root + QStringLiteral("/\\xC2name")).constData(), 0755), 0);
    ASSERT_EQ(::mkdir((QFile::encodeName(root) + "/\xC2name").constData(), 0755), 0);

    // Saved as "Unicode" text, with a root listed by its line-broken name as well.
    const QByteArray text = SettingsText({root}) + "Directory2=$'" +
                            QByteArray(broken.toUtf8()).replace("\n", "\\n") + "'\r\n";
    QByteArray ini = QByteArray(text).replace("DirectoryCount=1", "DirectoryCount=2");
    QStringEncoder utf16(QStringConverter::Utf16LE);
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      QByteArray("\xFF\xFE") + QByteArray(utf16(QString::fromUtf8(ini))));

    const RunResult r = program.run({QStringLiteral("-scan")});
    EXPECT_EQ(r.exitCode, 0) << S(r.err);
    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    const QStringList paths =
        TestDatabase::Query(database, QStringLiteral("SELECT DISTINCT Path FROM Permissions"));
    EXPECT_TRUE(paths.contains(deepest)) << deepest.size();
    EXPECT_TRUE(paths.contains(broken + QLatin1Char('/')));
    EXPECT_TRUE(paths.contains(root + QStringLiteral("/\\x5CxC2name")));
    EXPECT_TRUE(paths.contains(root + QStringLiteral("/\\xC2name")));

    // The scan's rewrite of the settings kept the file's form and every value whole.
    const QByteArray after = program.readFile(QStringLiteral("Krelvan.ini"));
    ASSERT_TRUE(after.startsWith("\xFF\xFE"));
    const QString afterText = QStringDecoder(QStringConverter::Utf16LE)(after.mid(2));
    EXPECT_TRUE(afterText.contains(QStringLiteral("Directory1=") + root + QStringLiteral("\r\n")));
    EXPECT_TRUE(afterText.contains(QStringLiteral("Directory2=$'") + root +
                                   QStringLiteral("/two\\nlines'\r\n")));
}

} // namespace
