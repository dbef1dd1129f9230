// The database access objects on a real SQLite file: cursors, Null, the Access dialect, text
// comparison, bound values, batches and every kind of failure with its number.
#include "platform/AccessSql.h"
#include "platform/Database.h"
#include "platform/KrelvanError.h"
#include "platform/SqliteEngine.h"
#include "support/Raised.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The texts of field 0 of every row.
QStringList column0(Connection& conn, const QString& sql, const QVariantList& params = {}) {
    // Opens a static cursor, collects field 0 of each row as text until Eof, then closes the set.
    // FieldText gives "" for a Null field, as the first test shows, so a Null row comes back as an
    // empty string and not as a missing entry.
    Recordset rs;
    rs.Open(sql, conn, CursorType::Static, params);
    QStringList out;
    while (!rs.Eof()) {
        out << rs.FieldText(0);
        rs.MoveNext();
    }
    rs.Close();
    return out;
}

// Each test gets a fresh TestDatabase file and a Connection opened on it in SetUp and closed in
// TearDown. The tests here need no setup of their own beyond that.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { conn.Open(db.connectionString()); }
    void TearDown() override { conn.Close(); }

    // Statements that return no rows go through Recordset::Open with a dynamic cursor, and the
    // expectation checks that the set stays closed. A failing statement raises out of Open before
    // the expectation is reached, so callers wrap run in FailureOf to read the error number.
    void run(const QString& sql, const QVariantList& params = {}) {
        Recordset rs;
        rs.Open(sql, conn, CursorType::Dynamic, params);
        EXPECT_FALSE(rs.IsOpen()) << "a statement without rows leaves the record set closed";
    }

    // Declared before conn, so the file exists before the connection is built and outlives it when
    // the fixture is destroyed.
    TestDatabase db;
    Connection conn;
};

TEST_F(DatabaseTest, RowsAreCountedBeforeTheFirstReadAndTheCursorMovesBothWays) {
    // Row a has Null in field 5, row b has Null in field 6, and row c has empty texts in both. The
    // walk below relies on this to tell Null apart from "".
    run("insert into Users values('a','DOM\\a','False','True','01/01/1000',NULL,'Ann')");
    run("insert into Users values('b','DOM\\b','True','False','02/03/2024 10:11:12','desc',NULL)");
    run("insert into Users values('c','DOM\\c','False','False','','',"
        "'')");

    // The same walk runs for each cursor type, so all three must know the row count when opened
    // and must allow moving backwards.
    for (CursorType cursor : {CursorType::Dynamic, CursorType::Static, CursorType::Keyset}) {
        Recordset rs;
        rs.Open("Select * from Users", conn, cursor);
        ASSERT_TRUE(rs.IsOpen());
        // The count is 3 before any row has been read, so it does not depend on first walking to
        // the end.
        EXPECT_EQ(rs.RecordCount(), 3);
        EXPECT_EQ(rs.FieldCount(), 7);
        EXPECT_FALSE(rs.Bof());
        EXPECT_EQ(rs.FieldText(0), "a");
        // Field returns a null QVariant for Null, while FieldText turns it into an empty string.
        // IsNull or Field is therefore the only way to tell Null from "".
        EXPECT_TRUE(rs.IsNull(5));
        EXPECT_TRUE(rs.Field(5).isNull());
        EXPECT_EQ(rs.FieldText(5), "");
        rs.MoveNext();
        EXPECT_TRUE(rs.IsNull(6));
        EXPECT_EQ(rs.FieldText(3), "False");
        rs.MoveNext();
        EXPECT_FALSE(rs.IsNull(6)) << "an empty text is not Null";
        rs.MoveNext();
        EXPECT_TRUE(rs.Eof());
        // Past the last row, both reading a field and moving on raise 3021. The cursor stays at
        // Eof, so the next MovePrevious lands on row "c".
        EXPECT_EQ(FailureOf([&] { rs.Field(0); }).number(), 3021u);
        EXPECT_EQ(FailureOf([&] { rs.MoveNext(); }).number(), 3021u);
        rs.MovePrevious();
        EXPECT_EQ(rs.FieldText(0), "c");
        rs.MovePrevious();
        rs.MovePrevious();
        EXPECT_EQ(rs.FieldText(0), "a");
        // Moving back from the first row sets Bof, and one more MovePrevious raises the same 3021
        // as at Eof.
        rs.MovePrevious();
        EXPECT_TRUE(rs.Bof());
        EXPECT_EQ(FailureOf([&] { rs.MovePrevious(); }).number(), 3021u);
        rs.MoveFirst();
        EXPECT_EQ(rs.FieldText(1), "DOM\\a");
        // Index 7 is one past the seven fields. An index out of range raises 3265, which differs
        // from the cursor-position error.
        EXPECT_EQ(FailureOf([&] { rs.Field(7); }).number(), 3265u);
        rs.Close();
        EXPECT_FALSE(rs.IsOpen());
        // After Close, asking for the count raises 3704 rather than returning 0.
        EXPECT_EQ(FailureOf([&] { rs.RecordCount(); }).number(), 3704u);
    }

    Recordset empty;
    // A query that finds no rows still leaves the set open, unlike a statement without rows in
    // run. Bof and Eof are then both true at once.
    empty.Open("Select * from Users where 1<0", conn);
    EXPECT_TRUE(empty.IsOpen());
    EXPECT_EQ(empty.RecordCount(), 0);
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());

    Recordset whole;
    // A bare table name counts as a statement. The AccessSql test at the end shows such a name
    // being rewritten to SELECT * FROM it.
    whole.Open("Users", conn);
    EXPECT_EQ(whole.RecordCount(), 3) << "a table name alone opens the table";
}

