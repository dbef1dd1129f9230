/*
 * Tests ScanUsersGroups and AccountPathOf against an in-memory directory instead of a live one.
 * Node objects form that directory; each FakeObject handle wraps a shared Node, and FakeService
 * binds lower-cased paths to those nodes. The fixture builds the domain CORP and the server
 * FILESRV in SetUp and installs a factory for the fake service. It removes the factory in
 * TearDown. runTask calls the scanner with the fixture's database, recorders and a pump counter.
 * The tests then compare table rows, status-text history and event-log lines with the outcome
 * expected for overwriting, appending, Root OU, workgroup, failure and stop cases.
 */
#include "scan/ScanUsersGroups.h"

#include "core/Settings.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "support/QtText.h"
#include "support/UsersGroupsDb.h"

#include <QDateTime>
#include <QMap>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

namespace {

// One object of the fake directory, shared by every handle the fake service gives out.
struct Node {
    // Compared without letter case by member and child filters. Groups() needs it to be exactly
    // "User".
    QString cls;
    QString name;
    QString adsPath;
    QMap<QString, QVariant> properties; // lower-case names; a missing one is not found
    // Returned by Enumerate, filtered by class.
    std::vector<std::shared_ptr<Node>> children;
    // Returned by Groups(), which lists them only for a node whose class is "User".
    std::vector<std::shared_ptr<Node>> groups;
    std::vector<std::shared_ptr<Node>> members;
    // When set, Members() throws a copy before listing anything. Tests set and reset it between
    // runs to make one list unreadable.
    std::optional<KrelvanError> membersError;
    std::optional<KrelvanError> groupsError;
    // A domain's or computer's BUILTIN\Users: none kept when not set.
    std::optional<std::vector<std::shared_ptr<Node>>> builtinUsers;
    // Checked before builtinUsers, so an error wins even when a list is also set.
    std::optional<KrelvanError> builtinUsersError;
};
using NodePtr = std::shared_ptr<Node>;

// Holds a shared pointer, so a change a test makes to a Node is seen by every handle, including
// ones made by later runs.
class FakeObject : public IDirectoryObject {
public:
    explicit FakeObject(NodePtr node) : m_node(std::move(node)) {}
    QString Class() const override { return m_node->cls; }
    QString Name() const override { return m_node->name; }
    QString ADsPath() const override { return m_node->adsPath; }
    // Lower-cases the asked name, so any letter case finds the property. A missing one throws
    // PropertyNotFound. A user built without properties, such as svc, still gets a row, with an
    // empty third column and "01/01/1000" as its date.
    QVariant Get(const QString& property) override {
        const auto it = m_node->properties.find(property.toLower());
        if (it == m_node->properties.end())
            throw KrelvanError(DirectoryError::PropertyNotFound, QStringLiteral("not found"));
        return *it;
    }
    DirectoryObjects Enumerate(const QStringList& filter) override {
        return wrap(m_node->children, filter);
    }
    // The error check comes first, so a set groupsError fails even on a user. A non-user gets
    // NotImplemented rather than an empty list.
    DirectoryObjects Groups() override {
        if (m_node->groupsError)
            throw *m_node->groupsError;
        if (m_node->cls != QStringLiteral("User"))
            throw KrelvanError(DirectoryError::NotImplemented, QStringLiteral("not implemented"));
        return wrap(m_node->groups, {});
    }
    DirectoryObjects Members(const QStringList& filter) override {
        if (m_node->membersError)
            throw *m_node->membersError;
        return wrap(m_node->members, filter);
    }
    // Order: a set error throws, an unset list defers to the interface's default, and a set list,
    // even an empty one, is wrapped.
    DirectoryObjects BuiltinUsersMembers() override {
        if (m_node->builtinUsersError)
            throw *m_node->builtinUsersError;
        if (!m_node->builtinUsers)
            return IDirectoryObject::BuiltinUsersMembers();
        return wrap(*m_node->builtinUsers, {});
    }

private:
    // An empty filter keeps every node. Otherwise a node's class must equal one filter entry,
    // ignoring case. Each kept node gets a fresh handle over the same Node.
    static DirectoryObjects wrap(const std::vector<NodePtr>& nodes, const QStringList& filter) {
        DirectoryObjects out;
        for (const NodePtr& n : nodes)
            if (filter.isEmpty() || filter.contains(n->cls, Qt::CaseInsensitive))
                out.push_back(std::make_unique<FakeObject>(n));
        return out;
    }
    NodePtr m_node;
};

// Binds the paths it was given (any letter case); every other path is a bad path.
class FakeService : public IDirectoryService {
public:
    // Takes the map by value. The fixture's factory passes its current paths on each call, so
    // paths a test inserts before runTask are bound.
    explicit FakeService(QMap<QString, NodePtr> paths) : m_paths(std::move(paths)) {}
    DirectoryObjectPtr Bind(const QString& path) override {
        const auto it = m_paths.find(path.toLower());
        if (it == m_paths.end())
            throw KrelvanError(DirectoryError::BadPath, QStringLiteral("bad path"));
        // A key mapped to a null node stands for a group that is gone. The Root OU tests use it to
        // get GroupNotFound instead of BadPath.
        if (!*it)
            throw KrelvanError(DirectoryError::GroupNotFound,
                               QStringLiteral("The group name could not be found."));
        return std::make_unique<FakeObject>(*it);
    }

private:
    QMap<QString, NodePtr> m_paths;
};

// Builds a "User" node whose properties must use lower-case names, because Get lower-cases the
// asked name.
NodePtr MakeUser(const QString& adsPath, const QString& name, QMap<QString, QVariant> props) {
    auto n = std::make_shared<Node>();
    n->cls = QStringLiteral("User");
    n->name = name;
    n->adsPath = adsPath;
    n->properties = std::move(props);
    return n;
}

NodePtr MakeGroup(const QString& adsPath, const QString& name) {
    auto n = std::make_shared<Node>();
    n->cls = QStringLiteral("Group");
    n->name = name;
    n->adsPath = adsPath;
    return n;
}

// Leaves the name unset. Tests that need the scanner to read a container's name set it themselves.
NodePtr MakeContainer(const QString& cls, const QString& adsPath) {
    auto n = std::make_shared<Node>();
    n->cls = cls;
    n->adsPath = adsPath;
    return n;
}

// Each test gets a fresh directory and database. Tests that edit nodes or paths do so before
// calling runTask.
class ScanUsersGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The domain CORP: two users, two groups, a local group holding a domain group.
        corp = MakeContainer(QStringLiteral("domain"), QStringLiteral("WinNT://CORP"));
        staff = MakeGroup(QStringLiteral("WinNT://CORP/Staff"), QStringLiteral("Staff"));
        admins = MakeGroup(QStringLiteral("WinNT://CORP/Domain Admins"),
                           QStringLiteral("Domain Admins"));
        auto printers =
            MakeGroup(QStringLiteral("WinNT://CORP/Print'ers"), QStringLiteral("Print'ers"));
        // These memberships produce the GroupRelations rows "Print|ers|Staff" and
        // "Print|ers|Domain Admins". The apostrophe is stored as "|".
        printers->members = {staff, admins};
        jdoe =
            MakeUser(QStringLiteral("WinNT://CORP/jdoe"), QStringLiteral("jdoe"),
                     {{QStringLiteral("userflags"), 66048},
                      {QStringLiteral("lastlogin"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))},
                      {QStringLiteral("fullname"), QStringLiteral("John O'Doe")},
                      {QStringLiteral("description"), QStringLiteral("Sales")},
                      {QStringLiteral("accountdisabled"), false}});
        // Produces jdoe's UserGroup rows for Staff and Domain Admins, next to his "Users" row.
        jdoe->groups = {staff, admins};
        auto obrien = MakeUser(
            QStringLiteral("WinNT://CORP/O'Brien"), QStringLiteral("O'Brien"),
            {{QStringLiteral("userflags"), 512}, {QStringLiteral("accountdisabled"), true}});
        // Tests reach O'Brien as children[1] and the printers group as children[4], so this order
        // must be kept.
        corp->children = {jdoe, obrien, staff, admins, printers};

        // The file server FILESRV in the domain: a local user and a local group.
        filesrv = MakeContainer(QStringLiteral("Computer"), QStringLiteral("WinNT://CORP/FILESRV"));
        auto localAdmins = MakeGroup(QStringLiteral("WinNT://CORP/FILESRV/Administrators"),
                                     QStringLiteral("Administrators"));
        // Gives the relation row "FILESRV\Administrators|Domain Admins": a server group is stored
        // with its server prefix, a domain group by name alone.
        localAdmins->members = {admins};
        auto svc = MakeUser(QStringLiteral("WinNT://CORP/FILESRV/svc"), QStringLiteral("svc"), {});
        svc->groups = {localAdmins};
        filesrv->children = {svc, localAdmins};

        // As on Windows, BUILTIN\Users holds every user who signs in.
        everyUser = MakeGroup(QStringLiteral("WinNT://NT AUTHORITY/Authenticated Users"),
                              QStringLiteral("Authenticated Users"));
        // This node has no members and no bound path. Still, with this setup the expected rows put
        // every scanned user, from the domain and from the server, in "Users".
        corp->builtinUsers = filesrv->builtinUsers = std::vector<NodePtr>{everyUser};

        paths = {{QStringLiteral("winnt://corp"), corp},
                 {QStringLiteral("winnt://filesrv"), filesrv}};
        // The lambda captures this and copies paths at each call, so the factory must be cleared
        // before the fixture is destroyed.
        SetDirectoryServiceFactory([this] { return std::make_unique<FakeService>(paths); });
    }
    // Clearing the factory keeps later tests from reaching a fixture that no longer exists.
    void TearDown() override { SetDirectoryServiceFactory({}); }

    void directories(const QStringList& dirs) { db.setDirectories(dirs); }
    // Passes the Users, Groups and UserGroup table names. The scanner also writes GroupRelations,
    // which the missing-table message names. Returns 1 when the scan completes and 0 when it fails
    // or is stopped, as the tests expect.
    int runTask(const QString& domain, bool overwrite) {
        return ScanUsersGroups(bar, label, db.databasePath(), QStringLiteral("Users"),
                               QStringLiteral("Groups"), QStringLiteral("UserGroup"), domain,
                               overwrite, [this] { ++pumps; });
    }
    // Keeps the log lines with the given prefix, in log order.
    QStringList eventLines(const QString& prefix) const {
        QStringList out;
        for (const QString& line : db.eventLog())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    UsersGroupsDb db;
    ProgressRecorder bar;
    StatusRecorder label;
    // Counts calls of the pump passed by runTask. The nine-users test uses it to check how often
    // messages are let through.
    int pumps = 0;
    NodePtr corp, filesrv, staff, admins, jdoe, everyUser;
    QMap<QString, NodePtr> paths;
};

} // namespace

