// The list queries of the analysis side: groups, users, user-group relations, installed
// software, and the distinct computers and programs.
#include "analysis/clsAnalysis.h"

#include "support/AnalysisDb.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Each test gets its own database; bar keeps every call as text such as "value=0" or "max=3", and
// pump only counts.
class ListQueriesTest : public ::testing::Test {
protected:
    AnalysisDb db;
    ProgressTrail bar;
    StatusRecorder label;
    int pumps = 0;
    PumpEvents pump = [this] { ++pumps; };
};

// Midnight unless a time is given.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// The empty group name is stored but not listed, and the stored "|" reads back as an apostrophe.
TEST_F(ListQueriesTest, GroupsAreDecodedWithTheirProgressAndTexts) {
    db.group(QStringLiteral("Staff"));
    db.group(QStringLiteral("O|Neil Team"));
    db.group(QString());
    // "stale" checks that the list is cleared before it is filled.
    QStringList groups{"stale"};
    EXPECT_EQ(clsAnalysis().GetUsedGroups(db.path(), groups, &bar, &label, pump), 1);
    EXPECT_EQ(groups, (QStringList{"Staff", "O'Neil Team"}));
    // Brought up to date at most every 50 ms and at the end.
    ASSERT_GE(bar.calls.size(), 4U);
    // The maximum is 3, the number of stored rows including the empty name, not the two groups
    // listed.
    EXPECT_EQ((std::vector<std::string>(bar.calls.begin(), bar.calls.begin() + 3)),
              (std::vector<std::string>{"value=0", "max=3", "value=0"}));
    EXPECT_EQ(bar.calls.back(), "value=3");
    EXPECT_EQ(label.history(), (std::vector<QString>{"Gathering information from the database...",
                                                     "Filling the list with groups..."}));
    // The pump is called twice in this run.
    EXPECT_EQ(pumps, 2);
}

// Flags are true only for "True"; "01/01/1000" reads as 1 January 1000; a text that is no date
// leaves the zero date (30 December 1899); Null values leave the record's empty values.
TEST_F(ListQueriesTest, UsersWithTheirFlagsAndLastLogin) {
    db.user("bob", "DOM\\bob", "True", "False", "01/01/1000", "Clerk", "Bob Smith");
    // A flag is true only for "True" exactly, so "true" leaves the account enabled; dates are
    // month first, so "03/04/2024" is 4 March.
    db.user("o|brien", "DOM\\o|brien", "true", "True", "03/04/2024 09:05:07", QString(), "");
    // Null flags read as false, and "it|s me" reads back as "it's me".
    db.user("x", "DOM\\x", QString(), QString(), "not a date", "it|s me", "");
    db.user(QString(), QString(), "TRUE", "False", "", "", "");
    db.user("d", "d", "False", "False", "12/31/2023", "", "");
    QList<clsUser> users;
    EXPECT_EQ(clsAnalysis().GetUsers(db.path(), users, &bar, &label, pump), 1);
    // All five users are kept, including the one with no name, in the order stored.
    ASSERT_EQ(users.size(), 5);

    EXPECT_EQ(users[0].Username(), "bob");
    EXPECT_EQ(users[0].UserPath(), "DOM\\bob");
    EXPECT_TRUE(users[0].AccountDisabled());
    EXPECT_FALSE(users[0].PasswordNeverExpires());
    EXPECT_EQ(users[0].LastLogin(), at(1000, 1, 1));
    EXPECT_EQ(users[0].Description(), "Clerk");

    EXPECT_EQ(users[1].Username(), "o'brien");
    EXPECT_EQ(users[1].UserPath(), "DOM\\o'brien");
    EXPECT_FALSE(users[1].AccountDisabled());
    EXPECT_TRUE(users[1].PasswordNeverExpires());
    EXPECT_EQ(users[1].LastLogin(), at(2024, 3, 4, 9, 5, 7));
    EXPECT_EQ(users[1].Description(), "");

    EXPECT_EQ(users[2].LastLogin(), at(1899, 12, 30));
    EXPECT_FALSE(users[2].AccountDisabled());
    EXPECT_FALSE(users[2].PasswordNeverExpires());
    EXPECT_EQ(users[2].Description(), "it's me");

    EXPECT_EQ(users[3].Username(), "");
    EXPECT_FALSE(users[3].AccountDisabled());
    EXPECT_EQ(users[3].LastLogin(), at(1899, 12, 30));
    EXPECT_EQ(users[4].LastLogin(), at(2023, 12, 31));

    EXPECT_EQ(label.history(), (std::vector<QString>{"Gathering information from the database...",
                                                     "Filling the list with users..."}));
    EXPECT_EQ(bar.value(), 5);
    EXPECT_EQ(bar.maximum(), 5);
}