TEST_F(DatabaseTest, EveryKindOfFailureCarriesItsNumber) {
    // Numbers exists only for the type-mismatch case: its INTEGER PRIMARY KEY column refuses the
    // text 'abc'.
    run("CREATE TABLE Numbers (id INTEGER PRIMARY KEY)");
    struct Case {
        const char* sql;
        unsigned number;
        // 0x80004005 covers several failures, so for those cases the first letter of the
        // description is checked as well. 'D' is the form that the field-count failures take:
        // Groups and Users get too few values here.
        char firstLetter; // for 0x80004005 only
    };
    // The cases cover the following. Unknown tables and columns, with the column written bare,
    // bracketed or double-quoted. Syntax errors, including a second statement after ";", which is
    // refused as a syntax error rather than run. A field count that does not match. A
    // two-character flag where Permissions takes one character. A text value for an integer key.
    const Case cases[] = {
        {"Select * from NoSuchTable", 0x80040E37u, 0},
        {"insert into NoSuchTable values('x')", 0x80040E37u, 0},
        {"Select Nope from Users where 1<0", 0x80040E10u, 0},
        {"Select [Nope] from Users", 0x80040E10u, 0},
        {"Select \"Nope\" from Users", 0x80040E10u, 0},
        {"Selec * from Users", 0x80040E14u, 0},
        {"Select * from Users where", 0x80040E14u, 0},
        {"Select * from Users; delete from Users where 1<2", 0x80040E14u, 0},
        {"insert into Groups values('a','b')", 0x80004005u, 'D'},
        {"insert into Users values('a','b')", 0x80004005u, 'D'},
        {"insert into Permissions values('p','m','Read','10','0')", 0x80040E57u, 0},
        {"insert into Numbers values('abc')", 0x80040E07u, 0},
    };
    for (const Case& c : cases) {
        // FailureOf yields the KrelvanError that the lambda raised. The engine's description is
        // streamed into the message, so a wrong number also shows why the statement failed.
        const KrelvanError e = FailureOf([&] { run(c.sql); });
        EXPECT_EQ(e.number(), c.number) << c.sql << " -> " << e.description().toStdString();
        if (c.firstLetter) {
            EXPECT_TRUE(e.description().startsWith(QChar(c.firstLetter)))
                << c.sql << " -> " << e.description().toStdString();
        }
    }
    // The statement after ";" did not run.
    run("insert into Groups values('kept')");
    // Groups holds only the row inserted just before, so none of the failed inserts above left a
    // row behind.
    EXPECT_EQ(column0(conn, "Select * from Groups"), QStringList{"kept"});
    // Wrong number of bound values.
    EXPECT_EQ(FailureOf([&] { run("insert into Groups values(?)", {}); }).number(), 0x80040E10u);
    // A statement on a closed connection.
    Connection closed;
    Recordset rs;
    // A default-constructed Connection was never opened, and using it raises 3709.
    EXPECT_EQ(FailureOf([&] { rs.Open("Select * from Users", closed); }).number(), 3709u);
}

