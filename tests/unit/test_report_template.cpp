// Report templates: page fields, the repeated table row, escaping, the written file and its
// failures; the rows of the per-directory report; the templates shipped with the program.
#include "analysis/DirectoriesReport.h"
#include "analysis/ReportTemplate.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "support/Raised.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ReportTemplateTest : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolder(dir.path()); }
    void TearDown() override { SetProgramFolder(QString()); }

    void writeTemplate(const QString& name, const QByteArray& text) const {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir;
};

TEST_F(ReportTemplateTest, FillsPageFieldsAndRepeatsOnlyTheFirstKeyRowInDataOrder) {
    // The key field's row is the second table row; another row holds the key field too.
    writeTemplate("T.html", "<p>[date] [DATE] [root]</p>\r\n<table><tr><th>Head</th></tr>\r\n"
                            "<tr><td>[sub-directory]</td><td>[PERMISSION]|[Permission]</td>"
                            "<td>[root]</td><td>[Root]</td></tr>\r\n"
                            "<tr><td>[sub-directory] stays</td></tr></table>");
    ReportTemplate report("T.html");
    EXPECT_EQ(report.path(), dir.path() + "/T.html");
    report.fillPage({{"[date]", "D"}, {"[root]", "/srv"}}, "[sub-directory]");
    report.addRow({{"[sub-directory]", "a"}, {"[permission]", "Read"}});
    report.addRow({{"[sub-directory]", "b"}, {"[permission]", "Full"}});
    const QString expected = "<p>D [DATE] /srv</p>\r\n<table><tr><th>Head</th></tr>\r\n"
                             "<tr><td>a</td><td>Read|Read</td><td>/srv</td><td>[Root]</td></tr>"
                             "<tr><td>b</td><td>Full|Full</td><td>/srv</td><td>[Root]</td></tr>\r\n"
                             "<tr><td>[sub-directory] stays</td></tr></table>";
    EXPECT_EQ(report.text(), expected);

    const QString out = dir.filePath("out.html");
    report.write(out);
    EXPECT_EQ(readFile(out), (expected + "\r\n").toUtf8());
}

