// "-report": the built program writes the per-directory rights report of its database into the
// named file without a window, logs the outcome in the scan log and ends.
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const char* const kSuccess = "Report has been created successfully.";

class ReportModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = program.file(QStringLiteral("NetworkInfo.mdb"));
        out = program.file(QStringLiteral("out/report.html"));
        ASSERT_TRUE(QDir().mkpath(program.file(QStringLiteral("out"))));
        // Stored texts are encoded as the scan stores them ("'" as "|"). On these local paths
        // a row marked "1" is an entry of the default ACL, which is inherit-only and grants
        // nothing on the directory itself.
        TestDatabase::Exec(
            db, QStringLiteral(
                    "INSERT INTO Permissions VALUES "
                    "('/srv/data/', 'Admins', 'Full', '0', '0'),"
                    "('/srv/data/', 'Staff', 'Read', '0', '0'),"
                    "('/srv/data/', 'Staff', 'List', '1', '1'),"
                    "('/srv/data/O|Brien <b>&', 'Admins', 'Deny: Write', '0', '0'),"
                    "('/srv/data/Sales', 'Unix User\\jdoe', 'Write', '0', '0'),"
                    "('/srv/data/Sales', 'Staff', 'Modify', '0', '0'),"
                    "('/srv/data/Sales', 'Staff', 'Full', '1', '1'),"
                    "('/srv/other/', 'Admins', 'Full', '0', '0');"
                    "INSERT INTO Users VALUES "
                    "('jdoe', 'Unix User\\jdoe', 'False', 'False', '01/01/1000', 'Accounting', "
                    "'John Doe'),"
                    "('asmith', 'Unix User\\asmith', 'False', 'False', '01/01/1000', NULL, '');"
                    "INSERT INTO UserGroup VALUES ('Unix User\\jdoe', 'Users'),"
                    "('Unix User\\jdoe', 'Staff'), ('Unix User\\asmith', 'Users'),"
                    "('Unix User\\asmith', 'Staff');"));
    }

    RunResult report(const QStringList& args) const {
        RunResult r = program.run(QStringList{QStringLiteral("-report")} + args);
        EXPECT_TRUE(r.finished);
        return r;
    }

    // The data rows of the written report, cells joined by "|".
    QStringList rowsOf(const QString& html) const {
        static const QRegularExpression row(
            QStringLiteral("<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</"
                           "td>\\s*<td>(.*?)</td>\\s*</tr>"));
        QStringList rows;
        for (auto it = row.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            rows << QStringList{m.captured(1), m.captured(2), m.captured(3), m.captured(4)}.join(
                '|');
        }
        return rows;
    }

    // The entries of the scan log, each without its date and time; fails on another form.
    QStringList scanLogTexts() const {
        const QString log = QString::fromUtf8(program.readFile(QStringLiteral("ScanLog.log")));
        static const QRegularExpression entry(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\(\\d\\d:\\d\\d:\\d\\d\\)  -  "),
            QRegularExpression::MultilineOption);
        QStringList texts;
        qsizetype at = 0;
        QRegularExpressionMatch m = entry.match(log, at);
        EXPECT_TRUE(log.isEmpty() || (m.hasMatch() && m.capturedStart() == 0)) << log.toStdString();
        while (m.hasMatch()) {
            const QRegularExpressionMatch next = entry.match(log, m.capturedEnd());
            const qsizetype end = next.hasMatch() ? next.capturedStart() : log.size();
            QString text = log.mid(m.capturedEnd(), end - m.capturedEnd());
            EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n"))) << text.toStdString();
            text.chop(2);
            texts << text;
            m = next;
        }
        return texts;
    }

    TempProgram program;
    QString db;
    QString out;
};

