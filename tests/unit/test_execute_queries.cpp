#include "scan/ExecuteQueries.h"

#include "core/DatabaseSetup.h"
#include "platform/Database.h"
#include "support/QtText.h"
#include "support/TestDatabase.h"
#include "support/UsersGroupsDb.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

// A progress bar that remembers every value and maximum it was given.
class ProgressLog : public ProgressRecorder {
public:
    void setMaximum(int maximum) override {
        ProgressRecorder::setMaximum(maximum);
        maxima.push_back(maximum);
    }
    void setValue(int value) override {
        ProgressRecorder::setValue(value);
        values.push_back(value);
    }
    std::vector<int> maxima;
    std::vector<int> values;
};

class ExecuteQueriesTest : public ::testing::Test {
protected:
    void permission(const QString& path, const QString& member) {
        db.exec(QStringLiteral("insert into Permissions values(?,?,'Read','0','0')"),
                {path, member});
    }
    int runTask() {
        return ExecuteQueries(bar, label, db.databasePath(), QStringLiteral("UsedGroups"),
                              QStringLiteral("UnusedGroups"), [this] { ++pumps; });
    }
    UsersGroupsDb db;
    ProgressLog bar;
    StatusRecorder label;
    int pumps = 0;
};

} // namespace

TEST_F(ExecuteQueriesTest, RewritesBareNamesInAllFourTablesAndCollectsGroups) {
    permission(QStringLiteral("\\\\srv\\data\\"), QStringLiteral("MYDOM2\\jdoe"));
    permission(QStringLiteral("\\\\srv\\data\\a"), QStringLiteral("jdoe"));
    permission(QStringLiteral("\\\\srv\\data\\a"), QStringLiteral("A\\B\\sales"));
    permission(QStringLiteral("\\\\srv\\data\\a"), QStringLiteral("BUILTIN\\Administrators"));
    permission(QStringLiteral("\\\\srv\\data\\b"), QStringLiteral("CORP\\O|Brien"));
    db.exec(QStringLiteral(
        "insert into Users values('jdoe','jdoe','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral(
        "insert into Users values('O|Brien','O|Brien','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral(
        "insert into Users values('ann','PC7\\ann','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral(
        "insert into UserGroup values('jdoe','Users'),('jdoe','sales'),('O|Brien','sales')"));
    db.exec(QStringLiteral("insert into Groups values('sales'),('PC7\\Administrators')"));
    db.exec(QStringLiteral("insert into GroupRelations values('sales','jdoe'),('other','sales')"));

    EXPECT_EQ(runTask(), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Scan finished successfully."));

    EXPECT_EQ(db.rows(QStringLiteral("select Username, UserPath from Users")),
              Sorted({"jdoe|MYDOM2\\jdoe", "O|Brien|CORP\\O|Brien", "ann|PC7\\ann"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from UserGroup")),
              Sorted({"MYDOM2\\jdoe|Users", "MYDOM2\\jdoe|A\\B\\sales", "CORP\\O|Brien|A\\B\\sales"}));
    // "A\B\sales": the short name is the text after the last backslash. Step 3 adds the
    // collected members that Groups lacks; the qualified sales group is there after step 1.
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")),
              Sorted({"A\\B\\sales", "PC7\\Administrators", "BUILTIN\\Administrators", "jdoe"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from GroupRelations")),
              Sorted({"A\\B\\sales|MYDOM2\\jdoe", "other|A\\B\\sales"}));
    // Members that are not user paths (the bare "jdoe" is no user path any more).
    EXPECT_EQ(db.rows(QStringLiteral("select * from UsedGroups")),
              Sorted({"jdoe", "A\\B\\sales", "BUILTIN\\Administrators"}));
}

// A Unix account of a computer is stored whole by the users task: its short name is another
// account, which it does not take over (the implicit group "Users" stays apart from the real
// group "users", a domain user jdoe from the local user jdoe).
TEST_F(ExecuteQueriesTest, UnixAccountsTakeOverNoBareName) {
    permission(QStringLiteral("/srv/a"), QStringLiteral("Unix Group\\users"));
    permission(QStringLiteral("/srv/a"), QStringLiteral("Unix User\\jdoe"));
    db.exec(QStringLiteral(
        "insert into Users values('jdoe','jdoe','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral("insert into UserGroup values('jdoe','Users')"));
    db.exec(QStringLiteral("insert into Groups values('Unix Group\\users')"));

    EXPECT_EQ(runTask(), 1);
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), Sorted({"jdoe"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from UserGroup")), Sorted({"jdoe|Users"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")),
              Sorted({"Unix Group\\users", "Unix User\\jdoe"}));
}

TEST_F(ExecuteQueriesTest, NamesReconcileWithoutRegardToLetterCase) {
    permission(QStringLiteral("/srv/a"), QStringLiteral("MYDOM\\jdoe"));
    permission(QStringLiteral("/srv/b"), QStringLiteral("mydom\\JDOE"));
    permission(QStringLiteral("/srv/b"), QStringLiteral("MYDOM\\Staff"));
    db.exec(QStringLiteral(
        "insert into Users values('JDOE','JDOE','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral("insert into UserGroup values('JDoe','staff')"));
    db.exec(QStringLiteral("insert into Groups values('mydom\\staff')"));

    EXPECT_EQ(runTask(), 1);
    // The two spellings are one member: three steps per distinct member.
    EXPECT_EQ(bar.maximum(), 6);
    const QStringList users = db.rows(QStringLiteral("select UserPath from Users"));
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].toLower(), QStringLiteral("mydom\\jdoe"));
    const QStringList memberships = db.rows(QStringLiteral("select * from UserGroup"));
    ASSERT_EQ(memberships.size(), 1);
    EXPECT_EQ(memberships[0].toLower(), QStringLiteral("mydom\\jdoe|mydom\\staff"));
    // A user path in another spelling is no group; a group in another spelling is not added.
    const QStringList used = db.rows(QStringLiteral("select * from UsedGroups"));
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(used[0].toLower(), QStringLiteral("mydom\\staff"));
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), Sorted({"mydom\\staff"}));
}

TEST_F(ExecuteQueriesTest, ProgressCountsThreeStepsPerDistinctMember) {
    bar.setMaximum(77);
    permission(QStringLiteral("/a"), QStringLiteral("X\\one"));
    permission(QStringLiteral("/b"), QStringLiteral("X\\one"));
    permission(QStringLiteral("/b"), QStringLiteral("two"));
    permission(QStringLiteral("/c"), QStringLiteral("X\\three"));
    permission(QStringLiteral("/d"), QStringLiteral("X\\four"));
    bar.maxima.clear();

    EXPECT_EQ(runTask(), 1);
    EXPECT_EQ(bar.maxima, (std::vector<int>{12}));
    // 0, one per member (with or without "\"), the jump to 2 x N, the end at the maximum.
    EXPECT_EQ(bar.values, (std::vector<int>{0, 1, 2, 3, 4, 8, 12}));
    EXPECT_EQ(label.history(),
              (std::vector<QString>{QStringLiteral("Executing queries ( 1 / 3 )"),
                                    QStringLiteral("Executing queries ( 2 / 3 )"),
                                    QStringLiteral("Executing queries ( 3 / 3 )"),
                                    QStringLiteral("Scan finished successfully.")}));
    // Messages go through after each label change and before each row of each walked query.
    EXPECT_GE(pumps, 4 + 4);
}

TEST_F(ExecuteQueriesTest, EmptyPermissionsLeaveTheMaximumAndEmptyTheCollection) {
    bar.setMaximum(77);
    bar.maxima.clear();
    db.exec(QStringLiteral("insert into UsedGroups values('stale')"));
    db.exec(QStringLiteral("insert into Groups values('kept')"));

    EXPECT_EQ(runTask(), 1);
    EXPECT_TRUE(bar.maxima.empty());
    EXPECT_EQ(bar.values, (std::vector<int>{0, 0, 77}));
    EXPECT_TRUE(db.rows(QStringLiteral("select * from UsedGroups")).isEmpty());
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), Sorted({"kept"}));
    EXPECT_EQ(label.text(), QStringLiteral("Scan finished successfully."));
}

