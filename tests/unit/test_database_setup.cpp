// The connection string, the structure check of an older database, the full-user-name lookup
// and the status texts of database errors.
#include "analysis/clsAnalysis.h"
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "platform/Database.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "support/FileBytes.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A path appended to this prefix gives the Access-style connection string.
const QString kAccess = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=");

// Points the program folder at a temporary folder for the test and back afterwards.
class ProgramFolderTest : public ::testing::Test {
protected:
    // The program folder and gConnectionString are global state read by BuildConnectionString and
    // CheckDatabaseStructure. TearDown clears both so that one test's values cannot reach the
    // next.
    void SetUp() override { SetProgramFolder(dir.path()); }
    void TearDown() override {
        SetProgramFolder(QString());
        gConnectionString.clear();
    }
    QString file(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    QTemporaryDir dir;
};

// ---- Connection string ----

using ConnectionStringTest = ProgramFolderTest;

// The cases cover the following. No settings file gives NetworkInfo.mdb in the program folder.
// DatabasePath is taken verbatim, including spaces, ';' and a quote. DBConnectionString wins over
// DatabasePath. An empty DBConnectionString falls back to DatabasePath.
TEST_F(ConnectionStringTest, TheDatabasePathOrTheConnectionStringAsWritten) {
    struct Case {
        QByteArray ini;
        QString expected; // "<folder>" stands for the program folder
    };
    const Case cases[] = {
        {"", kAccess + "<folder>NetworkInfo.mdb"},
        {"[Options]\r\nDatabasePath=/data/My Scans;1/scan's.mdb\r\n",
         kAccess + "/data/My Scans;1/scan's.mdb"},
        {"[Options]\r\nDatabasePath=/data/x.mdb\r\nDBConnectionString=DSN=Krelvan;UID=scan\r\n",
         "DSN=Krelvan;UID=scan"},
        {"[Options]\r\nDBConnectionString=Driver={SQLite3};Database=/x y/z.db\r\n",
         "Driver={SQLite3};Database=/x y/z.db"},
        {"[Options]\r\nDBConnectionString=\r\nDatabasePath=/d.mdb\r\n", kAccess + "/d.mdb"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteWholeFile(file("Krelvan.ini"), c.ini));
        // The stale value proves that each case overwrites the string rather than keeping what was
        // there.
        gConnectionString = "left from before";
        BuildConnectionString();
        QString expected = c.expected;
        expected.replace("<folder>", dir.path() + "/");
        EXPECT_EQ(gConnectionString.toStdString(), expected.toStdString()) << c.ini.constData();
    }
}

// ---- Structure check ----

// A database as an older version of the program left it: no GroupRelations, no Description,
// FullUsername, Inherited or InheritOnly.
void makeOldDatabase(const QString& path) {
    // An empty file is opened by SQLite as an empty database, so the old schema can be built in
    // it.
    ASSERT_TRUE(WriteWholeFile(path, QByteArray()));
    TestDatabase::Exec(path,
                       TestDatabase::OldSchema() +
                       "INSERT INTO Users VALUES('jdoe','DOM\\jdoe','False','True','01/01/1000');"
                       "INSERT INTO Permissions VALUES('/data','DOM\\jdoe','Read');");
}

QStringList schemaOf(const QString& path) {
    // Every object, sorted by name, with its SQL text. Comparing two snapshots catches any change
    // to tables, columns, constraints or indexes.
    return TestDatabase::Query(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
}

using StructureCheckTest = ProgramFolderTest;

TEST_F(StructureCheckTest, AnOldDatabaseGetsTheTableAndTheColumnsInOrderOnce) {
    const QString path = file("Old.mdb");
    makeOldDatabase(path);
    gConnectionString = kAccess + path;

    // Missing columns are appended after the existing ones, in the order shown below.
    CheckDatabaseStructure();

    EXPECT_EQ(TestDatabase::Columns(path, "GroupRelations"),
              (QStringList{"Group", "RelatedGroup"}));
    EXPECT_EQ(TestDatabase::Columns(path, "Users"),
              (QStringList{"Username", "UserPath", "AccountDisabled", "PasswordNeverExpires",
                           "LastLogin", "Description", "FullUsername"}));
    EXPECT_EQ(TestDatabase::Columns(path, "Permissions"),
              (QStringList{"Path", "Member", "Right", "Inherited", "InheritOnly"}));
    // Existing rows keep their values, and the new columns hold Null, printed as <null>.
    EXPECT_EQ(TestDatabase::Query(path, "SELECT * FROM Users"),
              QStringList{"jdoe|DOM\\jdoe|False|True|01/01/1000|<null>|<null>"});
    EXPECT_EQ(TestDatabase::Query(path, "SELECT * FROM Permissions"),
              QStringList{"/data|DOM\\jdoe|Read|<null>|<null>"});
    // The looked-up columns are indexed, and the lookups use the indexes.
    EXPECT_EQ(TestDatabase::Query(path, "SELECT tbl_name, name FROM sqlite_master WHERE type = "
                                        "'index' ORDER BY name"),
              (QStringList{"GroupRelations|ix_GroupRelations_Group",
                           "GroupRelations|ix_GroupRelations_RelatedGroup",
                           "Permissions|ix_Permissions_Member", "Permissions|ix_Permissions_Path",
                           "UserGroup|ix_UserGroup_Group", "UserGroup|ix_UserGroup_User",
                           "Users|ix_Users_UserPath"}));
    // The plan for a prefix range on Path names ix_Permissions_Path, so that index serves such
    // range lookups.
    EXPECT_TRUE(TestDatabase::Query(path, "EXPLAIN QUERY PLAN SELECT * FROM Permissions WHERE "
                                          "Path >= '/a' AND Path < '/a0'")
                    .join(' ')
                    .contains("ix_Permissions_Path"));

    // The new table and columns hold their lengths and compare without regard to letter case.
    Connection conn;
    // Through a normal connection, the added table and columns must enforce their lengths and
    // compare without letter case.
    conn.Open(gConnectionString);
    Recordset rs;
    rs.Open("insert into GroupRelations values('DOM\\Admins','DOM\\Staff')", conn);
    rs.Open("insert into Permissions values('/x','m','Read','1','1')", conn);
    // A two-character value is tried for Inherited and then for InheritOnly. If either is stored,
    // the test fails.
    for (const char* sql : {"insert into Permissions values('/x','m','Read','10','0')",
                            "insert into Permissions values('/x','m','Read','1','11')"}) {
        try {
            rs.Open(sql, conn);
            ADD_FAILURE() << "a two-character flag was stored: " << sql;
        } catch (const KrelvanError& e) {
            EXPECT_EQ(e.number(), 0x80040E57u);
        }
    }
    try {
        rs.Open("insert into GroupRelations values(?,'x')", conn, CursorType::Dynamic,
                {QString(256, 'g')});
        ADD_FAILURE() << "a 256-character group was stored";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 0x80040E57u);
    }
    // 'dom\\admins' finds the row written as 'DOM\\Admins'.
    rs.Open("Select RelatedGroup from GroupRelations Where [Group] = 'dom\\admins'", conn,
            CursorType::Static);
    EXPECT_EQ(rs.RecordCount(), 1);
    rs.Close();
    conn.Close();

    // A snapshot of the schema and the rows is taken before a second check, which must leave both
    // untouched.
    const QStringList once = schemaOf(path);
    const QStringList rows = TestDatabase::Query(path, "SELECT * FROM Permissions");
    CheckDatabaseStructure();
    EXPECT_EQ(schemaOf(path), once) << "a second check changes nothing";
    EXPECT_EQ(TestDatabase::Query(path, "SELECT * FROM Permissions"), rows);
}

TEST_F(StructureCheckTest, OnlyWhatIsMissingIsAdded) {
    const QString path = file("Half.mdb");
    makeOldDatabase(path);
    // Description and GroupRelations already exist, the latter with a row. The check adds only
    // FullUsername and keeps the existing row.
    TestDatabase::Exec(path, "ALTER TABLE Users ADD COLUMN Description TEXT;"
                             "CREATE TABLE GroupRelations (\"Group\" TEXT, RelatedGroup TEXT);"
                             "INSERT INTO GroupRelations VALUES('a','b');");
    gConnectionString = kAccess + path;
    CheckDatabaseStructure();
    // mid(5) skips the five columns of the old Users table.
    EXPECT_EQ(TestDatabase::Columns(path, "Users").mid(5),
              (QStringList{"Description", "FullUsername"}));
    EXPECT_EQ(TestDatabase::Query(path, "SELECT * FROM GroupRelations"), QStringList{"a|b"});

    // The delivered database already has everything, so its schema snapshot stays the same.
    TestDatabase delivered;
    const QStringList before = schemaOf(delivered.path());
    gConnectionString = delivered.connectionString();
    CheckDatabaseStructure();
    EXPECT_EQ(schemaOf(delivered.path()), before) << "the delivered database is up to date";
}

// A database of the last version, whose Permissions has no inherit-only mark: it opens, the
// column is appended (Null in every row kept), and the rows keep their meaning until their
// directories are scanned again: on a network path every entry counts, on a local path the
// default ACL ("1" in Inherited) grants nothing. A row stored with the mark counts by it.
TEST_F(StructureCheckTest, RowsWithoutTheInheritOnlyMarkKeepTheirMeaning) {
    const QString path = file("Previous.mdb");
    ASSERT_TRUE(WriteWholeFile(path, QByteArray()));
    TestDatabase::Exec(
        path, "CREATE TABLE Permissions (Path TEXT COLLATE NOCASE, Member TEXT COLLATE NOCASE, "
              "\"Right\" TEXT COLLATE NOCASE, Inherited TEXT COLLATE NOCASE CONSTRAINT "
              "too_long_Inherited CHECK (length(Inherited) <= 1));"
              "INSERT INTO Permissions VALUES('\\\\srv\\d\\x','Staff','Read','1'),"
              "('/l/x','Staff','Full','1'),('/l/x','Staff','List&Read','0');");
    gConnectionString = kAccess + path;

    CheckDatabaseStructure();
    EXPECT_EQ(TestDatabase::Columns(path, "Permissions"),
              (QStringList{"Path", "Member", "Right", "Inherited", "InheritOnly"}));
    EXPECT_EQ(TestDatabase::Query(path, "SELECT * FROM Permissions"),
              (QStringList{"\\\\srv\\d\\x|Staff|Read|1|<null>", "/l/x|Staff|Full|1|<null>",
                           "/l/x|Staff|List&Read|0|<null>"}));

    // Runs both analyses for Staff and pairs each directory with its right, adding "report " in
    // front of the second analysis's rows. The loops stop at the shorter list, and both calls must
    // return 1.
    const auto views = [&] {
        QStringList dirs, rights, users, out;
        ProgressRecorder bar;
        StatusRecorder label;
        EXPECT_EQ(clsAnalysis().GetDirectoryRights(QString(), QString(), "Staff", dirs, rights,
                                                   &bar, &label, {}, false),
                  1);
        for (qsizetype i = 0; i < dirs.size() && i < rights.size(); ++i)
            out << dirs[i] + '|' + rights[i];
        EXPECT_EQ(clsAnalysis().GetAllPermissions(QString(), QString(), QString(), dirs, users,
                                                  rights, nullptr, nullptr, false),
                  1);
        for (qsizetype i = 0; i < dirs.size() && i < rights.size(); ++i)
            out << "report " + dirs[i] + '|' + rights[i];
        return out;
    };
    // On the local /l/x, the Full row with Inherited '1' grants nothing and List&Read with '0'
    // remains. The network row with Inherited '1' and a Null mark still gives Read.
    EXPECT_EQ(views(), (QStringList{"/l/x|List&Read", "\\\\srv\\d\\x|Read", "report /l/x|List&Read",
                                    "report \\\\srv\\d\\x|Read"}));

    // What a new scan stores: an inherit-only entry on a network path grants nothing there.
    TestDatabase::Exec(path, "INSERT INTO Permissions VALUES('\\\\srv\\d\\y','Staff','Full','1',"
                             "'1'),('\\\\srv\\d\\y','Staff','List','1','0')");
    // On \\srv\d\y, Full carries InheritOnly '1' and is dropped, while List with '0' remains.
    EXPECT_EQ(views(), (QStringList{"/l/x|List&Read", "\\\\srv\\d\\x|Read", "\\\\srv\\d\\y|List",
                                    "report /l/x|List&Read", "report \\\\srv\\d\\x|Read",
                                    "report \\\\srv\\d\\y|List"}));
}

TEST_F(StructureCheckTest, ADatabaseThatCannotBeOpenedIsLeftAlone) {
    const QString missing = file("Missing.mdb");
    gConnectionString = kAccess + missing;
    CheckDatabaseStructure(); // never raises
    // The failed check did not create the missing file.
    EXPECT_FALSE(QFileInfo::exists(missing));

    const QString foreign = file("Foreign.mdb");
    const QByteArray text = QByteArray("not a database\n").repeated(100);
    ASSERT_TRUE(WriteWholeFile(foreign, text));
    gConnectionString = kAccess + foreign;
    CheckDatabaseStructure();
    // The foreign file's bytes are unchanged.
    EXPECT_EQ(ReadWholeFile(foreign), text);

    gConnectionString = "DSN=NoSuchSourceAnywhere";
    // An unknown data source is passed over without raising.
    CheckDatabaseStructure();
}

// ---- Full user name ----

class FullUsernameTest : public ::testing::Test {
protected:
    // The four users cover a full name with '|', a Null full name, an empty one and a plain one.
    // The program folder points at the database folder, so any error log would appear there as
    // EventLog.txt.
    void SetUp() override {
        SetProgramFolder(db.folder());
        TestDatabase::Exec(
            db.path(),
            "INSERT INTO Users VALUES('o|brien','DOM\\o|brien','False','False','','',"
            "  'Pat O|Brien');"
            "INSERT INTO Users VALUES('nofull','DOM\\nofull','False','False','','',NULL);"
            "INSERT INTO Users VALUES('empty','DOM\\empty','False','False','','','');"
            "INSERT INTO Users VALUES('jdoe','DOM\\jdoe','False','False','','','John Doe');");
        conn.Open(db.connectionString());
    }
    void TearDown() override {
        conn.Close();
        SetProgramFolder(QString());
    }

