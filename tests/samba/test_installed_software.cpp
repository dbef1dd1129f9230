// Installed software of a real Samba domain: its computer accounts, echo requests inside the
// server's network namespace, and the Uninstall key read from the server's registry over RPC.
#include "platform/InstalledSoftware.h"
#include "scan/ScanInstalledPrograms.h"
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/TestDatabase.h"
#include "support/UsersGroupsDb.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace {

// The Uninstall key's path below HKLM: prepare() writes entries under it, and the tests read it
// back over RPC.
const QString kUninstall =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

// One server for every test of this file. Its domain holds two computer accounts: "localhost",
// which answers echo requests and serves the registry inside the server's namespace, and
// "krpc9", whose name resolves nowhere. The server's own registry holds an Uninstall key.
class InstalledSoftwareSamba : public ::testing::Test {
protected:
    // Runs once for all tests. It returns early when Samba is unavailable or the server did not
    // start, and SetUp then skips or fails. A failure in prepare() is kept in s_setupError rather
    // than thrown, so each test reports it; enter() is still called after such a failure.
    static void SetUpTestSuite() {
        if (!SambaServer::unavailableReason().isEmpty())
            return;
        s_server = new SambaServer;
        if (!s_server->ok())
            return;
        s_setupError = prepare();
        s_server->enter();
    }
    // Also runs when s_server stayed null, since deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // Adds the computer accounts and the registry entries; an error text when that failed.
    static QString prepare() {
        // pdbedit can only add an account whose Unix user exists, so both machine accounts (names
        // ending in '$') are first appended to the server's own passwd file.
        const QString conf = s_server->folder() + QStringLiteral("/smb.conf");
        QFile passwd(s_server->folder() + QStringLiteral("/passwd"));
        if (!passwd.open(QIODevice::Append))
            return QStringLiteral("cannot extend the server's passwd file");
        passwd.write(
            "localhost$:x:20061:20100::/:/bin/false\nkrpc9$:x:20062:20100::/:/bin/false\n");
        passwd.close();
        // nss_wrapper, loaded via LD_PRELOAD, makes pdbedit look users and groups up in the
        // server's files instead of the host's; -m adds a machine account. The first failure stops
        // the loop and its stderr becomes the setup error.
        for (const char* account : {"localhost$", "krpc9$"}) {
            const RunResult r = s_server->exec(
                {QStringLiteral("env"), QStringLiteral("LD_PRELOAD=libnss_wrapper.so"),
                 QStringLiteral("NSS_WRAPPER_PASSWD=") + s_server->folder() +
                     QStringLiteral("/passwd"),
                 QStringLiteral("NSS_WRAPPER_GROUP=") + s_server->folder() +
                     QStringLiteral("/group"),
                 QStringLiteral("pdbedit"), QStringLiteral("-s"), conf, QStringLiteral("-a"),
                 QStringLiteral("-m"), QStringLiteral("-u"), QString::fromLatin1(account)});
            if (r.exitCode != 0)
                return QStringLiteral("pdbedit: ") + r.err;
        }

        const QString key = QStringLiteral("HKLM\\") + kUninstall;
        // Each step is passed on as "net -s smb.conf registry <step>", in this order, because a
        // key must exist before values are set on it. The values hold apostrophes, quotes,
        // backslashes, a trailing backslash and a non-ASCII letter, and one is a dword. KB0001 has
        // no DisplayName, Quoted\Below is a subkey of an entry, and WinAce is an entry whose name
        // the scan logs but does not store.
        const QList<QStringList> steps = {
            {"createkey", key + "\\{P1}"},
            {"setvalue", key + "\\{P1}", "DisplayName", "sz", "O'Brien Tools"},
            {"setvalue", key + "\\{P1}", "DisplayVersion", "sz", "10.0.1 (x64)"},
            {"setvalue", key + "\\{P1}", "Publisher", "sz", "Dave's Zürich GmbH"},
            {"setvalue", key + "\\{P1}", "InstallSource", "sz", "C:\\Setup\\"},
            {"setvalue", key + "\\{P1}", "VersionMajor", "dword", "10"},
            {"createkey", key + "\\Quoted"},
            {"setvalue", key + "\\Quoted", "DisplayName", "sz", "Quote \"x\" back\\slash"},
            {"setvalue", key + "\\Quoted", "DisplayVersion", "sz", "1.2 beta 3"},
            {"createkey", key + "\\KB0001"},
            {"setvalue", key + "\\KB0001", "Publisher", "sz", "Nameless"},
            {"createkey", key + "\\Quoted\\Below"},
            {"setvalue", key + "\\Quoted\\Below", "DisplayName", "sz", "Not an entry"},
            {"createkey", key + "\\WinAce"},
            {"setvalue", key + "\\WinAce", "DisplayName", "sz", "WinAce Archiver"},
        };
        for (const QStringList& step : steps) {
            const RunResult r = s_server->exec(QStringList{"net", "-s", conf, "registry"} + step);
            if (r.exitCode != 0)
                return QStringLiteral("net registry ") + step.join(' ') + ": " + r.err;
        }
        // Inside the server's namespace 10.77.0.0/16 cannot be reached.
        const RunResult r = s_server->exec({"ip", "route", "add", "unreachable", "10.77.0.0/16"});
        if (r.exitCode != 0)
            return QStringLiteral("ip route: ") + r.err;
        return {};
    }

