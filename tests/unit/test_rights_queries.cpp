// The rights queries of the analysis side: the rights of a group or a user, and every
// permission below a directory with each member's strongest right and its users.
#include "analysis/clsAnalysis.h"

#include "support/AnalysisDb.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class RightsQueriesTest : public ::testing::Test {
protected:
    // GetDirectoryRights with the view's bar and label; the rows as "path|right".
    QStringList groupRights(const QString& group, const QStringList& directories = {},
                            const QString& filter = QString(), bool alsoMemberGroups = false) {
        QStringList dirs;
        QStringList rights;
        result =
            clsAnalysis().GetDirectoryRights(db.path(), filter, group, dirs, rights, &bar, &label,
                                             directories, alsoMemberGroups, [this] { ++pumps; });
        return zip(dirs, rights);
    }
    QStringList userRights(const QString& user, bool alsoMemberGroups,
                           const QStringList& directories = {}, const QString& filter = QString()) {
        QStringList dirs;
        QStringList rights;
        result = clsAnalysis().GetUserRights(db.path(), filter, user, dirs, rights, &bar, &label,
                                             directories, alsoMemberGroups, [this] { ++pumps; });
        return zip(dirs, rights);
    }
    // GetAllPermissions; the entries as "path|user|right" (a user entry holds its own "|").
    QStringList allPermissions(const QString& directory, bool usersIncluded = false,
                               const QString& filter = QString(), bool withBar = true) {
        QStringList dirs;
        QStringList users;
        QStringList rights;
        result = clsAnalysis().GetAllPermissions(
            db.path(), directory, filter, dirs, users, rights, withBar ? &bar : nullptr,
            withBar ? &label : nullptr, usersIncluded, [this] { ++pumps; });
        EXPECT_EQ(dirs.size(), users.size());
        EXPECT_EQ(dirs.size(), rights.size());
        QStringList out;
        for (int i = 0; i < dirs.size() && i < users.size() && i < rights.size(); ++i)
            out << dirs[i] + QLatin1Char('|') + users[i] + QLatin1Char('|') + rights[i];
        return out;
    }
    static QStringList zip(const QStringList& a, const QStringList& b) {
        EXPECT_EQ(a.size(), b.size());
        QStringList out;
        for (int i = 0; i < a.size() && i < b.size(); ++i)
            out << a[i] + QLatin1Char('|') + b[i];
        return out;
    }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& line : db.eventLog())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    AnalysisDb db;
    ProgressTrail bar;
    StatusRecorder label;
    int pumps = 0;
    int result = -1;
};

// The statement of a group's rights for each kind of directory text, as the event log shows it,
// and the rows it selects.
TEST_F(RightsQueriesTest, GroupRightsStatementForEachDirectoryText) {
    db.permission(QStringLiteral("C:\\Data"), QStringLiteral("Admins"), QStringLiteral("Read"));
    db.permission(QStringLiteral("C:\\A\\x"), QStringLiteral("Admins"), QStringLiteral("List"));
    db.permission(QStringLiteral("D:\\B"), QStringLiteral("Admins"), QStringLiteral("Read&Write"));
    db.permission(QStringLiteral("C:\\Data\\Sub"), QStringLiteral("Admins"),
                  QStringLiteral("Full"));
    db.permission(QStringLiteral("C:\\Data"), QStringLiteral("Others"), QStringLiteral("Read"));
    const QString readFilter = QStringLiteral("Right LIKE '%Read%'");
    const QString order = QStringLiteral(
        " ORDER BY Path ASC, CASE WHEN substr(Path, 1, 1) = '/' THEN Path COLLATE BINARY ELSE "
        "'' END ASC");
    // An inherit-only entry grants nothing on its own directory; in rows stored before it was
    // marked, a local directory's default ACL ("1" in Inherited) is such an entry.
    const QString granted = QStringLiteral(
        "(InheritOnly <> '1' OR (InheritOnly IS NULL AND (substr(Path, 1, 1) <> '/' OR "
        "Inherited IS NULL OR Inherited <> '1')))");
    struct Case {
        QStringList directories;
        QString filter;
        QString statement;
        QStringList rows;
    };
    const Case cases[] = {
        {{},
         "",
         "Select * FROM Permissions WHERE Member IN ('Admins') AND " + granted + order,
         {"C:\\A\\x|List", "C:\\Data|Read", "C:\\Data\\Sub|Full", "D:\\B|Read&Write"}},
        {{"All scanned directories"},
         "",
         "Select * FROM Permissions WHERE Member IN ('Admins') AND " + granted + order,
         {"C:\\A\\x|List", "C:\\Data|Read", "C:\\Data\\Sub|Full", "D:\\B|Read&Write"}},
        {{"C:\\Data"},
         readFilter,
         "Select * FROM Permissions WHERE Member IN ('Admins') AND " + granted +
             " AND ((Path >= 'C:\\Data' AND "
             "Path < 'C:\\Data]')) AND (Right LIKE '%Read%')" +
             order,
         {"C:\\Data|Read"}},
        {{"C:\\A", "D:\\B"},
         readFilter,
         "Select * FROM Permissions WHERE Member IN ('Admins') AND " + granted +
             " AND ((Path >= 'C:\\A' AND Path < "
             "'C:\\A]') OR (Path >= 'D:\\B' AND Path < 'D:\\B]')) AND (Right LIKE '%Read%')" +
             order,
         {"D:\\B|Read&Write"}},
        // Another letter case is one directory of that name.
        {{"all scanned directories"},
         "",
         "Select * FROM Permissions WHERE Member IN ('Admins') AND " + granted +
             " AND ((Path >= 'all scanned "
             "directories' AND Path < 'all scanned directories]'))" +
             order,
         {}},
    };
    for (const Case& c : cases) {
        db.clearEventLog();
        EXPECT_EQ(groupRights(QStringLiteral("Admins"), c.directories, c.filter), c.rows)
            << c.directories.join("; ").toStdString();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(db.eventLog(),
                  (QStringList{"Members: 'Admins'", "Query: " + c.statement,
                               "Count from query: " + QString::number(c.rows.size())}))
            << c.directories.join("; ").toStdString();
    }
}

