// The command-line rules: argument text from argv, start mode, and the report's three values.
#include "shell/ArgumentText.h"

#include <gtest/gtest.h>

namespace {

struct FromArgvCase {
    QStringList argv;
    QString text;
};

TEST(ArgumentText, BuiltFromArgvQuotesEveryArgumentThatIsNoSwitch) {
    const FromArgvCase cases[] = {
        {{}, ""},
        {{"-scan"}, "-scan"},
        {{"-report", "-Dir", "/srv/data", "-Output", "/tmp/r.html"},
         R"(-report -Dir "/srv/data" -Output "/tmp/r.html")"},
        // The whole Windows-style command line as one argument reads the same.
        {{R"(-report -Dir "/srv/data" -Output "/tmp/r.html")"},
         R"(-report -Dir "/srv/data" -Output "/tmp/r.html")"},
        {{"-report", "-Dir", "/srv/my data", "-UsersIncluded"},
         R"(-report -Dir "/srv/my data" -UsersIncluded)"},
        {{"plain", ""}, R"("plain" "")"},
        {{"-scan", "-x"}, "-scan -x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArgumentText::FromArguments(c.argv), c.text) << c.argv.join('|').toStdString();
}

struct ModeCase {
    QString text;
    StartMode mode;
};

TEST(ArgumentText, ModeTestsTheWholeText) {
    const ModeCase cases[] = {
        {"-scan", StartMode::AutoScan},
        {"-SCAN", StartMode::AutoScan},
        {"-sCaN", StartMode::AutoScan},
        {"-scan ", StartMode::Interactive}, // trailing blank
        {" -scan", StartMode::Interactive},
        {"-scan -report", StartMode::Interactive},
        {"-scanx", StartMode::Interactive},
        {"\"-scan\"", StartMode::Interactive},
        {"", StartMode::Interactive},
        {"-settings", StartMode::Interactive},
        {"-report", StartMode::Report},
        {"-REPORT", StartMode::Report},
        {"-Reportx", StartMode::Report}, // letters directly after it
        {"-report -Dir \"/a\"", StartMode::Report},
        {"-repor", StartMode::Interactive},
        {" -report", StartMode::Interactive},
        {"-scan-report", StartMode::Interactive},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArgumentText::ModeOf(c.text), c.mode) << '[' << c.text.toStdString() << ']';
}

struct ReportCase {
    QString text;
    QString root;
    QString output;
    bool users;
};

TEST(ArgumentText, ReportValuesFollowTheSwitchRules) {
    const ReportCase cases[] = {
        {R"(-report -Dir "/srv/data" -Output "/tmp/r.html")", "/srv/data", "/tmp/r.html", false},
        // Any order, any letter case; the values keep theirs.
        {R"(-report -Output "/tmp/r.html" -Dir "/srv/Data")", "/srv/Data", "/tmp/r.html", false},
        {R"(-report -dir "/A" -OUTPUT "/B" -usersincluded)", "/A", "/B", true},
        {R"(-report -UsersIncluded -Dir "/a" -Output "/b")", "/a", "/b", true},
        // Two blanks: the value would begin at the opening quote.
        {R"(-report -Dir  "/srv/data" -Output "/o")", "", "/o", false},
        // Without quotes: from the seventh character up to the next quote, blank included.
        {R"(-report -Dir /srv/data -Output "/o")", "srv/data -Output ", "/o", false},
        // No closing quote, no switch at all, a switch at the very end.
        {R"(-report -Dir "/srv/data)", "", "", false},
        {"-report", "", "", false},
        {"-report -Dir", "", "", false},
        {"-report -Output \"", "", "", false},
        // A path named like a switch is found when it comes first.
        {R"(-report -Dir "/srv/-usersincluded" -Output "/o")", "/srv/-usersincluded", "/o", true},
        {R"(-report -Dir "/srv/-Output/x" -Output "/o")", "/srv/-Output/x", "", false},
        {R"(-report -Dir "/srv/Größe" -Output "/tmp/ü.html")", "/srv/Größe", "/tmp/ü.html", false},
    };
    for (const auto& c : cases) {
        const ReportArguments values = ArgumentText::ReportArgumentsOf(c.text);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(values.root, c.root);
        EXPECT_EQ(values.outputFile, c.output);
        EXPECT_EQ(values.includeUsers, c.users);
    }
}

TEST(ArgumentText, SeparateArgvWordsGiveTheReportValues) {
    const QString text = ArgumentText::FromArguments(
        {"-report", "-Output", "/tmp/out put.html", "-Dir", "/srv/my data", "-UsersIncluded"});
    ASSERT_EQ(ArgumentText::ModeOf(text), StartMode::Report);
    const ReportArguments values = ArgumentText::ReportArgumentsOf(text);
    EXPECT_EQ(values.root, "/srv/my data");
    EXPECT_EQ(values.outputFile, "/tmp/out put.html");
    EXPECT_TRUE(values.includeUsers);
}

} // namespace
