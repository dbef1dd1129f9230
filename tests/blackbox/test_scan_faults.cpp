// "-scan" under faults, as a cron job meets them: the exit status and stderr say whether the scan
// did its work, the database never holds a row twice, and the settings file never loses a byte.
#include "support/EventLog.h"
#include "support/QtText.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a shell script with the program's environment and folder; exit code -1 when it could not
// be run at all.
RunResult RunScript(const TempProgram& program, const QString& script,
                    const QProcessEnvironment& extra = {}, int timeoutMs = 120000) {
    QProcessEnvironment env = program.environment();
    for (const QString& k : extra.keys())
        env.insert(k, extra.value(k));
    return RunProcess(QStringLiteral("sh"), {QStringLiteral("-c"), script}, timeoutMs, env,
                      program.folder());
}

// True when this process may make mount namespaces (root with CAP_SYS_ADMIN).
bool CanMount() {
    static const bool can = [] {
        if (::geteuid() != 0)
            return false;
        QProcess p;
        p.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs /mnt")});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }();
    return can;
}

QString Quoted(const QString& path) {
    QString q = path;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// One fault: how the program folder is prepared, how "-scan" is run in it, and what must hold.
struct FaultScan;
struct FaultCase {
    const char* name;
    // Prepares the folder; returns why the case cannot run here (empty: it can).
    std::function<QString(FaultScan&)> prepare;
    // Runs "-scan" (empty: the plain run).
    std::function<RunResult(FaultScan&)> run;
    int exitCode;
    std::vector<const char*> stderrHas; // each must be in stderr (none for a clean run)
    std::function<void(FaultScan&, const RunResult&)> check;
};

// The folder of one case: the built program, a small tree, and a settings file listing it.
struct FaultScan {
    TempProgram program;
    QString tree = program.folder() + QStringLiteral("tree");
    QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    QProcessEnvironment env;
    QByteArray ini;

    FaultScan() {
        for (const char* sub : {"/A/A1", "/B"})
            QDir().mkpath(tree + QLatin1String(sub));
        TestDatabase::Exec(database, QStringLiteral("insert into Permissions values("
                                                    "'/earlier/','kept','Full','0','0')"));
        setIni(settingsText({tree}));
    }

    // A settings file that scans only the directories (no network, no package list).
    static QByteArray settingsText(const QStringList& dirs, const QByteArray& count = {}) {
        QByteArray text = "[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\nScanPrograms=0\r\n"
                          "SubdirectoryCount=1\r\n[Directories]\r\nDirectoryCount=" +
                          (count.isEmpty() ? QByteArray::number(dirs.size()) : count) + "\r\n";
        for (int i = 0; i < dirs.size(); ++i)
            text += "Directory" + QByteArray::number(i + 1) + "=" + dirs[i].toUtf8() + "\r\n";
        return text;
    }
    void setIni(const QByteArray& bytes) {
        ini = bytes;
        program.writeFile(QStringLiteral("Krelvan.ini"), bytes);
    }
    QByteArray iniAfter() const { return program.readFile(QStringLiteral("Krelvan.ini")); }

    RunResult scan(int timeoutMs = 120000) const {
        return program.run({QStringLiteral("-scan")}, timeoutMs, env);
    }
    // "-scan" in a mount namespace of its own, after `setup` (shell) has run there.
    RunResult scanMounted(const QString& setup) const {
        return RunScript(program,
                         QStringLiteral("exec unshare --mount sh -c %1")
                             .arg(Quoted(setup + QStringLiteral(" && exec ./krelvan -scan"))),
                         env);
    }

    QStringList paths() const {
        return TestDatabase::Query(database, QStringLiteral("select Path from Permissions"));
    }
    QStringList scanDates() const {
        return TestDatabase::Query(database, QStringLiteral("select LastScanDate from settings"));
    }
    // The rows as they were before the run: only the earlier one, and no scan date.
    void expectUntouched() const {
        EXPECT_EQ(TestDatabase::Query(database, QStringLiteral("select * from Permissions")),
                  QStringList{QStringLiteral("/earlier/|kept|Full|0|0")});
        EXPECT_TRUE(scanDates().isEmpty());
    }
    // The tree scanned once, every path once; with `dated`, the run stored its date.
    void expectTreeScanned(bool dated = true) const {
        const QStringList all = paths();
        QStringList distinct = all;
        distinct.removeDuplicates();
        for (const QString& p :
             {tree + QStringLiteral("/"), tree + QStringLiteral("/A"), tree + QStringLiteral("/B")})
            EXPECT_TRUE(all.contains(p)) << S(p) << " in " << S(all.join(QLatin1Char(',')));
        EXPECT_EQ(scanDates().size(), dated ? 1 : 0);
        // Overwrite is on: the earlier row went, no row was stored twice.
        EXPECT_FALSE(all.contains(QStringLiteral("/earlier/")));
        QStringList rows =
            TestDatabase::Query(database, QStringLiteral("select * from Permissions"));
        const qsizetype n = rows.size();
        rows.removeDuplicates();
        EXPECT_EQ(rows.size(), n);
    }
};

void WriteAuthFile(const FaultScan& f, mode_t mode) {
    f.program.writeFile(QStringLiteral("auth"), "username=a\npassword=b\n");
    ::chmod(QFile::encodeName(f.program.file(QStringLiteral("auth"))).constData(), mode);
}

const QString kNetworkRoot = QStringLiteral("\\\\127.0.0.1\\share");

// A network root listed before the tree, with credentials that are refused: the root is skipped
// and said to be, the tree is scanned, and the run fails, keeping the stored date.
void ExpectNetworkRootSkipped(FaultScan& f, const RunResult&) {
    f.expectTreeScanned(false);
    EXPECT_FALSE(f.paths().join(QLatin1Char(',')).contains(QStringLiteral("127.0.0.1")));
    const QString skipped =
        QStringLiteral("Directory ") + kNetworkRoot + QStringLiteral(" skipped: ");
    bool inScanLog = false;
    for (const QString& line : CrLfLines(f.program.readFile(QStringLiteral("ScanLog.log"))))
        inScanLog = inScanLog || line.contains(skipped);
    EXPECT_TRUE(inScanLog);
    EXPECT_TRUE(
        QString::fromUtf8(f.program.readFile(QStringLiteral("EventLog.txt"))).contains(skipped));
}

const std::vector<FaultCase>& Cases() {
    static const std::vector<FaultCase> cases = {
        {"DatabaseMissing",
         [](FaultScan& f) {
             QFile::remove(f.database);
             return QString();
         },
         {},
         1,
         {"task 3/5 (directory permissions) ended with an error: Database file not found!",
          "task 5/5 (finishing queries) ended with an error: Database file not found!"},
         [](FaultScan& f, const RunResult&) {
             EXPECT_FALSE(QFile::exists(f.database)); // never created by opening it
         }},
        {"DatabaseIsADirectory",
         [](FaultScan& f) {
             QFile::remove(f.database);
             QDir().mkpath(f.database);
             return QString();
         },
         {},
         1,
         {"task 3/5 (directory permissions) ended with an error: "},
         {}},
        {"DatabaseIsAZeroByteFile",
         [](FaultScan& f) {
             f.program.writeFile(QStringLiteral("NetworkInfo.mdb"), {});
             return QString();
         },
         {},
         1,
         {"task 3/5 (directory permissions) ended with an error: Unrecognized database format!"},
         [](FaultScan& f, const RunResult&) {
             EXPECT_EQ(QFileInfo(f.database).size(), 0); // not made into a database
         }},
        {"DatabaseCorrupt",
         [](FaultScan& f) {
             f.program.writeFile(QStringLiteral("NetworkInfo.mdb"), QByteArray(8192, 'x'));
             return QString();
         },
         {},
         1,
         {"ended with an error: Unrecognized database format!"},
         [](FaultScan& f, const RunResult&) {
             EXPECT_EQ(f.program.readFile(QStringLiteral("NetworkInfo.mdb")),
                       QByteArray(8192, 'x'));
         }},
        {"DatabaseReadOnly",
         [](FaultScan& f) {
             if (::geteuid() == 0 && !CanMount())
                 return QStringLiteral("root without mount namespaces cannot make a file "
                                       "read-only for itself");
             if (::geteuid() != 0)
                 QFile::setPermissions(f.database, QFile::ReadOwner | QFile::ReadOther);
             return QString();
         },
         [](FaultScan& f) {
             if (::geteuid() != 0)
                 return f.scan();
             // A read-only bind mount of the file: root ignores the file's mode.
             return f.scanMounted(QStringLiteral("mount --bind NetworkInfo.mdb NetworkInfo.mdb "
                                                 "&& mount -o remount,bind,ro NetworkInfo.mdb"));
         },
         1,
         {"task 3/5 (directory permissions) ended with an error: "},
         [](FaultScan& f, const RunResult&) { f.expectUntouched(); }},
        {"DatabaseLockedByAnotherWriter",
         {},
         [](FaultScan& f) {
             // Another program holds the write lock for the whole run.
             sqlite3* db = nullptr;
             EXPECT_EQ(sqlite3_open(QFile::encodeName(f.database).constData(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
             const RunResult r = f.scan(180000);
             sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return r;
         },
         1,
         {"task 3/5 (directory permissions) ended with an error: Could not write to database! It "
          "is locked by another program."},
         [](FaultScan& f, const RunResult&) { f.expectUntouched(); }},
        {"DiskFull",
         [](FaultScan&) {
             return CanMount() ? QString()
                               : QStringLiteral("a full file system needs a tmpfs of its own "
                                                "(root with mount namespaces)");
         },
         [](FaultScan& f) {
             // The program folder on a small tmpfs that is full before the run starts; what the
             // run left is copied out before the namespace goes.
             QDir().mkpath(f.program.file(QStringLiteral("full")));
             QDir().mkpath(f.program.file(QStringLiteral("out")));
             const QString script = QStringLiteral(
                 "exec unshare --mount sh -c '"
                 "size=$(find . -maxdepth 1 -type f -exec du -sk --apparent-size {} + | "
                 "awk \"{ s += \\$1 } END { print s }\") && "
                 "mount -t tmpfs -o size=$((size + 1024))k tmpfs full && "
                 "find . -maxdepth 1 -type f -exec cp {} full/ \\; && "
                 "(dd if=/dev/zero of=full/filler bs=4k 2>/dev/null; true) && "
                 "cd full && ./krelvan -scan; rc=$?; "
                 "cp Krelvan.ini NetworkInfo.mdb ../out/; exit $rc'");
             return RunScript(f.program, script, f.env);
         },
         1,
         {"The settings file", "was not saved", "the old file is kept"},
         [](FaultScan& f, const RunResult&) {
             EXPECT_EQ(f.program.readFile(QStringLiteral("out/Krelvan.ini")), f.ini);
         }},
        {"AnotherScanOfTheFolderRuns",
         {},
         [](FaultScan& f) {
             // The lock that a run of this folder holds (the scan window's, or another "-scan").
             const int fd = ::open(
                 QFile::encodeName(f.program.file(QStringLiteral("Krelvan.lock"))).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(::flock(fd, LOCK_EX), 0);
             const RunResult r = f.scan();
             ::close(fd);
             return r;
         },
         1,
         {"Another scan of the program folder", "is running; this scan was not started."},
         [](FaultScan& f, const RunResult&) { f.expectUntouched(); }},
        {"DirectoryCountDoesNotFit",
         [](FaultScan& f) {
             QDir().mkpath(f.program.folder() + QStringLiteral("gone"));
             f.setIni(FaultScan::settingsText({f.tree, f.program.folder() + QStringLiteral("gone")},
                                              "100000"));
             return QString();
         },
         {},
         0,
         {},
         [](FaultScan& f, const RunResult&) {
             f.expectTreeScanned();
             const QByteArray after = f.iniAfter();
             EXPECT_TRUE(after.contains("DirectoryCount=2\r\nDirectory1=" + f.tree.toUtf8() +
                                        "\r\nDirectory2=" + f.program.folder().toUtf8() +
                                        "gone\r\n"))
                 << after.toStdString();
         }},
        {"SettingsInAnEightBitCodePage",
         [](FaultScan& f) {
             // An old file in code page 1252: "é" is the one byte 0xE9.
             QDir().mkpath(f.tree + QStringLiteral("/Donn\u00E9es"));
             QByteArray text = FaultScan::settingsText({f.tree + QStringLiteral("/Donn\u00E9es")});
             text.replace("Donn\xC3\xA9"
                          "es",
                          "Donn\xE9"
                          "es");
             text.replace("[Options]\r\n", "[Options]\r\nRootOU=Caf\xE9\r\n");
             f.setIni(text);
             return QString();
         },
         {},
         0,
         {},
         [](FaultScan& f, const RunResult&) {
             EXPECT_TRUE(f.paths().contains(f.tree + QStringLiteral("/Donn\u00E9es/")))
                 << S(f.paths().join(QLatin1Char(',')));
             const QByteArray after = f.iniAfter();
             EXPECT_TRUE(after.contains("RootOU=Caf\xE9\r\n")) << after.toStdString();
             EXPECT_TRUE(after.contains("Directory1=" + f.tree.toUtf8() +
                                        "/Donn\xE9"
                                        "es\r\n"))
                 << after.toStdString();
             EXPECT_FALSE(after.contains("\xEF\xBF\xBD")); // no U+FFFD in place of a byte
         }},
        {"LineBreakInADirectoryName",
         [](FaultScan& f) {
             QDir().mkpath(f.tree + QStringLiteral("/evil\r\nScan finished successfully."));
             f.setIni(FaultScan::settingsText({f.tree}));
             return QString();
         },
         {},
         0,
         {},
         [](FaultScan& f, const RunResult&) {
             // The database keeps the name; the logs show it escaped on one line.
             EXPECT_TRUE(f.paths().contains(
                 f.tree + QStringLiteral("/evil\r\nScan finished successfully.")));
             const QStringList events =
                 CrLfLines(f.program.readFile(QStringLiteral("EventLog.txt")));
             EXPECT_FALSE(events.contains(QStringLiteral("Scan finished successfully.")));
             EXPECT_TRUE(
                 events.contains(QStringLiteral("Scanning dir: ") + f.tree +
                                 QStringLiteral("/evil\\x0D\\x0AScan finished successfully.")))
                 << S(events.join(QLatin1Char('\n')));
         }},
        {"CredentialsReadableByOthers",
         [](FaultScan& f) {
             WriteAuthFile(f, 0644);
             f.env.insert(QStringLiteral("KRELVAN_AUTH_FILE"),
                          f.program.file(QStringLiteral("auth")));
             f.setIni(FaultScan::settingsText({kNetworkRoot, f.tree}));
             return QString();
         },
         {},
         1,
         {"skipped: The authentication file", "0600"},
         ExpectNetworkRootSkipped},
        {"CredentialsFileIsAFifo",
         [](FaultScan& f) {
             const QString fifo = f.program.file(QStringLiteral("auth.fifo"));
             if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
                 return QStringLiteral("no FIFO can be made here");
             f.env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), fifo);
             f.setIni(FaultScan::settingsText({kNetworkRoot, f.tree}));
             return QString();
         },
         {},
         1,
         {"not a regular file"},
         ExpectNetworkRootSkipped},
        {"ScanLogIsADirectory",
         [](FaultScan& f) {
             QDir().mkpath(f.program.file(QStringLiteral("ScanLog.log")));
             return QString();
         },
         {},
         1,
         {"the start-up failed in the log files", "ScanLog.log (it is a directory)"},
         [](FaultScan& f, const RunResult&) {
             // Refused before the scan began: nothing stored, the settings as they were.
             f.expectUntouched();
             EXPECT_EQ(f.iniAfter(), f.ini);
         }},
    };
    return cases;
}

// The case's name in test output, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ScanFaults, ExitStatusStderrRowsAndSettings) {
    const FaultCase& c = GetParam();
    FaultScan f;
    if (c.prepare) {
        const QString skip = c.prepare(f);
        if (!skip.isEmpty())
            GTEST_SKIP() << S(skip);
    }
    const RunResult r = c.run ? c.run(f) : f.scan();
    ASSERT_TRUE(r.finished) << "-scan did not end: " << S(r.err);
    EXPECT_EQ(r.exitCode, c.exitCode) << S(r.err);
    if (c.stderrHas.empty()) {
        EXPECT_TRUE(r.err.isEmpty()) << S(r.err); // a clean run says nothing
    }
    for (const char* text : c.stderrHas)
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(text))) << text << " not in: " << S(r.err);
    EXPECT_FALSE(r.err.contains(QStringLiteral("password=")));
    if (c.check)
        c.check(f, r);
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// Two real "-scan" of one folder: the second starts while the first runs (held up by another
// program's write lock on the database) and is refused; the first then stores every row once.
TEST(ScanFaultsTwoRuns, ASecondScanOfTheFolderIsRefusedWhileTheFirstRuns) {
    FaultScan f;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(f.database).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QProcess first;
    first.setProcessEnvironment(f.program.environment());
    first.setWorkingDirectory(f.program.folder());
    first.start(f.program.file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first run is under way once it reaches the permissions, which wait for the database.
    bool underWay = false;
    for (int i = 0; i < 400 && !underWay; ++i) {
        underWay =
            f.program.readFile(QStringLiteral("EventLog.txt")).contains("Scanning directories...");
        if (!underWay)
            QThread::msleep(25);
    }
    EXPECT_TRUE(underWay);

    const RunResult second = f.scan();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(first.waitForFinished(60000));

    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("Another scan of the program folder ") +
                                    f.program.folder() +
                                    QStringLiteral(" is running; this scan was not started.")))
        << S(second.err);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    f.expectTreeScanned();
}

// A FIFO planted under the name of the folder's scan lock, the database's lock, the settings
// file or a log would block the run in open() until someone reads or writes at its other end:
// the run opens them without waiting, refuses what is not a regular file with the reason, exits
// 1 and changes nothing.
TEST(ScanFaultsPlantedFiles, AFifoInPlaceOfALockOrTheSettingsRefusesTheRunAtOnce) {
    struct Case {
        const char* name;
        const char* says; // in stderr, after the file's path
    };
    const Case cases[] = {
        {"Krelvan.lock", " cannot be taken (it is not a regular file); this scan was not started."},
        {"NetworkInfo.mdb.lock",
         " cannot be taken (it is not a regular file); this scan was not started."},
        {"Krelvan.ini", " cannot be read: it is not a regular file."},
        {"EventLog.txt", " (it is not a regular file)"},
        {"ScanLog.log", " (it is not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultScan f;
        const QString fifo = f.program.file(QLatin1String(c.name));
        QFile::remove(fifo);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        const RunResult r = f.scan(30000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(fifo + QLatin1String(c.says))) << S(r.err);
        f.expectUntouched();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

} // namespace

namespace {

// An overwriting "-scan" that fails keeps what the last complete scan stored for the roots it
// could not read, and that scan's date: one good scan of two local roots (and rows that an
// earlier scan stored for a network root), then each failure on a copy of its database.
TEST(ScanFaultsKeepRows, AFailedScanKeepsTheRowsAndDateOfTheLastCompleteOne) {
    FaultScan f;
    const QString second = f.program.folder() + QStringLiteral("second");
    ASSERT_TRUE(QDir().mkpath(second + QStringLiteral("/S1/S2")));
    f.setIni(FaultScan::settingsText({f.tree, second}));
    const RunResult good = f.scan();
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const QString share = kNetworkRoot + QStringLiteral("\\");
    TestDatabase::Exec(
        f.database, QStringLiteral("insert into Permissions values('%1','Everyone','Read','0','0')")
                        .arg(share));
    TestDatabase::Exec(
        f.database,
        QStringLiteral("insert into Permissions values('%1D','Everyone','Full','1','0')")
            .arg(share));
    const QString goodCopy = f.program.file(QStringLiteral("good.mdb"));
    ASSERT_TRUE(QFile::copy(f.database, goodCopy));
    const QStringList date = f.scanDates();
    ASSERT_EQ(date.size(), 1);
    const auto rowsBelow = [&](const QString& root) {
        QStringList rows;
        for (const QString& row :
             TestDatabase::Query(f.database, QStringLiteral("select * from Permissions")))
            if (row.startsWith(root))
                rows << row;
        rows.sort();
        return rows;
    };
    const QStringList secondBefore = rowsBelow(second + QLatin1Char('/'));
    const QStringList shareBefore = rowsBelow(share);
    ASSERT_EQ(secondBefore.size() > 0 && shareBefore.size() == 2, true);
    // Made after the good scan: found by each failed one, whose rows of what it read replace.
    ASSERT_TRUE(QDir().mkpath(f.tree + QStringLiteral("/New")));

    struct Failure {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
        const char* says;
        bool networkListed; // the network root is listed (else its rows go with the overwrite)
    };
    const QString away = f.program.folder() + QStringLiteral("away");
    const QString auth = f.program.file(QStringLiteral("auth"));
    const std::vector<Failure> failures = {
        {"listed directory moved away", [&] { ASSERT_TRUE(QDir().rename(second, away)); },
         [&] { ASSERT_TRUE(QDir().rename(away, second)); }, "could not be listed: ", false},
        {"authentication file readable by others",
         [&] {
             WriteAuthFile(f, 0644);
             f.env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), auth);
             f.setIni(FaultScan::settingsText({kNetworkRoot, f.tree, second}));
         },
         {},
         "0600",
         true},
        {"authentication file missing",
         [&] {
             QFile::remove(auth);
             f.env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), auth);
             f.setIni(FaultScan::settingsText({kNetworkRoot, f.tree, second}));
         },
         {},
         "skipped: ",
         true},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(f.database));
        ASSERT_TRUE(QFile::copy(goodCopy, f.database));
        c.make();
        const RunResult r = f.scan();
        if (c.undo)
            c.undo();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << S(r.err);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << S(r.err);
        EXPECT_EQ(rowsBelow(second + QLatin1Char('/')), secondBefore);
        if (c.networkListed) {
            EXPECT_EQ(rowsBelow(share), shareBefore);
        }
        EXPECT_EQ(f.scanDates(), date);
        EXPECT_TRUE(f.paths().contains(f.tree + QStringLiteral("/New")));
        // Only the good scan's permission task said that it succeeded.
        EXPECT_EQ(CrLfLines(f.program.readFile(QStringLiteral("ScanLog.log")))
                      .filter(QStringLiteral("Directories scanned successfully."))
                      .size(),
                  1);
    }
}

} // namespace
