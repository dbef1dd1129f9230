// The built program on a real X server with a window manager, driven with keys and clicks.
#include "XSession.h"
#include "support/NssWrapper.h"
#include "support/QtText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace {

// The scan window's content: 11655 by 7320 twips.
constexpr int kScanWindowWidth = 777;
constexpr int kScanWindowHeight = 488;

class WindowsOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = XSession::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << S(why);
        x = std::make_unique<XSession>();
        ASSERT_TRUE(x->ok()) << S(x->error());
    }

    QString shot(const char* name) const {
        const QString file = x->program().folder() + QLatin1String(name) + QStringLiteral(".png");
        x->screenshot(file);
        return file;
    }

    // Starts the program interactively and waits until its splash has come and gone, so that
    // the main window has the keyboard.
    unsigned long startInteractive(const QProcessEnvironment& extra = {}) {
        x->startProgram({}, extra);
        EXPECT_TRUE(XSession::waitFor([&] { return x->windows().size() >= 2; }, 20000))
            << "no splash";
        EXPECT_TRUE(XSession::waitFor([&] { return x->windows().size() == 1; }, 20000))
            << "the splash did not close";
        const unsigned long main = x->mainWindow();
        x->activate(main);
        return main;
    }

    // Waits until the screen differs from `before`, and stays so, then returns the box that
    // changed.
    QRect waitForChange(const QString& before, const char* name) {
        QRect box;
        XSession::waitFor(
            [&] {
                const QRect now = x->changedBox(before, shot(name));
                const bool settled = now.isValid() && now == box;
                box = now;
                return settled;
            },
            10000);
        return box;
    }

    QString programFile(const char* name) const {
        return QString::fromUtf8(x->program().readFile(QLatin1String(name)));
    }

    std::unique_ptr<XSession> x;
};

// Every child window that the main window keeps: its key opens it at the size of its
// controls; its close box hides it and the key shows the same window again, as often as the
// user likes, without ending the program.
struct KeptWindowCase {
    const char* name;
    const char* key;
    int width; // the content's size in pixels
    int height;
};

class KeptChildWindows : public WindowsOnDisplay,
                         public ::testing::WithParamInterface<KeptWindowCase> {};

TEST_P(KeptChildWindows, OpenAtTheirSizeCloseAndOpenAgain) {
    const KeptWindowCase c = GetParam();
    x->program().writeFile(QStringLiteral("Krelvan.ini"), "[Options]\r\nShowQuickStart=0\r\n");
    startInteractive();
    const QString empty = shot("empty");

    QRect first;
    for (int round = 0; round < 3; ++round) {
        x->key(QString::fromLatin1(c.key));
        const QRect box = waitForChange(empty, "open");
        ASSERT_TRUE(x->programRuns()) << "round " << round << S(x->programStderr());
        EXPECT_GE(box.width(), c.width) << "round " << round;
        EXPECT_GE(box.height(), c.height) << "round " << round;
        if (round == 0)
            first = box;
        EXPECT_EQ(box, first) << "round " << round;

        // The close box: the right-most button of the child window's title bar. A click that
        // a busy machine delivers before the title bar follows the pointer is given again.
        bool closed = false;
        for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
            x->click(QPoint(box.right() - 14, box.top() + 10));
            closed = XSession::waitFor(
                [&] { return !x->changedBox(empty, shot("closed")).isValid(); }, 4000);
        }
        ASSERT_TRUE(closed) << "round " << round << ": the window did not close";
        ASSERT_TRUE(x->programRuns()) << "round " << round;
    }
    EXPECT_FALSE(x->programCrashed());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, KeptChildWindows,
    // The scan window's content is 11655 by 7320 twips (collapsed, it showed little more than
    // its title bar, about 120 by 28 pixels); the analysis window's is 11700 by 8340 twips.
    ::testing::Values(KeptWindowCase{"scanWindow", "F2", kScanWindowWidth, kScanWindowHeight},
                      KeptWindowCase{"analysisWindow", "F3", 780, 556}),
    [](const ::testing::TestParamInfo<KeptWindowCase>& info) {
        return std::string(info.param.name);
    });

// "-scan" shows the scan window at its size too; closing the main window or "&Exit" during
// the scan ends the program at once: the scan does not go on without a window, logs nothing as
// finished, and its scan-log line says that it was cut short. The scan reads 60,000 accounts
// (through nss_wrapper), which takes minutes: it is provably still in its users task when the
// program is closed.
struct ExitCase {
    const char* name;
    bool automatic; // "-scan", else started from the scan window
    const char* keys;
    int exitCode;
};