TEST_F(DatabaseTest, ValuesLongerThanTheirFieldAreRefusedWithoutCuttingThem) {
    // The value is 255 copies of é. The limit counts characters and not UTF-8 bytes: at two bytes
    // each this is 510 bytes, and it still passes.
    run("insert into Groups values(?)", {QString(255, QChar(0x00E9))}); // 255 characters
    // 256 characters is one over the limit, and the value is refused whole. The read on the last
    // line shows that only the 255-character row exists, so nothing was cut short and stored.
    EXPECT_EQ(FailureOf([&] { run("insert into Groups values(?)", {QString(256, 'x')}); }).number(),
              0x80040E57u);
    run("insert into Permissions values('p','m','Read','1','0')");
    // '01' fails where '1' passed, so the value is checked as two characters of text and not read
    // as a number.
    EXPECT_EQ(
        FailureOf([&] { run("insert into Permissions values('p','m','Read','01','0')"); }).number(),
        0x80040E57u);
    EXPECT_EQ(column0(conn, "Select Groupname from Groups"),
              QStringList{QString(255, QChar(0x00E9))});
}

TEST_F(DatabaseTest, BoundValuesAreStoredAsTheyAre) {
    // Bound as a value, the quote, semicolon and comment marker are stored as plain text. The
    // lookup below finds the text unchanged.
    const QString tricky = "x'); delete from Groups where 1<2; --";
    run("insert into Groups values(?)", {"O'Brien"});
    run("insert into Groups values(?)", {tricky});
    // An empty QVariant binds SQL Null, which the "is null" count below finds.
    run("insert into Groups values(?)", {QVariant()});
    // The lower-case 'o'brien' finds "O'Brien", so a comparison against a bound value also ignores
    // letter case.
    EXPECT_EQ(column0(conn, "Select Groupname from Groups where Groupname=?", {"o'brien"}),
              QStringList{"O'Brien"});
    EXPECT_EQ(column0(conn, "Select Groupname from Groups where Groupname=?", {tricky}),
              QStringList{tricky});
    EXPECT_EQ(column0(conn, "Select count(*) from Groups where Groupname is null"),
              QStringList{"1"});
    // The same statement again with other values: the cached form is bound afresh.
    for (int i = 0; i < 100; ++i)
        run("insert into UsedGroups values(?)", {QString::number(i)});
    // The 100 rows come from one statement text with a different bound value each time. If a
    // cached statement kept an old binding, the count or the lookup of "42" would fail.
    EXPECT_EQ(column0(conn, "Select count(*) from UsedGroups"), QStringList{"100"});
    EXPECT_EQ(column0(conn, "Select UsedGroups from UsedGroups where UsedGroups=?", {"42"}),
              QStringList{"42"});
}

TEST_F(DatabaseTest, TextComparesWithoutRegardToLetterCase) {
    for (const char* g : {"Admins", "ADMINS", "users", "Über", "zeta", "Alpha"})
        run("insert into Groups values(?)", {QString::fromUtf8(g)});

    // 'admins' matches both "Admins" and "ADMINS".
    EXPECT_EQ(column0(conn, "Select Groupname from Groups where Groupname='admins'").size(), 2);
    // Case folding reaches beyond ASCII: 'ÜBER' finds "Über".
    EXPECT_EQ(column0(conn, "Select Groupname from Groups where Groupname = 'ÜBER'"),
              QStringList{"Über"});
    EXPECT_EQ(
        column0(conn, "Select Groupname from Groups where Groupname IN ('USERS','alpha')").size(),
        2);
    // DISTINCT folds Admins and ADMINS into one value, so six rows give five.
    EXPECT_EQ(column0(conn, "Select DISTINCT Groupname from Groups").size(), 5);
    // <> ignores case too, which removes both admins spellings and Über. ORDER BY then gives
    // Alpha, users, zeta regardless of capitals.
    EXPECT_EQ(column0(conn, "Select Groupname from Groups where Groupname <> 'admins' and "
                            "Groupname <> 'über' ORDER BY Groupname ASC"),
              (QStringList{"Alpha", "users", "zeta"}));
}

