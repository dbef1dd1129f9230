/*
 * Tests the WinNT-style directory service for the local machine: how directory paths are parsed,
 * how the workgroup is read from a Samba configuration, how the namespace, computer and account
 * objects are bound and enumerated, and which error numbers callers can tell apart. Accounts with
 * known names, shadow entries and login records need controlled system lookups.
 * AccountsUnderNssWrapper writes fixture files and runs this same executable again with
 * nss_wrapper preloaded, then judges the child's gtest output. The LocalDirectoryUnderNss tests
 * skip unless the fixture variable that the parent sets is present, so they really run only inside
 * that child.
 */
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/LocalDirectoryService.h"

#include "support/NssWrapper.h"
#include "support/QtText.h"
#include "support/Raised.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <utmp.h>

namespace {

// A failed open records a fatal failure but returns only from this helper, so the calling test
// goes on and then checks against a stale or missing file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Keeps the order in which the objects were returned, so the tests also check the enumeration
// order.
QStringList namesOf(const DirectoryObjects& objects) {
    QStringList names;
    for (const auto& o : objects)
        names << o->Name();
    return names;
}

// The computer name is fixed and written in lower case; the expectations below show the service
// reporting it upper-cased as PC7. An empty lastlog path means no login records at all.
LocalDirectoryService::Config configFor(const QString& smbConf, const QString& lastlog = {}) {
    LocalDirectoryService::Config config;
    config.sambaConfig = smbConf;
    config.lastlogFile = lastlog;
    config.computerName = QStringLiteral("pc7");
    return config;
}

} // namespace

// The text after a comma becomes classHint and is not one of the names. The scheme must be exactly
// "WinNT:", so "winnt:" and "LDAP:" fail. Any empty name element makes the path invalid.
TEST(DirectoryPath, Parse) {
    struct Case {
        const char* path;
        bool valid;
        bool isNamespace;
        QStringList names;
        const char* hint;
    };
    const Case cases[] = {
        {"WinNT:", true, true, {}, ""},
        {"WinNT://CORP", true, false, {"CORP"}, ""},
        {"WinNT://CORP/PC7/jdoe", true, false, {"CORP", "PC7", "jdoe"}, ""},
        {"WinNT://PC7/jdoe,user", true, false, {"PC7", "jdoe"}, "user"},
        {"WinNT://", false, false, {""}, ""},
        {"WinNT://CORP/", false, false, {"CORP", ""}, ""},
        {"WinNT://CORP//x", false, false, {"CORP", "", "x"}, ""},
        {"LDAP://CORP", false, false, {}, ""},
        {"winnt://CORP", false, false, {}, ""},
        {"", false, false, {}, ""},
    };
    for (const Case& c : cases) {
        const DirectoryPath p = ParseDirectoryPath(QString::fromLatin1(c.path));
        EXPECT_EQ(p.valid, c.valid) << c.path;
        EXPECT_EQ(p.isNamespace, c.isNamespace) << c.path;
        // names and hint are compared only for valid paths; the names listed for invalid cases are
        // never checked.
        if (c.valid) {
            EXPECT_EQ(p.names, c.names) << c.path;
            EXPECT_EQ(p.classHint, QLatin1String(c.hint)) << c.path;
        }
    }
}

// The workgroup value is upper-cased. Lines starting with '#' or ';' are skipped. Section and key
// names match regardless of letter case and underscores ("[Global]", "Work_Group"). Keys before
// any section count as global. A trailing backslash joins the next line, and the last value wins.
// A file without the key yields "WORKGROUP".
TEST(LocalDirectory, WorkgroupFromSambaConfiguration) {
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("smb.conf"));
    struct Case {
        const char* text;
        const char* workgroup;
    };
    const Case cases[] = {
        {"[global]\n   workgroup = corp\n", "CORP"},
        {"# workgroup = no\n[Global]\n; workgroup = no\n\tWork_Group=Sales\r\n[homes]\n"
         "workgroup = NOT\n",
         "SALES"},
        {"workgroup = early\n[global]\nserver role = standalone server\n", "EARLY"},
        {"[global]\nworkgroup = \\\n  LONGNAME\n", "LONGNAME"},
        {"[global]\nworkgroup = one\nworkgroup = two\n", "TWO"},
        {"[global]\nserver role = standalone server\n", "WORKGROUP"}, // Samba's default
    };
    for (const Case& c : cases) {
        writeFile(conf, c.text);
        EXPECT_EQ(LocalDirectoryService::ReadWorkgroup(conf), QLatin1String(c.workgroup)) << c.text;
    }
    // A missing file gives an empty string, unlike a file without the key, which gives
    // "WORKGROUP".
    EXPECT_EQ(LocalDirectoryService::ReadWorkgroup(dir.filePath(QStringLiteral("none"))),
              QString());
}