TEST(AccountPath, CutsTheProviderAndTheFirstName) {
    const struct {
        const char* ads;
        const char* path;
    } cases[] = {
        {"WinNT://CORP/jdoe", "jdoe"},
        {"WinNT://CORP/PC7/Administrators", "PC7\\Administrators"},
        {"WinNT://CORP/O'Brien", "O|Brien"},
        {"WinNT://CORP", "CORP"}, // no "/" after the first cut: the whole rest
        {"WinNT://", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountPathOf(QString::fromUtf8(c.ads)), QString::fromUtf8(c.path)) << c.ads;
}

TEST_F(ScanUsersGroupsTest, OverwriteReadsTheDomainAndEachListedServerOnce) {
    // One old row in each of the four tables shows that an overwriting run empties them all before
    // writing.
    db.exec(QStringLiteral("insert into Users values('old','old','False','False','x','','')"));
    db.exec(QStringLiteral("insert into UserGroup values('old','Users')"));
    db.exec(QStringLiteral("insert into Groups values('old')"));
    db.exec(QStringLiteral("insert into GroupRelations values('old','older')"));
    // FILESRV appears twice in different letter case, next to an empty entry and the domain's own
    // name. Only one "Computer to scan found" line is expected, so the list is reduced to FILESRV.
    directories({QStringLiteral("\\\\FILESRV\\data\\"), QString(),
                 QStringLiteral("\\\\filesrv\\other\\"), QStringLiteral("\\\\corp\\netlogon\\")});

    EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Users and groups scanned successfully."));

    // Rows join columns with "|", so O'Brien, stored as "O|Brien", reads like two columns. The
    // date is month first: 5 March 2024, 14:07:09 gives "03/05/2024 14:07:09".
    EXPECT_EQ(db.rows(QStringLiteral("select * from Users")),
              Sorted({"jdoe|jdoe|False|True|03/05/2024 14:07:09|Sales|John O|Doe",
                      "O|Brien|O|Brien|True|False|01/01/1000||",
                      "svc|FILESRV\\svc||False|01/01/1000||"}));
    // Every user has a "Users" row here because BUILTIN\Users holds the authenticated users.
    // Server accounts carry the "FILESRV\" prefix.
    EXPECT_EQ(db.rows(QStringLiteral("select * from UserGroup")),
              Sorted({"jdoe|Users", "jdoe|Staff", "jdoe|Domain Admins", "O|Brien|Users",
                      "FILESRV\\svc|Users", "FILESRV\\svc|FILESRV\\Administrators"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")),
              Sorted({"Staff", "Domain Admins", "Print|ers", "FILESRV\\Administrators"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from GroupRelations")),
              Sorted({"Print|ers|Staff", "Print|ers|Domain Admins",
                      "FILESRV\\Administrators|Domain Admins"}));

    // One "group relations" text per group, in directory order. The server group's text uses "/",
    // while its stored name uses "\".
    EXPECT_EQ(
        label.history(),
        (std::vector<QString>{
            QStringLiteral("Scanning users (CORP)..."), QStringLiteral("Scanning groups(CORP)..."),
            QStringLiteral("Scanning group relations (Staff)..."),
            QStringLiteral("Scanning group relations (Domain Admins)..."),
            QStringLiteral("Scanning group relations (Print'ers)..."),
            QStringLiteral("Scanning users (FILESRV)..."),
            QStringLiteral("Scanning groups(FILESRV)..."),
            QStringLiteral("Scanning group relations (FILESRV/Administrators)..."),
            QStringLiteral("Users and groups scanned successfully.")}));
    // The domain line comes first, then the servers found in the directory list, and only then the
    // domain scan starts.
    const QStringList log = db.eventLog();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[0], QStringLiteral("Domain: CORP"));
    EXPECT_EQ(log[1], QStringLiteral("Computer to scan found: FILESRV"));
    EXPECT_EQ(log[2], QStringLiteral("Scanning users on: CORP"));
    EXPECT_EQ(eventLines(QStringLiteral("Computer to scan found: ")).size(), 1);
    EXPECT_EQ(
        eventLines(QStringLiteral("Groupname: ")),
        (QStringList{QStringLiteral("Groupname: Staff"), QStringLiteral("Groupname: Domain Admins"),
                     QStringLiteral("Groupname: Print|ers"),
                     QStringLiteral("Groupname: FILESRV\\Administrators")}));
    // One "done" line for each target read: the domain and FILESRV.
    EXPECT_EQ(eventLines(QStringLiteral("Scanning on this computer/domain done.")).size(), 2);
    // The detail lines of the first user, in their order.
    const qsizetype first = log.indexOf(QStringLiteral(
        "User query: insert into Users values('jdoe','jdoe','False','True','03/05/2024 14:07:09',"
        "'Sales','John O|Doe')"));
    ASSERT_GE(first, 0);
    // After each of the first users' insert, the log shows the record and data steps, then one
    // insert pair per group, before the next user's insert.
    EXPECT_EQ(
        log.mid(first + 1, 8),
        (QStringList{QStringLiteral("Record opened"), QStringLiteral("Data inserted"),
                     QStringLiteral("List all groups for this user"),
                     QStringLiteral("Insert group: Staff"), QStringLiteral("Group data inserted"),
                     QStringLiteral("Insert group: Domain Admins"),
                     QStringLiteral("Group data inserted"),
                     QStringLiteral("User query: insert into Users values('O|Brien','O|Brien',"
                                    "'True','False','01/01/1000','','')")}));
}

// Without overwrite and with no listed directories, the domain itself is not read. Only the domain
// line is logged and the existing row is kept.
TEST_F(ScanUsersGroupsTest, WithoutOverwriteAndWithoutDirectoriesNothingChanges) {
    db.exec(QStringLiteral("insert into Groups values('kept')"));
    EXPECT_EQ(runTask(QStringLiteral("CORP"), false), 1);
    EXPECT_EQ(label.history(),
              (std::vector<QString>{QStringLiteral("Users and groups scanned successfully.")}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), Sorted({"kept"}));
    EXPECT_EQ(db.eventLog(), (QStringList{QStringLiteral("Domain: CORP")}));
}

TEST_F(ScanUsersGroupsTest, WithoutOverwriteTheFirstServerIsReadBelowTheRootOU) {
    auto sales =
        MakeContainer(QStringLiteral("Group"), QStringLiteral("WinNT://CORP/FILESRV/Sales"));
    auto ann = MakeUser(QStringLiteral("WinNT://CORP/FILESRV/ann"), QStringLiteral("ann"), {});
    // The group holds a user and a group. Only ann is stored as a user, and Staff is added to
    // Groups next to the existing row.
    sales->members = {ann, staff};
    paths.insert(QStringLiteral("winnt://filesrv/sales"), sales);
    Settings::Write(QStringLiteral("Options"), QStringLiteral("RootOU"), QStringLiteral("Sales"));
    directories({QStringLiteral("\\\\FILESRV\\data\\")});
    db.exec(QStringLiteral("insert into Groups values('appended')"));

    EXPECT_EQ(runTask(QStringLiteral("CORP"), false), 1);
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), Sorted({"FILESRV\\ann"}));
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), Sorted({"appended", "Staff"}));
    EXPECT_EQ(eventLines(QStringLiteral("Root OU: ")),
              (QStringList{QStringLiteral("Root OU: Sales")}));
}

