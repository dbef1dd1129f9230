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

// Separate arguments give one value each, whatever the value holds; one quoted argument is
// read by the text rules.
TEST(ArgumentText, SeparateArgumentsGiveOneValueEach) {
    struct ArgvCase {
        QStringList argv;
        QString root;
        QString output;
        bool users;
    };
    const ArgvCase cases[] = {
        {{"-report", "-Output", "/tmp/out put.html", "-Dir", "/srv/my data", "-UsersIncluded"},
         "/srv/my data",
         "/tmp/out put.html",
         true},
        // A hyphen, a switch's name or a quote inside a value is part of the value.
        {{"-report", "-Dir", "/srv/log-output", "-Output", "x.html"},
         "/srv/log-output",
         "x.html",
         false},
        {{"-report", "-Dir", "/srv/-UsersIncluded", "-Output", "/o"},
         "/srv/-UsersIncluded",
         "/o",
         false},
        {{"-report", "-dir", "-Output", "-OUTPUT", "/o"}, "-Output", "/o", false},
        {{"-report", "-Dir", "/srv/a \"b\"", "-Output", "/o"}, "/srv/a \"b\"", "/o", false},
        {{"-REPORT", "-usersincluded", "-Dir", "/a"}, "/a", "", true},
        // The first of a switch counts; a switch at the end has no value.
        {{"-report", "-Dir", "/a", "-Dir", "/b", "-Output"}, "/a", "", false},
        // One quoted command line as a single argument.
        {{"-report -Dir \"/srv/data\" -Output \"/o\""}, "/srv/data", "/o", false},
        {{"-report"}, "", "", false},
    };
    for (const ArgvCase& c : cases) {
        SCOPED_TRACE(c.argv.join(QStringLiteral(" | ")).toStdString());
        ASSERT_EQ(ArgumentText::ModeOf(ArgumentText::FromArguments(c.argv)), StartMode::Report);
        const ReportArguments values = ArgumentText::ReportArgumentsOf(c.argv);
        EXPECT_EQ(values.root, c.root);
        EXPECT_EQ(values.outputFile, c.output);
        EXPECT_EQ(values.includeUsers, c.users);
    }
}

} // namespace