class ExitDuringAScan : public WindowsOnDisplay, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitDuringAScan, EndsTheProgramAtOnce) {
    const ExitCase c = GetParam();
    if (NssWrapperLibrary().isEmpty())
        GTEST_SKIP() << "libnss_wrapper.so is not installed";
    QTemporaryDir accounts;
    ASSERT_TRUE(accounts.isValid());
    ASSERT_TRUE(WriteNssAccounts(accounts.path(), "", 60000, 4000, 60));
    const QString tree = x->program().folder() + QStringLiteral("tree");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b")));
    x->program().writeFile(QStringLiteral("Krelvan.ini"),
                           ("[Options]\r\nShowQuickStart=0\r\nScanUsers=1\r\nScanPrograms=0\r\n"
                            "CheckForUpdates=0\r\nAllSubdirectories=1\r\n[Directories]\r\n"
                            "DirectoryCount=1\r\nDirectory1=" +
                            tree + "\r\n")
                               .toUtf8());
    // The last line of an earlier run, which the cut-off run must not leave as the last word.
    const QByteArray earlier = "12/14/2026 (10:00:00)  -  Scan finished successfully.\r\n";
    x->program().writeFile(QStringLiteral("ScanLog.log"), earlier);
    if (c.automatic) {
        x->startProgram({QStringLiteral("-scan")}, NssAccounts(accounts.path()));
        ASSERT_TRUE(XSession::waitFor([&] { return x->mainWindow() != 0; }, 20000));
    } else {
        startInteractive(NssAccounts(accounts.path()));
        const QString empty = shot("empty");
        x->key(QStringLiteral("F2"));
        ASSERT_TRUE(waitForChange(empty, "open").isValid()) << "no scan window";
        x->key(QStringLiteral("alt+s")); // "&Start scanning"
    }
    ASSERT_TRUE(XSession::waitFor(
        [&] { return programFile("EventLog.txt").contains("Scanning users on: "); }, 60000))
        << "the users task did not start";

    // The scan window fills the size of its controls (once the running scan has let the
    // window paint).
    const unsigned long main = x->mainWindow();
    QRect covered;
    XSession::waitFor(
        [&] {
            covered =
                x->coveredBox(shot("scanning"), x->geometry(main).adjusted(0, 30, 0, 0));
            return covered.width() >= kScanWindowWidth && covered.height() >= kScanWindowHeight;
        },
        30000);
    EXPECT_GE(covered.width(), kScanWindowWidth);
    EXPECT_GE(covered.height(), kScanWindowHeight);

    x->activate(main);
    x->key(QString::fromLatin1(c.keys));
    ASSERT_TRUE(x->waitForProgramEnd(30000)) << "the program is still running";
    EXPECT_FALSE(x->programCrashed());
    EXPECT_EQ(x->programExitCode(), c.exitCode) << S(x->programStderr());
    // The program ended in the users task: no later task had begun.
    const QString events = programFile("EventLog.txt");
    EXPECT_FALSE(events.contains("Searching dirs...")) << S(events);
    EXPECT_TRUE(events.contains("Scan cancelled before its end: the program was closed during "
                                "the scan."))
        << S(events);
    // The scan log's last line is the cut-off run's, and nothing of it reads as finished.
    const QString scanLog = programFile("ScanLog.log");
    ASSERT_TRUE(scanLog.startsWith(QString::fromLatin1(earlier))) << S(scanLog);
    const QString added = scanLog.mid(earlier.size());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\(\\d\\d:\\d\\d:\\d\\d\\)  -  "
                                                  "Scan cancelled before its end\\.\\r\\n$"))
                    .match(added)
                    .hasMatch())
        << S(added);
    // The settings were written when the scan window closed.
    EXPECT_TRUE(programFile("Krelvan.ini").contains("Directory1=" + tree));
    if (c.automatic)
        EXPECT_TRUE(x->programStderr().contains("the scan was ended before it finished"))
            << S(x->programStderr());
    else
        EXPECT_TRUE(x->programStderr().isEmpty()) << S(x->programStderr());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExitDuringAScan,
    ::testing::Values(ExitCase{"closeBoxOfAnAutomaticScan", true, "alt+F4", 1},
                      ExitCase{"menuExitDuringAScanFromTheWindow", false, "alt+p e", 0}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

} // namespace