TEST_F(ScanUsersGroupsTest, AnUnknownRootOUSkipsTheFirstTargetOnly) {
    // A null node makes Bind throw GroupNotFound for the Root OU below CORP.
    paths.insert(QStringLiteral("winnt://corp/nowhere"), nullptr); // group not found
    Settings::Write(QStringLiteral("Options"), QStringLiteral("RootOU"), QStringLiteral("Nowhere"));
    directories({QStringLiteral("\\\\FILESRV\\data\\")});

    // With overwrite the first target is the domain. Its Root OU bind fails, one error is logged
    // and the run still returns 1, with only FILESRV's svc stored.
    EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 1);
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), Sorted({"FILESRV\\svc"}));
    EXPECT_EQ(eventLines(QStringLiteral("Error: ")).size(), 1);
    EXPECT_TRUE(eventLines(QStringLiteral("Error: "))[0].contains(
        QStringLiteral("The group name could not be found")));
    // The second target is read below its own name, and says which Root OU is set.
    EXPECT_EQ(eventLines(QStringLiteral("Root OU: ")),
              (QStringList{QStringLiteral("Root OU: Nowhere")}));
}

// Bind throws BadPath for an unknown domain, so the task returns 0 and the old rows are not
// removed.
TEST_F(ScanUsersGroupsTest, AnUnknownDomainIsDomainNotFound) {
    db.exec(QStringLiteral("insert into Groups values('old')"));
    EXPECT_EQ(runTask(QStringLiteral("NODOM"), true), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Domain not found!"));
    // 0x80005000 as a signed number.
    EXPECT_EQ(eventLines(QStringLiteral("Error: ")),
              (QStringList{QStringLiteral("Error: -2147463168,bad path")}));
    // The stored users and groups stay: the task did not complete.
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), Sorted({"old"}));
}