    // The availability check comes first because s_server is null when Samba is unavailable.
    // KRELVAN_AUTH_FILE supplies the credentials the registry client logs in with.
    void SetUp() override {
        if (const QString why = SambaServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_server->ok()) << s_server->error().toStdString();
        ASSERT_TRUE(s_setupError.isEmpty()) << s_setupError.toStdString();
        ASSERT_TRUE(s_server->entered());
        if (!s_server->enteredMount())
            GTEST_SKIP() << "the server's mount namespace (its client configuration) cannot be "
                            "joined";
        qputenv("KRELVAN_AUTH_FILE", s_server->authFile().toUtf8());
    }
    // Unsetting the variable keeps the wrong credentials set by one test from reaching the next.
    void TearDown() override { qunsetenv("KRELVAN_AUTH_FILE"); }

    // Shared by every test of the suite; an empty s_setupError means prepare() succeeded.
    static SambaServer* s_server;
    static QString s_setupError;
};

SambaServer* InstalledSoftwareSamba::s_server = nullptr;
QString InstalledSoftwareSamba::s_setupError;

// Flattens each entry to "name:value=text;…" and sorts only the entries, so the entries' order
// from the reader does not matter but their values' order does. Sorting places "{P1}" last,
// because '{' comes after every letter.
QStringList Describe(const UninstallKey& key) {
    QStringList out;
    for (const UninstallEntry& e : key) {
        QStringList values;
        for (const auto& [name, text] : e.values)
            values << name + QLatin1Char('=') + text;
        out << e.name + QLatin1Char(':') + values.join(QLatin1Char(';'));
    }
    out.sort();
    return out;
}

} // namespace

// The expected list has no Quoted\Below entry and no VersionMajor, the dword value of {P1}.
TEST_F(InstalledSoftwareSamba, TheRegistryClientReadsTheUninstallKeyOverRpc) {
    const std::optional<UninstallKey> key =
        ReadRemoteRegistryKey(SambaServer::netbiosName(), kUninstall);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(Describe(*key),
              (QStringList{QString::fromUtf8("KB0001:Publisher=Nameless"),
                           QString::fromUtf8("Quoted:DisplayName=Quote \"x\" back\\slash;"
                                             "DisplayVersion=1.2 beta 3"),
                           QString::fromUtf8("WinAce:DisplayName=WinAce Archiver"),
                           QString::fromUtf8("{P1}:DisplayName=O'Brien Tools;DisplayVersion=10.0.1 "
                                             "(x64);Publisher=Dave's Zürich GmbH;"
                                             "InstallSource=C:\\Setup\\")}));
}

