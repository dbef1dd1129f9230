// The directory-permission task on a made-up access-list reader and a real database file.
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "core/ShareAddress.h"
#include "platform/Database.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "scan/PumpTimer.h"
#include "scan/ScanDirs.h"
#include "support/EventLog.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>

namespace {

using Row = std::array<QString, 4>;

// A reader whose directories and access lists the test sets.
class FakeReader : public IFileSecurity {
public:
    QMap<QString, SecurityDescriptor> descriptors;
    std::map<QString, KrelvanError> failures;
    QMap<QString, QString> listingProblems; // path -> why it cannot be listed (tried now)
    QMap<QString, QString> listingFaults;   // path -> why the search could not list it

    std::optional<std::vector<DirEntry>> ListDirectory(const QString&) override {
        return std::nullopt;
    }
    QString DirectoryIdentity(const QString& path) override { return path; }
    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        if (const auto failure = failures.find(path); failure != failures.end())
            throw failure->second;
        if (!descriptors.contains(path))
            throw KrelvanError(53, QStringLiteral("No such file or directory"));
        return descriptors.value(path);
    }
    QString ListingProblem(const QString& path) override { return listingProblems.value(path); }
    QString ListingFault(const QString& path) override { return listingFaults.value(path); }

    // A directory whose list holds `entries`.
    void add(const QString& path, std::vector<AccessEntry> entries) {
        descriptors[path] = SecurityDescriptor{true, std::move(entries)};
    }
};

AccessEntry allow(const QString& trustee, std::uint32_t mask = 0x1F01FF, std::uint32_t flags = 0) {
    return AccessEntry{mask, 0, flags, trustee};
}

// A program folder with a copy of the delivered empty database; the connection string and
// the event log point into it while the test runs.
class ScanDirsTask : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = m_db.folder();
        SetProgramFolder(m_folder);
        useDatabase(m_db.path());
    }
    void TearDown() override {
        PumpTimer::SetInterval(std::chrono::milliseconds(100));
        SetProgramFolder(QString());
        gConnectionString.clear();
    }

    static void useDatabase(const QString& path) {
        gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + path;
    }

    // Runs the task with the fake reader and a fixed domain.
    std::int32_t scan(const QStringList& dirs, const QString& domain = QStringLiteral("MYDOM"),
                      bool overwrite = true, const PumpEvents& pump = {},
                      const QString& table = QStringLiteral("Permissions")) {
        ScanDirsSources sources;
        sources.createReader = [this] {
            auto copy = std::make_unique<FakeReader>();
            copy->descriptors = m_reader.descriptors;
            copy->failures = m_reader.failures;
            copy->listingProblems = m_reader.listingProblems;
            copy->listingFaults = m_reader.listingFaults;
            return copy;
        };
        sources.getDomain = [domain] { return domain; };
        return ScanDirs(sources, dirs, m_bar, m_label, QStringLiteral("unused.mdb"), table,
                        overwrite, pump, &m_stop, m_skipped);
    }

    std::vector<Row> rows(const QString& table = QStringLiteral("Permissions")) {
        std::vector<Row> out;
        Connection conn;
        conn.Open(gConnectionString);
        Recordset rs;
        rs.Open(QStringLiteral("select * from ") + table, conn, CursorType::Static);
        for (; !rs.Eof(); rs.MoveNext())
            out.push_back({rs.FieldText(0), rs.FieldText(1), rs.FieldText(2), rs.FieldText(3)});
        rs.Close();
        conn.Close();
        return out;
    }

    // Column 4 (InheritOnly) of the rows of `rows()`, in the same order; "<null>" for Null.
    QStringList inheritOnly() {
        QStringList out;
        Connection conn;
        conn.Open(gConnectionString);
        Recordset rs;
        rs.Open(QStringLiteral("select * from Permissions"), conn, CursorType::Static);
        for (; !rs.Eof(); rs.MoveNext())
            out << (rs.IsNull(4) ? QStringLiteral("<null>") : rs.FieldText(4));
        rs.Close();
        conn.Close();
        return out;
    }

    void execute(const QString& sql) {
        Connection conn;
        conn.Open(gConnectionString);
        conn.Execute(sql);
        conn.Close();
    }

    QStringList eventLog() const { return EventLogLines(m_folder); }

    QStringList labelHistory() const {
        QStringList texts;
        for (const QString& t : m_label.history())
            texts << t;
        return texts;
    }

    TestDatabase m_db;
    QString m_folder;
    FakeReader m_reader;
    ProgressRecorder m_bar;
    StatusRecorder m_label;
    StopRequest m_stop;    // the stop request of the task that scan() runs
    QStringList m_skipped; // the listed directories that scan() tells the task were skipped
};