TEST_F(ScanUsersGroupsTest, TheWorkgroupOfThisComputerIsReadAsThisComputer) {
    // A computer in no domain: the namespace lists its workgroup, which holds the computer,
    // and no domain controller answers for the workgroup itself.
    auto pc7 = MakeContainer(QStringLiteral("Computer"), QStringLiteral("WinNT://WORKGROUP/PC7"));
    pc7->name = QStringLiteral("PC7");
    auto local = MakeGroup(QStringLiteral("WinNT://WORKGROUP/PC7/staff"), QStringLiteral("staff"));
    auto ann = MakeUser(QStringLiteral("WinNT://WORKGROUP/PC7/ann"), QStringLiteral("ann"), {});
    ann->groups = {local};
    pc7->children = {ann, local};
    auto workgroup = MakeContainer(QStringLiteral("domain"), QStringLiteral("WinNT://WORKGROUP"));
    workgroup->name = QStringLiteral("WORKGROUP");
    workgroup->children = {pc7};
    auto root = MakeContainer(QStringLiteral("Namespace"), QStringLiteral("WinNT:"));
    root->children = {workgroup};
    paths.insert(QStringLiteral("winnt:"), root);
    paths.insert(QStringLiteral("winnt://pc7"), pc7);

    // The computer is also the server of a listed directory: its accounts are read once.
    directories({QStringLiteral("\\\\pc7\\data\\")});
    // "workgroup" matches the listed "WORKGROUP" despite the letter case. PC7's accounts are
    // stored once with the "PC7\" prefix, although PC7 is also the listed directory's server.
    EXPECT_EQ(runTask(QStringLiteral("workgroup"), true), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Users and groups scanned successfully."));
    EXPECT_EQ(db.rows(QStringLiteral("select UserPath from Users")), QStringList{"PC7\\ann"});
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), QStringList{"PC7\\staff"});

    // A workgroup that the namespace does not list stays unknown.
    EXPECT_EQ(runTask(QStringLiteral("OTHERWG"), true), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Domain not found!"));
}

