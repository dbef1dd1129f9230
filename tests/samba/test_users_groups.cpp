// Users and groups read from a real Samba domain controller (tests/samba/fixture.sh).
#include "analysis/clsAnalysis.h"
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "platform/DirectoryService.h"
#include "platform/ProgramFolder.h"
#include "scan/ExecuteQueries.h"
#include "scan/ScanUsersGroups.h"
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"
#include "support/UsersGroupsDb.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <time.h>

namespace {

// One server for every test of this file (it takes about a second to start).
class UsersGroupsSamba : public ServerSuite<SambaServer, true> {
protected:
    // Returns early when the base SetUp skipped or failed. TZ is set to UTC and tzset makes the C
    // library reread it, so stored login times match the literal texts. Each test then gets the
    // server's auth file in KRELVAN_AUTH_FILE and a new UsersGroupsDb.
    void SetUp() override {
        ServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Last logins are stored in local time; make that UTC for literal texts.
        qputenv("TZ", "UTC");
        tzset();
        qputenv("KRELVAN_AUTH_FILE", s_server->authFile().toUtf8());
        db = std::make_unique<UsersGroupsDb>();
    }
    // Unsets the auth variable so a file set by one test, such as the wrong password, does not
    // carry over to the next.
    void TearDown() override { qunsetenv("KRELVAN_AUTH_FILE"); }

    // Directories whose servers the scan may take as targets, as the tests below show.
    void directories(const QStringList& dirs) { db->setDirectories(dirs); }
    // Scans into the Users, Groups and UserGroup tables of the test database, reporting through
    // bar and label. It returns 1 on success and 0 on failure. The tests show that with overwrite
    // off the server of the first listed directory is scanned first, instead of the domain.
    int scan(const QString& domain, bool overwrite) {
        return ScanUsersGroups(bar, label, db->databasePath(), QStringLiteral("Users"),
                               QStringLiteral("Groups"), QStringLiteral("UserGroup"), domain,
                               overwrite);
    }
    // Rows as text with the columns joined by '|'; the expected values are built with Sorted.
    QStringList rows(const char* sql) const { return db->rows(QString::fromUtf8(sql)); }

    std::unique_ptr<UsersGroupsDb> db;
    // bar and label record what the scan reports: label.text() is the latest status and history()
    // holds every status in order.
    ProgressRecorder bar;
    StatusRecorder label;
};


// Rows that begin with `prefix`.
QStringList Starting(const QStringList& rows, const QString& prefix) {
    // Keeps the rows in their original order; used to narrow a table to one account or name
    // prefix.
    QStringList out;
    for (const QString& r : rows)
        if (r.startsWith(prefix))
            out << r;
    return out;
}

} // namespace

// Appends a machine account krpc1$ to the server's passwd file and adds it with pdbedit -m.
// nss_wrapper makes pdbedit read that passwd file and the server's group file. The domain must
// then enumerate exactly one computer, named without the trailing '$', while the user list stays
// the five kr accounts.
TEST_F(UsersGroupsSamba, TheDomainListsItsComputersAndNoMachineAccountIsAUser) {
    // A machine account krpc1$ in the domain.
    QFile passwd(s_server->folder() + QStringLiteral("/passwd"));
    ASSERT_TRUE(passwd.open(QIODevice::Append));
    passwd.write("krpc1$:x:20050:20100::/:/bin/false\n");
    passwd.close();
    const RunResult added = s_server->exec(
        {QStringLiteral("env"), QStringLiteral("LD_PRELOAD=libnss_wrapper.so"),
         QStringLiteral("NSS_WRAPPER_PASSWD=") + s_server->folder() + QStringLiteral("/passwd"),
         QStringLiteral("NSS_WRAPPER_GROUP=") + s_server->folder() + QStringLiteral("/group"),
         QStringLiteral("pdbedit"), QStringLiteral("-s"),
         s_server->folder() + QStringLiteral("/smb.conf"), QStringLiteral("-a"),
         QStringLiteral("-m"), QStringLiteral("-u"), QStringLiteral("krpc1$")});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();

    const std::unique_ptr<IDirectoryService> service = CreateDirectoryService();
    const DirectoryObjectPtr domain = service->Bind(QStringLiteral("WinNT://KRTESTDOM"));
    EXPECT_EQ(domain->Class(), QStringLiteral("domain"));
    QStringList computers;
    for (const DirectoryObjectPtr& c : domain->Enumerate({QStringLiteral("Computer")}))
        computers << c->Class() + QLatin1Char(' ') + c->ADsPath();
    EXPECT_EQ(computers, (QStringList{QStringLiteral("Computer WinNT://KRTESTDOM/krpc1")}));
    QStringList users;
    for (const DirectoryObjectPtr& u : domain->Enumerate({QStringLiteral("User")}))
        users << u->Name();
    users.sort();
    EXPECT_EQ(users, Sorted({"kradmin", "kralice", "krbob", "krcarol", "krdave"}));
}