TEST_F(ScanDirsTask, WritesRowsTraceAndProgress) {
    m_reader.add(QStringLiteral("/srv/one/"),
                 {allow(QStringLiteral("MYDOM\\jdoe")),
                  AccessEntry{0x1F01FF, 1, 0x10, QStringLiteral("BUILTIN\\Administrators")},
                  allow(QStringLiteral("CREATOR OWNER"), 0x1F01FF, 0x0B)});
    // Gone since the search found it: it has no rows to keep, and fails nothing.
    m_reader.failures.emplace(QStringLiteral("/srv/one/two"),
                              KrelvanError(53, QStringLiteral("No such file or directory")));
    m_reader.descriptors[QStringLiteral("/srv/three")] = SecurityDescriptor{false, {}};

    EXPECT_EQ(scan({QStringLiteral("/srv/one/"), QStringLiteral("/srv/one/two"),
                    QStringLiteral("/srv/three")}),
              1);

    EXPECT_EQ(rows(), (std::vector<Row>{
                          {"/srv/one/", "jdoe", "Full", "0"},
                          {"/srv/one/", "BUILTIN\\Administrators", "Deny: Full", "1"},
                          {"/srv/one/", "CREATOR OWNER", "Full", "1"},
                      }));
    // Only the entry that applies to what lies below alone (0x08) is marked inherit-only.
    EXPECT_EQ(inheritOnly(), (QStringList{"0", "0", "1"}));
    EXPECT_EQ(eventLog(), (QStringList{
                              "Start scanning (dir count: 3)",
                              "Scanning dir: /srv/one/",
                              "Security description found: Yes",
                              "ACL found: Yes",
                              "Permission found: Full",
                              "Member found: MYDOM\\jdoe",
                              "Saved in database",
                              "Permission found: Deny: Full",
                              "Member found: BUILTIN\\Administrators",
                              "Saved in database",
                              "Permission found: Full",
                              "Member found: CREATOR OWNER",
                              "Saved in database",
                              "Scanning dir: /srv/one/two",
                              "Error: (53) No such file or directory",
                              "Security description found: No",
                              "Scanning dir: /srv/three",
                              "Security description found: Yes",
                              "ACL found: No",
                          }));
    EXPECT_EQ(labelHistory(), (QStringList{
                                  "Scannning directories ( 33% )",
                                  "Unknown error: No such file or directory",
                                  "Scannning directories ( 66% )",
                                  "Scannning directories ( 100% )",
                                  "Directories scanned successfully.",
                              }));
    EXPECT_EQ(m_bar.maximum(), 3);
    EXPECT_EQ(m_bar.value(), 3);
}