// Paths share long beginnings; where they differ (in ASCII, inside a character of several
// bytes, after one, in letter case only) the order is Qt's order that ignores letter case.
TEST_F(DatabaseTest, LongPathsSortAsTextIgnoringLetterCase) {
    // Pairs differ only in letter case, inside a multi-byte letter, after one, or in a plain ASCII
    // digit. One path is a prefix of another, and one is the bare folder.
    const QStringList paths = {
        "/srv/share/projekt/abcdefghij2",
        "/SRV/SHARE/PROJEKT/ABCDEFGHIJ1",
        "/srv/share/projekt/\u00e9t\u00e92",
        "/srv/share/projekt/\u00c9T\u00c91",
        "/srv/share/projekt/\u00e8t\u00e9",
        "/srv/share/projekt/\u212Aa",
        "/srv/share/projekt/kb",
        "/srv/share/projekt/\u00c4rger/x",
        "/srv/share/projekt/\u00e4rger",
        "/srv/share/projekt/z\u00e4",
        "/srv/share/projekt/Z\u00c4b",
        "/srv/share/projekt/",
    };
    for (const QString& p : paths)
        run("insert into UsedGroups values(?)", {p});

    // The expected order comes from Qt's case-insensitive compare. stable_sort keeps paths that
    // compare equal in list order, so the expectation is fully determined.
    QStringList expected = paths;
    std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // The database's ORDER BY must agree with Qt's case-insensitive order for every pair in the
    // list.
    EXPECT_EQ(column0(conn, "Select UsedGroups from UsedGroups ORDER BY UsedGroups"), expected);
    // The upper-case mix matches only "/srv/share/projekt/ärger" and not "…/Ärger/x", so equality
    // covers the whole string.
    EXPECT_EQ(column0(conn, "Select count(*) from UsedGroups where UsedGroups=?",
                      {"/SRV/Share/Projekt/\u00c4RGER"}),
              QStringList{"1"});
}

