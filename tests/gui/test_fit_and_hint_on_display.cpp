// The built program on a real X server, followed on the accessibility bus: the analysis
// window's hint that nothing can show goes once a first scan that failed has stored rows, and
// with QT_SCALE_FACTOR=2 on a 1920x1080 screen every dialog of a first start fits the screen.
#include "AccessibleTree.h"
#include "XSession.h"
#include "support/QtText.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kHint = QStringLiteral("There is nothing to show until a scan has run: choose "
                                     "Program > Scan network (F2) first.");

class FitAndHintOnDisplay : public ::testing::Test {
protected:
    void start(const QSize& screen) {
        if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
            GTEST_SKIP() << S(why);
        x = std::make_unique<XSession>(screen);
        ASSERT_TRUE(x->ok()) << S(x->error());
        ASSERT_TRUE(x->startAccessibilityBus());
    }

    // Presses `key` until the child window `title` shows (the first key may come before the
    // main window takes keys).
    bool openChild(const char* key, const char* title) {
        const QString child = QStringLiteral("CHILD frame|") + QLatin1String(title);
        return XSession::waitFor(
            [&] {
                x->key(QLatin1String(key));
                return XSession::waitFor([&] { return x->accessibleState().contains(child); },
                                         3000);
            },
            30000);
    }

    bool labelShows(const QString& name) const {
        return AccessibleTree(*x).find(QStringLiteral("label"), name) != nullptr;
    }

    std::unique_ptr<XSession> x;
};

// The first scan of the program: one listed directory is missing, so the scan fails and
// stores no date, but it keeps the rows of the other. The analysis window, open before the
// scan with its hint, drops the hint when it is brought back after the scan.
TEST_F(FitAndHintOnDisplay, TheHintGoesWithTheRowsOfAFailedFirstScan) {
    start(QSize(1600, 1000));
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString dir = x->program().folder();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("tree/sub")));
    x->program().writeFile(QStringLiteral("Krelvan.ini"),
                           ("[Options]\r\nShowQuickStart=0\r\nCheckForUpdates=0\r\nScanUsers=0\r\n"
                            "ScanPrograms=0\r\nOverwriteData=1\r\nAllSubdirectories=1\r\n"
                            "[Directories]\r\nDirectoryCount=2\r\nDirectory1=" +
                            dir.toUtf8() + "tree\r\nDirectory2=" + dir.toUtf8() + "gone\r\n"));
    x->startProgram({});
    ASSERT_TRUE(openChild("F3", "Analyses")) << S(x->programStderr());
    ASSERT_TRUE(XSession::waitFor([&] { return labelShows(kHint); }, 20000))
        << S(x->accessibleState().join(QStringLiteral("; ")));

    ASSERT_TRUE(openChild("F2", "Scan network"));
    x->key(QStringLiteral("alt+s"));
    ASSERT_TRUE(XSession::waitFor(
        [&] { return labelShows(QStringLiteral("Progress  (done)")); }, 60000))
        << S(x->accessibleState().join(QStringLiteral("; ")));
    EXPECT_TRUE(labelShows(QStringLiteral("Scan finished with errors.")));

    const QString db = x->program().file(QStringLiteral("NetworkInfo.mdb"));
    EXPECT_TRUE(
        TestDatabase::Query(db, QStringLiteral("SELECT LastScanDate FROM settings")).isEmpty());
    EXPECT_FALSE(TestDatabase::Query(db, QStringLiteral("SELECT Path FROM Permissions WHERE "
                                                        "Path='%1tree/sub'")
                                             .arg(dir))
                     .isEmpty());

    // Brought back, the window has rows to show: no hint.
    x->key(QStringLiteral("F3"));
    EXPECT_TRUE(XSession::waitFor([&] { return !labelShows(kHint); }, 20000))
        << S(x->accessibleState().join(QStringLiteral("; ")));
    EXPECT_TRUE(x->programRuns()) << S(x->programStderr());
}

// Each window of a first start with QT_SCALE_FACTOR=2 on a 1920x1080 screen: the settings
// dialog (whose OK button the keyboard reaches on the screen), the quick start, the settings
// from the menu and the about box. Each lies within the screen.
TEST_F(FitAndHintOnDisplay, ScaledDialogsFitTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    start(screen.size());
    if (IsSkipped() || HasFatalFailure())
        return;
    // A per-user store that has not offered the settings yet: a first start.
    QFile store(x->program().folder() + QStringLiteral(".home/.config/Krelvan/Krelvan.conf"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
    store.write("[Options]\n");
    store.close();
    x->program().writeFile(QStringLiteral("Krelvan.ini"), "[Options]\r\nCheckForUpdates=0\r\n");
    QProcessEnvironment scaled;
    scaled.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    x->startProgram({}, scaled);

    // The newest window, once `window` shows: it lies within the screen.
    const auto fits = [&](const QString& window) {
        if (!XSession::waitFor([&] { return x->accessibleState().contains(window); }, 30000))
            return ::testing::AssertionFailure()
                   << S(window) << " does not show: " << S(x->accessibleState().join(u';'));
        QRect box;
        XSession::waitFor(
            [&] {
                const QRect now = x->geometry(x->windows().last());
                const bool settled = now == box && now.isValid();
                box = now;
                return settled;
            },
            3000);
        if (!screen.contains(box))
            return ::testing::AssertionFailure()
                   << S(window) << " at " << box.x() << "," << box.y() << " " << box.width()
                   << "x" << box.height();
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(fits(QStringLiteral("WINDOW dialog|Settings")));
    // Tab by Tab to OK: it shows on the screen when it has the keyboard.
    bool onOk = false;
    for (int i = 0; i < 60 && !onOk; ++i) {
        x->key(QStringLiteral("Tab"));
        onOk = x->waitForFocus(QStringLiteral("push button|OK"), 300) ==
               QStringLiteral("push button|OK");
    }
    ASSERT_TRUE(onOk) << S(x->focused());
    XSession::waitFor([] { return false; }, 500); // the content scrolls to the button
    const QList<QRect> ok = x->accessibleExtents(QStringLiteral("push button|OK"));
    ASSERT_EQ(ok.size(), 1);
    EXPECT_TRUE(screen.contains(ok.first())) << ok.first().x() << "," << ok.first().y();
    x->key(QStringLiteral("Escape"));

    EXPECT_TRUE(fits(QStringLiteral("WINDOW dialog|Quickstart")));
    x->key(QStringLiteral("Escape"));
    ASSERT_TRUE(XSession::waitFor(
        [&] { return !x->accessibleState().contains(QStringLiteral("WINDOW dialog|Quickstart")); },
        20000));

    x->activate(x->mainWindow());
    x->key(QStringLiteral("F4"));
    EXPECT_TRUE(fits(QStringLiteral("WINDOW dialog|Settings")));
    x->key(QStringLiteral("Escape"));
    ASSERT_TRUE(XSession::waitFor(
        [&] { return !x->accessibleState().contains(QStringLiteral("WINDOW dialog|Settings")); },
        20000));

    x->key(QStringLiteral("alt+h"));
    XSession::waitFor([] { return false; }, 500);
    x->key(QStringLiteral("i"));
    EXPECT_TRUE(fits(QStringLiteral("WINDOW dialog|Info")));
    EXPECT_TRUE(x->programRuns()) << S(x->programStderr());
}

} // namespace