// The namespace holds exactly one domain: the Samba workgroup when the file can be read, else the
// computer itself. The computer's ADsPath includes the workgroup only in the Samba case.
TEST(LocalDirectory, NamespaceListsTheWorkgroupElseTheComputer) {
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("smb.conf"));
    writeFile(conf, "[global]\nworkgroup = testgrp\n");

    for (const bool withSamba : {true, false}) {
        LocalDirectoryService service(configFor(withSamba ? conf : dir.filePath("none")));
        const auto root = service.Bind(QStringLiteral("WinNT:"));
        EXPECT_EQ(root->Class(), QStringLiteral("Namespace"));
        const auto domains = root->Enumerate({QStringLiteral("domain")});
        ASSERT_EQ(domains.size(), 1u);
        EXPECT_EQ(domains[0]->Name(),
                  withSamba ? QStringLiteral("TESTGRP") : QStringLiteral("PC7"));
        EXPECT_EQ(domains[0]->Class(), QStringLiteral("domain"));
        EXPECT_EQ(domains[0]->ADsPath(),
                  withSamba ? QStringLiteral("WinNT://TESTGRP") : QStringLiteral("WinNT://PC7"));
        // The namespace holds no users, only the domain.
        EXPECT_TRUE(root->Enumerate({QStringLiteral("User")}).empty());

        const auto computer = service.Bind(QStringLiteral("WinNT://PC7"));
        EXPECT_EQ(computer->Class(), QStringLiteral("Computer"));
        EXPECT_EQ(computer->Name(), QStringLiteral("PC7"));
        EXPECT_EQ(computer->ADsPath(), withSamba ? QStringLiteral("WinNT://TESTGRP/PC7")
                                                 : QStringLiteral("WinNT://PC7"));
        EXPECT_TRUE(computer->Enumerate({QStringLiteral("Computer")}).empty());
    }
}

// Malformed paths, other schemes, other hosts, the workgroup itself and paths with too many levels
// all give one shared error number. An unknown account gives a separate number, so callers can
// tell the two failures apart.
TEST(LocalDirectory, FailuresCallersTellApart) {
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("smb.conf"));
    writeFile(conf, "[global]\nworkgroup = testgrp\n");
    LocalDirectoryService service(configFor(conf));

    for (const char* path : {"LDAP://PC7", "WinNT://", "WinNT://PC7//root", "WinNT://OTHERPC",
                             "WinNT://TESTGRP", "WinNT://PC7/root/more"})
        EXPECT_EQ(FailureOf([&] { service.Bind(QString::fromLatin1(path)); }).number(), 0x80005000u) << path;

    const KrelvanError unknown =
        FailureOf([&] { service.Bind(QStringLiteral("WinNT://PC7/no-such-account-x")); });
    EXPECT_EQ(unknown.number(), 0x800708ACu);
    EXPECT_TRUE(unknown.description().contains(QStringLiteral("The group name could not be found")));

    // This machine's root account, through the system's own user list.
    const auto root = service.Bind(QStringLiteral("WinNT://pc7/root"));
    // Binding with the lower-case host "pc7" still succeeds, so the host name is matched
    // regardless of letter case.
    EXPECT_EQ(root->Class(), QStringLiteral("User"));
    EXPECT_EQ(root->Get(QStringLiteral("NAME")).toString(), QStringLiteral("root"));
    // An account's ADsPath uses the upper-case computer and a "Unix User" container and leaves out
    // the workgroup, even though the computer's own path includes it.
    EXPECT_EQ(root->ADsPath(), QStringLiteral("WinNT://PC7/Unix User/root"));
    // An unknown property name and a property without a value give the same number; LastLogin
    // below uses it too.
    EXPECT_EQ(FailureOf([&] { root->Get(QStringLiteral("NoSuchProperty")); }).number(), 0x8000500Du);
    // A user is not a container, so Members and Enumerate fail with the not-implemented number
    // instead of returning empty.
    EXPECT_EQ(FailureOf([&] { root->Members(); }).number(), 0x80004001u);
    EXPECT_EQ(FailureOf([&] { root->Enumerate(); }).number(), 0x80004001u);
    EXPECT_TRUE(namesOf(root->Groups()).contains(QStringLiteral("root")));
    // No login record file: no last login.
    EXPECT_EQ(FailureOf([&] { root->LastLogin(); }).number(), 0x8000500Du);
    // The ",group" hint picks the group although a user of the same name exists.
    const auto group = service.Bind(QStringLiteral("WinNT://PC7/root,group"));
    EXPECT_EQ(group->Class(), QStringLiteral("Group"));
    EXPECT_EQ(group->ADsPath(), QStringLiteral("WinNT://PC7/Unix Group/root"));
    // An account's own ADsPath binds that account; the user and the group of one name apart.
    EXPECT_EQ(service.Bind(root->ADsPath())->Class(), QStringLiteral("User"));
    EXPECT_EQ(service.Bind(group->ADsPath())->Class(), QStringLiteral("Group"));
    // Any other container name in that position is treated as a malformed path.
    EXPECT_EQ(FailureOf([&] { service.Bind(QStringLiteral("WinNT://PC7/Other/root")); }).number(),
              0x80005000u);
    EXPECT_EQ(FailureOf([&] { group->Groups(); }).number(), 0x80004001u);
}

