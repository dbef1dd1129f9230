// The built program on a real X server at 1280x800, followed on the accessibility bus: the scan
// window's status lines say what failed, a line too long for its frame whole in its tool tip.
#include "AccessibleTree.h"
#include "XSession.h"
#include "support/QtText.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

class WorkspaceOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
            GTEST_SKIP() << S(why);
        x = std::make_unique<XSession>(QSize(1280, 800));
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

    // The first showing label whose name begins with `start`, or an empty node.
    AccessibleNode label(const QString& start) const {
        for (const AccessibleNode& node : AccessibleTree(*x).all(QStringLiteral("label")))
            if (node.name.startsWith(start))
                return node;
        return {};
    }

    std::unique_ptr<XSession> x;
};

TEST_F(WorkspaceOnDisplay, ScanStatusLinesSayWhatFailedWholeInTheirToolTip) {
    const QString dir = x->program().folder();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("tree/sub")));
    // A listed directory that does not exist, with a long name, as an administrator's share
    // paths are.
    const QString missing =
        dir + QStringLiteral("departments/finance/controlling/annual-statements/Data");
    x->program().writeFile(
        QStringLiteral("Krelvan.ini"),
        ("[Options]\r\nShowQuickStart=0\r\nScanUsers=0\r\nScanPrograms=0\r\n[Directories]\r\n"
         "DirectoryCount=2\r\nDirectory1=" +
         dir.toUtf8() + "tree\r\nDirectory2=" + missing.toUtf8() + "\r\n"));
    x->startProgram({});
    ASSERT_TRUE(openChild("F2", "Scan network")) << S(x->programStderr());
    x->key(QStringLiteral("alt+s"));
    ASSERT_TRUE(XSession::waitFor(
        [&] { return label(QStringLiteral("Progress  (done)")).box.isValid(); }, 60000))
        << S(x->accessibleState().join(QStringLiteral("; ")));

    // No step calls the failed listing successful.
    const QString failedStart = QStringLiteral("1 directories could not be listed: ");
    const AccessibleNode failed = label(failedStart);
    ASSERT_TRUE(failed.box.isValid()) << S(x->accessibleState().join(QStringLiteral("; ")));
    EXPECT_TRUE(failed.name.contains(missing)) << S(failed.name);
    // The search's line names the directory that does not exist.
    EXPECT_TRUE(label(QStringLiteral("Not every directory could be listed: Directory ") + missing +
                      QStringLiteral(" does not exist."))
                    .box.isValid())
        << S(x->accessibleState().join(QStringLiteral("; ")));
    EXPECT_FALSE(label(QStringLiteral("Directories listed successfully.")).box.isValid());
    EXPECT_TRUE(label(QStringLiteral("Scan finished with errors.")).box.isValid());

    // The pointer on the shortened line shows the whole text.
    const QString tip = QStringLiteral("tool tip|") + failed.name;
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        x->xdotool({QStringLiteral("mousemove"), QString::number(failed.box.left() + 20),
                    QString::number(failed.centre().y() + 8)});
        x->xdotool({QStringLiteral("mousemove"), QString::number(failed.box.left() + 24),
                    QString::number(failed.centre().y())});
        shown = XSession::waitFor(
            [&] {
                const AccessibleTree tree(*x);
                for (const AccessibleNode& node : tree.nodes())
                    if (node.role + QLatin1Char('|') + node.name == tip)
                        return true;
                return false;
            },
            5000);
    }
    EXPECT_TRUE(shown) << S(x->accessibleState().join(QStringLiteral("; ")));
    EXPECT_TRUE(x->programRuns()) << S(x->programStderr());
}

} // namespace