// A member list that cannot be read in full (a group's members, a user's groups, the members of
// BUILTIN\Users) ends the task with its reason: stored without it, the memberships would grant
// less than the server does. The overwritten tables stay as the last complete run left them. A
// group that is gone when its members are asked for is only logged, and the task goes on.
TEST_F(ScanUsersGroupsTest, AMemberListThatCannotBeReadFailsTheTaskAndKeepsTheTables) {
    // A complete run first sets the tables that the failing runs must leave as they are. With no
    // directories only CORP is read, so only the printers relations exist.
    ASSERT_EQ(runTask(QStringLiteral("CORP"), true), 1);
    const QStringList tables{"select * from Users", "select * from Groups",
                             "select * from UserGroup", "select * from GroupRelations"};
    std::map<QString, QStringList> stored;
    for (const QString& sql : tables)
        stored[sql] = db.rows(sql);
    ASSERT_EQ(stored["select * from GroupRelations"],
              Sorted({"Print|ers|Domain Admins", "Print|ers|Staff"}));

    // Index 4 is the printers group, by the child order set in SetUp.
    const NodePtr printers = corp->children[4];
    struct Case {
        const char* what;
        std::function<void()> fail;
        QString label;
        QString logged;
    };
    // Only the group-members failure names the group in the status text. In each case the log
    // shows the code as a signed number.
    const Case cases[] = {
        {"a group's members",
         [&] { printers->membersError = KrelvanError(0x80070005u, "Access is denied."); },
         "Unknown error (Print|ers): Access is denied.", "Error: -2147024891,Access is denied."},
        {"a user's groups",
         [&] { jdoe->groupsError = KrelvanError(0x80070035u, "The network path was not found."); },
         "Unknown error: The network path was not found.",
         "Error: -2147024843,The network path was not found."},
        {"the members of BUILTIN\\Users",
         [&] {
             corp->builtinUsersError =
                 KrelvanError(0x800703EBu, "Could not list the members of BUILTIN\\Users: x");
         },
         "Unknown error: Could not list the members of BUILTIN\\Users: x",
         "Error: -2147023893,Could not list the members of BUILTIN\\Users: x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets one error. The resets at the end of the loop keep each case independent of the one
        // before.
        c.fail();
        // The log keeps earlier runs' lines, so only lines added by this run are searched.
        const qsizetype logged = db.eventLog().size();
        EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 0);
        EXPECT_EQ(label.text(), c.label);
        EXPECT_TRUE(db.eventLog().mid(logged).contains(c.logged))
            << S(db.eventLog().mid(logged).join(QLatin1Char('\n')));
        for (const QString& sql : tables)
            EXPECT_EQ(db.rows(sql), stored[sql]) << S(sql);
        printers->membersError.reset();
        jdoe->groupsError.reset();
        corp->builtinUsersError.reset();
    }

    // GroupNotFound while Staff's members are listed is only logged. The run completes and Groups
    // still lists Staff.
    staff->membersError = KrelvanError(DirectoryError::GroupNotFound,
                                       QStringLiteral("The group name could not be found."));
    EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Users and groups scanned successfully."));
    EXPECT_EQ(db.rows(QStringLiteral("select * from Groups")), stored["select * from Groups"]);
}

