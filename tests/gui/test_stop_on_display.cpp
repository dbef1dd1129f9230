// A scan stopped during its users task, on a real X server with a window manager: after a good
// overwriting scan, a second scan reads a user database of many accounts (served through
// nss_wrapper, as the system would serve a large directory), and the user stops it while it is
// in the users task, with the "Stop scanning" button or with the scan window's close box. The
// scan ends there, says so, and the database keeps exactly what the good scan stored: its
// users, groups, memberships, permissions and scan date.
#include "AccessibleTree.h"
#include "XSession.h"
#include "support/NssWrapper.h"
#include "support/QtText.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kStopQuestion = QStringLiteral("A scan is running. Do you want to stop it?");

// Writes the accounts, failing the test when they cannot be written.
void WriteAccounts(const QString& dir, const char* prefix, int users, int groups, int members) {
    ASSERT_TRUE(WriteNssAccounts(dir, prefix, users, groups, members)) << S(dir);
}

// The environment in which the program's look-ups of users and groups read `dir`.
QProcessEnvironment Accounts(const QString& dir) {
    return NssAccounts(dir);
}

// Every row of every table of the database, table by table, rows sorted.
QStringList Contents(const QString& db) {
    QStringList all;
    for (const QString& table : TestDatabase::Query(
             db,
             QStringLiteral("select name from sqlite_master where type='table' order by name"))) {
        QStringList rows =
            TestDatabase::Query(db, QStringLiteral("select * from \"") + table + QLatin1Char('"'));
        rows.sort();
        all << QStringLiteral("[") + table + QStringLiteral("] ") + QString::number(rows.size());
        all << rows;
    }
    return all;
}

// The way the user stops the scan.
enum class Way { StopButton, CloseBox };