TEST_F(ExecuteQueriesTest, CollectsEveryMemberWhateverTheirNumber) {
    // Far more than 200 distinct members: every one that is no user path is still collected.
    for (int i = 0; i < 250; ++i)
        permission(QStringLiteral("/d%1").arg(i),
                   QStringLiteral("CORP\\g%1").arg(i, 3, 10, QLatin1Char('0')));
    db.exec(QStringLiteral(
        "insert into Users values('g007','g007','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral("insert into Groups values('CORP\\g001')"));

    EXPECT_EQ(runTask(), 1);
    EXPECT_EQ(bar.maximum(), 750);
    EXPECT_EQ(bar.value(), 750);
    const QStringList used = db.rows(QStringLiteral("select * from UsedGroups"));
    EXPECT_EQ(used.size(), 249);
    EXPECT_FALSE(used.contains(QStringLiteral("CORP\\g007")));
    const QStringList groups = db.rows(QStringLiteral("select * from Groups"));
    EXPECT_EQ(groups.size(), 249);
    EXPECT_EQ(groups.count(QStringLiteral("CORP\\g001")), 1);
    EXPECT_FALSE(groups.contains(QStringLiteral("CORP\\g007")));
}

TEST_F(ExecuteQueriesTest, MembersAreTakenInIndexOrderWithTheSpellingOfTheirFirstKeptRow) {
    // Spellings of one member, rows left out by the path filter before the first kept one, Null
    // members and paths, an empty member, letters beyond ASCII.
    const char* const rows[][2] = {
        {"\\\\srv\\Domain Users\\profiles\\a", "CORP\\Ann"},
        {"/b", "corp\\ann"},
        {"/c", "CORP\\ANN"},
        {"\\\\srv\\domain users\\HOME\\q", nullptr},
        {"/q", nullptr},
        {"/w", "corp\\bob"},
        {"/w2", "CORP\\BOB"},
        {nullptr, "zed"},
        {"\\\\x\\Domain Users\\home", "onlyhome"},
        {"/a", ""},
        {"/e", "\xc3\x89va"},
        {"/f", "\xc3\xa9va"},
        {"/g", "b\\c"},
        {"/h", "CORP\\Staff"},
        {"/i", "corp\\staff"},
    };
    for (const auto& row : rows)
        db.exec(QStringLiteral("insert into Permissions values(?,?,'Read','0','0')"),
                {row[0] ? QVariant(QString::fromUtf8(row[0])) : QVariant(),
                 row[1] ? QVariant(QString::fromUtf8(row[1])) : QVariant()});
    db.exec(
        QStringLiteral("insert into Users values('bob','bob','False','False','01/01/1000','','')"));

    EXPECT_EQ(runTask(), 1);

    // What the plain queries give on the same rows, read through the program's connection.
    Connection conn;
    conn.Open(gConnectionString);
    auto plain = [&conn](const QString& extra) {
        QStringList out;
        Recordset rs;
        rs.Open(QStringLiteral("SELECT DISTINCT [Permissions].[Member] From Permissions WHERE "
                               "path not like '%Domain Users\\profiles%' and path not like "
                               "'%Domain Users\\home%'") +
                    extra,
                conn, CursorType::Keyset);
        for (; !rs.Eof(); rs.MoveNext())
            out << (rs.IsNull(0) ? QStringLiteral("<null>") : rs.FieldText(0));
        rs.Close();
        return out;
    };
    const QStringList members = plain({});
    QStringList collected =
        plain(QStringLiteral(" and member not in (select userpath from users)"));
    collected.removeAll(QString());
    conn.Close();
    ASSERT_EQ(members.size(), 7) << members.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(bar.maximum(), 3 * members.size());
    EXPECT_EQ(
        TestDatabase::Query(db.databasePath(),
                            QStringLiteral("select UsedGroups from UsedGroups order by rowid")),
        collected);
}

TEST_F(ExecuteQueriesTest, ProfileAndHomeFoldersOfDomainUsersAreLeftOut) {
    permission(QStringLiteral("\\\\srv\\Domain Users\\Profiles\\pete"),
               QStringLiteral("CORP\\pete"));
    permission(QStringLiteral("\\\\srv\\DOMAIN USERS\\HOME\\sue"), QStringLiteral("CORP\\sue"));
    permission(QStringLiteral("\\\\srv\\data\\"), QStringLiteral("CORP\\staff"));
    db.exec(
        QStringLiteral("insert into Users values('pete','pete','False','False','01/01/1000','',''),"
                       "('sue','sue','False','False','01/01/1000','','')"));

    EXPECT_EQ(runTask(), 1);
    EXPECT_EQ(bar.maximum(), 3);
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), Sorted({"pete", "sue"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from UsedGroups")), Sorted({"CORP\\staff"}));
}

TEST_F(ExecuteQueriesTest, ValuesAreBoundSoAnApostropheCannotChangeAStatement) {
    // Stored text holds no "'", but a row written by another program might.
    permission(QStringLiteral("/a"), QStringLiteral("CORP\\o'neil"));
    permission(QStringLiteral("/a"), QStringLiteral("x') or 1=1 --"));
    db.exec(QStringLiteral(
        "insert into Users values('o''neil','o''neil','False','False','01/01/1000','',''),"
        "('ann','ann','False','False','01/01/1000','','')"));

    EXPECT_EQ(runTask(), 1);
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), Sorted({"CORP\\o'neil", "ann"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from UsedGroups")), Sorted({"x') or 1=1 --"}));
}

TEST_F(ExecuteQueriesTest, MissingCollectionTableEndsTheTaskAfterStepOne) {
    permission(QStringLiteral("/a"), QStringLiteral("CORP\\jdoe"));
    db.exec(QStringLiteral(
        "insert into Users values('jdoe','jdoe','False','False','01/01/1000','','')"));
    db.exec(QStringLiteral("drop table UsedGroups"));

    EXPECT_EQ(runTask(), 0);
    EXPECT_EQ(label.text(),
              QStringLiteral("Table 'UnusedGroups' or 'UsedGroups' not found in database!"));
    // A task that does not complete changes nothing: step 1's rewrites are undone.
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), Sorted({"jdoe"}));
}

TEST_F(ExecuteQueriesTest, MissingDatabaseFileIsReportedAndNotCreated) {
    ASSERT_TRUE(QFile::remove(db.databasePath()));
    EXPECT_EQ(runTask(), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Database file not found!"));
    EXPECT_FALSE(QFile::exists(db.databasePath()));
}

TEST_F(ExecuteQueriesTest, AValueTooLongForItsFieldIsTheTooSmallText) {
    // The rewritten name does not fit the 255 characters of UserPath.
    const QString longMember = QString(260, QLatin1Char('D')) + QStringLiteral("\\jdoe");
    // A Permissions table without length limits, made straight through SQLite.
    TestDatabase::Exec(db.databasePath(),
                       QStringLiteral("drop table Permissions; create table Permissions "
                                      "(Path TEXT, Member TEXT, \"Right\" TEXT, Inherited TEXT, "
                                      "InheritOnly TEXT)"));
    permission(QStringLiteral("/a"), longMember);
    db.exec(QStringLiteral("insert into UserGroup values('jdoe','Users')"));

    EXPECT_EQ(runTask(), 0);
    EXPECT_EQ(label.text(),
              QStringLiteral("The database fields are too small, some information is not saved!"));
    EXPECT_EQ(db.rows(QStringLiteral("select * from UserGroup")), Sorted({"jdoe|Users"}));
}

TEST(ExecuteQueriesErrors, EachKindOfFailureEndsTheTaskWithItsText) {
    // One member that Groups lacks, so that step 3 has a row to insert.
    const struct {
        const char* fixture; // run straight through SQLite after the permission rows
        const char* label;   // the whole label, or its beginning when `labelEnd` is set
        const char* labelEnd;
        bool logged; // an error of no fixed kind also goes to the event log as the label shows
    } cases[] = {
        {"drop table Groups; create table Groups (Groupname TEXT, Extra TEXT)",
         "Database table 'UnusedGroups' or 'UsedGroups' does not contain the right number of "
         "fields!",
         nullptr, false},
        {"drop table UsedGroups; create table UsedGroups (Other TEXT)", "Unknown error: ",
         ", QUERY: SELECT DISTINCT UsedGroups From UsedGroups WHERE UsedGroups not in (Select "
         "Groupname from Groups)",
         true},
    };
    for (const auto& c : cases) {
        UsersGroupsDb db;
        db.exec(
            QStringLiteral("insert into Permissions values('/a','CORP\\staff','Read','0','0')"));
        TestDatabase::Exec(db.databasePath(), QString::fromUtf8(c.fixture));
        ProgressRecorder bar;
        StatusRecorder label;
        EXPECT_EQ(ExecuteQueries(bar, label, db.databasePath(), QStringLiteral("UsedGroups"),
                                 QStringLiteral("UnusedGroups")),
                  0)
            << c.fixture;
        const QString text = label.text();
        if (c.labelEnd) {
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.label))) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.labelEnd))) << text.toStdString();
            EXPECT_GT(text.size(), qsizetype(strlen(c.label) + strlen(c.labelEnd)));
        } else {
            EXPECT_EQ(text, QString::fromUtf8(c.label));
        }
        EXPECT_EQ(db.eventLog(), c.logged ? QStringList{text} : QStringList()) << c.fixture;
    }
}