// A user belongs to "Users" only when the server's BUILTIN\Users holds him, directly or through
// groups at any depth; a server without the group (or that cannot say) puts nobody in it.
TEST_F(ScanUsersGroupsTest, UsersHoldsWhomTheServersBuiltinUsersHolds) {
    const NodePtr obrien = corp->children[1];
    const NodePtr printers = corp->children[4]; // holds Staff and Domain Admins
    const NodePtr domainUsers =
        MakeGroup(QStringLiteral("WinNT://CORP/Domain Users"), QStringLiteral("Domain Users"));
    // Staff now holds printers, which holds Staff, so expanding nested groups must stop on the
    // loop.
    staff->members = {jdoe, printers}; // a loop back to the group that holds it
    struct Case {
        const char* what;
        std::optional<std::vector<NodePtr>> members;
        std::optional<KrelvanError> error;
        QStringList inUsers;
    };
    // For "a group in a group", printers leads to Staff, which holds jdoe, and to Domain Admins,
    // which has no members, so only jdoe lands in Users. An empty list and an unset list both
    // leave Users empty.
    const Case cases[] = {
        {"every user who signs in",
         std::vector<NodePtr>{domainUsers, everyUser},
         {},
         {"jdoe", "O|Brien"}},
        {"no such group", std::vector<NodePtr>{}, {}, {}},
        {"a directory without it", std::nullopt, {}, {}},
        {"a user", std::vector<NodePtr>{obrien}, {}, {"O|Brien"}},
        {"a group in a group", std::vector<NodePtr>{printers}, {}, {"jdoe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // std::nullopt makes BuiltinUsersMembers fall back to the interface's default.
        corp->builtinUsers = c.members;
        corp->builtinUsersError = c.error;
        EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 1);
        EXPECT_EQ(label.text(), QStringLiteral("Users and groups scanned successfully."));
        QStringList inUsers = c.inUsers;
        inUsers.sort();
        EXPECT_EQ(db.rows(QStringLiteral("select [User] from UserGroup where [Group]='Users'")),
                  inUsers);
        // No directories are listed, so each run stores only CORP's two users.
        EXPECT_EQ(db.rows(QStringLiteral("select count(*) from Users")), Sorted({"2"}));
    }
}

// Dropping any one of the tables gives the same message naming all three, and result 0.
TEST_F(ScanUsersGroupsTest, MissingTableNamesTheThreeTables) {
    db.exec(QStringLiteral("drop table Users"));
    EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 0);
    EXPECT_EQ(label.text(),
              QStringLiteral("Table 'Users', 'GroupRelations' or 'Groups' not found in database!"));
}