// Relations come out as "group;user path", with "|" read back as an apostrophe.
TEST_F(ListQueriesTest, UserGroupRelationsAreGroupThenUserOrderedByGroup) {
    db.userGroup(QStringLiteral("DOM\\bob"), QStringLiteral("Staff"));
    db.userGroup(QStringLiteral("DOM\\o|brien"), QStringLiteral("admins"));
    db.userGroup(QStringLiteral("DOM\\bob"), QStringLiteral("Users"));
    db.userGroup(QStringLiteral("DOM\\ann"), QStringLiteral("Office|s"));
    QStringList relations;
    EXPECT_EQ(clsAnalysis().GetUserGroupRelations(db.path(), relations, &bar, &label, pump), 1);
    // The order ignores letter case: "admins" comes before "Office's", which a byte order would
    // put first.
    EXPECT_EQ(relations, (QStringList{"admins;DOM\\o'brien", "Office's;DOM\\ann", "Staff;DOM\\bob",
                                      "Users;DOM\\bob"}));
    EXPECT_EQ(label.history(), (std::vector<QString>{"Gathering information from the database...",
                                                     "Getting the list with users...",
                                                     "User-group details loaded."}));
    // Three pumps in this run, against two for groups and users.
    EXPECT_EQ(pumps, 3);
}

// PC1 and pc2 differ only in letter case; Viewer's install source is NULL.
TEST_F(ListQueriesTest, InstalledSoftwareRecordsAndDistinctComputersAndPrograms) {
    db.exec(QStringLiteral("INSERT INTO InstalledSoftware VALUES"
                           "('PC1','Editor','1.2','Maker|s','\\\\srv\\setup'),"
                           "('PC1','Viewer','','',NULL),"
                           "('pc2','Editor','1.3','Maker','')"));
    QList<clsProgram> programs;
    EXPECT_EQ(clsAnalysis().GetInstalledSoftware(db.path(), programs, &bar, &label, pump), 1);
    ASSERT_EQ(programs.size(), 3);
    EXPECT_EQ(programs[0].Computer(), "PC1");
    EXPECT_EQ(programs[0].Program(), "Editor");
    EXPECT_EQ(programs[0].version(), "1.2");
    EXPECT_EQ(programs[0].Publisher(), "Maker's");
    EXPECT_EQ(programs[0].InstallSource(), "\\\\srv\\setup");
    // NULL reads as an empty text.
    EXPECT_EQ(programs[1].InstallSource(), "");
    // No install date is stored, so each record keeps the zero date.
    for (const clsProgram& p : programs)
        EXPECT_EQ(p.InstallDate(), at(1899, 12, 30));
    EXPECT_EQ(label.history(), (std::vector<QString>{"Gathering information from the database...",
                                                     "Filling the list with programs..."}));

    QStringList computers;
    EXPECT_EQ(clsAnalysis().GetComputers(db.path(), computers), 1);
    EXPECT_EQ(computers.size(), 2); // PC1 and pc2: no other PC1 in another letter case
    QStringList names;
    EXPECT_EQ(clsAnalysis().GetPrograms(db.path(), names), 1);
    // Sorted because this test does not fix the order GetPrograms returns.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Editor", "Viewer"}));
}

