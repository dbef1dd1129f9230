// The built program on a real X server, worked with the keyboard alone and followed on the
// accessibility bus: from the quick start through a rights view, its pick list, its toolbar and
// its report to Ctrl+F4, with a desktop that has nothing to open the report with.
#include "KeyWalk.h"
#include "XSession.h"
#include "support/QtText.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const Step kWalk[] = {
    // The quick start: both choices are reached with Tab; Enter chooses.
    {"", "label|Scan my network", "WINDOW dialog|Quickstart"},
    {"Tab", "label|View the analyses", ""},
    {"Return", "", "CHILD frame|Analyses"},
    // "User group rights": the member box, then its "..." and the pick list; Escape leaves
    // the box as it was, Enter in the search box takes the first entry found.
    {"Right Tab", "text|<Select a user group>", "!WINDOW dialog|Quickstart"},
    {"Tab", "push button|...", ""},
    {"space", "text|", "WINDOW dialog|User groups"},
    {"Escape", "push button|...", "!WINDOW dialog|User groups"},
    {"space", "text|", "WINDOW dialog|User groups"},
    {"S t a Return", "push button|...", "!WINDOW dialog|User groups"},
    {"shift+Tab", "text|Staff", ""},
    // Tab follows the layout: the directories, the seven kinds, then Refresh and the depth.
    {"Tab Tab", "text|All scanned directories", ""},
    {"Tab Tab", "check box|List", ""},
    {"Tab Tab Tab Tab Tab Tab", "check box|Full", ""},
    {"Tab", "push button|Refresh directory list", ""},
    {"space", "push button|Refresh directory list", ""},
    {"Tab", "text|3", ""},
    {"Tab Tab Tab", "label|Tree nodes", ""},
    // The toolbar opens with Space; its buttons follow; Escape closes it.
    {"space Tab", "label|Expand one level", ""},
    {"Return Escape", "label|Tree nodes", ""},
    // "Report", its menu by keyboard, the export options: Enter after the typed root writes
    // nothing (the dialog has no default button); Alt+C reaches "Create report" ("&Cancel" shares
    // its letter, so it only takes the focus), Space creates the report, and the desktop that
    // cannot open it makes the program say where it is.
    {"Tab", "push button|Report", ""},
    {"space Up Return", "text|", "WINDOW dialog|Export options"},
    {"slash s r v Return", "text|/srv", "!WINDOW alert|Report"},
    {"alt+c", "push button|Create report", "!WINDOW alert|Report"},
    {"space", "push button|OK", "WINDOW alert|Report"},
    {"Return", "", "!WINDOW alert|Report"},
    // Ctrl+F4 closes the analysis window.
    {"ctrl+F4", "", "!CHILD frame|Analyses"},
};

TEST(KeyboardOnDisplay, WalkThroughTheAnalysisAndAReport) {
    if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());

    PrepareOneScannedDirectory(x.program());
    // Nothing on this desktop opens documents: no launcher on the search path.
    const QString noLaunchers = x.program().folder() + QStringLiteral("no-launchers");
    QDir().mkpath(noLaunchers);
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), noLaunchers);
    x.startProgram({}, env);

    int number = 0;
    Walk(x, kWalk, &number);
    EXPECT_TRUE(QFile::exists(x.program().file(QStringLiteral("Report.html"))));
}

} // namespace