TEST_F(DatabaseTest, LikeKnowsPercentAndUnderscoreAndIgnoresLetterCase) {
    const char* paths[] = {"C:\\Data\\",  "C:\\Data\\Sub", "C:\\DataX",
                           "D:\\data\\ä", "/srv/a_b",      "/srv/axb"};
    for (const char* p : paths)
        run("insert into Permissions values(?,'m','Read','0','0')", {QString::fromUtf8(p)});
    struct Case {
        const char* pattern;
        int rows;
    };
    // Worked counts. "C:\Data%" matches C:\Data\, C:\Data\Sub and C:\DataX, giving 3. "c:\data\%"
    // drops DataX, giving 2. "C:\Data\_%" needs at least one character after the backslash,
    // leaving only Sub, giving 1. "/srv/a_b" matches a_b and axb, because _ stands for any one
    // character. "C:\Data" without % matches nothing, because LIKE covers the whole string. A
    // backslash acts as an ordinary character throughout.
    const Case cases[] = {
        {"C:\\Data%", 3},   {"c:\\data\\%", 2}, {"C:\\Data\\_%", 1}, {"_:\\DATA\\%", 3},
        {"D:\\DATA\\Ä", 1}, {"/srv/a_b", 2},    {"/srv/a%b", 2},     {"%", 6},
        {"C:\\Data", 0},    {"%sub", 1},        {"/srv/a__b", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(column0(conn, "Select Path from Permissions where Path LIKE ?",
                          {QString::fromUtf8(c.pattern)})
                      .size(),
                  c.rows)
            << c.pattern;
    }
    // Of six rows, four contain "data" in some letter case, so the two /srv paths remain.
    EXPECT_EQ(column0(conn, "Select Path from Permissions where path not like '%Data%'").size(), 2);
    // 'M' matches the stored 'm', and the backslash in the first pattern excludes C:\DataX.
    // Sorting ascending puts '/' before 'C'.
    EXPECT_EQ(column0(conn, "Select * FROM Permissions WHERE Member IN ('M') AND ( Path LIKE "
                            "'C:\\Data\\%' OR Path LIKE '/srv/%')AND (Right LIKE '%read%') "
                            "ORDER BY Path ASC"),
              (QStringList{"/srv/a_b", "/srv/axb", "C:\\Data\\", "C:\\Data\\Sub"}));
}

TEST_F(DatabaseTest, TheAccessDialectRuns) {
    // TEXT(n) and bracketed names are written in the Access dialect. The rewrite turns TEXT(n)
    // into a case-insensitive column with a length check and turns brackets into double quotes.
    run("CREATE TABLE Extra ([Group] TEXT(5), Other TEXT(255))");
    run("Alter TABLE Extra ADD COLUMN [Program name] TEXT(3);");
    // Columns reads the names straight from the file, so the brackets were not stored as part of
    // the names.
    EXPECT_EQ(TestDatabase::Columns(db.path(), "Extra"),
              (QStringList{"Group", "Other", "Program name"}));
    run("insert into Extra values('Grp','x','abc')");
    // 'Groups' has six characters where the column takes five, and 'abcd' has four where it takes
    // three. Both raise the too-long number.
    EXPECT_EQ(FailureOf([&] { run("insert into Extra values('Groups','x','a')"); }).number(),
              0x80040E57u);
    EXPECT_EQ(FailureOf([&] { run("insert into Extra values('G','x','abcd')"); }).number(),
              0x80040E57u);
    // A bare Group is quoted by the rewrite in the same way as [Group], so it names the column.
    EXPECT_EQ(column0(conn, "Select Group from Extra Where ([Group] IN ('GRP'))"),
              QStringList{"Grp"});
    EXPECT_EQ(column0(conn, "SELECT DISTINCT [Program name] FROM Extra where [Program name]='ABC'"),
              QStringList{"abc"});

    run("insert into UserGroup values('DOM\\b','Zed')");
    run("insert into UserGroup values('DOM\\a','alpha')");
    // With *, field 0 is User. ORDER BY Group sorts "alpha" before "Zed" ignoring case, so DOM\a
    // comes first.
    EXPECT_EQ(column0(conn, "Select * from UserGroup ORDER BY Group"),
              (QStringList{"DOM\\a", "DOM\\b"}));
    EXPECT_EQ(column0(conn, "Select Group from UserGroup Where User = 'dom\\B'"),
              QStringList{"Zed"});
    // Both tables are empty here, so the result is empty. The check is that the bracketed,
    // qualified name and the subquery run at all.
    EXPECT_EQ(column0(conn, "SELECT DISTINCT [Permissions].[Member] From Permissions WHERE path "
                            "not like '%Domain Users\\profiles%' and member not in (select "
                            "userpath from users)"),
              QStringList{});
    EXPECT_EQ(column0(conn, "Select Group from UserGroup group by Group ORDER BY Group"),
              (QStringList{"alpha", "Zed"}));
    // 'DOM\\A' matches the stored 'DOM\\a' ignoring case, so exactly that row is changed.
    run("Update UserGroup Set [Group]='New' where [User]='DOM\\A'");
    EXPECT_EQ(column0(conn, "Select [Group] from UserGroup where User='dom\\a'"),
              QStringList{"New"});
    run("delete from UserGroup where 1<2");
    EXPECT_EQ(column0(conn, "Select count(*) from UserGroup"), QStringList{"0"});
    // Words inside string literals stay as written.
    run("insert into Groups values('[Group] Group TEXT(1)')");
    EXPECT_EQ(column0(conn, "Select * from Groups"), QStringList{"[Group] Group TEXT(1)"});
}

TEST_F(DatabaseTest, AStatementRepeatedAfterATableChangeSeesTheNewColumns) {
    run("CREATE TABLE Old (a TEXT(10))");
    run("insert into Old values('1')");
    Recordset rs;
    rs.Open("Select * from Old", conn);
    EXPECT_EQ(rs.FieldCount(), 1);
    run("Alter TABLE Old ADD COLUMN b TEXT(10)");
    // Opening the same text again after ALTER TABLE gives two fields. Anything kept for that text
    // is not reused with the old column list. The new column is Null in the existing row.
    rs.Open("Select * from Old", conn);
    EXPECT_EQ(rs.FieldCount(), 2);
    EXPECT_TRUE(rs.IsNull(1));
}

TEST_F(DatabaseTest, ABatchKeepsTheRowsWrittenBeforeAFailure) {
    // Inside a batch, a failing statement raises its number but does not discard the rows written
    // before it. A row written after the failure is kept as well.
    conn.BeginBatch();
    run("insert into Groups values('one')");
    run("insert into Groups values('two')");
    EXPECT_EQ(FailureOf([&] { run("insert into Groups values(?)", {QString(300, 'x')}); }).number(),
              0x80040E57u);
    EXPECT_EQ(FailureOf([&] { run("insert into Nope values('x')"); }).number(), 0x80040E37u);
    run("insert into Groups values('three')");
    conn.Close(); // commits the open batch
    // TestDatabase::Query reads the file directly, so this checks what reached the file after
    // Close.
    EXPECT_EQ(TestDatabase::Query(db.path(), "SELECT Groupname FROM Groups"),
              (QStringList{"one", "two", "three"}));

    conn.Open(db.connectionString());
    conn.BeginBatch();
    conn.BeginBatch(); // inside a batch: nothing
    run("insert into Groups values('four')");
    conn.CommitBatch();
    conn.CommitBatch(); // no batch: nothing
    // The count is three earlier rows plus 'four', made lasting by a single CommitBatch despite
    // two BeginBatch calls.
    EXPECT_EQ(TestDatabase::Query(db.path(), "SELECT count(*) FROM Groups"), QStringList{"4"});
}

TEST_F(DatabaseTest, ExecuteRunsOnTheConnection) {
    // Execute takes bound values in the same way as Recordset::Open. The one-column settings row
    // then receives the literal update.
    conn.Execute("insert into settings values(?)", {"01/02/2024 03:04:05"});
    conn.Execute("Update settings set LastScanDate = '05/06/2024 07:08:09'");
    EXPECT_EQ(column0(conn, "Select LastScanDate from settings"),
              QStringList{"05/06/2024 07:08:09"});
    EXPECT_EQ(FailureOf([&] { conn.Execute("Update nope set a=1"); }).number(), 0x80040E37u);
    // Opening a connection that is already open raises 3705 and does not reopen it.
    EXPECT_EQ(FailureOf([&] { conn.Open(db.connectionString()); }).number(), 3705u);
}

TEST_F(DatabaseTest, TheFileIsWrittenThroughAWriteAheadLog) {
    EXPECT_EQ(column0(conn, "PRAGMA journal_mode"), QStringList{"wal"});
}

// ---- Opening ----

TEST(DatabaseOpen, AMissingFileIsNotFoundAndStaysMissing) {
    TestDatabase db;
    const QString missing = db.folder() + "Nothing.mdb";
    // The three targets are a missing file, the folder itself and an empty path. Each raises
    // 0x80004005 with a description starting 'C', the form that reads as "file not found".
    for (const QString& path : {missing, db.folder(), QString()}) {
        Connection conn;
        const KrelvanError e =
            FailureOf([&] { conn.Open("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=" + path); });
        EXPECT_EQ(e.number(), 0x80004005u) << path.toStdString();
        EXPECT_TRUE(e.description().startsWith('C')) << e.description().toStdString();
        EXPECT_FALSE(conn.IsOpen());
    }
    // Neither the file nor a write-ahead log beside it may be created by the failed open.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(missing + "-wal"));
}

TEST(DatabaseOpen, AFileThatIsNoDatabaseIsAnUnrecognisedFormat) {
    TestDatabase db;
    // The cases are roughly 12,000 bytes of text and an empty file. Both must be refused as
    // unrecognised, including the zero-length file.
    const QByteArray text = "Standard Jet DB? no, just a text file that is long enough.\n";
    for (const QByteArray& content : {text.repeated(200), QByteArray()}) {
        QFile f(db.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        Connection conn;
        const KrelvanError e = FailureOf([&] { conn.Open(db.connectionString()); });
        EXPECT_EQ(e.number(), 0x80004005u);
        // 'U' is the first letter of the description that DbErrorText turns into "Unrecognized
        // database format!".
        EXPECT_TRUE(e.description().startsWith('U')) << e.description().toStdString();
        EXPECT_FALSE(conn.IsOpen());
        QFile back(db.path());
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        // The bytes are compared after the failed open, so that open must not write into the file.
        EXPECT_EQ(back.readAll(), content) << "the file is left as it was";
    }
}

TEST(DatabaseOpen, AFileLockedByAnotherProcessCannotBeWritten) {
    TestDatabase db;
    // A short busy timeout lets the blocked write fail quickly. The value is set back at the end
    // of the test.
    SqliteEngine::SetBusyTimeout(50);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.path().toUtf8().constData(), &other), SQLITE_OK);
    // A second raw sqlite3 handle opens an exclusive transaction and keeps it, so writes stay
    // blocked until the COMMIT below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO Groups VALUES('held');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    Connection conn;
    conn.Open(db.connectionString());
    // Reading goes on while the other writer holds the file.
    EXPECT_EQ(column0(conn, "Select count(*) from Groups"), QStringList{"0"});
    const KrelvanError e = FailureOf([&] {
        Recordset rs;
        rs.Open("insert into Groups values('mine')", conn);
    });
    EXPECT_EQ(e.number(), 0x80004005u);
    ASSERT_FALSE(e.description().isEmpty());
    // The description must begin with none of 'U', 'C' or 'D', so a lock is not reported as a
    // format, missing-file or field-count failure.
    EXPECT_FALSE(QString("UCD").contains(e.description().at(0))) << e.description().toStdString();
    // Starting a batch also needs the write lock and fails with the same number.
    EXPECT_EQ(FailureOf([&] { conn.BeginBatch(); }).number(), 0x80004005u);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    SqliteEngine::SetBusyTimeout(10000);
}