class StopOnDisplay : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
            GTEST_SKIP() << S(why);
        if (NssWrapperLibrary().isEmpty())
            GTEST_SKIP() << "libnss_wrapper.so is not installed";
        ASSERT_TRUE(m_accounts.isValid());
        x = std::make_unique<XSession>();
        ASSERT_TRUE(x->ok()) << S(x->error());
        ASSERT_TRUE(x->startAccessibilityBus());
    }

    QString programFile(const char* name) const {
        return QString::fromUtf8(x->program().readFile(QLatin1String(name)));
    }
    QString db() const { return x->program().file(QStringLiteral("NetworkInfo.mdb")); }

    // The good scan: a few accounts and a small local tree, overwriting, by "-scan". Its
    // database and logs are what the stopped scan must leave.
    void GoodScan() {
        const QString small = m_accounts.filePath(QStringLiteral("small"));
        ASSERT_TRUE(QDir().mkpath(small));
        WriteAccounts(small, "small", 6, 3, 2);
        if (HasFatalFailure())
            return;
        const QString tree = x->program().folder() + QStringLiteral("tree");
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b")));
        x->program().writeFile(
            QStringLiteral("Krelvan.ini"),
            QStringLiteral("[Options]\r\nScanUsers=1\r\nScanDirectories=1\r\nScanPrograms=0\r\n"
                           "OverwriteData=1\r\nAllSubdirectories=1\r\nShowQuickStart=0\r\n"
                           "CheckForUpdates=0\r\n[Directories]\r\nDirectoryCount=1\r\n"
                           "Directory1=%1\r\n")
                .arg(tree)
                .toUtf8());
        const RunResult scan = x->program().run({QStringLiteral("-scan")}, 120000, Accounts(small));
        ASSERT_TRUE(scan.finished);
        ASSERT_EQ(scan.exitCode, 0) << S(scan.err);
        m_good = Contents(db());
        for (const char* table : {"Users", "Groups", "UserGroup", "Permissions"})
            ASSERT_FALSE(
                TestDatabase::Query(db(), QStringLiteral("select * from ") + QLatin1String(table))
                    .isEmpty())
                << table;
        m_goodDate =
            TestDatabase::Query(db(), QStringLiteral("select LastScanDate from settings")).value(0);
        ASSERT_FALSE(m_goodDate.isEmpty());
        m_scanLogBefore = programFile("ScanLog.log").size();
        m_eventLogBefore = programFile("EventLog.txt").size();
    }

    // What the logs gained since the good scan.
    QString newScanLog() const { return programFile("ScanLog.log").mid(m_scanLogBefore); }
    QString newEventLog() const { return programFile("EventLog.txt").mid(m_eventLogBefore); }

    // The program on the display, over a user database of 60,000 accounts and 4,000 groups:
    // its users task takes far longer than the test waits. Opens the scan window (F2) and
    // clicks "Start scanning"; returns when the window says that the users task is reading the
    // accounts.
    void StartSlowScanFromTheWindow() {
        const QString large = m_accounts.filePath(QStringLiteral("large"));
        ASSERT_TRUE(QDir().mkpath(large));
        WriteAccounts(large, "", 60000, 4000, 60);
        if (HasFatalFailure())
            return;
        x->startProgram({}, Accounts(large));
        ASSERT_TRUE(XSession::waitFor([&] { return x->windows().size() >= 2; }, 20000))
            << "no splash";
        ASSERT_TRUE(XSession::waitFor([&] { return x->windows().size() == 1; }, 20000))
            << "the splash did not close";
        x->activate(x->mainWindow());
        x->key(QStringLiteral("F2"));
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                return x->accessibleState().contains(QStringLiteral("CHILD frame|Scan network"));
            },
            20000))
            << "no scan window";
        clickButton("Start scanning");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(XSession::waitFor([&] { return !usersTaskLine().isEmpty(); }, 60000))
            << "the users task did not start: " << S(newEventLog());
        ASSERT_TRUE(newEventLog().contains(QStringLiteral("Scanning users on: ")))
            << S(newEventLog());
    }

    // The status line of the users task while it reads accounts or groups, or an empty text.
    QString usersTaskLine() const {
        for (const AccessibleNode& label : AccessibleTree(*x).all(QStringLiteral("label")))
            if (label.name.startsWith(QStringLiteral("Scanning users (")) ||
                label.name.startsWith(QStringLiteral("Scanning group")))
                return label.name;
        return {};
    }

    // Clicks the push button named `name` with the mouse, the pointer resting on it first.
    void clickButton(const char* name) {
        QList<QRect> at;
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                at = x->accessibleExtents(QStringLiteral("push button|") + QLatin1String(name));
                return at.size() == 1;
            },
            20000))
            << "no button " << name;
        const QPoint centre = at.first().center();
        x->xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                    QString::number(centre.y())});
        XSession::waitFor([] { return false; }, 300);
        x->click(centre);
    }

    // Clicks the close box of the scan window (the right-most button of its title bar) and
    // waits for the question asked when the window closes during a run. The pointer rests on
    // the box first; a click that a busy machine delivers before the title bar follows the
    // pointer is given again.
    void closeAndWaitForTheQuestion() {
        const QList<QRect> frame = x->accessibleExtents(QStringLiteral("frame|Scan network"));
        ASSERT_EQ(frame.size(), 1);
        const QPoint closeBox(frame.first().right() - 14, frame.first().top() + 10);
        const auto asked = [&] {
            return AccessibleTree(*x)
                .labelsOfWindow(QStringLiteral("Scan network"))
                .contains(kStopQuestion);
        };
        bool question = false;
        for (int attempt = 0; attempt < 3 && !question; ++attempt) {
            x->xdotool({QStringLiteral("mousemove"), QString::number(closeBox.x()),
                        QString::number(closeBox.y())});
            XSession::waitFor([] { return false; }, 300);
            x->click(closeBox);
            question = XSession::waitFor(asked, 10000);
        }
        ASSERT_TRUE(question) << "no question; the program shows: "
                              << S(x->accessibleState().join(u'\n'));
    }

    // The database holds exactly what the good scan stored.
    void expectTheGoodScansData() const {
        EXPECT_EQ(Contents(db()), m_good);
        EXPECT_EQ(
            TestDatabase::Query(db(), QStringLiteral("select LastScanDate from settings")).value(0),
            m_goodDate);
    }

    // The logs of the stopped run: the users task says it was cancelled, the run says it ended
    // before its end, and nothing of it says success or that a later task ran.
    void expectLogsOfAStoppedRun() const {
        const QString scanLog = newScanLog();
        EXPECT_TRUE(scanLog.contains(QStringLiteral("  -  Scan cancelled.\n")) ||
                    scanLog.contains(QStringLiteral("  -  Scan cancelled.\r\n")))
            << S(scanLog);
        EXPECT_TRUE(scanLog.contains(QStringLiteral("Scan cancelled before its end.")))
            << S(scanLog);
        for (const char* success :
             {"Scan finished successfully.", "Users and groups scanned successfully.",
              "Directories scanned successfully."})
            EXPECT_FALSE(scanLog.contains(QLatin1String(success))) << S(scanLog);
        const QString eventLog = newEventLog();
        for (const char* later : {"Searching dirs...", "Scanning directories..."})
            EXPECT_FALSE(eventLog.contains(QLatin1String(later))) << S(eventLog);
    }

    QTemporaryDir m_accounts;
    std::unique_ptr<XSession> x;
    QStringList m_good;
    QString m_goodDate;
    qsizetype m_scanLogBefore = 0;
    qsizetype m_eventLogBefore = 0;
};