// Uses the real service with this host's name, so only host-independent facts are checked.
// ComputerName returns the upper-cased short name without a domain suffix.
TEST(LocalDirectory, ServiceSendsOnlyThisComputerToTheLocalAccounts) {
    const auto service = CreateDirectoryService();
    EXPECT_FALSE(
        service->Bind(QStringLiteral("WinNT:"))->Enumerate({QStringLiteral("domain")}).empty());
    EXPECT_EQ(service->Bind(QStringLiteral("WinNT://") + ComputerName())->Class(),
              QStringLiteral("Computer"));
    EXPECT_EQ(FailureOf([&] { service->Bind(QStringLiteral("WinNT://NO-SUCH-HOST-7")); }).number(),
              0x80005000u);
    const QString name = ComputerName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('.')));
    EXPECT_EQ(name, name.toUpper());
}

// ---------------------------------------------------------------------------------------------
// Accounts with known names, comments, shadow entries and login records: the test runs this
// executable again under nss_wrapper, which serves the system's user, group and shadow lookups
// (and the host name) from files of the test.

namespace {

// Builds a lastlog image indexed by uid: uid + 1 zeroed records, with only the record at offset
// uid * sizeof(lastlog) holding a time. For uid 1001 that is 1002 records. Users whose uid lies
// past the end, here 1002 to 1004, have no record.
QByteArray lastlogWith(uid_t uid, std::int64_t when) {
    QByteArray bytes(static_cast<int>(sizeof(struct lastlog) * (uid + 1)), '\0');
    struct lastlog record {};
    record.ll_time = static_cast<decltype(record.ll_time)>(when);
    std::memcpy(bytes.data() + sizeof(struct lastlog) * uid, &record, sizeof record);
    return bytes;
}

} // namespace

