// The built program's start-up: event-log trim, structure check, the modes' ends, a read-only
// program folder, no display, and the single-instance hand-over through "Maximize".
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Options that make a "-scan" run do as little as possible (only the finishing queries).
const QByteArray kQuietScanIni = "[Options]\r\nScanUsers=0\r\nScanDirectories=0\r\n"
                                 "ScanPrograms=0\r\nShowQuickStart=0\r\nCheckForUpdates=0\r\n";

QString userStoreFile(const TempProgram& program) {
    return program.folder() + ".home/.config/Krelvan/Krelvan.conf";
}

// The value "Options/<key>" of the per-user store, read from the file as it is now.
QString userValue(const TempProgram& program, const QString& key) {
    QFile file(userStoreFile(program));
    if (!file.open(QIODevice::ReadOnly))
        return "<absent>";
    bool inOptions = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.startsWith('['))
            inOptions = line == "[Options]";
        else if (inOptions && line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return "<absent>";
}

void seedUserStore(const TempProgram& program, const QByteArray& text) {
    QDir().mkpath(program.folder() + ".home/.config/Krelvan");
    program.writeFile(".home/.config/Krelvan/Krelvan.conf", text);
}

// Waits (without asserting on time) until `condition` holds; false after a generous limit.
template <class Condition> bool eventually(Condition condition, int limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// True when a running instance holds the per-user instance lock beside the per-user store
// (asked the way a start asks: under the gate, exclusively, without waiting).
bool instanceLockHeld(const TempProgram& program) {
    const QString folder = program.folder() + ".home/.config/Krelvan/";
    const QByteArray gatePath = QFile::encodeName(folder + "krelvan-instance.gate");
    const QByteArray lockPath = QFile::encodeName(folder + "krelvan-instance.lock");
    const int gate = ::open(gatePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (gate < 0)
        return false;
    ::flock(gate, LOCK_EX);
    bool held = false;
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    if (lock >= 0) {
        held = ::flock(lock, LOCK_EX | LOCK_NB) != 0;
        ::close(lock);
    }
    ::close(gate);
    return held;
}

// An interactive instance started in the background; killed when the test ends.
class RunningInstance {
public:
    explicit RunningInstance(const TempProgram& program)
        : RunningInstance(program, program.environment()) {}
    RunningInstance(const TempProgram& program, const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(program.folder());
        m_process.start(program.file("krelvan"), {});
        m_process.waitForStarted(10000);
    }
    ~RunningInstance() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString stderrText() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
};

TEST(Startup, EventLogIsTrimmedOnlyAboveHalfAMillionBytes) {
    struct Case {
        qint64 size; // -1: no file
        bool exists;
        qint64 sizeAfter;
    };
    const Case cases[] = {{500000, true, 500000}, {500001, false, 0}, {-1, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempProgram program;
        QFile::remove(program.file("EventLog.txt"));
        if (c.size >= 0)
            program.writeFile("EventLog.txt", QByteArray(c.size, 'x'));
        const RunResult result = program.run({"-report"});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QFileInfo log(program.file("EventLog.txt"));
        EXPECT_EQ(log.exists(), c.exists);
        if (c.exists) {
            EXPECT_EQ(log.size(), c.sizeAfter);
        }
    }
}

TEST(Startup, StructureCheckBringsAnOldDatabaseUpToDateOnce) {
    TempProgram program;
    const QString dbPath = program.file("NetworkInfo.mdb");
    program.writeFile("NetworkInfo.mdb", QByteArray());
    TestDatabase::Exec(dbPath,
                       TestDatabase::OldSchema() +
                       "INSERT INTO Permissions VALUES ('/srv/data/', 'HOST\\staff', 'Read');"
                       "INSERT INTO Users VALUES ('jdoe', 'HOST\\jdoe', 'False', 'True', "
                       "  '01/01/1000');");

    RunResult result = program.run({"-report"});
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

    EXPECT_EQ(TestDatabase::Columns(dbPath, "Users"),
              QStringList({"Username", "UserPath", "AccountDisabled", "PasswordNeverExpires",
                           "LastLogin", "Description", "FullUsername"}));
    EXPECT_EQ(TestDatabase::Columns(dbPath, "Permissions"),
              QStringList({"Path", "Member", "Right", "Inherited", "InheritOnly"}));
    EXPECT_EQ(TestDatabase::Columns(dbPath, "GroupRelations"),
              QStringList({"Group", "RelatedGroup"}));
    EXPECT_EQ(TestDatabase::Query(dbPath, "SELECT * FROM Permissions"),
              QStringList({"/srv/data/|HOST\\staff|Read|<null>|<null>"}));
    EXPECT_EQ(TestDatabase::Query(dbPath, "SELECT * FROM Users"),
              QStringList({"jdoe|HOST\\jdoe|False|True|01/01/1000|<null>|<null>"}));

    const char* schemaSql = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
    const QStringList schemaAfterFirst = TestDatabase::Query(dbPath, schemaSql);
    result = program.run({"-report"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(TestDatabase::Query(dbPath, schemaSql), schemaAfterFirst);
    EXPECT_EQ(TestDatabase::Query(dbPath, "SELECT * FROM Users").size(), 1);
}

TEST(Startup, AMissingDatabaseStaysMissing) {
    TempProgram program;
    QFile::remove(program.file("NetworkInfo.mdb"));
    const RunResult result = program.run({"-report"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(program.file("NetworkInfo.mdb")));
    EXPECT_FALSE(QFile::exists(program.file("NetworkInfo.mdb-wal")));
}

TEST(Startup, ReportAndAutomaticScanEndTheProcess) {
    const QStringList starts[] = {{"-report"}, {"-REPORT"}, {"-scan"}, {"-Scan"}};
    for (const auto& args : starts) {
        SCOPED_TRACE(args.join(' ').toStdString());
        TempProgram program;
        program.writeFile("Krelvan.ini", kQuietScanIni);
        const RunResult result = program.run(args);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // A run of its own: it neither asks a running instance nor leaves a request behind.
        EXPECT_EQ(userValue(program, "Maximize"), "<absent>");
    }
}

TEST(Startup, GarbageFilesNeitherCrashTheStartNorGetLost) {
    TempProgram program;
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(static_cast<char>((i * 7919) % 256));
    const QByteArray ini = "\xff\xfe[Opt\x00ions\r\n=\r\n[[[\r\nDatabasePath\r\n" + garbage;
    const QByteArray store = "[Options\n\x01\x02Maximize==\n" + garbage;
    const QByteArray database = "This is no database.\r\n" + garbage;
    program.writeFile("Krelvan.ini", ini);
    program.writeFile("NetworkInfo.mdb", database);
    seedUserStore(program, store);

    const RunResult result = program.run({"-report"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(program.readFile("Krelvan.ini"), ini);
    EXPECT_EQ(program.readFile("NetworkInfo.mdb"), database);
    EXPECT_EQ(program.readFile(".home/.config/Krelvan/Krelvan.conf"), store);
}

// Runs the program with its folder mounted read-only (as root, in a mount namespace of its
// own), or with the folder's write bits removed (as any other user).
RunResult runInReadOnlyFolder(const TempProgram& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(program.environment());
    const QString folder = QDir(program.folder()).absolutePath();
    if (::geteuid() == 0) {
        QStringList shArgs{"--mount", "sh", "-c",
                           "mount --bind -o ro \"$0\" \"$0\" && exec \"$0/krelvan\" \"$@\"",
                           folder};
        shArgs << args;
        p.start("unshare", shArgs);
    } else {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        p.setWorkingDirectory(folder);
        p.start(program.file("krelvan"), args);
    }
    RunResult r;
    if (!p.waitForStarted(10000))
        return r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return r;
}

TEST(Startup, ReadOnlyProgramFolderEndsUnattendedRunsWithAReason) {
    if (::geteuid() == 0 && QProcess::execute("unshare", {"--mount", "true"}) != 0)
        GTEST_SKIP() << "root, but no mount namespace to make a folder read-only";
    for (const char* mode : {"-scan", "-report"}) {
        SCOPED_TRACE(mode);
        TempProgram program;
        program.writeFile("Krelvan.ini", kQuietScanIni);
        QFile::remove(program.file("EventLog.txt"));
        const RunResult result = runInReadOnlyFolder(program, {mode});
        ASSERT_TRUE(result.finished) << "the run did not end";
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.err.contains("Krelvan: the start-up failed in TrimEventLog"))
            << result.err.toStdString();
        EXPECT_FALSE(QFile::exists(program.file("EventLog.txt")));
    }
}

TEST(Startup, WithoutDisplayOnlyTheUnattendedModesRun) {
    TempProgram program;
    program.writeFile("Krelvan.ini", kQuietScanIni);
    QProcessEnvironment env = program.environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    auto runWithout = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(program.folder());
        p.start(program.file("krelvan"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        RunResult r;
        r.finished = p.state() == QProcess::NotRunning;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromUtf8(p.readAllStandardError());
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        return r;
    };
    const RunResult interactive = runWithout({});
    ASSERT_TRUE(interactive.finished);
    EXPECT_NE(interactive.exitCode, 0);
    EXPECT_TRUE(interactive.err.contains("needs a display")) << interactive.err.toStdString();

    // Also when the environment names a platform that needs an X server (cron keeps it).
    for (const char* platform : {"", "xcb"}) {
        if (*platform)
            env.insert("QT_QPA_PLATFORM", platform);
        for (const char* mode : {"-report", "-scan"}) {
            const RunResult unattended = runWithout({mode});
            ASSERT_TRUE(unattended.finished) << mode;
            EXPECT_EQ(unattended.exitCode, 0)
                << mode << " " << platform << unattended.err.toStdString();
        }
    }
}

TEST(Startup, ASecondInteractiveStartHandsOverToTheRunningInstance) {
    TempProgram program;
    program.writeFile("Krelvan.ini", kQuietScanIni);
    seedUserStore(program, "[Options]\nAskForSettings=1\n");
    RunningInstance first(program);
    ASSERT_TRUE(eventually([&] { return instanceLockHeld(program) || !first.running(); }));
    ASSERT_TRUE(first.running()) << first.stderrText().toStdString();

    // "-report" and "-scan" run as processes of their own and leave the instance alone.
    for (const char* mode : {"-report", "-scan"}) {
        const RunResult own = program.run({mode});
        ASSERT_TRUE(own.finished) << mode;
        EXPECT_EQ(own.exitCode, 0) << mode;
        EXPECT_EQ(userValue(program, "Maximize"), "<absent>") << mode;
    }

    // An interactive start, also "-scan" with a blank after it, asks the running one and ends.
    for (const QStringList& args : {QStringList{}, QStringList{"-scan "}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const RunResult second = program.run(args);
        ASSERT_TRUE(second.finished) << "the second start did not hand over";
        EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
        // The running instance takes the request ("1") and answers it with "0".
        EXPECT_TRUE(eventually([&] { return userValue(program, "Maximize") == "0"; }))
            << userValue(program, "Maximize").toStdString();
        EXPECT_TRUE(first.running());
        seedUserStore(program, "[Options]\nAskForSettings=1\n");
    }
}

// A scheduled scan runs from cron, without the desktop session's runtime folder; a start from
// the desktop still finds it and hands over.
TEST(Startup, AnInstanceStartedOutsideTheSessionStillTakesTheHandOver) {
    TempProgram program;
    program.writeFile("Krelvan.ini", kQuietScanIni);
    seedUserStore(program, "[Options]\nAskForSettings=1\n");
    QProcessEnvironment cron = program.environment();
    cron.remove("XDG_RUNTIME_DIR");
    RunningInstance first(program, cron);
    ASSERT_TRUE(eventually([&] { return instanceLockHeld(program) || !first.running(); }));
    ASSERT_TRUE(first.running()) << first.stderrText().toStdString();

    QDir().mkpath(program.folder() + "session");
    QProcessEnvironment session;
    session.insert("XDG_RUNTIME_DIR", program.folder() + "session");
    const RunResult second = program.run({}, 60000, session);
    ASSERT_TRUE(second.finished) << "the start from the session did not hand over";
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(eventually([&] { return userValue(program, "Maximize") == "0"; }))
        << userValue(program, "Maximize").toStdString();
    EXPECT_TRUE(first.running());
}

TEST(Startup, ARunningInstanceAnswersALeftOverRequestAndClearsUpdateLeftovers) {
    TempProgram program;
    program.writeFile("Krelvan.ini", kQuietScanIni);
    seedUserStore(program, "[Options]\nAskForSettings=1\nMaximize=1\n");
    QDir().mkpath(program.file("Updates"));
    for (const char* name : {"Updates/Krelvan.exe", "Updates/KrelvanSetup.exe",
                             "Updates/Updater.exe", "Updates/Updater"})
        program.writeFile(name, "old download");

    RunningInstance instance(program);
    EXPECT_TRUE(eventually([&] { return userValue(program, "Maximize") == "0"; }));
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(program.file("Updates")); }));
    EXPECT_TRUE(instance.running()) << instance.stderrText().toStdString();
}

} // namespace