// With an empty table every list method returns 1 and an empty collection, its bar at 0.
TEST_F(ListQueriesTest, EmptyTablesGiveEmptyListsAndABarAtZero) {
    QStringList texts{"stale"};
    QList<clsUser> users{clsUser()};
    QList<clsProgram> programs{clsProgram()};
    // With no rows the bar records value 0, 100 and 0 with no max= call, and its maximum reads
    // 100.
    const auto check = [&](int result, qsizetype size) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(bar.calls, (std::vector<std::string>{"value=0", "value=100", "value=0"}));
        EXPECT_EQ(bar.maximum(), 100);
        // The trail is reset so each method's calls are checked on their own.
        bar = ProgressTrail();
    };
    int result = clsAnalysis().GetUsedGroups(db.path(), texts, &bar, &label, pump);
    check(result, texts.size());
    result = clsAnalysis().GetUsers(db.path(), users, &bar, &label, pump);
    check(result, users.size());
    texts = QStringList{"stale"};
    result = clsAnalysis().GetUserGroupRelations(db.path(), texts, &bar, &label, pump);
    check(result, texts.size());
    result = clsAnalysis().GetInstalledSoftware(db.path(), programs, &bar, &label, pump);
    check(result, programs.size());
    texts = QStringList{"stale"};
    EXPECT_EQ(clsAnalysis().GetComputers(db.path(), texts), 1);
    EXPECT_TRUE(texts.isEmpty());
}

// A missing table shows "Table '<table text>' not found in database!" (the texts the views
// know), a missing file "Database file not found!"; computers and programs fail silently.
TEST_F(ListQueriesTest, FailuresShowTheirTexts) {
    for (const char* table : {"Groups", "Users", "UserGroup", "InstalledSoftware"})
        db.exec(QStringLiteral("DROP TABLE ") + table);
    QStringList texts;
    QList<clsUser> users;
    QList<clsProgram> programs;

    EXPECT_EQ(clsAnalysis().GetUsedGroups(db.path(), texts, &bar, &label, pump), 0);
    // The text names "UsedGroups", although the table dropped was Groups.
    EXPECT_EQ(label.text(), "Table 'UsedGroups' not found in database!");
    EXPECT_EQ(clsAnalysis().GetUsers(db.path(), users, &bar, &label, pump), 0);
    EXPECT_EQ(label.text(), "Table 'Users' not found in database!");
    EXPECT_EQ(clsAnalysis().GetUserGroupRelations(db.path(), texts, &bar, &label, pump), 0);
    // The relation query reports the Users table.
    EXPECT_EQ(label.text(), "Table 'Users' not found in database!");
    EXPECT_EQ(clsAnalysis().GetInstalledSoftware(db.path(), programs, &bar, &label, pump), 0);
    EXPECT_EQ(label.text(), "Table 'InstalledSoftware' not found in database!");

    texts = QStringList{"stale"};
    EXPECT_EQ(clsAnalysis().GetComputers(db.path(), texts), 0);
    EXPECT_TRUE(texts.isEmpty());
    texts = QStringList{"stale"};
    EXPECT_EQ(clsAnalysis().GetPrograms(db.path(), texts), 0);
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(db.eventLog().isEmpty()); // none of the list queries writes to the event log

    // The connection string points at a file that is not there, while db.path() still names the
    // existing database; the failure follows the connection string.
    const QString missing = db.folder() + QStringLiteral("missing.mdb");
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + missing;
    EXPECT_EQ(clsAnalysis().GetUsers(db.path(), users, &bar, &label, pump), 0);
    EXPECT_EQ(label.text(), "Database file not found!");
    // The failed open does not create the file.
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace
