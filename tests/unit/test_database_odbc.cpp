// The ODBC path of the database access objects, through the SQLite ODBC driver on a copy of
// the delivered database: the same statements, values and kinds of failure as the SQLite file.
#include "core/DatabaseSetup.h"
#include "platform/Database.h"
#include "platform/KrelvanError.h"
#include "support/Raised.h"
#include "support/RecordsetRows.h"
#include "support/TestDatabase.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// SetUp skips every test when no file exists at this path.
const char* kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

class OdbcTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, so a build without ODBC or a missing driver never reaches
    // conn.Open. NoCreat=1 keeps the driver from creating a missing database file, as the last
    // test checks.
    void SetUp() override {
#ifndef KRELVAN_HAVE_ODBC
        GTEST_SKIP() << "built without unixODBC";
#endif
        if (!QFileInfo::exists(kDriver))
            GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
        // The driver is named by its file path, and Database gives the copy of the delivered
        // database.
        connectionString = QStringLiteral("DRIVER=%1;Database=%2;NoCreat=1")
                               .arg(QString::fromLatin1(kDriver), db.path());
        conn.Open(connectionString);
    }
    void TearDown() override {
        conn.Close();
    }

    void run(const QString& sql, const QVariantList& params = {}) {
        Recordset rs;
        rs.Open(sql, conn, CursorType::Dynamic, params);
        EXPECT_FALSE(rs.IsOpen());
    }

    TestDatabase db;
    QString connectionString;
    Connection conn;
};

TEST_F(OdbcTest, TheAccessStatementsRunWithBoundValuesAndNull) {
    // The bound values carry quotes and a non-ASCII letter, and the empty QVariant stores Null in
    // field 5.
    run("insert into Users values(?,?,'False','True','01/01/1000',?,?)",
        {"O'Brien", "DOM\\O'Brien", QVariant(), QString("Pat \u00D6'Brien")});
    run("insert into GroupRelations values('DOM\\Admins','DOM\\Staff')");
    // The doubled quote in the literal is one quote, so User equals the bound "DOM\\O'Brien" in
    // the lookup below.
    run("insert into UserGroup values('DOM\\O''Brien','DOM\\Admins')");

    Recordset rs;
    rs.Open("Select * from Users", conn, CursorType::Static);
    EXPECT_EQ(rs.RecordCount(), 1);
    EXPECT_TRUE(rs.IsNull(5));
    EXPECT_EQ(rs.FieldText(6), QString("Pat \u00D6'Brien"));
    rs.Close();

    EXPECT_EQ(RowsOf(conn, "Select Group from UserGroup Where User = ?", {"DOM\\O'Brien"}),
              QStringList{"DOM\\Admins"});
    EXPECT_EQ(RowsOf(conn, "Select RelatedGroup from GroupRelations Where ([Group] IN "
                           "('DOM\\Admins'))"),
              QStringList{"DOM\\Staff"});
    // The pattern matches "DOM\\O'Brien" ignoring case, with _ standing in for the quote.
    EXPECT_EQ(RowsOf(conn, "Select count(*) from Users where UserPath LIKE 'dom\\o_brien%'"),
              QStringList{"1"});
    run("delete from Users where 1<2");
    EXPECT_EQ(RowsOf(conn, "Select count(*) from Users"), QStringList{"0"});
}

// These cases expect the same numbers as the SQLite file path, so the mapping of failures does not
// depend on how the database is reached.
TEST_F(OdbcTest, FailuresCarryTheirNumbers) {
    struct Case {
        const char* sql;
        unsigned number;
        char firstLetter;
    };
    const Case cases[] = {
        {"Select * from NoSuchTable", 0x80040E37u, 0},
        {"Select Nope from Users where 1<0", 0x80040E10u, 0},
        {"Selec * from Users", 0x80040E14u, 0},
        {"insert into Groups values('a','b')", 0x80004005u, 'D'},
        {"insert into Permissions values('p','m','Read','10','0')", 0x80040E57u, 0},
    };
    for (const Case& c : cases) {
        const KrelvanError e = FailureOf([&] { run(c.sql); });
        EXPECT_EQ(e.number(), c.number) << c.sql << " -> " << e.description().toStdString();
        if (c.firstLetter) {
            EXPECT_TRUE(e.description().startsWith(QChar(c.firstLetter)))
                << e.description().toStdString();
        }
    }
}

TEST_F(OdbcTest, ABatchKeepsWhatWasWrittenBeforeAFailure) {
    conn.BeginBatch();
    run("insert into Groups values('one')");
    // Only a nonzero number is required here, not a particular one.
    EXPECT_NE(FailureOf([&] { run("insert into Nope values('x')"); }).number(), 0u);
    run("insert into Groups values('two')");
    // Close ends the batch, and Query then reads the file directly, finding both rows on either
    // side of the failure.
    conn.Close();
    EXPECT_EQ(TestDatabase::Query(db.path(), "SELECT Groupname FROM Groups"),
              (QStringList{"one", "two"}));
}

// An unknown data source yields a description starting '[', the driver manager's text. DbErrorText
// turns it into the generic write failure, in the same way as any unrecognised 0x80004005
// description.
TEST_F(OdbcTest, AnUnknownDataSourceReadsAsAFailureToWrite) {
    Connection other;
    const KrelvanError e = FailureOf([&] { other.Open("DSN=KrelvanNoSuchSource"); });
    EXPECT_EQ(e.number(), 0x80004005u);
    EXPECT_TRUE(e.description().startsWith('[')) << e.description().toStdString();
    EXPECT_EQ(DbErrorText(e, "Users"), "Could not write to database!");
    EXPECT_FALSE(other.IsOpen());

    const QString missing = db.folder() + "none.db";
    const KrelvanError m = FailureOf([&] {
        other.Open(QStringLiteral("DRIVER=%1;Database=%2;NoCreat=1")
                       .arg(QString::fromLatin1(kDriver), missing));
    });
    EXPECT_EQ(m.number(), 0x80004005u);
    // The failed open did not create none.db.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