    TestDatabase db;
    Connection conn;
};

TEST_F(FullUsernameTest, TheStoredNameDecodedOrThePathItself) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // The lookup ignores case, so dom\JDOE gives John Doe. The quote in "DOM\o'brien" finds the
    // row stored with '|', and the '|' in the stored name comes back as a quote. A Null or empty
    // full name, an unknown path, quote-laden text and an empty path are all returned as given.
    const Case cases[] = {
        {"DOM\\jdoe", "John Doe"},        {"dom\\JDOE", "John Doe"},
        {"DOM\\o'brien", "Pat O'Brien"},  {"DOM\\nofull", "DOM\\nofull"},
        {"DOM\\empty", "DOM\\empty"},     {"DOM\\it's new", "DOM\\it's new"},
        {"x' or '1'='1", "x' or '1'='1"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFullUsername(c.path, conn).toStdString(), c.expected) << c.path;
    EXPECT_TRUE(conn.IsOpen()) << "the caller's connection stays open";
    EXPECT_FALSE(QFileInfo::exists(db.folder() + "EventLog.txt")) << "no error was logged";
}

TEST_F(FullUsernameTest, AnErrorIsLoggedAndThePathReturned) {
    Recordset rs;
    // After DROP TABLE the next lookup fails on the missing table, and after Close the one after
    // that fails with 3709. Both return the path unchanged.
    rs.Open("DROP TABLE Users", conn);
    EXPECT_EQ(GetFullUsername("DOM\\o'brien", conn), "DOM\\o'brien");
    conn.Close();
    EXPECT_EQ(GetFullUsername("DOM\\jdoe", conn), "DOM\\jdoe");

    // Each failure adds one line ending in "\r\n", so splitting on '\n' leaves two lines that end
    // in '\r' and an empty third. -2147217865 is 0x80040E37 read as a signed 32-bit number.
    const QList<QByteArray> lines = ReadWholeFile(db.folder() + "EventLog.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Error while retrieving the full username: (-2147217865) "))
        << lines[0].constData();
    EXPECT_TRUE(lines[0].endsWith("\r"));
    EXPECT_TRUE(lines[1].startsWith("Error while retrieving the full username: (3709) "))
        << lines[1].constData();
    EXPECT_EQ(lines[2], "");
}