TEST_F(ReportModeTest, WritesEveryEntryBelowTheRootAndLogsSuccess) {
    const RunResult r = report({"-Dir", "/srv/data", "-Output", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Krelvan:"))) << r.err.toStdString();

    const QByteArray bytes = program.readFile(QStringLiteral("out/report.html"));
    const QString html = QString::fromUtf8(bytes);
    ASSERT_FALSE(html.isEmpty());
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(bytes.endsWith("</html>\r\n"));
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_TRUE(html.contains(
        QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d"))));
    EXPECT_TRUE(html.contains(QStringLiteral("/srv/data<")));
    EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral("\\[[a-z -]+\\]"))));
    // One row per member and directory with its strongest right; each directory named once;
    // outside texts escaped.
    EXPECT_EQ(rowsOf(html), (QStringList{
                                "/srv/data/|Admins||Full",
                                "|Staff||Read",
                                "/srv/data/O&#39;Brien &lt;b&gt;&amp;|Admins||Deny: Write",
                                "/srv/data/Sales|Staff||Modify",
                                "|John Doe||Write",
                            }));
    EXPECT_EQ(scanLogTexts(), QStringList{kSuccess});
    // The report is not opened or copied anywhere else.
    EXPECT_FALSE(QFile::exists(program.file(QStringLiteral("Report.html"))));
}

TEST_F(ReportModeTest, UsersIncludedListsTheUsersOfEachMemberWithDescriptions) {
    // The one quoted command line, switches in another order and letter case.
    const RunResult r =
        report({QStringLiteral("-usersincluded -OUTPUT \"%1\" -dir \"/srv/data/Sales\"").arg(out)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(rowsOf(QString::fromUtf8(program.readFile(QStringLiteral("out/report.html")))),
              (QStringList{
                  // the users of a member in the order of their paths; on a local path the
                  // user's own entry is the one that reaches him, not his group's
                  "/srv/data/Sales|Staff||Modify",
                  "|Unix User\\asmith||Modify",
                  // the user member itself is reported once, with its description
                  "|John Doe|Accounting|Write",
              }));
    EXPECT_EQ(scanLogTexts(), QStringList{kSuccess});
}

TEST_F(ReportModeTest, ARootWithNoEntriesGivesTheEmptyTable) {
    program.writeFile(QStringLiteral("out/report.html"), QByteArray(100000, 'x'));
    const RunResult r = report({"-Dir", "/nothing/here", "-Output", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString html = QString::fromUtf8(program.readFile(QStringLiteral("out/report.html")));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_EQ(rowsOf(html), QStringList());
    EXPECT_FALSE(html.contains(QStringLiteral("[sub-directory]")));
    EXPECT_EQ(scanLogTexts(), QStringList{kSuccess});
}

TEST_F(ReportModeTest, WithoutADirectoryNothingIsWrittenOrLogged) {
    for (const QStringList& args :
         {QStringList{"-Output", out},
          QStringList{QStringLiteral("-Dir  \"/srv/data\" -Output \"%1\"").arg(out)}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const RunResult r = report(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_FALSE(QFile::exists(program.file(QStringLiteral("ScanLog.log"))));
    }
}

TEST_F(ReportModeTest, AnOutputThatCannotBeWrittenIsLoggedAndFails) {
    struct Case {
        QStringList args;
        QString expected; // the scan-log entry
    };
    const QString missingFolder = program.file(QStringLiteral("no/such/report.html"));
    // A folder name that tries to end the entry and forge the next one: the entry keeps its own
    // line breaks, the name's are written escaped.
    const QString forged =
        program.file(QStringLiteral("no\r\n01/02/2024 (10:00:00)  -  ") + kSuccess);
    const QString forgedLogged = QString(forged)
                                     .replace(QStringLiteral("\r"), QStringLiteral("\\x0D"))
                                     .replace(QStringLiteral("\n"), QStringLiteral("\\x0A"));
    const Case cases[] = {
        {{"-Dir", "/srv/data"},
         "Error while exporting the permissions.\r\n\r\nError number: 75\r\n"
         "Description: Path/File access error: no file name given"},
        {{"-Dir", "/srv/data", "-Output", missingFolder},
         "Error while exporting the permissions.\r\n\r\nError number: 76\r\n"
         "Description: Path not found: " +
             program.file(QStringLiteral("no/such"))},
        {{"-Dir", "/srv/data", "-Output", forged + QStringLiteral("/report.html")},
         "Error while exporting the permissions.\r\n\r\nError number: 76\r\n"
         "Description: Path not found: " +
             forgedLogged},
        {{"-Dir", "/srv/data", "-Output", program.file(QStringLiteral("out"))},
         "Error while exporting the permissions.\r\n\r\nError number: 75\r\n"
         "Description: Path/File access error: " +
             program.file(QStringLiteral("out")) + " is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile::remove(program.file(QStringLiteral("ScanLog.log")));
        const RunResult r = report(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(scanLogTexts(), QStringList{c.expected});
        EXPECT_TRUE(r.err.contains(QStringLiteral("Error while exporting the permissions.")))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(missingFolder));
    }
}

TEST_F(ReportModeTest, AMissingDatabaseIsLogged) {
    ASSERT_TRUE(QFile::remove(db));
    const RunResult r = report({"-Dir", "/srv/data", "-Output", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        scanLogTexts(),
        QStringList{"Error while building the report: Could not get the data from the database"});
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(db));
}

TEST_F(ReportModeTest, TemplateFaultsLeaveNoFile) {
    const QString templatePath = program.file(QStringLiteral("Directories.html"));
    struct Case {
        QByteArray templateText; // empty: no template at all
        QString logEntry;        // empty: nothing logged
        QString onStderr;
    };
    const Case cases[] = {
        {{},
         "Error while building the report:\r\nExport template not found:\r\n" + templatePath,
         "Export template not found:"},
        {"<table><tr><td>[Sub-Directory]</td></tr></table>",
         {},
         "Error export: Could not find the field [sub-directory] in the export template.\n\n" +
             templatePath},
        {"<table><td>[sub-directory]</td></table>",
         "Error while exporting the permissions.\r\n\r\nError number: 5\r\nDescription: No table "
         "row (<tr> ... </tr>) encloses the field [sub-directory] in the export template " +
             templatePath,
         "Error while exporting the permissions."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText.toStdString());
        QFile::remove(program.file(QStringLiteral("ScanLog.log")));
        QFile::remove(templatePath);
        if (!c.templateText.isEmpty())
            program.writeFile(QStringLiteral("Directories.html"), c.templateText);
        const RunResult r = report({"-Dir", "/srv/data", "-Output", out});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(scanLogTexts(), c.logEntry.isEmpty() ? QStringList() : QStringList{c.logEntry});
        EXPECT_TRUE(r.err.contains(c.onStderr)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

// The directories that a report names, in its order.
QStringList namedDirectories(const QStringList& rows) {
    QStringList dirs;
    for (const QString& row : rows)
        if (!row.section(QLatin1Char('|'), 0, 0).isEmpty())
            dirs << row.section(QLatin1Char('|'), 0, 0);
    return dirs;
}

// "-Dir" means the directory and what lies below it after a separator, literally: local paths
// in their letter case, network and drive paths in any, with or without a trailing separator.
TEST_F(ReportModeTest, TheRootTakesInItselfAndWhatLiesBelowItOnly) {
    TestDatabase::Exec(db, QStringLiteral("DELETE FROM Permissions"));
    const QStringList stored{"/data/A",         "/data/A/sub",    "/data/AB",
                             "/data/a_b",       "/data/axb",      "/data/a",
                             "/data/100%",      "/data/1000",     "/data/Smith, John",
                             "/data/Smith",     "\\\\srv\\share", "\\\\SRV\\Share\\e",
                             "\\\\srv\\share2", "C:\\Data",       "C:\\Data2"};
    for (const QString& path : stored)
        TestDatabase::Exec(db, QStringLiteral("INSERT INTO Permissions VALUES ('%1', 'Staff', "
                                              "'Read', '0', '0')")
                                   .arg(path));
    struct Case {
        QString root;
        QStringList named;
    };
    const Case cases[] = {
        {"/data/A", {"/data/A", "/data/A/sub"}},
        {"/data/A/", {"/data/A", "/data/A/sub"}},
        {"/data/a", {"/data/a"}},
        {"/data/a_b", {"/data/a_b"}},
        {"/data/100%", {"/data/100%"}},
        {"/data/Smith, John", {"/data/Smith, John"}},
        {"\\\\srv\\share", {"\\\\srv\\share", "\\\\SRV\\Share\\e"}},
        {"\\\\srv\\SHARE\\", {"\\\\srv\\share", "\\\\SRV\\Share\\e"}},
        {"c:\\data", {"C:\\Data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        const RunResult r = report({"-Dir", c.root, "-Output", out});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(namedDirectories(rowsOf(
                      QString::fromUtf8(program.readFile(QStringLiteral("out/report.html"))))),
                  c.named);
    }
}

// A local name that holds a backslash is stored with it written as "\x5C" (so that it never
// reads like a byte written out): the name typed after "-Dir" finds that directory, and not the
// one whose name holds the byte. The report shows the backslash as it is, except where it would
// read like that byte.
TEST_F(ReportModeTest, ALocalNameWithABackslashIsFoundAsTyped) {
    TestDatabase::Exec(db, QStringLiteral("DELETE FROM Permissions"));
    const QString tree = program.file(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a\\b/sub")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/we\\xC2ird")));
    ASSERT_EQ(::mkdir((QFile::encodeName(tree) + "/we\xC2ird").constData(), 0755), 0);
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\n"
                                     "ScanPrograms=0\r\nAllSubdirectories=1\r\n"
                                     "[Directories]\r\nDirectoryCount=1\r\nDirectory1=%1\r\n")
                          .arg(tree)
                          .toUtf8());
    const RunResult scan = program.run({QStringLiteral("-scan")});
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();

    struct Case {
        QString typed;
        QStringList named;
    };
    const Case cases[] = {
        {tree + QStringLiteral("/a\\b"),
         {tree + QStringLiteral("/a\\b"), tree + QStringLiteral("/a\\b/sub")}},
        {tree + QStringLiteral("/we\\xC2ird/"), {tree + QStringLiteral("/we\\x5CxC2ird")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const RunResult r = report({"-Dir", c.typed, "-Output", out});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString html = QString::fromUtf8(program.readFile(QStringLiteral("out/report.html")));
        EXPECT_EQ(namedDirectories(rowsOf(html)), c.named);
    }
}

// Values come from the arguments as given, one per argument: a hyphen or a switch's name in a
// path is part of the path.
TEST_F(ReportModeTest, ValuesAreReadOnePerArgument) {
    TestDatabase::Exec(
        db, QStringLiteral("INSERT INTO Permissions VALUES "
                           "('/srv/log-output', 'Staff', 'Read', '0', '0'),"
                           "('/srv/log-output/-UsersIncluded', 'Unix User\\jdoe', 'Full', "
                           "'0', '0')"));
    const QString odd = program.file(QStringLiteral("out/-Output x.html"));
    const RunResult r = report({"-Dir", "/srv/log-output", "-Output", odd});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(rowsOf(QString::fromUtf8(program.readFile(QStringLiteral("out/-Output x.html")))),
              (QStringList{"/srv/log-output|Staff||Read",
                           "/srv/log-output/-UsersIncluded|John Doe||Full"}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("-Output ")));
    EXPECT_FALSE(QFile::exists(program.file(QStringLiteral("-Output "))));
}

// With the users included, the kind of an entry decides which rows are left out: a group keeps
// its row when a user's full name equals its name; the members of a computer's local group
// (stored in another letter case) are listed.
TEST_F(ReportModeTest, UsersIncludedKeepsGroupsNamedLikeAUser) {
    TestDatabase::Exec(
        db,
        QStringLiteral("DELETE FROM Permissions;"
                       "INSERT INTO Permissions VALUES ('/srv/x', 'Sales', 'Read', '0', '0'),"
                       "('/srv/y', 'Unix Group\\staff', 'Write', '0', '0');"
                       "INSERT INTO Users VALUES "
                       "('sam', 'Unix User\\sam', 'False', 'False', '01/01/1000', 'Rep', 'Sales'),"
                       "('alice', 'Unix User\\alice', 'False', 'False', '01/01/1000', 'Ops', '');"
                       "INSERT INTO UserGroup VALUES ('Unix User\\sam', 'Sales'),"
                       "('Unix User\\alice', 'Unix Group\\Staff');"));
    const RunResult r = report({"-Dir", "/srv", "-Output", out, "-UsersIncluded"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(rowsOf(QString::fromUtf8(program.readFile(QStringLiteral("out/report.html")))),
              (QStringList{"/srv/x|Sales||Read", "|Sales|Rep|Read",
                           "/srv/y|Unix Group\\staff||Write", "|Unix User\\alice|Ops|Write"}));
}

// A report that cannot be written whole (here: a file size limit) leaves the earlier report as
// it was, no temporary file beside it, and says the system's reason.
TEST_F(ReportModeTest, AFailedWriteKeepsTheOldReport) {
    QString values;
    for (int i = 0; i < 3000; ++i)
        values += QStringLiteral("%1('/srv/data/dir%2', 'Member number %2', 'Read', '0', '0')")
                      .arg(i ? "," : "")
                      .arg(i);
    TestDatabase::Exec(db, QStringLiteral("INSERT INTO Permissions VALUES ") + values);
    const QByteArray old = "<html>the report of yesterday</html>\r\n";
    program.writeFile(QStringLiteral("out/report.html"), old);

    QProcess p;
    p.setProcessEnvironment(program.environment());
    p.setChildProcessModifier([] {
        // Writes past 256 KiB fail with "File too large" instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.start(program.file(QStringLiteral("krelvan")), {"-report", "-Dir", "/srv", "-Output", out});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("File too large"))) << err.toStdString();
    EXPECT_EQ(program.readFile(QStringLiteral("out/report.html")), old);
    EXPECT_EQ(QDir(program.file(QStringLiteral("out"))).entryList(QDir::Files),
              QStringList{"report.html"});

    // Without the limit the same report is written whole.
    const RunResult r = report({"-Dir", "/srv", "-Output", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(program.readFile(QStringLiteral("out/report.html")).size(), 256 * 1024);
    EXPECT_EQ(rowsOf(QString::fromUtf8(program.readFile(QStringLiteral("out/report.html")))).size(),
              3000 + 6);
}

// Outputs that are not regular files: private stand-ins for /dev/null and /dev/full are
// written into and stay devices, as with any Unix tool.
TEST_F(ReportModeTest, DevicesAreWrittenIntoNotReplaced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    const QString null = program.file(QStringLiteral("out/null"));
    const QString full = program.file(QStringLiteral("out/full"));
    ASSERT_EQ(mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);

    RunResult r = report({"-Dir", "/srv/data", "-Output", null});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = report({"-Dir", "/srv/data", "-Output", full});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("No space left on device"))) << r.err.toStdString();

    for (const QString& node : {null, full}) {
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(node).constData(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << node.toStdString();
    }
    EXPECT_EQ(QDir(program.file(QStringLiteral("out"))).entryList(QDir::Files | QDir::System),
              (QStringList{"full", "null"}));
}

// "-Output /dev/stdout" (and the other names of the run's own standard output) sends the report
// to the standard output that the caller gave the run: a pipe of the test, or a file that a
// shell's redirection opened (written where the redirection put it, not replaced).
TEST_F(ReportModeTest, TheRunsOwnStandardOutputGetsTheReport) {
    const RunResult reference = report({"-Dir", "/srv/data", "-Output", out});
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    // The report less the time it was made at.
    auto undated = [](QByteArray text) {
        static const QRegularExpression created(QStringLiteral("Created: [^<]*"));
        return QString::fromUtf8(text).replace(created, QString()).toUtf8();
    };
    const QByteArray expected = undated(program.readFile(QStringLiteral("out/report.html")));
    ASSERT_TRUE(expected.startsWith("<!DOCTYPE html>"));
    ASSERT_EQ(rowsOf(QString::fromUtf8(expected)).size(), 5);

    for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        const RunResult piped = report({"-Dir", "/srv/data", "-Output", name});
        EXPECT_EQ(piped.exitCode, 0) << piped.err.toStdString();
        EXPECT_EQ(undated(piped.out.toUtf8()), expected);
        EXPECT_EQ(piped.err, QString());

        // A file opened by the shell, with a line already written before the report.
        const QString captured = program.file(QStringLiteral("out/captured.txt"));
        const RunResult redirected =
            RunProcess(QStringLiteral("sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("{ echo before; ./krelvan -report -Dir /srv/data -Output "
                                       "%1; } > out/captured.txt")
                            .arg(QLatin1String(name))},
                       60000, program.environment(), program.folder());
        EXPECT_EQ(redirected.exitCode, 0) << redirected.err.toStdString();
        EXPECT_EQ(undated(program.readFile(QStringLiteral("out/captured.txt"))),
                  "before\n" + expected);
        QFile::remove(captured);
    }
}

// An output that is the database the report reads, by its name, another spelling of its path, a
// symbolic link or a hard link, is refused with the reason before anything is written: exit 1,
// the database as it was.
TEST_F(ReportModeTest, AnOutputThatIsTheDatabaseIsRefused) {
    const QByteArray before = program.readFile(QStringLiteral("NetworkInfo.mdb"));
    ASSERT_FALSE(before.isEmpty());
    const QString symlink = program.file(QStringLiteral("out/link.html"));
    const QString hardlink = program.file(QStringLiteral("out/hard.html"));
    ASSERT_TRUE(QFile::link(db, symlink));
    ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(hardlink).constData()),
              0);
    for (const QString& output : {db, program.folder() + QStringLiteral("out/..//./NetworkInfo.mdb"),
                                  symlink, hardlink}) {
        SCOPED_TRACE(output.toStdString());
        const RunResult r = report({"-Dir", "/srv/data", "-Output", output});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Path/File access error: ") + output +
                                   QStringLiteral(" (it is the database file that the report "
                                                  "reads)")))
            << r.err.toStdString();
        EXPECT_EQ(program.readFile(QStringLiteral("NetworkInfo.mdb")), before);
        EXPECT_EQ(TestDatabase::Query(db, QStringLiteral("SELECT count(*) FROM Permissions")),
                  QStringList{QStringLiteral("8")});
    }
    // Any other file is written as ever.
    EXPECT_EQ(report({"-Dir", "/srv/data", "-Output", out}).exitCode, 0);
}

// A FIFO in place of a log would hold the run in open() until someone read it: the report is
// refused at once with the reason, and nothing is written.
TEST_F(ReportModeTest, AFifoInPlaceOfALogRefusesTheRunAtOnce) {
    for (const char* name : {"EventLog.txt", "ScanLog.log"}) {
        SCOPED_TRACE(name);
        const QString fifo = program.file(QLatin1String(name));
        QFile::remove(fifo);
        ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        const RunResult r = program.run({"-report", "-Dir", "/srv/data", "-Output", out}, 30000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(fifo + QStringLiteral(" (it is not a regular file)")))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        QFile::remove(fifo);
    }
}

// A FIFO whose reader goes away after a few bytes: the run says that the write failed (it is not
// ended by SIGPIPE without a word) and exits 1.
TEST_F(ReportModeTest, AReaderThatGoesAwayFailsTheWriteWithAReason) {
    const QString fifo = program.file(QStringLiteral("out/fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Enough rows that the report does not fit into the pipe's buffer.
    QString rows;
    for (int i = 0; i < 4000; ++i)
        rows += QStringLiteral("%1('/srv/data/Dir%2', 'Staff', 'Read', '0', '0')")
                    .arg(i == 0 ? QString() : QStringLiteral(","))
                    .arg(i);
    TestDatabase::Exec(db, QStringLiteral("INSERT INTO Permissions VALUES ") + rows);

    QProcess reader;
    reader.setStandardOutputFile(program.file(QStringLiteral("out/head.txt")));
    reader.start(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("100"), fifo});
    ASSERT_TRUE(reader.waitForStarted());
    const RunResult r = report({"-Dir", "/srv/data", "-Output", fifo});
    EXPECT_TRUE(reader.waitForFinished(10000));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Path/File access error: ") + fifo +
                               QStringLiteral(" (Broken pipe)")))
        << r.err.toStdString();
    EXPECT_TRUE(scanLogTexts().join('\n').contains(QStringLiteral("Broken pipe")))
        << scanLogTexts().join('\n').toStdString();
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Root writes a report over another user's file: the new file keeps that user as owner and
// group, and the file's mode, as a rewrite of the settings file does.
TEST_F(ReportModeTest, ARewrittenReportKeepsItsOwnerGroupAndMode) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    program.writeFile(QStringLiteral("out/report.html"), "old report\n");
    const QByteArray native = QFile::encodeName(out);
    ASSERT_EQ(chown(native.constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(native.constData(), 0640), 0);

    const RunResult r = report({"-Dir", "/srv/data", "-Output", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(program.readFile(QStringLiteral("out/report.html")).startsWith("<!DOCTYPE html>"));
    struct stat st {};
    ASSERT_EQ(stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Another user plants a link in a sticky world-writable folder that points at a file of this
// user elsewhere: the report refuses to follow it and says why; the file stays as it was.
TEST_F(ReportModeTest, AnotherUsersLinkInAStickyFolderIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a link as another user needs root";
    const QString shared = program.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(chmod(QFile::encodeName(program.folder()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString secret = program.file(QStringLiteral("secret"));
    ASSERT_TRUE(QDir().mkpath(secret));
    const QByteArray kept = "root:secret\n";
    program.writeFile(QStringLiteral("secret/shadow"), kept);
    ASSERT_EQ(chmod(QFile::encodeName(secret + "/shadow").constData(), 0600), 0);

    const QString link = shared + "/report.html";
    const RunResult planted = RunProcess(
        QStringLiteral("setpriv"),
        {"--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s", secret + "/shadow", link},
        10000);
    ASSERT_EQ(planted.exitCode, 0) << planted.err.toStdString();

    const RunResult r = report({"-Dir", "/srv/data", "-Output", link});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Permission denied: ") + link +
                               " (a symbolic link in a sticky world-writable folder"))
        << r.err.toStdString();
    EXPECT_EQ(program.readFile(QStringLiteral("secret/shadow")), kept);
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // The same link of this user's own is followed.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(secret + "/shadow", link));
    EXPECT_EQ(report({"-Dir", "/srv/data", "-Output", link}).exitCode, 0);
    EXPECT_TRUE(program.readFile(QStringLiteral("secret/shadow")).startsWith("<!DOCTYPE html>"));
}

} // namespace