// Twelve more users make fourteen. All are stored and all are in "Users", but only the first nine
// get the detail log lines.
TEST_F(ScanUsersGroupsTest, OnlyTheFirstNineUsersGetDetailLines) {
    for (int i = 0; i < 12; ++i)
        corp->children.push_back(
            MakeUser(QStringLiteral("WinNT://CORP/u%1").arg(i), QStringLiteral("u%1").arg(i), {}));
    EXPECT_EQ(runTask(QStringLiteral("CORP"), true), 1);
    EXPECT_EQ(db.rows(QStringLiteral("select count(*) from Users")), Sorted({"14"}));
    EXPECT_EQ(db.rows(QStringLiteral("select count(*) from UserGroup where [Group]='Users'")),
              Sorted({"14"}));
    EXPECT_EQ(eventLines(QStringLiteral("User query: ")).size(), 9);
    EXPECT_EQ(eventLines(QStringLiteral("Record opened")).size(), 9);
    // Messages go through after every user and every progress text.
    EXPECT_GE(pumps, 14);
}

// A Stop that the task's pump lets through ends the task there: "Scan cancelled.", result 0,
// and an overwriting run leaves the four tables as they were, wherever it was stopped. A request
// made before the task started is cleared.
TEST_F(ScanUsersGroupsTest, AStopEndsTheTaskAndAnOverwritingRunKeepsTheStoredRows) {
    const QStringList tables = {QStringLiteral("Users"), QStringLiteral("UserGroup"),
                                QStringLiteral("Groups"), QStringLiteral("GroupRelations")};
    const QStringList earlier = {QStringLiteral("'old','old','False','False','x','',''"),
                                 QStringLiteral("'old','Users'"), QStringLiteral("'old'"),
                                 QStringLiteral("'old','older'")};
    // Puts back exactly one old row per table before each stopped run, so a partial overwrite
    // would show in the comparison.
    const auto storeEarlierRows = [&] {
        for (int i = 0; i < tables.size(); ++i) {
            db.exec(QStringLiteral("delete from ") + tables[i]);
            db.exec(QStringLiteral("insert into %1 values(%2)").arg(tables[i], earlier[i]));
        }
    };
    // One entry per table, with that table's rows joined by ";", so tables can be compared in one
    // step.
    const auto stored = [&] {
        QStringList all;
        for (const QString& table : tables)
            all << db.rows(QStringLiteral("select * from ") + table).join(u';');
        return all;
    };
    directories({QStringLiteral("\\\\FILESRV\\data\\")});
    StopRequest stop;
    const auto run = [&](const PumpEvents& pump) {
        return ScanUsersGroups(bar, label, db.databasePath(), QStringLiteral("Users"),
                               QStringLiteral("Groups"), QStringLiteral("UserGroup"),
                               QStringLiteral("CORP"), true, pump, &stop);
    };

    // A request left from before: the task clears it and runs through, counting its pumps.
    stop.Request();
    ASSERT_EQ(run([this] { ++pumps; }), 1);
    // The number of pumps in a full run bounds the stop points tried below.
    const int allPumps = pumps;
    ASSERT_GT(allPumps, 4);
    // Stops at the first pump, the second, the middle and the last. Even a stop at the last pump
    // must cancel the run and keep the earlier rows.
    for (const int stopAt : {1, 2, allPumps / 2, allPumps}) {
        SCOPED_TRACE(stopAt);
        storeEarlierRows();
        const QStringList before = stored();
        int seen = 0;
        EXPECT_EQ(run([&] {
                      if (++seen == stopAt)
                          stop.Request();
                  }),
                  0);
        // seen equal to stopAt shows that no pump ran after the stop request.
        EXPECT_EQ(seen, stopAt); // nothing more was read after the stop
        EXPECT_EQ(label.text(), QStringLiteral("Scan cancelled."));
        EXPECT_EQ(stored(), before);
    }
}