// The passwd comment fields feed the full name (first field) and the description (the rest). In
// the shadow file, "!" locks an account, a maximum age of 90 differs from 99999, and o'brien's
// expiry day 1 lies in the past. nopw has no shadow entry at all.
TEST(LocalDirectory, AccountsUnderNssWrapper) {
    const QString library = NssWrapperLibrary();
    if (library.isEmpty())
        GTEST_SKIP() << "libnss_wrapper.so is not installed";
    QTemporaryDir dir;
    writeFile(dir.filePath("passwd"),
              "jdoe:x:1001:1001:John Doe,Room 5,,,Accounting:/home/jdoe:/bin/bash\n"
              "locked:x:1002:1002::/home/locked:/bin/sh\n"
              "nopw:x:1003:100:Never Logged,,,:/:/bin/sh\n"
              "o'brien:x:1004:100:Pat O'Brien \xC3\x84:/:/bin/sh\n");
    writeFile(dir.filePath("group"), "jdoe:x:1001:\n"
                                     "locked:x:1002:\n"
                                     "users:x:100:\n"
                                     "staff:x:50:jdoe,locked\n");
    writeFile(dir.filePath("shadow"), "jdoe:$6$salt$hash:19000:0:99999:7:::\n"
                                      "locked:!$6$salt$hash:19000:0:90:7:::\n"
                                      "o'brien:$6$salt$hash:19000:0::7::1:\n");
    // Only jdoe (uid 1001) gets a login time.
    writeFile(dir.filePath("lastlog"), lastlogWith(1001, 1700000000));
    writeFile(dir.filePath("smb.conf"), "[global]\nworkgroup = testgrp\n");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", library);
    env.insert("NSS_WRAPPER_PASSWD", dir.filePath("passwd"));
    env.insert("NSS_WRAPPER_GROUP", dir.filePath("group"));
    env.insert("NSS_WRAPPER_SHADOW", dir.filePath("shadow"));
    env.insert("NSS_WRAPPER_HOSTNAME", "pc7.example.org");
    env.insert("KRELVAN_NSS_FIXTURE", dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child runs this same binary restricted to the LocalDirectoryUnderNss tests. Merged
    // channels put gtest's summary into the output that is read below.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LocalDirectoryUnderNss.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Without this check, a child that skipped every test would still exit with 0.
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
    // The count must equal the number of LocalDirectoryUnderNss tests; adding or removing one
    // means changing it here.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 4 tests"))) << output.toStdString();
}

namespace {

// The fixture folder when this process runs under nss_wrapper, else the test skips.
class LocalDirectoryUnderNss : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp also skips the test body, so outside the child nothing below touches the
    // real account lookups.
    void SetUp() override {
        m_fixture = qEnvironmentVariable("KRELVAN_NSS_FIXTURE");
        if (m_fixture.isEmpty())
            GTEST_SKIP() << "runs inside LocalDirectory.AccountsUnderNssWrapper";
    }
    // withSamba false points at a file that does not exist. The computer name is left to the
    // service's default, and the tests expect it to come out as PC7 from nss_wrapper's host name.
    LocalDirectoryService service(bool withSamba = true) const {
        LocalDirectoryService::Config config;
        config.sambaConfig = m_fixture + (withSamba ? "/smb.conf" : "/none");
        config.lastlogFile = m_fixture + "/lastlog";
        return LocalDirectoryService(config);
    }
    QString m_fixture;
};

} // namespace

// The hostname "pc7.example.org" set by the parent must come out as "PC7".
TEST_F(LocalDirectoryUnderNss, ComputerEnumeratesUsersThenGroups) {
    EXPECT_EQ(ComputerName(), QStringLiteral("PC7"));
    auto svc = service();
    const auto computer = svc.Bind(QStringLiteral("WinNT://PC7"));
    // Users come in passwd file order and groups in group file order. The class filter matches
    // "group" and "Group" alike. Enumerating without a filter returns all 4 users followed by all
    // 4 groups.
    EXPECT_EQ(namesOf(computer->Enumerate({QStringLiteral("User")})),
              (QStringList{"jdoe", "locked", "nopw", "o'brien"}));
    EXPECT_EQ(namesOf(computer->Enumerate({QStringLiteral("group")})),
              (QStringList{"jdoe", "locked", "users", "staff"}));
    EXPECT_EQ(computer->Enumerate().size(), 8u);
    const auto users = computer->Enumerate({QStringLiteral("User")});
    EXPECT_EQ(users[0]->ADsPath(), QStringLiteral("WinNT://PC7/Unix User/jdoe"));
    EXPECT_EQ(users[3]->ADsPath(), QStringLiteral("WinNT://PC7/Unix User/o'brien"));

    // Without Samba the domain element is the computer itself, and account paths look the same.
    auto plain = service(false); // no Samba: accounts of the computer as its own domain
    EXPECT_EQ(plain.Bind(QStringLiteral("WinNT://PC7/jdoe"))->ADsPath(),
              QStringLiteral("WinNT://PC7/Unix User/jdoe"));
    EXPECT_EQ(namesOf(plain.Bind(QStringLiteral("WinNT:"))->Enumerate({QStringLiteral("domain")})),
              QStringList{QStringLiteral("PC7")});
}