TEST_F(ReportTemplateTest, RowBoundsFollowTheLetterCaseRules) {
    struct Case {
        const char* text;
        const char* filled; // nullptr: the template has no table row around the key field
    };
    const Case cases[] = {
        // No rows: nothing of the row template stays.
        {"<table><tr><td>[k]</td></tr></table>", "<table></table>"},
        // "<TR>" opens the row in any letter case, and the last one before the key counts.
        {"<TR>a</tr><TR><td>[k]</td></tr>!", "<TR>a</tr>!"},
        // "</tr>" must be lower case.
        {"<tr><td>[k]</td></TR>", nullptr},
        {"<td>[k]</td></tr>", nullptr},
        {"[k]<tr></tr>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeTemplate("T.html", c.text);
        ReportTemplate report("T.html");
        if (c.filled) {
            report.fillPage({}, "[k]");
            EXPECT_EQ(report.text(), QString::fromUtf8(c.filled));
        } else {
            EXPECT_EQ(FailureOf([&] { report.fillPage({}, "[k]"); }).number(), 5u);
        }
    }
}

TEST_F(ReportTemplateTest, MissingTemplateAndMissingKeyFieldAreTheirOwnFailures) {
    EXPECT_EQ(FailureOf([] { ReportTemplate("Nothing.html"); }).number(), 53u);
    EXPECT_FALSE(QFile::exists(dir.filePath("Nothing.html")));

    // The key field is found with its letter case only.
    writeTemplate("T.html", "<table><tr><td>[Sub-Directory]</td></tr></table>");
    ReportTemplate report("T.html");
    EXPECT_EQ(FailureOf([&] { report.fillPage({}, "[sub-directory]"); }).number(), 0x80040201u);
}

TEST_F(ReportTemplateTest, ValuesAreEscapedAndNeverTakenForFields) {
    writeTemplate("T.html", "<h1>[root]</h1><table><tr><td>[sub-directory]</td>"
                            "<td>[member]</td><td>[permission]</td></tr></table>");
    ReportTemplate report("T.html");
    // A page value naming the key field neither moves the row nor is filled again.
    report.fillPage({{"[root]", "/srv/[sub-directory]&<b>"}}, "[sub-directory]");
    report.addRow({{"[sub-directory]", "/srv/[permission]"},
                   {"[member]", "O'Brien \"Bob\""},
                   {"[permission]", "</td></tr><script>x</script>"}});
    EXPECT_EQ(report.text(), "<h1>/srv/[sub-directory]&amp;&lt;b&gt;</h1><table>"
                             "<tr><td>/srv/[permission]</td><td>O&#39;Brien &quot;Bob&quot;</td>"
                             "<td>&lt;/td&gt;&lt;/tr&gt;&lt;script&gt;x&lt;/script&gt;</td></tr>"
                             "</table>");
}

TEST_F(ReportTemplateTest, WriteReplacesTheFileOrFailsWithoutMakingOne) {
    writeTemplate("T.html", "<table><tr><td>[k]</td></tr></table>");
    ReportTemplate report("T.html");
    report.fillPage({}, "[k]");

    const QString out = dir.filePath("Report.html");
    writeTemplate("Report.html", QByteArray(500, 'x'));
    report.write(out);
    EXPECT_EQ(readFile(out), "<table></table>\r\n");

    const QString inMissingFolder = dir.filePath("no/such/folder/r.html");
    EXPECT_EQ(FailureOf([&] { report.write(inMissingFolder); }).number(), 76u);
    EXPECT_FALSE(QFile::exists(inMissingFolder));
    EXPECT_EQ(FailureOf([&] { report.write(dir.path()); }).number(), 75u);
    EXPECT_EQ(FailureOf([&] { report.write(QString()); }).number(), 75u);
    // A file standing where a folder of the path should be.
    EXPECT_NE(FailureOf([&] { report.write(dir.filePath("Report.html/r.html")); }).number(), 0u);
}

TEST(DirectoriesReportRows, SkipsPlainUsersSplitsDescriptionsAndNamesEachDirectoryOnce) {
    const QStringList directories{"/a", "/a", "/a", "/a", "/a", "/a", "/b", "/a", "/a"};
    const QStringList users{"Admins",   "Staff1", "Staff1|Accounting",
                            "jdoe",     "jdoe",   "staff2",
                            "Staff2|x", "Ann|",   "Bob|a|b"};
    const QStringList rights{"Full",  "Read",  "Read",   "List",  "List",
                             "Write", "Write", "Modify", "Delete"};
    const std::vector<DirectoriesReportRow> rows =
        DirectoriesReportRows(directories, users, rights);
    QStringList got;
    for (const auto& r : rows)
        got << r.subDirectory + ";" + r.member + ";" + r.description + ";" + r.permission;
    EXPECT_EQ(got, (QStringList{
                       "/a;Admins;;Full",
                       // the plain Staff1 gives no row; the one with "|" gives name and text
                       ";Staff1;Accounting;Read",
                       // a user without description is listed twice and gives two rows
                       ";jdoe;;List",
                       ";jdoe;;List",
                       // the skip compares with letter case
                       ";staff2;;Write",
                       "/b;Staff2;x;Write",
                       // a directory named again after another one; split at the first "|"
                       "/a;Ann;;Modify",
                       ";Bob;a|b;Delete",
                   }));
    EXPECT_TRUE(DirectoriesReportRows({}, {}, {}).empty());
}

// The three templates of the program folder hold their fields inside one table row, and a
// filled report keeps no field and ends every line with CR LF.
// With the users included, only the member's own user row with a description replaces the
// member's row; a user of the member that shares its name does not.
TEST(DirectoriesReportRowMaker, TheKindOfAnEntryDecidesWhatIsLeftOut) {
    using Kind = clsAnalysis::EntryKind;
    struct Entry {
        const char* user;
        Kind kind;
    };
    struct Case {
        std::vector<Entry> entries;
        QStringList rows; // member|description of each row
    };
    const std::vector<Case> cases = {
        {{{"Sales", Kind::Member}, {"Sales|Rep", Kind::User}}, {"Sales|", "Sales|Rep"}},
        {{{"John Doe", Kind::Member}, {"John Doe|Clerk", Kind::MemberAsUser}}, {"John Doe|Clerk"}},
        {{{"dom\\bob", Kind::Member}, {"DOM\\bob|x", Kind::MemberAsUser}}, {"DOM\\bob|x"}},
        {{{"bob", Kind::Member}, {"bob", Kind::MemberAsUser}}, {"bob|", "bob|"}},
        {{{"Staff", Kind::Member}, {"Staff|Team", Kind::MemberAsUser}, {"ann|A", Kind::User}},
         {"Staff|Team", "ann|A"}},
    };
    for (const Case& c : cases) {
        QStringList rows;
        DirectoriesReportRowMaker maker([&rows](const DirectoriesReportRow& row) {
            rows << row.member + QLatin1Char('|') + row.description;
        });
        for (const Entry& e : c.entries)
            maker.add(
                {QStringLiteral("/d"), QString::fromUtf8(e.user), QStringLiteral("Read"), e.kind});
        maker.finish();
        EXPECT_EQ(rows, c.rows) << c.entries.front().user;
    }
}

// A name that holds "|" itself (a local account "tq|y") is split after its known length: it is
// never taken for a name and a description, and its own user row still replaces its row. A
// local directory reads as it is on disk.
TEST(DirectoriesReportRowMaker, NamesWithBarsStayWhole) {
    using Kind = clsAnalysis::EntryKind;
    const QString bar = QStringLiteral("Unix User\\tq|y");
    const QString quote = QStringLiteral("Unix User\\tq'y");
    const std::vector<clsAnalysis::PermissionEntry> entries = {
        {"/d/=cmd\\x7Cx", bar, "Full", Kind::Member, bar.size()},
        {"/d/=cmd\\x7Cx", bar, "Full", Kind::MemberAsUser, bar.size()},
        {"/d/back\\x5Cslash", quote, "Read", Kind::Member, quote.size()},
        {"/d/back\\x5Cslash", quote + "|Clerk|x", "Read", Kind::MemberAsUser, quote.size()},
        {"/d/back\\x5Cslash", bar + "|", "Read", Kind::User, bar.size()},
        {"\\\\srv\\share\\a\\x5Cb", "Staff", "List", Kind::Member, 5},
    };
    QStringList rows;
    DirectoriesReportRowMaker maker([&rows](const DirectoriesReportRow& row) {
        rows << row.subDirectory + " ; " + row.member + " ; " + row.description;
    });
    for (const auto& e : entries)
        maker.add(e);
    maker.finish();
    EXPECT_EQ(rows, (QStringList{"/d/=cmd|x ; Unix User\\tq|y ; ",
                                 " ; Unix User\\tq|y ; ",
                                 "/d/back\\slash ; Unix User\\tq'y ; Clerk|x",
                                 " ; Unix User\\tq|y ; ",
                                 // a network path is no local name: shown as stored
                                 "\\\\srv\\share\\a\\x5Cb ; Staff ; "}));
}

TEST(ShippedTemplates, FillCompletely) {
    struct Shipped {
        const char* file;
        std::vector<ReportField> page;
        const char* key;
        std::vector<ReportField> row;
    };
    const Shipped shipped[] = {
        {"Permissions.html",
         {{"[date]", "v-date"}, {"[member]", "v-member"}, {"[directory]", "v-directory"}},
         "[sub-directory]",
         {{"[sub-directory]", "v-sub"}, {"[permission]", "v-permission"}}},
        {"Directories.html",
         {{"[date]", "v-date"}, {"[root]", "v-root"}},
         "[sub-directory]",
         {{"[sub-directory]", "v-sub"},
          {"[member]", "v-member"},
          {"[description]", "v-description"},
          {"[permission]", "v-permission"}}},
        {"UserGroups.html",
         {{"[date]", "v-date"}},
         "[user group]",
         {{"[user group]", "v-group"}, {"[user]", "v-user"}}},
    };
    SetProgramFolder(QStringLiteral(KRELVAN_BIN_DIR));
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.file);
        ReportTemplate report(s.file);
        const QString raw = report.text();
        for (const auto& f : s.page)
            EXPECT_TRUE(raw.contains(f.name)) << f.name.toStdString();
        for (const auto& f : s.row)
            EXPECT_TRUE(raw.contains(f.name)) << f.name.toStdString();
        report.fillPage(s.page, s.key);
        report.addRow(s.row);
        report.addRow(s.row);
        const QString filled = report.text();
        EXPECT_TRUE(filled.startsWith("<!DOCTYPE html>"));
        EXPECT_FALSE(filled.contains(QRegularExpression("\\[[a-z -]+\\]"))) << filled.toStdString();
        // A header row and the two data rows.
        EXPECT_EQ(filled.count("<tr>"), 3);
        EXPECT_EQ(filled.count("</tr>"), 3);
        EXPECT_EQ(filled.count("\n"), filled.count("\r\n"));
        for (const auto& f : s.page)
            EXPECT_TRUE(filled.contains(f.value)) << f.name.toStdString();
        for (const auto& f : s.row)
            EXPECT_EQ(filled.count(f.value), 2) << f.name.toStdString();
    }
    SetProgramFolder(QString());
}

} // namespace