// Each case must return no key at all rather than an empty one: a missing subkey, an address
// behind the unreachable route, and a host argument that begins with a dash.
TEST_F(InstalledSoftwareSamba, AMissingKeyARefusedLoginOrNoConnectionReadNothing) {
    EXPECT_FALSE(ReadRemoteRegistryKey(SambaServer::netbiosName(),
                                       kUninstall + QStringLiteral("\\NoSuchKey"))
                     .has_value());
    EXPECT_FALSE(ReadRemoteRegistryKey(QStringLiteral("10.77.0.1"), kUninstall).has_value());
    EXPECT_FALSE(ReadRemoteRegistryKey(QStringLiteral("-S"), kUninstall).has_value());

    // A credentials file in the same format and mode as the real one, with a wrong password, so
    // the login itself is refused.
    QFile wrong(s_server->folder() + QStringLiteral("/wrong-auth.txt"));
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
    wrong.write("username=kradmin\npassword=not-the-password\ndomain=KRTESTDOM\n");
    wrong.close();
    wrong.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("KRELVAN_AUTH_FILE", wrong.fileName().toUtf8());
    EXPECT_FALSE(ReadRemoteRegistryKey(SambaServer::netbiosName(), kUninstall).has_value());
}

TEST_F(InstalledSoftwareSamba, TheDomainsAnsweringComputerGivesItsPrograms) {
    UsersGroupsDb db;
    // A row from before the scan; the exact row list expected below shows that the scan replaces
    // the table's contents.
    db.exec(QStringLiteral("insert into InstalledSoftware values('OLD','Old','1','','')"));
    ProgressRecorder bar;
    StatusRecorder label;
    // Everything real: the domain's computer accounts, echo requests, the registry over RPC.
    ASSERT_EQ(ScanInstalledPrograms(bar, label, db.databasePath(),
                                    QStringLiteral("InstalledSoftware"), SambaServer::workgroup()),
              1)
        << label.text().toStdString();
    EXPECT_EQ(label.text(), QStringLiteral("Installed programs scanned successfully."));
    // Apostrophes are stripped from what is stored ("O'Brien" becomes "OBrien"), and a missing
    // Publisher or InstallSource is stored empty. KB0001 (no name) and WinAce (logged as a program
    // name) leave no rows.
    EXPECT_EQ(db.rows(QStringLiteral("select * from InstalledSoftware")),
              (QStringList{QStringLiteral("localhost|OBrien Tools|10.0.1|Daves Zürich GmbH|"
                                          "C:\\Setup\\"),
                           QStringLiteral("localhost|Quote \"x\" back\\slash|1.2||")}));
    const QStringList log = db.eventLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Workstation found: localhost")));
    EXPECT_FALSE(log.contains(QStringLiteral("Workstation found: krpc9")));
    // Both computer accounts are counted, but only localhost is found, since krpc9 resolves
    // nowhere; the bar then ends at 1 of 1.
    EXPECT_TRUE(log.contains(QStringLiteral("Workstation count: 2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Program name: WinAce Archiver")));
    EXPECT_EQ(bar.maximum(), 1);
    EXPECT_EQ(bar.value(), 1);
}

TEST_F(InstalledSoftwareSamba, TheBuiltProgramScansInstalledSoftwareWithDashScan) {
    TempProgram program;
    // With NoPing=1 no echo request filters the computers, so krpc9 is tried as well.
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nDomain=KRTESTDOM\r\nNoPing=1\r\nScanUsers=0\r\n"
                      "ScanDirectories=0\r\nScanPrograms=1\r\nOverwriteData=1\r\n");
    const RunResult run = program.scanWithAuth(s_server->authFile());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QString file = program.file(QStringLiteral("NetworkInfo.mdb"));
    EXPECT_EQ(TestDatabase::Query(file, QStringLiteral("select computer, \"Program name\" from "
                                                       "InstalledSoftware order by 2")),
              (QStringList{QStringLiteral("localhost|OBrien Tools"),
                           QStringLiteral("localhost|Quote \"x\" back\\slash")}));
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));
    // Without pinging, the computer that resolves nowhere is listed and adds nothing.
    EXPECT_TRUE(log.contains(QStringLiteral("Workstation found: krpc9\r\n"))) << log.toStdString();
    // The lines logged for krpc9, whose registry cannot be opened, in the order the scan writes
    // them, with CRLF line ends.
    EXPECT_TRUE(log.contains(QStringLiteral("Getting installed software from: krpc9\r\n"
                                            "RemoteKeyHandle: 0\r\nResultKeyFind: 6\r\n")))
        << log.toStdString();
    // ScanLog.log receives the same success text that the status label shows in the scan above.
    const QString scanLog = QString::fromUtf8(program.readFile(QStringLiteral("ScanLog.log")));
    EXPECT_TRUE(scanLog.contains(QStringLiteral("Installed programs scanned successfully.")))
        << scanLog.toStdString();
}