// A read-only file: written as another user when the tests run as root, who may write anyway.
TEST(DatabaseOpen, AReadOnlyFileCanBeReadButNotWritten) {
    TestDatabase db;
    TestDatabase::Exec(db.path(), "INSERT INTO Groups VALUES('g')");
    // The file is readable by everyone and writable by no one. The folder stays readable and
    // enterable for others, so another user can open the file but cannot add files beside it.
    QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(db.folder(), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ExeGroup);

    // Exit codes: 0 as expected; 1 could not read; 2 the write did not fail as it should.
    auto check = [&]() -> int {
        try {
            Connection conn;
            conn.Open(db.connectionString());
            if (column0(conn, "Select Groupname from Groups") != QStringList{"g"})
                return 1;
            const KrelvanError e = FailureOf([&] {
                Recordset rs;
                rs.Open("insert into Groups values('x')", conn);
            });
            // The write must fail with 0x80004005 and a description whose first letter is none of
            // U, C or D.
            if (e.number() != 0x80004005u || e.description().isEmpty() ||
                QString("UCD").contains(e.description().at(0)))
                return 2;
            return 0;
        } catch (const KrelvanError& e) {
            fprintf(stderr, "read-only file: %s\n", e.description().toUtf8().constData());
            return 1;
        }
    };
    // A user other than root is stopped by the permissions, so the check runs in this process.
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    // Root would be allowed to write, so the check runs in a child that drops its group and user
    // first. setgid must come first because, once the user is dropped, the group can no longer be
    // changed. Exit code 3 means the drop failed.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // _exit ends the child without running the test framework's or the process's exit handlers
        // a second time.
        _exit(check());
    }
    int status = 0;
    // The child's exit code carries the result. A child ended by a signal fails the WIFEXITED
    // assertion.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DatabaseOpen, ConnectionStringsNameTheirFile) {
    // Keys match in any letter case and in any order. A ';' inside the path survives when DBQ
    // comes last, while a following ";Driver=" ends the value.
    EXPECT_EQ(AccessDatabaseFile("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=/a;b/c.mdb"),
              "/a;b/c.mdb");
    EXPECT_EQ(AccessDatabaseFile("driver={Microsoft Access Driver (*.mdb)};dbq=/x/y.mdb"),
              "/x/y.mdb");
    EXPECT_EQ(AccessDatabaseFile("DBQ=/x/y.mdb;Driver={Microsoft Access Driver (*.mdb, *.accdb)}"),
              "/x/y.mdb");
    // Strings without a DBQ key give an empty text.
    EXPECT_EQ(AccessDatabaseFile("DRIVER={SQLite3};Database=/x/y.db"), "");
    EXPECT_EQ(AccessDatabaseFile("DSN=Krelvan"), "");
}

TEST(AccessSqlText, RewritesOnlyWhatSQLiteSpellsOtherwise) {
    // A bare Group and a bracketed [Group] both become "Group". The word inside GroupRelations and
    // the keyword before "by" are left alone.
    EXPECT_EQ(AccessSql::ToSqlite("Select Group from GroupRelations group by [Group]"),
              "Select \"Group\" from GroupRelations group by \"Group\"");
    EXPECT_EQ(AccessSql::ToSqlite("insert into T values('[a] Group')"),
              "insert into T values('[a] Group')");
    // TEXT(255) becomes a NOCASE text column with a named CHECK on its length. This is what
    // enforces the length limits seen in the tests above.
    EXPECT_EQ(AccessSql::ToSqlite("Alter TABLE Users ADD COLUMN Description TEXT(255);"),
              "Alter TABLE Users ADD COLUMN Description TEXT COLLATE NOCASE CONSTRAINT "
              "\"too_long_Description\" CHECK (length(\"Description\") <= 255);");
    // A bracketed name on its own becomes a SELECT of the whole table.
    EXPECT_EQ(AccessSql::ToSqlite("[Program name]"), "SELECT * FROM \"Program name\"");
}

} // namespace