// A directory whose access list cannot be read loses its rows, and one that the search could not
// list loses what lies below it: each one is named in the event log at the end of its root, and
// the task ends with their names instead of its success text. A local directory that is gone
// since the search found it (no such file) is no failure; one that may not be read is.
TEST_F(ScanDirsTask, UnreadAndUnlistedDirectoriesAreNamedAndFailTheTask) {
    m_reader.add(QStringLiteral("\\\\srv\\a\\"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.add(QStringLiteral("\\\\srv\\b\\"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.failures.emplace(QStringLiteral("\\\\srv\\a\\x"),
                              KrelvanError(70, QStringLiteral("reset by peer")));
    m_reader.failures.emplace(QStringLiteral("/local/"),
                              KrelvanError(70, QStringLiteral("Permission denied")));
    m_reader.add(QStringLiteral("/tree/"), {allow(QStringLiteral("Everyone"))});
    m_reader.failures.emplace(QStringLiteral("/tree/gone"),
                              KrelvanError(53, QStringLiteral("No such file or directory")));
    m_reader.failures.emplace(QStringLiteral("/tree/unread"),
                              KrelvanError(70, QStringLiteral("Permission denied")));
    m_reader.listingFaults[QStringLiteral("/tree/unread")] = QStringLiteral("Permission denied");
    m_reader.add(QStringLiteral("/tree/unlisted"), {allow(QStringLiteral("Everyone"))});
    m_reader.listingFaults[QStringLiteral("/tree/unlisted")] = QStringLiteral("Input/output error");

    EXPECT_EQ(
        scan({QStringLiteral("\\\\srv\\a\\"), QStringLiteral("\\\\srv\\a\\x"),
              QStringLiteral("\\\\srv\\a\\y"), QStringLiteral("/local/"), QStringLiteral("/tree/"),
              QStringLiteral("/tree/gone"), QStringLiteral("/tree/unread"),
              QStringLiteral("/tree/unlisted"), QStringLiteral("\\\\srv\\b\\")}),
        0);

    EXPECT_EQ(rows(), (std::vector<Row>{{"\\\\srv\\a\\", "jdoe", "Full", "0"},
                                        {"/tree/", "Everyone", "Full", "0"},
                                        {"/tree/unlisted", "Everyone", "Full", "0"},
                                        {"\\\\srv\\b\\", "jdoe", "Full", "0"}}));
    const QStringList log = eventLog();
    const QStringList named = log.filter(
        QRegularExpression(QStringLiteral("^(Access list not read|Directory not listed): ")));
    EXPECT_EQ(named, (QStringList{
                         "Access list not read: \\\\srv\\a\\x (reset by peer)",
                         "Access list not read: \\\\srv\\a\\y (No such file or directory)",
                         "Access list not read: /local/ (Permission denied)",
                         "Access list not read: /tree/unread (Permission denied)",
                         "Directory not listed: /tree/unlisted (Input/output error)",
                     }));
    // Named at the end of their root, before the next root is walked.
    EXPECT_LT(log.indexOf(named.at(1)), log.indexOf(QStringLiteral("Scanning dir: /local/")));
    EXPECT_LT(log.indexOf(named.at(2)), log.indexOf(QStringLiteral("Scanning dir: /tree/")));
    EXPECT_EQ(m_label.text(),
              QStringLiteral("Access lists not read for 4 directories: \\\\srv\\a\\x, "
                             "\\\\srv\\a\\y, /local/, /tree/unread (each in EventLog.txt). "
                             "The last of them: Permission denied; 1 directories could not be "
                             "listed: /tree/unlisted (each in EventLog.txt)"));
    EXPECT_EQ(m_bar.value(), 9);
}

// An overwriting task that could not read everything replaces the rows of what it read and
// keeps, as stored before, those of each directory it could not read, of what lies below it and
// of each listed directory that was skipped.
TEST_F(ScanDirsTask, OverwriteKeepsTheRowsOfWhatCouldNotBeRead) {
    struct Before {
        const char* path;
        bool kept;
    };
    const std::vector<Before> before = {
        {"\\\\srv\\a\\", false},           // read: replaced
        {"\\\\srv\\a\\x", true},           // its access list could not be read
        {"\\\\SRV\\A\\X\\deep", true},     // its access list neither (network paths ignore case)
        {"\\\\srv\\a\\x\\deep\\er", true}, // below both: kept once
        {"\\\\srv\\a\\xy", false},         // begins like x, but does not lie below it
        {"\\\\srv\\a\\y", false},          // read
        {"\\\\srv\\a\\z", false},          // could not be listed, its access list was read
        {"\\\\srv\\a\\z\\below", true},    // below a directory that could not be listed
        {"/local/gone/", true},            // a listed local directory that could not be listed
        {"/local/gone/sub", true},
        {"/Local/gone/sub", false},     // local paths keep their letter case
        {"/tree/", false},              // read
        {"/tree/unlisted", false},      // the search could not list it, its access list was read
        {"/tree/unlisted/below", true}, // below it
        {"/tree/unread", true},         // its access list may not be read
        {"/tree/unread/below", true},
        {"/tree/gone", false}, // gone since the search found it
        {"/tree/gone/below", false},
        {"\\\\skipped\\s\\", true}, // a listed directory that the search skipped
        {"\\\\skipped\\s\\d", true},
        {"/earlier/", false}, // no longer listed
    };
    // Kept rows keep their inherit-only mark, also the Null of a row that an older version
    // stored.
    for (std::size_t i = 0; i < before.size(); ++i)
        execute(QStringLiteral("insert into Permissions values('%1','old','Read','1',%2)")
                    .arg(QString::fromUtf8(before[i].path),
                         i % 2 ? QStringLiteral("'1'") : QStringLiteral("NULL")));

    m_reader.add(QStringLiteral("\\\\srv\\a\\"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.failures.emplace(QStringLiteral("\\\\srv\\a\\x"),
                              KrelvanError(75, QStringLiteral("no answer")));
    m_reader.failures.emplace(QStringLiteral("\\\\srv\\a\\x\\deep"),
                              KrelvanError(75, QStringLiteral("no answer")));
    m_reader.add(QStringLiteral("\\\\srv\\a\\y"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.add(QStringLiteral("\\\\srv\\a\\z"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.listingFaults[QStringLiteral("\\\\srv\\a\\z")] =
        QStringLiteral("the listing failed at every attempt: No such file or directory");
    m_reader.add(QStringLiteral("/tree/"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.add(QStringLiteral("/tree/unlisted"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    m_reader.listingFaults[QStringLiteral("/tree/unlisted")] = QStringLiteral("Permission denied");
    m_reader.failures.emplace(QStringLiteral("/tree/unread"),
                              KrelvanError(70, QStringLiteral("Permission denied")));
    m_reader.failures.emplace(QStringLiteral("/tree/gone"),
                              KrelvanError(53, QStringLiteral("No such file or directory")));
    m_reader.listingProblems[QStringLiteral("/local/gone/")] =
        QStringLiteral("No such file or directory");
    m_skipped = {QStringLiteral("\\\\skipped\\s")};

    EXPECT_EQ(scan({QStringLiteral("\\\\srv\\a\\"), QStringLiteral("\\\\srv\\a\\x"),
                    QStringLiteral("\\\\srv\\a\\x\\deep"), QStringLiteral("\\\\srv\\a\\y"),
                    QStringLiteral("\\\\srv\\a\\z"), QStringLiteral("/local/gone/"),
                    QStringLiteral("/tree/"), QStringLiteral("/tree/unlisted"),
                    QStringLiteral("/tree/unread"), QStringLiteral("/tree/gone")}),
              0);

    std::vector<Row> expected;
    for (const char* read :
         {"\\\\srv\\a\\", "\\\\srv\\a\\y", "\\\\srv\\a\\z", "/tree/", "/tree/unlisted"})
        expected.push_back({QString::fromUtf8(read), "jdoe", "Full", "0"});
    for (const Before& b : before)
        if (b.kept)
            expected.push_back({QString::fromUtf8(b.path), "old", "Read", "1"});
    std::vector<Row> after = rows();
    const QStringList marks = inheritOnly();
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i][1] != QLatin1String("old"))
            continue;
        for (std::size_t j = 0; j < before.size(); ++j) {
            if (after[i][0] == QString::fromUtf8(before[j].path)) {
                EXPECT_EQ(marks.value(qsizetype(i)),
                          j % 2 ? QStringLiteral("1") : QStringLiteral("<null>"))
                    << before[j].path;
            }
        }
    }
    std::sort(after.begin(), after.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(m_label.text().startsWith(
        QStringLiteral("1 listed directories were skipped: \\\\skipped\\s (each in EventLog.txt); "
                       "Access lists not read for 3 directories: ")))
        << m_label.text().toStdString();

    // Without a failure the next run replaces them all.
    m_reader.failures.clear();
    m_reader.listingProblems.clear();
    m_reader.listingFaults.clear();
    m_skipped.clear();
    EXPECT_EQ(scan({QStringLiteral("\\\\srv\\a\\")}), 1);
    EXPECT_EQ(rows(), (std::vector<Row>{{"\\\\srv\\a\\", "jdoe", "Full", "0"}}));
}

TEST_F(ScanDirsTask, TraceCoversTheFirstNineDirectoriesOnly) {
    QStringList dirs;
    for (int i = 1; i <= 12; ++i) {
        const QString dir = QStringLiteral("/d/%1").arg(i);
        dirs << dir;
        m_reader.add(dir, {allow(QStringLiteral("MYDOM\\u%1").arg(i), 0x1200A9)});
    }
    m_reader.failures.emplace(QStringLiteral("/d/5"), KrelvanError(53, QStringLiteral("gone 5")));
    m_reader.failures.emplace(QStringLiteral("/d/11"), KrelvanError(53, QStringLiteral("gone 11")));

    EXPECT_EQ(scan(dirs), 1);
    EXPECT_EQ(rows().size(), 10u);

    const QStringList log = eventLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Scanning dir: /d/9")));
    EXPECT_TRUE(log.contains(QStringLiteral("Member found: MYDOM\\u9")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: (53) gone 5")));
    EXPECT_EQ(log.last(), QStringLiteral("Saved in database"));
    const QString all = log.join(QLatin1Char('\n'));
    for (const char* later : {"/d/10", "/d/11", "/d/12", "u10", "u11", "u12", "gone 11"})
        EXPECT_FALSE(all.contains(QString::fromUtf8(later))) << later;
    // 1 start line, 8 directories with 6 lines, the fifth with 3.
    EXPECT_EQ(log.size(), 1 + 8 * 6 + 3);
    EXPECT_EQ(m_label.text(), QStringLiteral("Directories scanned successfully."));
}

TEST_F(ScanDirsTask, StopTakesEffectAfterTheCurrentDirectory) {
    // A pause (commit and messages) after every directory, so that the test can
    // stop at one.
    PumpTimer::SetInterval(std::chrono::milliseconds(0));
    QStringList dirs;
    for (int i = 1; i <= 20; ++i) {
        const QString dir = QStringLiteral("/d/%1").arg(i);
        dirs << dir;
        m_reader.add(dir, {allow(QStringLiteral("MYDOM\\a")), allow(QStringLiteral("MYDOM\\b"))});
    }
    int pumps = 0;
    std::size_t rowsSeenAtThird = 0;
    auto stopAtFifth = [&] {
        ++pumps;
        if (pumps == 3)
            rowsSeenAtThird = rows().size();
        if (pumps == 5)
            m_stop.Request();
    };
    // Overwriting: the old rows stay, for readers while the task runs and after the
    // Stop.
    execute(QStringLiteral("insert into Permissions values('/old/','x','Full','0','0')"));
    EXPECT_EQ(scan(dirs, QStringLiteral("MYDOM"), true, stopAtFifth), 0);
    EXPECT_EQ(pumps, 5);
    EXPECT_EQ(rowsSeenAtThird, 1u);
    EXPECT_EQ(rows(), (std::vector<Row>{{"/old/", "x", "Full", "0"}}));
    EXPECT_EQ(m_label.text(), QStringLiteral("Scan cancelled."));
    EXPECT_EQ(m_bar.value(), 5);
    EXPECT_EQ(m_bar.maximum(), 20);

    // Adding: what is written is kept when messages pass, and after the Stop.
    execute(QStringLiteral("delete from Permissions"));
    pumps = 0;
    EXPECT_EQ(scan(dirs, QStringLiteral("MYDOM"), false, stopAtFifth), 0);
    EXPECT_EQ(rowsSeenAtThird, 6u);
    EXPECT_EQ(rows().size(), 10u);
    EXPECT_EQ(m_label.text(), QStringLiteral("Scan cancelled."));

    // A request made before the task starts has no effect.
    m_stop.Request();
    EXPECT_EQ(scan(dirs.mid(0, 2)), 1);
    EXPECT_EQ(m_label.text(), QStringLiteral("Directories scanned successfully."));
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(ScanDirsTask, EmptyCollectionAndOverwrite) {
    execute(QStringLiteral("insert into Permissions values('/old/','x','Full','0','0')"));
    m_bar.setMaximum(77);
    m_bar.setValue(5);
    EXPECT_EQ(scan({}, QStringLiteral("MYDOM"), false), 1);
    EXPECT_EQ(rows().size(), 1u); // appended to, not emptied
    EXPECT_EQ(m_bar.maximum(), 77);
    EXPECT_EQ(m_bar.value(), 0);
    EXPECT_EQ(eventLog(), QStringList{QStringLiteral("Start scanning (dir count: 0)")});
    EXPECT_EQ(m_label.text(), QStringLiteral("Directories scanned successfully."));

    EXPECT_EQ(scan({}, QStringLiteral("MYDOM"), true), 1);
    EXPECT_TRUE(rows().empty());

    // Without overwrite a directory scanned twice has its rows twice.
    m_reader.add(QStringLiteral("/a/"), {allow(QStringLiteral("MYDOM\\x"))});
    EXPECT_EQ(scan({QStringLiteral("/a/"), QStringLiteral("/a/")}, QStringLiteral("MYDOM"), false),
              1);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ScanDirsTask, DatabaseErrorsEndTheTask) {
    m_reader.add(QStringLiteral("/a/"), {allow(QStringLiteral("MYDOM\\x"))});
    const QString garbage = m_folder + QStringLiteral("Garbage.mdb");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    execute(QStringLiteral("create table Narrow (Path TEXT, Member TEXT, Rights TEXT)"));

    struct Case {
        QString database; // empty: the copied database
        QString table;
        bool overwrite;
        QString text;
        QString logStart;
    };
    const Case cases[] = {
        {{},
         "NoSuchTable",
         false,
         "Table 'NoSuchTable' not found in database!",
         "Error: (-2147217865) "},
        {{},
         "NoSuchTable",
         true,
         "Table 'NoSuchTable' not found in database!",
         "Error: (-2147217865) "},
        {m_folder + "Missing.mdb", "Permissions", true, "Database file not found!",
         "Error: (-2147467259) C"},
        {garbage, "Permissions", true, "Unrecognized database format!", "Error: (-2147467259) U"},
        {{},
         "Narrow",
         false,
         "Database table 'Narrow' does not contain the right number of fields!",
         "Error: (-2147467259) D"},
    };
    const QString copied = m_folder + QStringLiteral("NetworkInfo.mdb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QFile::remove(m_folder + QStringLiteral("EventLog.txt"));
        useDatabase(c.database.isEmpty() ? copied : c.database);
        m_label = StatusRecorder();
        EXPECT_EQ(scan({QStringLiteral("/a/"), QStringLiteral("/a/")}, QStringLiteral("MYDOM"),
                       c.overwrite, {}, c.table),
                  0);
        EXPECT_EQ(m_label.text(), c.text);
        const QStringList log = eventLog();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) {
            return l.startsWith(c.logStart);
        })) << log.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Saved in database")));
    }
    EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("Missing.mdb")));
}

// A row that cannot be stored fails the task; overwriting, the rows stored before
// stay.
TEST_F(ScanDirsTask, ValueTooLongFailsTheTaskAndLosesOnlyThatRow) {
    const QString longName = QStringLiteral("MYDOM\\") + QString(300, QLatin1Char('n'));
    m_reader.add(QStringLiteral("/srv/O'Brien/"),
                 {allow(longName, 0x1200A9), allow(QStringLiteral("MYDOM\\ok"))});
    QStringList dirs;
    for (int i = 0; i < 10; ++i)
        dirs << QStringLiteral("/srv/pad%1").arg(i);
    for (const QString& d : dirs)
        m_reader.add(d, {});
    dirs << QStringLiteral("/srv/O'Brien/"); // the eleventh: no trace, the statement still logged
    dirs.prepend(QStringLiteral("/srv/O'Brien/"));

    execute(QStringLiteral("insert into Permissions values('/old/','x','Full','0','0')"));
    EXPECT_EQ(scan(dirs), 0);
    EXPECT_EQ(rows(), (std::vector<Row>{{"/old/", "x", "Full", "0"}}));
    const QString statement = QStringLiteral("DB fields too small, query: insert into Permissions "
                                             "values('/srv/O|Brien/','") +
                              QString(300, QLatin1Char('n')) +
                              QStringLiteral("','List&Read','0','0')");
    const QStringList log = eventLog();
    EXPECT_EQ(log.count(statement), 2);
    const qsizetype first = log.indexOf(statement);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(log[first - 1].startsWith(QStringLiteral("Error: (-2147217833) ")));
    EXPECT_EQ(log[first + 1], QStringLiteral("Saved in database"));
    EXPECT_EQ(log.last(),
              statement); // the eleventh directory writes no trace lines
    EXPECT_EQ(m_label.text(),
              QStringLiteral("The database fields are too small, some information is not saved!"));

    // Adding to the stored rows: every other row is kept, and the task still fails.
    EXPECT_EQ(scan(dirs, QStringLiteral("MYDOM"), false), 0);
    EXPECT_EQ(rows(), (std::vector<Row>{{"/old/", "x", "Full", "0"},
                                        {"/srv/O|Brien/", "ok", "Full", "0"},
                                        {"/srv/O|Brien/", "ok", "Full", "0"}}));
    EXPECT_EQ(m_label.text(),
              QStringLiteral("The database fields are too small, some information is not saved!"));
}

TEST_F(ScanDirsTask, DomainPrefix) {
    struct Case {
        QString domain;
        QString trustee;
        QString stored;
    };
    const Case cases[] = {
        {"MYDOM", "MYDOM\\jdoe", "jdoe"},
        {"MYDOM", "BUILTIN\\Administrators", "BUILTIN\\Administrators"},
        {"MYDOM", "mydom\\jdoe", "mydom\\jdoe"},
        {"MYDOM", "MYDOM", "MYDOM"},
        {"MYDOM", "MYDOMAIN\\jdoe", "MYDOMAIN\\jdoe"},
        {"MY", "MYDOM\\jdoe", "MYDOM\\jdoe"},
        {"", "BUILTIN\\Administrators", "Administrators"},
        {"", "A\\B\\c", "B\\c"},
        {"", "Everyone", "Everyone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.domain + " " + c.trustee).toStdString());
        m_reader.add(QStringLiteral("/a/"), {allow(c.trustee)});
        ASSERT_EQ(scan({QStringLiteral("/a/")}, c.domain), 1);
        const auto stored = rows();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0][1], c.stored);
    }
}

TEST_F(ScanDirsTask, DomainThatCannotBeReadIsEmpty) {
    m_reader.add(QStringLiteral("/a/"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    ScanDirsSources sources;
    sources.createReader = [this] {
        auto copy = std::make_unique<FakeReader>();
        copy->descriptors = m_reader.descriptors;
        return copy;
    };
    sources.getDomain = []() -> QString {
        throw KrelvanError(0x80005000u, QStringLiteral("No domain"));
    };
    EXPECT_EQ(ScanDirs(sources, {QStringLiteral("/a/")}, m_bar, m_label, {},
                       QStringLiteral("Permissions"), true),
              1);
    EXPECT_EQ(rows()[0][1], QStringLiteral("jdoe"));
    EXPECT_EQ(labelHistory().first(), QStringLiteral("Unknown error: No domain"));
    // Said when the first member that carries a domain needed it.
    EXPECT_TRUE(eventLog().contains(QStringLiteral("Error: (-2147463168) No domain")));
}

TEST_F(ScanDirsTask, IdentifierTrusteesAreResolved) {
    std::uint32_t unnamed = 4000000;
    while (getpwuid(unnamed))
        ++unnamed;
    const QString unknownSid = QStringLiteral("S-1-22-1-%1").arg(unnamed);
    m_reader.add(QStringLiteral("/srv/x/"),
                 {allow(QStringLiteral("S-1-22-1-0")), allow(QStringLiteral("s-1-22-1-0")),
                  allow(QStringLiteral("S-1-5-32-544")), allow(unknownSid),
                  allow(QStringLiteral("S-1"))});

    // The local computer stands for the domain here; its Unix accounts keep their
    // whole names.
    EXPECT_EQ(scan({QStringLiteral("/srv/x/")}, ComputerName()), 1);
    QStringList members;
    for (const Row& r : rows())
        members << r[1];
    EXPECT_EQ(members, (QStringList{"Unix User\\root", "Unix User\\root", "BUILTIN\\Administrators",
                                    unknownSid, "S-1"}));
    // The malformed identifier was reported and written as it was.
    EXPECT_TRUE(eventLog().contains(QStringLiteral("Member found: S-1")));
    const QStringList log = eventLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Error: (5) "));
    }));
}

TEST_F(ScanDirsTask, StoredTextIsEncoded) {
    m_reader.add(QStringLiteral("/srv/it's/"), {allow(QStringLiteral("MYDOM\\o'neil")),
                                                allow(QStringLiteral("MYDOM\\\u00C2x"), 0x100000)});
    EXPECT_EQ(scan({QStringLiteral("/srv/it's/")}), 1);
    EXPECT_EQ(rows(), (std::vector<Row>{{"/srv/it|s/", "o|neil", "Full", "0"},
                                        {"/srv/it|s/", "_x", "1048576", "0"}}));
}

TEST_F(ScanDirsTask, ReaderThatCannotBeCreatedIsAnError) {
    execute(QStringLiteral("insert into Permissions values('/old/','x','Full','0','0')"));
    ScanDirsSources sources;
    sources.createReader = []() -> std::unique_ptr<IFileSecurity> {
        throw KrelvanError(70, QStringLiteral("Credentials file refused"));
    };
    sources.getDomain = [] { return QStringLiteral("MYDOM"); };
    EXPECT_EQ(ScanDirs(sources, {QStringLiteral("/a/")}, m_bar, m_label, {},
                       QStringLiteral("Permissions"), true),
              0);
    EXPECT_EQ(m_label.text(), QStringLiteral("Unknown error: Credentials file refused"));
    EXPECT_EQ(eventLog(), QStringList{QStringLiteral("Error: (70) Credentials file refused")});
    EXPECT_EQ(rows().size(), 1u); // the stored rows are left alone
}

TEST_F(ScanDirsTask, ReaderOverloadReadsTheConfiguredDomain) {
    QFile ini(m_folder + QStringLiteral("Krelvan.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Options]\r\nDomain=MYDOM\r\n");
    ini.close();
    m_reader.add(QStringLiteral("/a/"), {allow(QStringLiteral("MYDOM\\jdoe"))});
    EXPECT_EQ(ScanDirs(m_reader, {QStringLiteral("/a/")}, m_bar, m_label, {},
                       QStringLiteral("Permissions"), true),
              1);
    EXPECT_EQ(rows(), (std::vector<Row>{{"/a/", "jdoe", "Full", "0"}}));
}

} // namespace
