// The small windows on a real X server, by keyboard and pointer, followed on the accessibility
// bus: the quick start (Tab, Space, the underline under the pointer), the folder browser of the
// scan window and of the export options (it starts at the typed folder, Escape keeps what was
// typed, a typed network location comes back whole), the kinds of the export options by name
// (Return in its root box writes no report), and a pick list (focus in its search box, Enter
// accepts, its smallest size holds).
#include "KeyWalk.h"
#include "XSession.h"
#include "support/QtText.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The quick start and the scan window's "...".
const Step kScanWindow[] = {
    {"Tab", "label|View the analyses", "WINDOW dialog|Quickstart"},
    {"shift+Tab", "label|Scan my network", ""},
    // Space chooses; the scan window opens with the keyboard in its directory box.
    {"space", "text|", "CHILD frame|Scan network"},
    {"=$DIRtree/missing", "text|$DIRtree/missing", ""},
    // The browser opens at the typed folder, or the nearest one above it that exists.
    {"Tab space", "", "WINDOW dialog|Select a folder"},
    {"", "", "combo box|$DIRtree"},
    {"Escape", "push button|...", "!WINDOW dialog|Select a folder"},
    {"shift+Tab", "text|$DIRtree/missing", ""},
    // A share typed in the browser is listed whole.
    {"Tab space", "", "WINDOW dialog|Select a folder"},
    {"ctrl+a", "", ""},
    {"=//FILESRV/Data", "", ""},
    {"Return", "push button|...", "list item|\\\\FILESRV\\Data"},
    // The pick list of "User group rights": the keyboard starts in its search box.
    {"F3", "", "CHILD frame|Analyses"},
    {"Right Tab", "text|<Select a user group>", ""},
    {"Tab", "push button|...", ""},
    {"space", "text|", "WINDOW dialog|User groups"},
};

// Enter in the pick list's search box accepts the first entry.
const Step kPickList[] = {
    {"Return", "push button|...", "!WINDOW dialog|User groups"},
    {"shift+Tab", "text|Staff", ""},
    // The directories: a list of several choices, where Enter accepts too.
    {"Tab Tab Tab", "push button|...", ""},
    {"space", "list item|All", "WINDOW dialog|Directories"},
    {"Down Return", "push button|...", "!WINDOW dialog|Directories"},
    {"shift+Tab", "text|/srv/data", ""},
};

// The export options, opened from "Report" ("Report all directories", its last item).
const Step kExportOptions[] = {
    {"Up Return", "text|", "WINDOW dialog|Export options"},
    {"=$DIRtree/sub", "text|$DIRtree/sub", ""},
    // Return in the root box writes no report: the dialog has no default button.
    {"Return", "text|$DIRtree/sub", "WINDOW dialog|Export options"},
    {"Tab", "push button|Select a folder", ""},
    {"space", "", "combo box|$DIRtree/sub"},
    {"Escape", "push button|Select a folder", "!WINDOW dialog|Select a folder"},
    {"shift+Tab", "text|$DIRtree/sub", ""},
    {"Tab space", "", "WINDOW dialog|Select a folder"},
    {"ctrl+a", "", ""},
    {"=FILESRV/Data", "", ""},
    {"Return", "push button|Select a folder", "!WINDOW dialog|Select a folder"},
    {"shift+Tab", "text|\\\\FILESRV\\Data", ""},
    // The kinds, each named.
    {"Tab Tab", "check box|List", ""},
    {"Tab", "check box|Read", ""},
    {"Tab", "check box|Execute", ""},
    {"Tab", "check box|Modify", ""},
    {"Tab", "check box|Write", ""},
    {"Tab", "check box|Delete", ""},
    {"Tab", "check box|Full", ""},
    {"Escape", "", "!WINDOW dialog|Export options"},
};

TEST(DialogsOnDisplay, QuickStartFolderBrowserPickListAndExportOptions) {
    if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());

    PrepareOneScannedDirectory(x.program());
    const QString dir = x.program().folder();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("tree/sub")));
    x.startProgram({});
    ASSERT_EQ(S(x.waitForFocus(QStringLiteral("label|Scan my network"), 30000)),
              "label|Scan my network");

    // The pointer over a choice underlines it, and only it; over a description it takes the
    // underline away (a thin line inside the choice's box is all that changes).
    const QList<QRect> scan = x.accessibleExtents(QStringLiteral("label|Scan my network"));
    const QList<QRect> view = x.accessibleExtents(QStringLiteral("label|View the analyses"));
    const QList<QRect> text =
        x.accessibleExtents(QStringLiteral("label|View the results of the network scan."));
    ASSERT_TRUE(scan.size() == 1 && view.size() == 1 && text.size() == 1);
    auto hover = [&](const QRect& label, const char* name) {
        const QPoint at(label.x() + 20, label.center().y());
        x.xdotool({QStringLiteral("mousemove"), QString::number(at.x() - 4),
                   QString::number(at.y() + 4), QStringLiteral("mousemove"),
                   QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                   QStringLiteral("0.5")});
        const QString file = dir + QLatin1String(name) + QStringLiteral(".png");
        x.screenshot(file);
        return file;
    };
    for (const QRect& choice : {scan.first(), view.first()}) {
        const QString over = hover(choice, "over");
        const QString beside = hover(text.first(), "beside");
        const QRect line = x.changedBox(over, beside);
        EXPECT_TRUE(line.isValid() && choice.contains(line) && line.height() <= 3)
            << "underline " << line.x() << "," << line.y() << " " << line.width() << "x"
            << line.height() << " for the choice at " << choice.x() << "," << choice.y();
    }

    int number = 0;
    if (!Walk(x, kScanWindow, &number, dir))
        return;

    // The pick list keeps its smallest size, 1900 by 1500 twips, when made smaller.
    const unsigned long pick = x.windows().last();
    x.xdotool({QStringLiteral("windowsize"), QString::number(pick), QStringLiteral("60"),
               QStringLiteral("50")});
    XSession::waitFor([&] { return x.geometry(pick).width() < 200; }, 5000);
    const QRect smallest = x.geometry(pick);
    EXPECT_GE(smallest.width(), 1900 / 15);
    EXPECT_GE(smallest.height(), 1500 / 15);
    if (!Walk(x, kPickList, &number, dir))
        return;

    const QList<QRect> report = x.accessibleExtents(QStringLiteral("push button|Report"));
    ASSERT_EQ(report.size(), 1);
    x.click(report.first().center());
    Walk(x, kExportOptions, &number, dir);
}

} // namespace