TEST_P(StopOnDisplay, StopsTheUsersTaskAndKeepsTheData) {
    GoodScan();
    if (HasFatalFailure())
        return;
    StartSlowScanFromTheWindow();
    if (HasFatalFailure())
        return;

    if (GetParam() == Way::StopButton) {
        clickButton("Stop scanning");
        if (HasFatalFailure())
            return;
        // The run ends: the window shows its idle look again and names the stop.
        AccessibleTree now(*x);
        const bool ended = XSession::waitFor(
            [&] {
                now = AccessibleTree(*x);
                return now.find(QStringLiteral("label"), QStringLiteral("Progress  (done)")) &&
                       now.find(QStringLiteral("push button"), QStringLiteral("Start scanning"));
            },
            60000);
        ASSERT_TRUE(ended) << "the scan did not end; the users task shows: " << S(usersTaskLine());
        EXPECT_TRUE(now.find(QStringLiteral("label"), QStringLiteral("Scan cancelled.")));
        EXPECT_TRUE(
            now.find(QStringLiteral("label"), QStringLiteral("Scan cancelled before its end.")));
        // The directory search and the permission task, ticked but kept from starting by the
        // Stop, say that they did not run; neither reads as a task waiting at 0%.
        int notRun = 0;
        for (const AccessibleNode& label : now.all(QStringLiteral("label"))) {
            EXPECT_NE(label.name, QStringLiteral("Searching directories (0%)"));
            EXPECT_NE(label.name, QStringLiteral("Scanning directories (0%)"));
            notRun += label.name == QStringLiteral("Not run: the scan was stopped.");
        }
        EXPECT_EQ(notRun, 2) << S(now.labelsOfWindow(QStringLiteral("Krelvan")).join(u'\n'));
        EXPECT_FALSE(
            now.find(QStringLiteral("label"), QStringLiteral("Scan finished successfully.")));
        EXPECT_TRUE(
            now.find(QStringLiteral("label"), QStringLiteral("Last scan date: ") + m_goodDate))
            << S(now.labelsOfWindow(QStringLiteral("Krelvan")).join(u'\n'));
        // The controls take input again.
        const AccessibleNode* add = now.find(QStringLiteral("push button"), QStringLiteral("Add"));
        ASSERT_TRUE(add);
        EXPECT_TRUE(add->has("enabled"));
    } else {
        // The close box asks; No (the default, Enter) keeps the window and the scan.
        closeAndWaitForTheQuestion();
        if (HasFatalFailure())
            return;
        x->key(QStringLiteral("Return"));
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                return !AccessibleTree(*x)
                            .labelsOfWindow(QStringLiteral("Scan network"))
                            .contains(kStopQuestion);
            },
            20000));
        const AccessibleTree after(*x);
        EXPECT_TRUE(x->accessibleState().contains(QStringLiteral("CHILD frame|Scan network")));
        EXPECT_TRUE(after.find(QStringLiteral("push button"), QStringLiteral("Stop scanning")));
        EXPECT_FALSE(usersTaskLine().isEmpty());
        EXPECT_TRUE(newScanLog().isEmpty()) << S(newScanLog());

        // Asked again, Yes stops the scan and the window goes.
        closeAndWaitForTheQuestion();
        if (HasFatalFailure())
            return;
        clickButton("Yes");
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(XSession::waitFor(
            [&] {
                return !x->accessibleState().contains(QStringLiteral("CHILD frame|Scan network"));
            },
            20000))
            << "the scan window stays";
        ASSERT_TRUE(XSession::waitFor(
            [&] { return newScanLog().contains(QStringLiteral("Scan cancelled before its end.")); },
            60000))
            << "the scan did not end: " << S(newScanLog());
        // Opened again, the window shows the stopped run and can start another.
        x->activate(x->mainWindow());
        x->key(QStringLiteral("F2"));
        AccessibleTree now(*x);
        EXPECT_TRUE(XSession::waitFor(
            [&] {
                now = AccessibleTree(*x);
                return now.find(QStringLiteral("push button"), QStringLiteral("Start scanning")) &&
                       now.find(QStringLiteral("label"), QStringLiteral("Scan cancelled."));
            },
            20000))
            << S(x->accessibleState().join(u'\n'));
    }

    EXPECT_TRUE(x->programRuns());
    EXPECT_FALSE(x->programCrashed());
    expectLogsOfAStoppedRun();
    expectTheGoodScansData();
}

INSTANTIATE_TEST_SUITE_P(, StopOnDisplay, ::testing::Values(Way::StopButton, Way::CloseBox),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return info.param == Way::StopButton ? "stopButton" : "closeBox";
                         });

} // namespace