// ---- Status texts of database errors ----

TEST(DbErrorTextTest, EachKindHasItsText) {
    struct Case {
        unsigned number;
        const char* description;
        const char* scanText;
        const char* queryText;
    };
    // For 0x80004005, the text is chosen from the start of the description: "Unrecognized", "Could
    // not find" and "Destination". "locked by another process" gets the locked text, but "The
    // database file is locked" alone does not. Lower-case, '[' and empty descriptions fall back to
    // the generic write text. Syntax and column errors get their own query texts but "Unknown
    // error" scan texts.
    const Case cases[] = {
        {0x80004005u, "Unrecognized database format '/x.mdb'.", "Unrecognized database format!",
         "Unrecognized database format!"},
        {0x80004005u, "Could not find file '/x.mdb'.", "Database file not found!",
         "Database file not found!"},
        {0x80004005u, "Destination table and values differ",
         "Database table 'Users' does not contain the right number of fields!",
         "Database table 'Users' does not contain the right number of fields!"},
        {0x80004005u, "[unixODBC][Driver Manager]Data source name not found",
         "Could not write to database!", "Could not write to database!"},
        {0x80004005u, "unrecognized, but lower case", "Could not write to database!",
         "Could not write to database!"},
        {0x80004005u, "The database file is locked", "Could not write to database!",
         "Could not write to database!"},
        {0x80004005u, "The database file is locked by another process (database is locked)",
         "Could not write to database! It is locked by another program.",
         "Could not write to database! It is locked by another program."},
        {0x80004005u, "", "Could not write to database!", "Could not write to database!"},
        {0x80040E37u, "no such table: Users", "Table 'Users' not found in database!",
         "Table 'Users' not found in database!"},
        {0x80040E57u, "too long",
         "The database fields are too small, some information is not saved!",
         "The database fields are too small, some information is not saved!"},
        {0x80040E07u, "mismatch", "Type mismatch during the writing process to the table 'Users'.",
         "Type mismatch during the writing process to the table 'Users'."},
        {0x80005000u, "bad path", "Domain not found!", "Domain not found!"},
        {0x80040E14u, "near \"x\": syntax error", "Unknown error: near \"x\": syntax error",
         "Invalid SQL statement found, could not load the data from the database."},
        {0x80040E10u, "no such column: x", "Unknown error: no such column: x",
         "Unknown error while loading the data."},
        {3021u, "Either BOF or EOF is True", "Unknown error: Either BOF or EOF is True",
         "Unknown error while loading the data."},
    };
    for (const Case& c : cases) {
        const KrelvanError e(c.number, QString::fromUtf8(c.description));
        EXPECT_EQ(DbErrorText(e, "Users").toStdString(), c.scanText) << c.description;
        EXPECT_EQ(DbQueryErrorText(e, "Users").toStdString(), c.queryText) << c.description;
        // left(13) is exactly "Unknown error", so a mapped error is one whose scan text does not
        // begin with it.
        EXPECT_EQ(IsMappedDbError(e), QString(c.scanText).left(13) != "Unknown error")
            << c.description;
    }
    // The third argument replaces the "Unknown error: " prefix for unmapped errors, and the
    // description follows unchanged.
    EXPECT_EQ(DbErrorText(KrelvanError(0x80040E10u, "x"), "T", "Unknown error (DOM\\g): "),
              "Unknown error (DOM\\g): x");
}