// The directories name the controller KRSRV in two spellings of case, plus a local path. The scan
// must still read the domain's accounts once, under bare names, and its first status names
// KRTESTDOM. kralice's login time is a literal that depends on TZ being UTC in SetUp.
TEST_F(UsersGroupsSamba, TheDomainAndItsControllerAreReadOnceUnderTheDomainsName) {
    // KRSRV is the domain's controller: its accounts are the domain's.
    directories({QStringLiteral("\\\\KRSRV\\data\\"), QStringLiteral("\\\\krsrv\\pub\\"),
                 QStringLiteral("/tmp/")});

    ASSERT_EQ(scan(QStringLiteral("KRTESTDOM"), true), 1) << label.text().toStdString();
    EXPECT_EQ(label.text(), QStringLiteral("Users and groups scanned successfully."));
    EXPECT_EQ(label.history().front(), QStringLiteral("Scanning users (KRTESTDOM)..."));

    // Every Users row, kept for the check on local NSS accounts below.
    const QStringList users = rows("select * from Users");
    // The domain's accounts under their bare names, with their properties, once.
    EXPECT_EQ(rows("select * from Users where UserPath like '%kr%'"),
              Sorted({"kradmin|kradmin|False|False|01/01/1000||",
                 "kralice|kralice|False|False|01/01/2026 00:00:00|Developer account|Alice Adams",
                 "krbob|krbob|False|True|01/01/1000||Bob Brown",
                 "krcarol|krcarol|True|False|01/01/1000|Left the company|",
                 "krdave|krdave|False|False|01/01/1000|Tester in Zürich|Dave O|Brien"}));
    // The local computer's own users (NSS), as local accounts are stored.
    EXPECT_FALSE(Starting(users, QStringLiteral("root|Unix User\\root|")).isEmpty())
        << users.join(QLatin1Char('\n')).toStdString();

    // Every membership the server gives: global groups and the local group krlocal that holds
    // krdave directly. The server has no alias BUILTIN\\Users: nobody is in "Users".
    EXPECT_EQ(
        Starting(rows("select * from UserGroup"), QStringLiteral("kr")),
        Sorted({"kradmin|Domain Users", "kradmin|Domain Admins", "kralice|Domain Users",
                "kralice|krdev", "krbob|Domain Users", "krbob|krdev", "krbob|kropps",
                "krcarol|Domain Users", "krdave|Domain Users", "krdave|kropps", "krdave|krlocal"}));

    // Domain groups plus the three kr groups; GroupRelations then holds the single nesting of
    // krdev inside the local group krlocal.
    EXPECT_EQ(rows("select * from Groups where Groupname like '%kr%' or Groupname like '%Domain%'"),
              Sorted({"Domain Admins", "Domain Users", "krdev", "kropps", "krlocal"}));
    // The local group krlocal holds the domain group krdev.
    EXPECT_EQ(rows("select * from GroupRelations where [Group] like '%krlocal'"),
              Sorted({"krlocal|krdev"}));
}