// Every directory filter means the directory itself and what lies below it after a separator,
// matched literally: local paths in their letter case, drive and network paths in any; a
// trailing separator changes nothing; "%" and "_" are no wildcards; ", " is part of a name.
TEST_F(RightsQueriesTest, DirectoryFiltersMatchTheDirectoryAndWhatLiesBelowIt) {
    const QStringList stored{
        "/data/A",
        "/data/A/",
        "/data/A/sub",
        "/data/AB",
        "/data/a_b",
        "/data/axb",
        "/data/a",
        "/data/a/x",
        "/data/100%",
        "/data/100%/x",
        "/data/1000",
        "/data/Smith, John",
        "/data/Smith",
        "/data/Smith, Jo",
        "\\\\srv\\share",
        "\\\\srv\\share\\d",
        "\\\\SRV\\Share\\e",
        "\\\\srv\\share2\\f",
        "C:\\Data",
        "c:\\data\\x",
        "C:\\Data2\\y",
        "/",
        "/other",
    };
    for (const QString& path : stored)
        db.permission(path, QStringLiteral("Staff"), QStringLiteral("Read"));
    struct Case {
        QStringList directories;
        QStringList paths; // in the order of the result
    };
    const std::vector<Case> cases = {
        {{"/data/A"}, {"/data/A", "/data/A/", "/data/A/sub"}},
        {{"/data/A/"}, {"/data/A", "/data/A/", "/data/A/sub"}},
        {{"/data/A//"}, {"/data/A", "/data/A/", "/data/A/sub"}},
        {{"/data/a"}, {"/data/a", "/data/a/x"}},
        {{"/data/a_b"}, {"/data/a_b"}},
        {{"/data/100%"}, {"/data/100%", "/data/100%/x"}},
        {{"/data/Smith, John"}, {"/data/Smith, John"}},
        {{"/data/Smith, John", "/data/AB"}, {"/data/AB", "/data/Smith, John"}},
        {{"\\\\srv\\share"}, {"\\\\srv\\share", "\\\\srv\\share\\d", "\\\\SRV\\Share\\e"}},
        {{"\\\\SRV\\SHARE\\"}, {"\\\\srv\\share", "\\\\srv\\share\\d", "\\\\SRV\\Share\\e"}},
        {{"C:\\Data"}, {"C:\\Data", "c:\\data\\x"}},
        {{"c:\\data\\"}, {"C:\\Data", "c:\\data\\x"}},
        {{"/data/missing"}, {}},
        {{"/data/A", "All scanned directories"}, {}}, // every directory: checked by count below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directories.join(QStringLiteral(" ; ")).toStdString());
        QStringList paths;
        for (const QString& row : groupRights(QStringLiteral("Staff"), c.directories))
            paths << row.section(QLatin1Char('|'), 0, 0);
        EXPECT_EQ(result, 1);
        if (c.directories.contains(QStringLiteral("All scanned directories"))) {
            EXPECT_EQ(paths.size(), stored.size());
            continue;
        }
        EXPECT_EQ(paths, c.paths);
        if (c.directories.size() == 1) {
            QStringList reported;
            for (const QString& entry : allPermissions(c.directories.first()))
                reported << entry.section(QLatin1Char('|'), 0, 0);
            EXPECT_EQ(reported, c.paths);
        }
    }
    // "/" takes in every local path and no other.
    EXPECT_EQ(allPermissions(QStringLiteral("/")).size(), 16);
}

// The runs that pick the strongest right group exactly as the rows are sorted: a member and a
// network path in other letter cases are one run; local paths in other letter cases are two
// directories, each with its own rights.
TEST_F(RightsQueriesTest, RunsGroupLetterCaseAsTheSortOrders) {
    db.permission(QStringLiteral("/srv/DATA"), QStringLiteral("Staff"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/srv/data"), QStringLiteral("Staff"), QStringLiteral("Full"));
    db.permission(QStringLiteral("/srv/DATA"), QStringLiteral("STAFF"), QStringLiteral("Write"));
    db.permission(QStringLiteral("\\\\srv\\share\\x"), QStringLiteral("Staff"),
                  QStringLiteral("Read"));
    db.permission(QStringLiteral("\\\\SRV\\Share\\X"), QStringLiteral("staff"),
                  QStringLiteral("Modify"));
    db.permission(QStringLiteral("\\\\srv\\share\\x"), QStringLiteral("Admins"),
                  QStringLiteral("Full"));
    db.permission(QStringLiteral("\\\\srv\\SHARE\\x"), QStringLiteral("STAFF"),
                  QStringLiteral("List"));

    // The run is named after its first row (in the order of the rights' texts).
    EXPECT_EQ(allPermissions(QStringLiteral("/srv/DATA")), (QStringList{"/srv/DATA|Staff|Write"}));
    EXPECT_EQ(allPermissions(QStringLiteral("/srv/data")), (QStringList{"/srv/data|Staff|Full"}));
    EXPECT_EQ(allPermissions(QStringLiteral("\\\\srv\\share")),
              (QStringList{"\\\\srv\\share\\x|Admins|Full", "\\\\srv\\SHARE\\x|STAFF|Modify"}));
    // The rights of one local directory come together in the views' query too.
    QStringList rows = groupRights(QStringLiteral("Staff"), {"/srv"});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.last(), "/srv/data|Full");
    rows.removeLast();
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"/srv/DATA|Read", "/srv/DATA|Write"}));
}