// The errors that the real database raises come out as the texts the user is meant to see.
TEST(DbErrorTextTest, TheEngineErrorsGiveTheirTexts) {
    TestDatabase db;
    const QString notADb = db.folder() + "text.mdb";
    ASSERT_TRUE(WriteWholeFile(notADb, QByteArray("plain text\n").repeated(100)));
    struct Case {
        QString connection;
        const char* sql;
        const char* expected;
    };
    // Every failure here is raised by the real engine. The table name is passed as "Groups", so
    // even the misspelt Grops reports 'Groups'. For the first two cases, Open on the connection
    // raises before the empty statement is used.
    const Case cases[] = {
        {kAccess + db.folder() + "none.mdb", "", "Database file not found!"},
        {kAccess + notADb, "", "Unrecognized database format!"},
        {db.connectionString(), "insert into Groups values('a','b')",
         "Database table 'Groups' does not contain the right number of fields!"},
        {db.connectionString(), "insert into Grops values('a')",
         "Table 'Groups' not found in database!"},
        {db.connectionString(), "insert into Permissions values('p','m','r','11','0')",
         "The database fields are too small, some information is not saved!"},
    };
    for (const Case& c : cases) {
        // text stays empty if nothing is raised, and the comparison then fails.
        QString text;
        try {
            Connection conn;
            conn.Open(c.connection);
            Recordset rs;
            rs.Open(c.sql, conn);
        } catch (const KrelvanError& e) {
            text = DbErrorText(e, "Groups");
        }
        EXPECT_EQ(text.toStdString(), c.expected) << c.sql;
    }
}

} // namespace