TEST_F(UsersGroupsSamba, TheDomainNamedByItsControllerOrAnAddressIsStoredAsByItsName) {
    directories({QStringLiteral("\\\\127.0.0.2\\data\\")});
    ASSERT_EQ(scan(QStringLiteral("KRTESTDOM"), true), 1) << label.text().toStdString();
    const QStringList byName = rows("select * from Users");
    const QStringList memberships = rows("select * from UserGroup");
    const QStringList groups = rows("select * from Groups");
    const QStringList relations = rows("select * from GroupRelations");
    ASSERT_FALSE(byName.filter(QStringLiteral("krbob|krbob|")).isEmpty());

    for (const char* domain : {"KRSRV", "krsrv", "127.0.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(domain);
        ASSERT_EQ(scan(QString::fromLatin1(domain), true), 1) << label.text().toStdString();
        EXPECT_EQ(rows("select * from Users"), byName);
        EXPECT_EQ(rows("select * from UserGroup"), memberships);
        EXPECT_EQ(rows("select * from Groups"), groups);
        EXPECT_EQ(rows("select * from GroupRelations"), relations);
    }
}

TEST_F(UsersGroupsSamba, WithoutOverwriteTheListedServerIsTheFirstTarget) {
    directories({QStringLiteral("\\\\127.0.0.2\\data\\")});
    ASSERT_EQ(scan(QStringLiteral("KRTESTDOM"), false), 1) << label.text().toStdString();
    EXPECT_EQ(label.history().front(), QStringLiteral("Scanning users (127.0.0.2)..."));
    // Reached by its address, the controller still gives the domain's accounts.
    EXPECT_EQ(rows("select UserPath from Users"),
              Sorted({"kradmin", "kralice", "krbob", "krcarol", "krdave"}));
}

// Setting RootOU to the local group krlocal limits the scan to that group's members: Users holds
// only krdave and Groups only krdev.
TEST_F(UsersGroupsSamba, TheRootOUIsAGroupOfTheFirstTarget) {
    Settings::Write(QStringLiteral("Options"), QStringLiteral("RootOU"), QStringLiteral("krlocal"));
    ASSERT_EQ(scan(QStringLiteral("KRTESTDOM"), true), 1) << label.text().toStdString();
    // Its members: the user krdave and the group krdev.
    EXPECT_EQ(rows("select UserPath from Users"), Sorted({"krdave"}));
    EXPECT_EQ(rows("select * from Groups"), Sorted({"krdev"}));
}

// Both calls return 0 with "Domain not found!": an unknown name, and a name starting with '-' and
// holding ';'.
TEST_F(UsersGroupsSamba, AnUnknownDomainIsDomainNotFound) {
    EXPECT_EQ(scan(QStringLiteral("NOSUCHDOM"), true), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Domain not found!"));
    // A name that could change a command line never reaches one.
    EXPECT_EQ(scan(QStringLiteral("-S;evil"), true), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Domain not found!"));
}

// QFile creates the file and setPermissions then leaves only owner read and write, the 0600 that
// the auth reader requires. A wrong password must yield a status starting "Unknown error: Logon
// failure" that does not contain the password text, and Users must stay empty.
TEST_F(UsersGroupsSamba, AWrongPasswordIsAnErrorAndReadsNothing) {
    QTemporaryDir dir;
    const QString auth = dir.filePath(QStringLiteral("auth.txt"));
    QFile f(auth);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("username=kradmin\npassword=not-the-password\ndomain=KRTESTDOM\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    qputenv("KRELVAN_AUTH_FILE", auth.toUtf8());

    EXPECT_EQ(scan(QStringLiteral("KRTESTDOM"), true), 0);
    EXPECT_TRUE(label.text().startsWith(QStringLiteral("Unknown error: Logon failure")))
        << label.text().toStdString();
    EXPECT_FALSE(label.text().contains(QStringLiteral("not-the-password")));
    EXPECT_TRUE(rows("select * from Users").isEmpty());
}

// The ini, with CRLF endings, turns on only the users scan, with overwrite on and one directory on
// KRSRV. The run must exit with 0. krbob must appear exactly once, krlocal→krdev must be the only
// group relation, and the log must hold both success lines.
TEST_F(UsersGroupsSamba, TheBuiltProgramScansUsersAndGroupsWithDashScan) {
    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=1\r\nScanDirectories=0\r\n"
                      "ScanPrograms=0\r\nOverwriteData=1\r\n"
                      "[Directories]\r\nDirectoryCount=1\r\nDirectory1=\\\\KRSRV\\data\\\r\n");
    const RunResult run = program.scanWithAuth(s_server->authFile());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QString file = program.file(QStringLiteral("NetworkInfo.mdb"));
    // The domain and its controller KRSRV are read once.
    EXPECT_EQ(TestDatabase::Query(file, QStringLiteral("select UserPath from Users where UserPath "
                                                       "like '%krbob' order by UserPath")),
              (QStringList{QStringLiteral("krbob")}));
    EXPECT_EQ(TestDatabase::Query(file, QStringLiteral("select * from GroupRelations order by 1")),
              (QStringList{QStringLiteral("krlocal|krdev")}));
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("ScanLog.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("Users and groups scanned successfully.")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Scan finished successfully."))) << log.toStdString();
}

// Permissions rows name kralice with the domain in upper case, krdev as "krtestdom\KRDEV", and
// Everyone without a domain. After ExecuteQueries, kralice's Users and UserGroup rows carry
// "KRTESTDOM\". Her krdev membership and the Groups row take the spelling "krtestdom\KRDEV" from
// Permissions. "Domain Users" and "Everyone" stay bare.
TEST_F(UsersGroupsSamba, FinishingQueriesQualifyTheDomainsBareNames) {
    ASSERT_EQ(scan(QStringLiteral("KRTESTDOM"), true), 1) << label.text().toStdString();
    // Members as the permission task stores them for another domain than the configured one.
    db->exec(QStringLiteral(
        "insert into Permissions values('\\\\KRSRV\\data\\','KRTESTDOM\\kralice','Read','0','0'),"
        "('\\\\KRSRV\\data\\','krtestdom\\KRDEV','Modify','0','0'),"
        "('\\\\KRSRV\\data\\','Everyone','Read','0','0')"));
    ASSERT_EQ(ExecuteQueries(bar, label, db->databasePath(), QStringLiteral("UsedGroups"),
                             QStringLiteral("UnusedGroups")),
              1);
    EXPECT_EQ(rows("select UserPath from Users where UserPath like '%kralice'"),
              Sorted({"KRTESTDOM\\kralice"}));
    EXPECT_EQ(rows("select * from UserGroup where [User] like '%kralice'"),
              Sorted({"KRTESTDOM\\kralice|Domain Users", "KRTESTDOM\\kralice|krtestdom\\KRDEV"}));
    EXPECT_EQ(rows("select * from Groups where Groupname like '%dev' or Groupname = 'Everyone'"),
              Sorted({"krtestdom\\KRDEV", "Everyone"}));
}

// A directory whose entries name Domain Admins and BUILTIN\\Users, on a server that has no alias
// BUILTIN\\Users: the server lets only kradmin in. The user view, the group view and
// "-report -UsersIncluded" give each account a right on a directory exactly where the server
// lets it list that directory (smbclient as the account).
TEST_F(UsersGroupsSamba, AnEntryForBuiltinUsersGivesOnlyWhomTheServerLetsIn) {
    // Scans the team share and all its subdirectories with the built program, and then asks the
    // server, account by account, which of the root and Staff each may list.
    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=1\r\nScanDirectories=1\r\n"
                      "ScanPrograms=0\r\nOverwriteData=1\r\nAllSubdirectories=1\r\n"
                      "[Directories]\r\nDirectoryCount=1\r\nDirectory1=\\\\127.0.0.2\\team\\\r\n");
    const RunResult run = program.scanWithAuth(s_server->authFile());
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QString root = QStringLiteral("\\\\127.0.0.2\\team\\");
    const QString staff = QStringLiteral("\\\\127.0.0.2\\team\\Staff");
    // What the server grants: the directories each account may list.
    QTemporaryDir dir;
    std::map<QString, QStringList> listable;
    for (const char* user : {"kradmin", "kralice", "krbob", "krdave"}) {
        const QString name = QLatin1String(user);
        const QString auth = dir.filePath(name);
        QFile f(auth);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("username=%1\npassword=%2\ndomain=KRTESTDOM\n")
                    .arg(name, SambaServer::password())
                    .toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // The pattern "*" lists the root and "Staff\\*" lists Staff. An exit code of 0 marks the
        // path as listable for that account.
        for (const auto& [path, pattern] : {std::pair{root, "*"}, std::pair{staff, "Staff\\*"}}) {
            const RunResult r =
                s_server->exec({QStringLiteral("smbclient"), QStringLiteral("//127.0.0.2/team"),
                                QStringLiteral("-A"), auth, QStringLiteral("-c"),
                                QStringLiteral("ls ") + QLatin1String(pattern)});
            // Any failure other than NT_STATUS_ACCESS_DENIED fails the test, so a failure of
            // another kind is not counted as a refusal.
            if (r.exitCode == 0)
                listable[name] << path;
            else
                EXPECT_TRUE((r.out + r.err).contains(QStringLiteral("NT_STATUS_ACCESS_DENIED")))
                    << user << ": " << S(r.out + r.err);
        }
    }
    // kradmin may list both paths and kralice only the root. An account that can list nothing gets
    // no map entry and is not visited by the loop below.
    ASSERT_EQ(listable["kradmin"], (QStringList{root, staff}));
    ASSERT_EQ(listable["kralice"], QStringList{root});

    // The analysis reads the program's database through the global program folder and
    // gConnectionString; both are reset after these checks.
    SetProgramFolder(program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        program.file(QStringLiteral("NetworkInfo.mdb"));
    for (const auto& [user, paths] : listable) {
        SCOPED_TRACE(S(user));
        QStringList dirs, rights;
        // For each account, the directories in which the user view finds a right, with duplicates
        // removed, must equal the directories the server let it list, in the same order.
        ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString(), user, dirs, rights, &bar,
                                              &label, {}, true),
                  1)
            << S(label.text());
        dirs.removeDuplicates();
        EXPECT_EQ(dirs, paths);
    }
    // The group holds its entry; it just holds nobody.
    QStringList dirs, rights;
    // The group view still finds BUILTIN\Users' List&Read entry on Staff, even though the server
    // has no such alias and nobody is in it.
    ASSERT_EQ(clsAnalysis().GetDirectoryRights(QString(), QString(),
                                               QStringLiteral("BUILTIN\\Users"), dirs, rights, &bar,
                                               &label, {}, false),
              1);
    EXPECT_EQ(dirs, QStringList{staff});
    EXPECT_EQ(rights, QStringList{QStringLiteral("List&Read")});
    SetProgramFolder(QString());
    gConnectionString.clear();

    // The report of Staff lists kradmin (under Domain Admins) and nobody under BUILTIN\\Users.
    const RunResult report = program.run(
        {QStringLiteral("-report"), QStringLiteral("-Dir"), staff, QStringLiteral("-Output"),
         program.file(QStringLiteral("report.html")), QStringLiteral("-UsersIncluded")});
    ASSERT_EQ(report.exitCode, 0) << S(report.err);
    const QString html = QString::fromUtf8(program.readFile(QStringLiteral("report.html")));
    EXPECT_TRUE(html.contains(QStringLiteral("BUILTIN\\Users"))) << S(html);
    EXPECT_TRUE(html.contains(QStringLiteral("kradmin"))) << S(html);
    for (const char* other : {"kralice", "Alice Adams", "krbob", "Bob Brown", "krdave", "Dave O"})
        EXPECT_FALSE(html.contains(QLatin1String(other))) << other << " in " << S(html);
}