TEST_F(LocalDirectoryUnderNss, UserProperties) {
    auto svc = service();
    struct Case {
        const char* path;
        const char* fullName;
        const char* description;
        int disabled;     // -1: no shadow entry, the property is missing
        int userFlags;    // -1: missing
        qint64 lastLogin; // 0: missing
    };
    // The second case binds through the workgroup with an upper-case account name. nopw has no
    // shadow entry, so both AccountDisabled and UserFlags are missing. o'brien counts as disabled
    // only because the account has expired.
    const Case cases[] = {
        {"WinNT://PC7/jdoe", "John Doe", "Room 5, Accounting", 0, 0x10200, 1700000000},
        {"WinNT://testgrp/pc7/JDOE", "John Doe", "Room 5, Accounting", 0, 0x10200, 1700000000},
        {"WinNT://PC7/locked", "", "", 1, 0x202, 0},
        {"WinNT://PC7/nopw", "Never Logged", "", -1, -1, 0},
        {"WinNT://PC7/o'brien", "Pat O'Brien \xC3\x84", "", 1, 0x10202, 0}, // expired account
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto user = svc.Bind(QString::fromUtf8(c.path));
        EXPECT_EQ(user->Class(), QStringLiteral("User"));
        EXPECT_EQ(user->FullName(), QString::fromUtf8(c.fullName));
        EXPECT_EQ(user->Description(), QString::fromUtf8(c.description));
        if (c.disabled < 0) {
            EXPECT_EQ(FailureOf([&] { user->AccountDisabled(); }).number(), 0x8000500Du);
        } else {
            EXPECT_EQ(user->AccountDisabled(), c.disabled == 1);
        }
        if (c.userFlags < 0) {
            EXPECT_EQ(FailureOf([&] { user->UserFlags(); }).number(), 0x8000500Du);
        } else {
            EXPECT_EQ(user->Get(QStringLiteral("userflags")).toInt(), c.userFlags);
        }
        if (c.lastLogin == 0) {
            EXPECT_EQ(FailureOf([&] { user->LastLogin(); }).number(), 0x8000500Du);
        } else {
            EXPECT_EQ(user->LastLogin(), QDateTime::fromSecsSinceEpoch(c.lastLogin));
        }
    }
}

// A user's groups are its primary group from passwd plus the groups that list it as a member: jdoe
// has gid 1001 and is listed in staff.
TEST_F(LocalDirectoryUnderNss, GroupsAndMembers) {
    auto svc = service();
    EXPECT_EQ(namesOf(svc.Bind(QStringLiteral("WinNT://PC7/jdoe"))->Groups()),
              (QStringList{"jdoe", "staff"}));
    EXPECT_EQ(namesOf(svc.Bind(QStringLiteral("WinNT://PC7/nopw"))->Groups()),
              QStringList{QStringLiteral("users")});

    // A name that is both a user and a group binds the user unless the group is asked for.
    const auto jdoeGroup = svc.Bind(QStringLiteral("WinNT://PC7/jdoe,Group"));
    EXPECT_EQ(jdoeGroup->Class(), QStringLiteral("Group"));
    EXPECT_EQ(jdoeGroup->ADsPath(), QStringLiteral("WinNT://PC7/Unix Group/jdoe"));

    struct Case {
        const char* group;
        QStringList users;
    };
    // A group's members are the users listed in it plus the users whose primary gid is the
    // group's: users (gid 100) lists nobody, yet nopw and o'brien have gid 100.
    const Case cases[] = {
        {"staff", {"jdoe", "locked"}},
        {"users", {"nopw", "o'brien"}},
        {"jdoe", {"jdoe"}},
    };
    for (const Case& c : cases) {
        const auto group =
            svc.Bind(QStringLiteral("WinNT://PC7/") + QLatin1String(c.group) + ",group");
        EXPECT_EQ(group->Class(), QStringLiteral("Group")) << c.group;
        EXPECT_EQ(namesOf(group->Members({QStringLiteral("User")})), c.users) << c.group;
        EXPECT_EQ(namesOf(group->Members()), c.users) << c.group;
        EXPECT_TRUE(group->Members({QStringLiteral("Group")}).empty()) << c.group;
    }
    // staff binds as a group without a hint because no user has that name. A group has an empty
    // description, and FullName is missing for it.
    const auto staff = svc.Bind(QStringLiteral("WinNT://PC7/staff"));
    EXPECT_EQ(staff->Description(), QString());
    EXPECT_EQ(FailureOf([&] { staff->FullName(); }).number(), 0x8000500Du);
    EXPECT_EQ(FailureOf([&] { svc.Bind(QStringLiteral("WinNT://PC7/nobody")); }).number(), 0x800708ACu);
}

// The system's Samba configuration may add a workgroup element to the path or leave it out, so
// only the path's tail is checked.
TEST_F(LocalDirectoryUnderNss, RouterAnswersThisComputer) {
    // The real service, with this process's host name and the system's Samba configuration.
    const auto service = CreateDirectoryService();
    const auto user = service->Bind(QStringLiteral("WinNT://PC7/jdoe"));
    EXPECT_EQ(user->FullName(), QStringLiteral("John Doe"));
    EXPECT_TRUE(user->ADsPath().endsWith(QStringLiteral("PC7/Unix User/jdoe")));
}