// The empty database of earlier versions refused a Path longer than 1,024 characters: the
// structure check lifts that limit once, keeping the rows, their order and the indexes.
TEST_F(StructureCheckTest, ThePathLimitOfAnEarlierDatabaseIsLiftedOnce) {
    const QString path = file("Limited.mdb");
    ASSERT_TRUE(WriteWholeFile(path, QByteArray()));
    // Path is limited to 1,024 characters and Member to 255, and there are two rows to keep.
    TestDatabase::Exec(
        path, "CREATE TABLE Permissions (Path TEXT COLLATE NOCASE CONSTRAINT too_long_Path CHECK "
              "(length(Path) <= 1024), Member TEXT COLLATE NOCASE CONSTRAINT too_long_Member "
              "CHECK (length(Member) <= 255), \"Right\" TEXT, Inherited TEXT);"
              "INSERT INTO Permissions VALUES('/b','m','Read','0'),('/a','n','Full','1');");
    gConnectionString = kAccess + path;
    // The path has a leading slash plus 3,000 characters, 3,001 in all.
    const QString deep = QStringLiteral("/") + QString(3000, QLatin1Char('d'));
    auto insert = [&](const QString& member) {
        Connection conn;
        conn.Open(gConnectionString);
        Recordset rs;
        rs.Open("insert into Permissions (Path, Member, [Right], Inherited) "
                "values(?,?,'Read','0')",
                conn, CursorType::Dynamic, {deep, member});
    };
    // Before the check, the limit refuses the deep path.
    EXPECT_THROW(insert(QStringLiteral("m")), KrelvanError);

    CheckDatabaseStructure();
    insert(QStringLiteral("m"));
    // After the check, the deep path is stored. The lengths 2, 2 and 3001 show that the old rows
    // kept their order.
    EXPECT_EQ(TestDatabase::Query(path, "SELECT length(Path) FROM Permissions"),
              (QStringList{"2", "2", "3001"}));
    // A 300-character Member is still refused, so only the limit on Path was lifted.
    EXPECT_THROW(insert(QString(300, QLatin1Char('x'))), KrelvanError); // the others stay
    // The Path index exists after the table was changed, and a second check leaves the schema as
    // it is.
    EXPECT_TRUE(schemaOf(path).join(' ').contains("ix_Permissions_Path"));
    const QStringList once = schemaOf(path);
    CheckDatabaseStructure();
    EXPECT_EQ(schemaOf(path), once);
}