// With its member groups a group's rights include those of the groups that hold it as a member
// (one level up), without them only its own.
TEST_F(RightsQueriesTest, GroupRightsWithTheGroupsThatHoldIt) {
    db.relation(QStringLiteral("Office"), QStringLiteral("Staff"));
    db.relation(QStringLiteral("Company"), QStringLiteral("Office"));
    db.relation(QStringLiteral("Staff"), QStringLiteral("Team"));
    db.permission(QStringLiteral("/srv/a"), QStringLiteral("Staff"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/srv/b"), QStringLiteral("Office"), QStringLiteral("Modify"));
    db.permission(QStringLiteral("/srv/c"), QStringLiteral("Company"), QStringLiteral("Full"));
    db.permission(QStringLiteral("/srv/d"), QStringLiteral("Team"), QStringLiteral("Write"));

    EXPECT_EQ(groupRights(QStringLiteral("staff"), {}, QString(), true),
              (QStringList{"/srv/a|Read", "/srv/b|Modify"}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(db.eventLog().mid(0, 3),
              (QStringList{"Query: Select Group from GroupRelations Where (RelatedGroup = "
                           "'staff')",
                           "Count from query: 1", "Members: 'staff','Office'"}));

    EXPECT_EQ(groupRights(QStringLiteral("Staff")), (QStringList{"/srv/a|Read"}));
}

// Names and directories with an apostrophe are found in their stored form ("|"); a directory
// whose "Â" was stored as "_" is found too; a name is never read as SQL.
TEST_F(RightsQueriesTest, ApostrophesAndEncodedCharactersMatchTheStoredForm) {
    db.relation(QStringLiteral("Parents|"), QStringLiteral("O|Neil Team"));
    db.permission(QStringLiteral("/srv/it|s"), QStringLiteral("O|Neil Team"),
                  QStringLiteral("Read"));
    db.permission(QStringLiteral("/srv/it|s/sub"), QStringLiteral("Parents|"),
                  QStringLiteral("Full"));
    db.permission(QStringLiteral("/srv/Ca_fe"), QStringLiteral("O|Neil Team"),
                  QStringLiteral("List"));
    db.permission(QStringLiteral("/srv/other"), QStringLiteral("O|Neil Team"),
                  QStringLiteral("Write"));

    EXPECT_EQ(
        groupRights(QStringLiteral("O'Neil Team"), {QStringLiteral("/srv/it's")}, QString(), true),
        (QStringList{"/srv/it's|Read", "/srv/it's/sub|Full"}));
    EXPECT_TRUE(db.eventLog().contains("Members: 'O|Neil Team','Parents|'"));
    EXPECT_EQ(groupRights(QStringLiteral("O'Neil Team"),
                          {QStringLiteral("/srv/it's"),
                           QStringLiteral("/srv/Ca") + QChar(0xC2) + QStringLiteral("fe")}),
              (QStringList{"/srv/Ca_fe|List", "/srv/it's|Read"}));

    EXPECT_EQ(allPermissions(QStringLiteral("/srv/it's")),
              (QStringList{"/srv/it's|O'Neil Team|Read", "/srv/it's/sub|Parents'|Full"}));
    EXPECT_EQ(allPermissions(QStringLiteral("/srv/Ca") + QChar(0x10) + QStringLiteral("fe")),
              (QStringList{"/srv/Ca_fe|O'Neil Team|List"}));

    EXPECT_EQ(groupRights(QStringLiteral("x') OR ('1'='1")), QStringList());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(userRights(QStringLiteral("x' OR '1'='1"), true), QStringList());
    EXPECT_EQ(allPermissions(QStringLiteral("%' OR '1'='1")), QStringList());
    EXPECT_EQ(result, 1);
}

// A user's rights with the user's groups (the "Users" row included) and the groups that hold
// one of them, up to the top of each chain.
TEST_F(RightsQueriesTest, UserRightsWithTheUsersGroupsAndTheirParents) {
    db.userGroup(QStringLiteral("Unix User\\bob"), QStringLiteral("Users"));
    db.userGroup(QStringLiteral("Unix User\\bob"), QStringLiteral("Staff"));
    db.userGroup(QStringLiteral("Unix User\\ann"), QStringLiteral("Admins"));
    db.relation(QStringLiteral("Office"), QStringLiteral("Staff"));
    db.relation(QStringLiteral("Company"), QStringLiteral("Office"));
    db.permission(QStringLiteral("/srv/a"), QStringLiteral("Unix User\\bob"),
                  QStringLiteral("Full"));
    db.permission(QStringLiteral("/srv/b"), QStringLiteral("Users"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/srv/c"), QStringLiteral("Staff"), QStringLiteral("Write"));
    db.permission(QStringLiteral("/srv/d"), QStringLiteral("Office"), QStringLiteral("List"));
    db.permission(QStringLiteral("/srv/e"), QStringLiteral("Company"), QStringLiteral("Full"));
    db.permission(QStringLiteral("/srv/f"), QStringLiteral("Admins"), QStringLiteral("Full"));

    EXPECT_EQ(
        userRights(QStringLiteral("Unix User\\bob"), true),
        (QStringList{"/srv/a|Full", "/srv/b|Read", "/srv/c|Write", "/srv/d|List", "/srv/e|Full"}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(
        db.eventLog(),
        (QStringList{"Executing query (user rights): Select * FROM Permissions WHERE "
                     "Member IN ('Unix User\\bob','Users','Staff','Office','Company',"
                     "'Everyone','NT AUTHORITY\\Authenticated Users') AND (InheritOnly <> '1' OR "
                     "(InheritOnly IS NULL AND (substr(Path, 1, 1) <> '/' OR Inherited IS NULL OR "
                     "Inherited <> '1'))) ORDER BY Path ASC, "
                     "CASE WHEN substr(Path, 1, 1) = '/' THEN Path COLLATE BINARY ELSE '' "
                     "END ASC",
                     "Result user rights: 5 folders found."}));
    EXPECT_EQ(label.history(), (std::vector<QString>{"Gathering information from the database...",
                                                     "Filling the list with directories..."}));
    EXPECT_EQ(pumps, 2);

    EXPECT_EQ(userRights(QStringLiteral("Unix User\\bob"), false, {"/srv/a", "/srv/c"}),
              (QStringList{"/srv/a|Full"}));
}

// One entry per member and directory with the member's strongest right: the first of equal
// rank stays, a text that names no kind gives an empty right, a deny entry beats Full.
TEST_F(RightsQueriesTest, AllPermissionsKeepTheStrongestRightPerMemberAndDirectory) {
    struct Row {
        const char* path;
        const char* member;
        const char* right;
    };
    struct Case {
        std::vector<Row> rows;
        QStringList entries;
    };
    const std::vector<Case> cases = {
        {{{"C:\\A", "Staff", "Read"}, {"C:\\A", "Staff", "Full"}, {"C:\\A", "Users", "List"}},
         {"C:\\A|Staff|Full", "C:\\A|Users|List"}},
        // Stored apart, still one entry per member.
        {{{"C:\\A", "Staff", "Read"}, {"C:\\A", "Users", "List"}, {"C:\\A", "Staff", "Full"}},
         {"C:\\A|Staff|Full", "C:\\A|Users|List"}},
        // A member's rights on one directory never count for another.
        {{{"C:\\A", "Staff", "Read"}, {"C:\\B", "Staff", "Full"}},
         {"C:\\A|Staff|Read", "C:\\B|Staff|Full"}},
        // Of equal rank the first in the order of the texts, however they were stored.
        {{{"C:\\A", "Staff", "Read"}, {"C:\\A", "Staff", "List&Read"}}, {"C:\\A|Staff|List&Read"}},
        {{{"C:\\A", "Staff", "List&Read"}, {"C:\\A", "Staff", "Read"}}, {"C:\\A|Staff|List&Read"}},
        {{{"C:\\A", "Staff", "1048576"}}, {"C:\\A|Staff|"}},
        {{{"C:\\A", "Staff", "Full"}, {"C:\\A", "Staff", "Deny: List"}},
         {"C:\\A|Staff|Deny: List"}},
        // Identical rows count once; the inherited flag does not split a run.
        {{{"C:\\A", "Staff", "Write"}, {"C:\\A", "Staff", "Write"}}, {"C:\\A|Staff|Write"}},
    };
    for (const Case& c : cases) {
        db.exec(QStringLiteral("DELETE FROM Permissions"));
        int n = 0;
        for (const Row& r : c.rows)
            db.permission(r.path, r.member, r.right, QString::number(n++ % 2));
        EXPECT_EQ(allPermissions(QString()), c.entries) << c.entries.join(" ; ").toStdString();
        EXPECT_EQ(result, 1);
    }
}

// Only rows below the directory (its text as a prefix), with the filter; the member's full
// name when the user has one.
TEST_F(RightsQueriesTest, AllPermissionsBelowADirectoryWithFilterAndFullNames) {
    db.user("bob", "DOM\\bob", "False", "False", "01/01/1000", "Clerk", "Bob Smith");
    db.permission(QStringLiteral("/srv/data"), QStringLiteral("DOM\\bob"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/srv/data/x"), QStringLiteral("Staff"), QStringLiteral("Write"));
    db.permission(QStringLiteral("/srv/other"), QStringLiteral("Staff"), QStringLiteral("Full"));

    EXPECT_EQ(allPermissions(QStringLiteral("/srv/data")),
              (QStringList{"/srv/data|Bob Smith|Read", "/srv/data/x|Staff|Write"}));
    EXPECT_EQ(allPermissions(QStringLiteral("/srv"), false, QStringLiteral("Right LIKE '%Full%'")),
              (QStringList{"/srv/other|Staff|Full"}));
    EXPECT_EQ(allPermissions(QString()).size(), 3);
}

// With the users included each entry is followed by the users of the member and of its member
// groups at every depth, each with "|" and the description when one is stored; a member that
// is a user is listed plainly and then once more as a user.
TEST_F(RightsQueriesTest, AllPermissionsWithTheUsersOfEachMember) {
    db.relation(QStringLiteral("Staff"), QStringLiteral("Team"));
    db.relation(QStringLiteral("Team"), QStringLiteral("Sub"));
    db.relation(QStringLiteral("Sub"), QStringLiteral("Deep"));
    db.userGroup(QStringLiteral("DOM\\ann"), QStringLiteral("Staff"));
    db.userGroup(QStringLiteral("DOM\\bob"), QStringLiteral("Team"));
    db.userGroup(QStringLiteral("DOM\\o|brien"), QStringLiteral("Sub"));
    db.userGroup(QStringLiteral("DOM\\dan"), QStringLiteral("Deep"));
    db.userGroup(QStringLiteral("DOM\\ann"), QStringLiteral("Team"));
    db.user("ann", "DOM\\ann", "False", "False", "", "Boss", "Ann A");
    db.user("bob", "DOM\\bob", "False", "False", "", QString(), "");
    db.user("o|brien", "DOM\\o|brien", "False", "False", "", "", QString());
    db.user("dan", "DOM\\dan", "False", "False", "", "Deep one", "Dan");
    db.user("eve", "DOM\\eve", "False", "False", "", "Ops", "Eve E");
    const QString data = QStringLiteral("\\\\srv\\data");
    db.permission(data, QStringLiteral("Staff"), QStringLiteral("Read"));
    db.permission(data, QStringLiteral("DOM\\eve"), QStringLiteral("Full"));

    const QStringList entries = allPermissions(QStringLiteral("\\\\srv"), true);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[0], data + "|Eve E|Full");
    EXPECT_EQ(entries[1], data + "|Eve E|Ops|Full");
    EXPECT_EQ(entries[2], data + "|Staff|Read");
    QStringList staffUsers = entries.mid(3);
    staffUsers.sort();
    EXPECT_EQ(staffUsers, (QStringList{data + "|Ann A|Boss|Read", data + "|DOM\\bob|Read",
                                       data + "|DOM\\o'brien||Read", data + "|Dan|Deep one|Read"}));
}

// Nested groups count at every depth, in the user view (up from the user) and in the report
// (down from the member) alike, and a cycle of member groups ends: for each user and directory
// the view shows exactly the rights under which the report lists the user.
TEST_F(RightsQueriesTest, NestedGroupsCountAtEveryDepthAndCyclesEnd) {
    // g3 in g2 in g1 in g0; g2 also in the domain local group dl1; c1 and c2 hold each other,
    // and c2 holds g0.
    const struct {
        const char* group;
        const char* member;
    } relations[] = {{"g2", "g3"}, {"g1", "g2"}, {"g0", "g1"}, {"dl1", "g2"},
                     {"c1", "c2"}, {"c2", "c1"}, {"c2", "G0"}, {"g3", "g3"}};
    for (const auto& r : relations)
        db.relation(QLatin1String(r.group), QLatin1String(r.member));
    for (const char* u : {"u3", "u2", "u1", "u0", "out"})
        db.user(QLatin1String(u), QStringLiteral("DOM\\") + QLatin1String(u), "False", "False", "",
                QString(), QString());
    db.userGroup("DOM\\u3", "g3");
    db.userGroup("DOM\\u2", "G2");
    db.userGroup("DOM\\u1", "g1");
    db.userGroup("DOM\\u0", "g0");
    db.userGroup("DOM\\out", "other");
    const QString share = QStringLiteral("\\\\srv\\d\\");
    const struct {
        const char* dir;
        const char* member;
    } entries[] = {{"direct", "g3"}, {"nest", "g1"}, {"dl", "dl1"}, {"deep", "g0"}, {"loop", "c1"}};
    for (const auto& e : entries)
        db.permission(share + QLatin1String(e.dir), QLatin1String(e.member),
                      QStringLiteral("Read"));

    const struct {
        const char* user;
        QStringList dirs; // where the user holds Read
    } cases[] = {
        {"u3", {"deep", "direct", "dl", "loop", "nest"}},
        {"u2", {"deep", "dl", "loop", "nest"}},
        {"u1", {"deep", "loop", "nest"}},
        {"u0", {"deep", "loop"}},
        {"out", {}},
    };
    const QStringList report = allPermissions(share, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const QString user = QStringLiteral("DOM\\") + QLatin1String(c.user);
        QStringList expected;
        for (const QString& d : c.dirs)
            expected << share + d + "|Read";
        EXPECT_EQ(userRights(user, true), expected);
        EXPECT_EQ(result, 1);
        QStringList listed;
        for (const QString& entry : report)
            if (entry.section(QLatin1Char('|'), 1, 1) == user)
                listed << entry.section(QLatin1Char('|'), 0, 0) + "|" +
                              entry.section(QLatin1Char('|'), -1);
        listed.sort();
        EXPECT_EQ(listed, expected);
    }
    EXPECT_EQ(result, 1);
}

// Every user who signs in holds the entries of Everyone and Authenticated Users, where the user
// can sign in: this computer's accounts ("Unix User\x") on its local paths, network accounts on
// network paths. On a network path all entries of the user, its groups and every user count
// together; on a local path only the closest that the directory holds (the user's own, else its
// groups', else Everyone's), as the file system grants, and the default ACL (marked "1") grants
// nothing there. The report lists under each member only the users that its entry reaches, and
// none under Everyone and Authenticated Users, whose names say it already.
TEST_F(RightsQueriesTest, EveryUserAndTheClosestLocalEntryCount) {
    for (const char* name : {"ann", "bob", "cid"}) {
        db.user(QLatin1String(name), QStringLiteral("DOM\\") + QLatin1String(name), "False",
                "False", "", QString(), QString());
        db.user(QLatin1String(name), QStringLiteral("Unix User\\") + QLatin1String(name), "False",
                "False", "", QString(), QString());
    }
    db.user("root", "Unix User\\root", "False", "False", "", QString(), "Local Root");
    db.userGroup(QStringLiteral("DOM\\bob"), QStringLiteral("Staff"));
    db.userGroup(QStringLiteral("DOM\\ann"), QStringLiteral("Staff"));
    // A local account in a network group (as a lookup might store it) signs in nowhere there.
    db.userGroup(QStringLiteral("Unix User\\cid"), QStringLiteral("Staff"));
    db.userGroup(QStringLiteral("Unix User\\bob"), QStringLiteral("Unix Group\\staff"));
    db.userGroup(QStringLiteral("Unix User\\ann"), QStringLiteral("Unix Group\\staff"));
    const struct {
        const char* path;
        const char* member;
        const char* right;
        const char* inherited;
    } rows[] = {
        {"\\\\srv\\d\\n1", "Everyone", "List&Read", "1"},
        {"\\\\srv\\d\\n1", "Staff", "Write", "0"},
        {"\\\\srv\\d\\n1", "DOM\\bob", "Deny: Write", "0"},
        {"\\\\srv\\d\\n2", "NT AUTHORITY\\Authenticated Users", "List", "0"},
        // The server's own root, not this computer's.
        {"\\\\srv\\d\\n2", "Unix User\\root", "Full", "0"},
        {"/t/own", "Unix User\\bob", "List&Read", "0"},
        {"/t/own", "Unix Group\\staff", "Full", "0"},
        {"/t/own", "Everyone", "Full", "0"},
        {"/t/group", "Unix Group\\staff", "Write", "0"},
        {"/t/group", "Everyone", "Full", "0"},
        {"/t/other", "Everyone", "List&Read", "0"},
        {"/t/other", "Unix User\\ann", "Full", "0"},
        {"/t/nothing", "Unix User\\bob", "0", "0"},
        {"/t/nothing", "Unix Group\\staff", "Full", "0"},
        {"/t/default", "Unix User\\bob", "Full", "1"},
        {"/t/default", "Everyone", "List", "0"},
    };
    for (const auto& r : rows)
        db.permission(QLatin1String(r.path), QLatin1String(r.member), QString::fromUtf8(r.right),
                      QLatin1String(r.inherited));

    const struct {
        const char* user;
        QStringList rights; // the view of the user with its groups, sorted
    } views[] = {
        {"Unix User\\bob",
         {"/t/default|List", "/t/group|Write", "/t/other|List&Read", "/t/own|List&Read"}},
        {"DOM\\bob",
         {"\\\\srv\\d\\n1|Deny: Write", "\\\\srv\\d\\n1|List&Read", "\\\\srv\\d\\n1|Write",
          "\\\\srv\\d\\n2|List"}},
        {"Unix User\\cid",
         {"/t/default|List", "/t/group|Full", "/t/other|List&Read", "/t/own|Full"}},
        {"DOM\\cid", {"\\\\srv\\d\\n1|List&Read", "\\\\srv\\d\\n2|List"}},
        // This computer's root: not the root named on the server's share.
        {"Unix User\\root",
         {"/t/default|List", "/t/group|Full", "/t/other|List&Read", "/t/own|Full"}},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.user);
        QStringList view = userRights(QString::fromUtf8(v.user), true);
        view.sort();
        EXPECT_EQ(view, v.rights);
    }
    // The entries that the rights filter leaves out still decide which ones reach the user.
    EXPECT_EQ(userRights(QStringLiteral("Unix User\\bob"), true, {QStringLiteral("/t")},
                         QStringLiteral("Right LIKE '%Full%'")),
              QStringList());
    // The user alone: its own entries that grant something, where it signs in.
    EXPECT_EQ(userRights(QStringLiteral("Unix User\\bob"), false), QStringList{"/t/own|List&Read"});
    EXPECT_EQ(userRights(QStringLiteral("Unix User\\root"), false), QStringList());

    const struct {
        const char* directory;
        const char* filter;
        QStringList entries;
    } reports[] = {
        {"/t/own",
         "",
         {"/t/own|Everyone|Full", "/t/own|Unix Group\\staff|Full", "/t/own|Unix User\\ann|Full",
          "/t/own|Unix User\\bob|List&Read", "/t/own|Unix User\\bob|List&Read"}},
        {"/t/own",
         "Right LIKE '%Full%'",
         {"/t/own|Everyone|Full", "/t/own|Unix Group\\staff|Full", "/t/own|Unix User\\ann|Full"}},
        {"/t/nothing",
         "",
         {"/t/nothing|Unix Group\\staff|Full", "/t/nothing|Unix User\\ann|Full",
          "/t/nothing|Unix User\\bob|", "/t/nothing|Unix User\\bob|"}},
        {"/t/default", "", {"/t/default|Everyone|List"}},
        {"\\\\srv\\d\\n1",
         "",
         {"\\\\srv\\d\\n1|DOM\\bob|Deny: Write", "\\\\srv\\d\\n1|DOM\\bob|Deny: Write",
          "\\\\srv\\d\\n1|Everyone|List&Read", "\\\\srv\\d\\n1|Staff|Write",
          "\\\\srv\\d\\n1|DOM\\ann|Write", "\\\\srv\\d\\n1|DOM\\bob|Write"}},
        {"\\\\srv\\d\\n2",
         "",
         {"\\\\srv\\d\\n2|NT AUTHORITY\\Authenticated Users|List",
          "\\\\srv\\d\\n2|Unix User\\root|Full"}},
    };
    for (const auto& r : reports) {
        SCOPED_TRACE(std::string(r.directory) + " " + r.filter);
        EXPECT_EQ(allPermissions(QString::fromUtf8(r.directory), true, QString::fromUtf8(r.filter)),
                  r.entries);
    }
}

// On a local path a user without an entry of his own gets what his groups' entries allow him
// together, as the kernel grants: an action needs one entry that holds all it asks for (list r,
// enter x, create and delete w and x). The user view shows that one right, and the report lists
// him with it under each of those groups; a rights filter is tried on it. Texts that no scan of
// a local directory writes count each as it is.
TEST_F(RightsQueriesTest, LocalGroupEntriesCountTogetherAsTheKernelWeighsThem) {
    for (const char* name : {"erin", "dave"})
        db.user(QLatin1String(name), QStringLiteral("Unix User\\") + QLatin1String(name), "False",
                "False", "", QString(), QString());
    db.userGroup(QStringLiteral("Unix User\\erin"), QStringLiteral("Unix Group\\ga"));
    db.userGroup(QStringLiteral("Unix User\\erin"), QStringLiteral("Unix Group\\gb"));
    db.userGroup(QStringLiteral("Unix User\\dave"), QStringLiteral("Unix Group\\gb"));
    const struct {
        const char* path;
        const char* ga; // the right of Unix Group\ga
        const char* gb; // the right of Unix Group\gb
    } rows[] = {
        {"/g/two", "Execute", "List&Read"}, // --x and r-x
        {"/g/ws", "0", "Execute"},          // -w- and --x
        {"/g/lc", "List", "Write&Delete"},  // r-- and -wx
        {"/g/foreign", "Execute", "Read"},  // no local scan's word
    };
    for (const auto& r : rows) {
        db.permission(QLatin1String(r.path), QStringLiteral("Unix Group\\ga"), QLatin1String(r.ga));
        db.permission(QLatin1String(r.path), QStringLiteral("Unix Group\\gb"), QLatin1String(r.gb));
    }
    const struct {
        const char* user;
        const char* filter;
        QStringList rights; // sorted
    } views[] = {
        {"Unix User\\erin",
         "",
         {"/g/foreign|Execute", "/g/foreign|Read", "/g/lc|Full", "/g/two|List&Read",
          "/g/ws|Execute"}},
        {"Unix User\\dave",
         "",
         {"/g/foreign|Read", "/g/lc|Write&Delete", "/g/two|List&Read", "/g/ws|Execute"}},
        {"Unix User\\erin", "Right LIKE '%Full%'", {"/g/lc|Full"}},
        {"Unix User\\erin", "Right LIKE '%List%'", {"/g/two|List&Read"}},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(std::string(v.user) + " " + v.filter);
        QStringList view = userRights(QString::fromUtf8(v.user), true, {}, QLatin1String(v.filter));
        view.sort();
        EXPECT_EQ(view, v.rights);
    }

    EXPECT_EQ(allPermissions(QStringLiteral("/g/two"), true),
              (QStringList{"/g/two|Unix Group\\ga|Execute", "/g/two|Unix User\\erin|List&Read",
                           "/g/two|Unix Group\\gb|List&Read", "/g/two|Unix User\\dave|List&Read",
                           "/g/two|Unix User\\erin|List&Read"}));
    EXPECT_EQ(allPermissions(QStringLiteral("/g/ws"), true),
              (QStringList{"/g/ws|Unix Group\\ga|", "/g/ws|Unix User\\erin|Execute",
                           "/g/ws|Unix Group\\gb|Execute", "/g/ws|Unix User\\dave|Execute",
                           "/g/ws|Unix User\\erin|Execute"}));
    // Erin's List&Read is no "Execute" right: she is not listed under ga's Execute.
    EXPECT_EQ(
        allPermissions(QStringLiteral("/g/two"), true, QStringLiteral("Right LIKE '%Execute%'")),
        QStringList{"/g/two|Unix Group\\ga|Execute"});
    // The group view shows each group's own entries; one that grants nothing shows no right.
    EXPECT_EQ(groupRights(QStringLiteral("Unix Group\\ga"), {QStringLiteral("/g")}),
              (QStringList{"/g/foreign|Execute", "/g/lc|List", "/g/two|Execute"}));
}

// The bar: maximum the row count, then 0 and up by one per entry (not per row); with no rows its
// value goes to the maximum and back to 0. No bar and no label are also fine.
TEST_F(RightsQueriesTest, ProgressFollowsRowsAndEntries) {
    db.permission(QStringLiteral("/a"), QStringLiteral("Staff"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/a"), QStringLiteral("Staff"), QStringLiteral("Full"));
    db.permission(QStringLiteral("/a"), QStringLiteral("Users"), QStringLiteral("List"));
    db.permission(QStringLiteral("/b"), QStringLiteral("Staff"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/b"), QStringLiteral("Staff"), QStringLiteral("Write"));

    EXPECT_EQ(allPermissions(QString()).size(), 3);
    // The bar is brought up to date at most every 50 ms and at the end.
    ASSERT_GE(bar.calls.size(), 3U);
    EXPECT_EQ(bar.calls[0], "max=5");
    EXPECT_EQ(bar.calls[1], "value=0");
    EXPECT_EQ(bar.calls.back(), "value=3");
    EXPECT_EQ(label.history(), (std::vector<QString>{"Gathering information from the database...",
                                                     "Collecting data..."}));
    EXPECT_EQ(pumps, 2);

    ProgressTrail fresh;
    bar = fresh;
    EXPECT_EQ(groupRights(QStringLiteral("Staff")).size(), 4);
    ASSERT_GE(bar.calls.size(), 3U);
    EXPECT_EQ(bar.calls[0], "max=4");
    EXPECT_EQ(bar.calls[1], "value=0");
    EXPECT_EQ(bar.calls.back(), "value=4");

    bar = fresh;
    EXPECT_EQ(groupRights(QStringLiteral("Nobody")), QStringList());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(bar.calls, (std::vector<std::string>{"value=100", "value=0"}));
    EXPECT_EQ(bar.maximum(), 100);

    pumps = 0;
    EXPECT_EQ(allPermissions(QStringLiteral("/b"), true, QString(), false).size(), 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(pumps, 0);
}

// A missing table, a missing file, a file that is no database and a statement the engine
// rejects: the fixed texts in the label, the error lines in the event log, result 0.
TEST_F(RightsQueriesTest, FailuresShowTheirTextAndLogTheError) {
    db.permission(QStringLiteral("/a"), QStringLiteral("Staff"), QStringLiteral("Read"));
    QStringList dirs{"stale"};
    QStringList users{"stale"};
    QStringList rights{"stale"};

    db.exec(QStringLiteral("DROP TABLE GroupRelations"));
    groupRights(QStringLiteral("Staff"), {}, QString(), true);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(label.text(), "Table ''Permissions' or 'GroupRelations'' not found in database!");
    ASSERT_EQ(linesStartingWith("Error in GetDirectoryRights: ").size(), 1);
    EXPECT_TRUE(linesStartingWith("Error in GetDirectoryRights: ")[0].startsWith(
        "Error in GetDirectoryRights: -2147217865, "));

    db.exec(QStringLiteral("DROP TABLE Permissions"));
    userRights(QStringLiteral("DOM\\bob"), false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(label.text(), "Table 'Permissions' not found in database!");
    EXPECT_EQ(linesStartingWith("Error while loading user rights (-2147217865): ").size(), 1);

    db.clearEventLog();
    EXPECT_EQ(clsAnalysis().GetAllPermissions(db.path(), QStringLiteral("/a"), QString(), dirs,
                                              users, rights, nullptr, nullptr, true),
              0);
    EXPECT_TRUE(dirs.isEmpty() && users.isEmpty() && rights.isEmpty());
    const QStringList log = db.eventLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith("Error in GetAllPermissions (-2147217865): "));
    EXPECT_EQ(log[1],
              "Query: Select * FROM Permissions WHERE (InheritOnly <> '1' OR (InheritOnly IS "
              "NULL AND (substr(Path, 1, 1) <> '/' OR Inherited IS NULL OR Inherited <> '1'))) "
              "AND ((Path >= '/a' AND Path < '/a0')) "
              "ORDER BY Path ASC, CASE WHEN substr(Path, 1, 1) = '/' THEN Path COLLATE "
              "BINARY ELSE '' END ASC, Member ASC, [Right] ASC");

    AnalysisDb fresh;
    fresh.permission(QStringLiteral("/a"), QStringLiteral("Staff"), QStringLiteral("Read"));
    allPermissions(QString(), false, QStringLiteral("Right LIKE"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(label.text(),
              "Invalid SQL statement found, could not load the data from the database.");
    EXPECT_EQ(fresh.eventLog().size(), 2);
    EXPECT_TRUE(fresh.eventLog()[0].startsWith("Error in GetAllPermissions (-2147217900): "));
    groupRights(QStringLiteral("Staff"), {}, QStringLiteral("Right LIKE"));
    EXPECT_EQ(label.text(),
              "Invalid SQL statement found, could not load the data from the database.");

    const QString missing = fresh.folder() + QStringLiteral("missing.mdb");
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + missing;
    for (int method = 0; method < 3; ++method) {
        label.setText(QString());
        if (method == 0)
            groupRights(QStringLiteral("Staff"));
        else if (method == 1)
            userRights(QStringLiteral("DOM\\bob"), true);
        else
            allPermissions(QString());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(label.text(), "Database file not found!") << method;
    }
    EXPECT_FALSE(QFile::exists(missing));

    QFile junk(fresh.folder() + QStringLiteral("junk.mdb"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    gConnectionString =
        QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + junk.fileName();
    allPermissions(QString());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(label.text(), "Unrecognized database format!");
}

// An inherit-only entry grants nothing on its own directory, on a network path as on a local
// one; what lies below holds the entries it passed on as rows of its own. Rows of an older
// version (no inherit-only mark, Null) count as they did: on a network path every row, on a
// local path every row but those of the default ACL ("1" in Inherited).
TEST_F(RightsQueriesTest, InheritOnlyEntriesGrantNothingOnTheirOwnDirectory) {
    db.user("ann", "DOM\\ann", "False", "False", "", QString(), QString());
    db.userGroup(QStringLiteral("DOM\\ann"), QStringLiteral("Staff"));
    const QString x = QStringLiteral("\\\\srv\\d\\x");
    const QString sub = QStringLiteral("\\\\srv\\d\\x\\sub");
    const struct {
        QString path;
        const char* member;
        const char* right;
        const char* inherited;
        std::optional<QString> inheritOnly; // a null text: Null, as an older version left it
    } rows[] = {
        {x, "Everyone", "List&Read", "1", QStringLiteral("1")},   // Samba's from the mode
        {x, "CREATOR OWNER", "Full", "1", QStringLiteral("1")},   // for what is made below
        {x, "DOM\\ann", "Write", "1", QStringLiteral("1")},       // a user's own, inherit-only
        {x, "Staff", "Read", "1", QStringLiteral("0")},           // inherited: counts
        {x, "Admins", "Full", "1", QString()},                    // older row: counts
        {sub, "Everyone", "List&Read", "1", QStringLiteral("0")}, // what x passed on
        {"/l/x", "Unix Group\\staff", "Full", "1", QString()},    // older default entry
        {"/l/x", "Unix Group\\staff", "List", "1", QStringLiteral("1")}, // default entry
        {"/l/x", "Everyone", "List&Read", "0", QString()},               // older access entry
    };
    for (const auto& r : rows)
        db.permission(r.path, QLatin1String(r.member), QLatin1String(r.right),
                      QLatin1String(r.inherited), r.inheritOnly);

    // The group view.
    EXPECT_EQ(groupRights(QStringLiteral("Everyone")),
              (QStringList{"/l/x|List&Read", sub + "|List&Read"}));
    EXPECT_EQ(groupRights(QStringLiteral("Staff")), QStringList{x + "|Read"});
    EXPECT_EQ(groupRights(QStringLiteral("Admins")), QStringList{x + "|Full"});
    EXPECT_EQ(groupRights(QStringLiteral("CREATOR OWNER")), QStringList());
    EXPECT_EQ(groupRights(QStringLiteral("Unix Group\\staff")), QStringList());
    // The user view, with and without the user's groups.
    EXPECT_EQ(userRights(QStringLiteral("DOM\\ann"), true),
              (QStringList{x + "|Read", sub + "|List&Read"}));
    EXPECT_EQ(userRights(QStringLiteral("DOM\\ann"), false), QStringList());
    // The reports, with and without the users of each member.
    EXPECT_EQ(allPermissions(x),
              (QStringList{x + "|Admins|Full", x + "|Staff|Read", sub + "|Everyone|List&Read"}));
    EXPECT_EQ(allPermissions(x, true),
              (QStringList{x + "|Admins|Full", x + "|Staff|Read", x + "|DOM\\ann|Read",
                           sub + "|Everyone|List&Read"}));
    EXPECT_EQ(allPermissions(QStringLiteral("/l/x"), true), QStringList{"/l/x|Everyone|List&Read"});
}

} // namespace
