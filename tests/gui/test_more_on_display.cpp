// The built program on a real X server over a database that holds no scan yet, worked with the
// keyboard and followed on the accessibility bus: the analysis window says why it shows nothing,
// the Installed software boxes take no typing, the settings window is opened and left, the
// update check says that no update service is configured, a scan run from the scan window
// refreshes its last scan date, and an export says what it wrote and where.
#include "AccessibleTree.h"
#include "KeyWalk.h"
#include "XSession.h"
#include "support/QtText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const Step kWalk[] = {
    // The analyses over an empty database: a hint says why every view is empty.
    {"", "label|Scan my network", "WINDOW dialog|Quickstart"},
    {"Tab", "label|View the analyses", ""},
    {"Return", "", "CHILD frame|Analyses"},
    {"", "",
     "label|There is nothing to show until a scan has run: choose Program > Scan network (F2) "
     "first."},
};

// Installed software, its tab clicked: Tab passes over the Computer and Program boxes, which
// only show what "..." chose.
const Step kSoftware[] = {
    {"Tab", "push button|Select a computer", ""},
    {"Tab", "push button|Select a program", ""},
};

const Step kWindows[] = {
    {"ctrl+F4", "", "!CHILD frame|Analyses"},
    // The settings window: F4 opens it, Escape leaves it, and Enter is OK.
    {"F4", "", "WINDOW dialog|Settings"},
    {"Escape", "", "!WINDOW dialog|Settings"},
    {"F4", "", "WINDOW dialog|Settings"},
    {"Return", "", "!WINDOW dialog|Settings"},
    // Help > Updating service > Check, with no update service configured.
    {"alt+h u", "push button|Check", "WINDOW dialog|Updating service"},
    {"space", "", "WINDOW alert|Updating service"},
    {"", "",
     "label|No update service is configured for this installation of Krelvan, so it cannot "
     "look for a newer version."},
    {"Return", "", "!WINDOW alert|Updating service"},
    {"Escape", "", "!WINDOW dialog|Updating service"},
};

// A small local scan from the scan window, by keyboard: the last scan date follows.
const Step kScan[] = {
    {"F2", "text|", "CHILD frame|Scan network"},  {"", "", "label|Last scan date: None"},
    {"=$DIRtree", "text|$DIRtree", ""},           {"alt+a", "", "list item|$DIRtree"},
    {"alt+s", "", "!label|Last scan date: None"},
};

TEST(MoreOnDisplay, EmptyDatabaseSettingsUpdateCheckAndAScanByKeyboard) {
    if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());

    x.program().writeFile(QStringLiteral("Krelvan.ini"), "[Options]\r\nShowQuickStart=1\r\n");
    const QString dir = x.program().folder();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("tree/sub")));
    x.startProgram({});

    int number = 0;
    if (!Walk(x, kWalk, &number, dir))
        return;
    const QList<QRect> tab = x.accessibleExtents(QStringLiteral("page tab|Installed software"));
    ASSERT_EQ(tab.size(), 1);
    x.click(tab.first().center());
    if (!Walk(x, kSoftware, &number, dir))
        return;
    // Clicked and typed into, the Computer box keeps its text.
    auto computerBox = [&] {
        for (const AccessibleNode& node : AccessibleTree(x).all(QStringLiteral("text")))
            if (node.text.startsWith(QStringLiteral("All computers")))
                return node;
        return AccessibleNode();
    };
    const AccessibleNode box = computerBox();
    ASSERT_TRUE(box.box.isValid());
    x.click(box.centre());
    x.key(QStringLiteral("x y z BackSpace"));
    EXPECT_EQ(S(computerBox().text), "All computers");
    if (!Walk(x, kWindows, &number, dir))
        return;
    // The main window takes the keyboard back once the dialogs are gone.
    x.activate(x.mainWindow());
    if (!Walk(x, kScan, &number, dir))
        return;
    // The scan has ended and the window names its date.
    const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d"));
    QString date;
    XSession::waitFor(
        [&] {
            for (const AccessibleNode& label : AccessibleTree(x).all(QStringLiteral("label")))
                if (label.name.startsWith(QStringLiteral("Last scan date: ")))
                    date = label.name;
            return date.contains(time);
        },
        60000);
    EXPECT_TRUE(date.contains(time)) << S(date);
}

// An export from the analysis window, opened by keyboard from its button: the file is named in
// a save dialog, and the program says what it wrote and where.
struct ExportCase {
    const char* name;
    const char* tab;
    const char* button;
    const char* keys; // from the button to the save dialog
    const char* said;
};

class ExportsOnDisplay : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportsOnDisplay, SayWhatWasWrittenAndWhere) {
    const ExportCase& c = GetParam();
    if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());
    x.program().writeFile(QStringLiteral("Krelvan.ini"), "[Options]\r\nShowQuickStart=1\r\n");
    const QString dir = x.program().folder();
    x.startProgram({});

    int number = 0;
    if (!Walk(x, kWalk, &number, dir))
        return;
    const QList<QRect> tab =
        x.accessibleExtents(QStringLiteral("page tab|") + QLatin1String(c.tab));
    ASSERT_EQ(tab.size(), 1);
    x.click(tab.first().center());
    const QString button = QStringLiteral("push button|") + QLatin1String(c.button);
    const QList<QRect> place = x.accessibleExtents(button);
    ASSERT_EQ(place.size(), 1);
    // The pointer only gives the button the keyboard: what it opens is closed again.
    x.click(place.first().center());
    x.key(QStringLiteral("Escape"));
    ASSERT_EQ(S(x.waitForFocus(button)), S(button));
    const QString file = dir + QStringLiteral("export.csv");
    const Step steps[] = {
        {c.keys, "", "WINDOW dialog|Save export file..."},
        {"=$DIRexport.csv", "", ""},
        {"Return", "", "WINDOW alert|Export"},
        {"", "", "!WINDOW dialog|Save export file..."},
    };
    if (!Walk(x, steps, &number, dir))
        return;
    const QString said = AccessibleTree(x).labelsOfWindow(QStringLiteral("Export")).join(u' ');
    EXPECT_TRUE(said.contains(QLatin1String(c.said)) && said.contains(file)) << S(said);
    x.key(QStringLiteral("Return"));
    EXPECT_TRUE(XSession::waitFor(
        [&] { return !x.accessibleState().contains(QStringLiteral("WINDOW alert|Export")); },
        15000));
    EXPECT_TRUE(QFile::exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    , ExportsOnDisplay,
    ::testing::Values(ExportCase{"userDetails", "User details", "Export", "space Down Return",
                                 "The user details have been exported to:"},
                      ExportCase{"installedSoftware", "Installed software", "Export list", "space",
                                 "The list of installed programs has been exported to:"}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

} // namespace
