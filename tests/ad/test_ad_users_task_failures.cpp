// "-scan" of the users and groups when the domain cannot be read, each cause as an administrator
// meets it: no credentials at all, a server that refuses connections, one that accepts them and
// never answers, a name that resolves to nothing, no Samba client configuration on the computer.
// Each run exits 1; stderr holds only the program's own lines and names the true cause, and
// says "Domain not found!" only where no such domain or computer exists; EventLog.txt says the
// same.
#include "support/AdServer.h"
#include "support/QtText.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Addresses inside the controller's network namespace (every 127.x address is on loopback there):
// nothing listens on the first; the test's own silent listener takes the second.
const char* const kRefusing = "127.0.0.92";
const char* const kSilent = "127.0.0.93";

struct Case {
    const char* name;
    const char* domain;
    bool authFile;  // the administrator's authentication file, else an empty ticket cache
    bool silentSmb; // a listener on kSilent's SMB ports that accepts and never answers
    bool hostsName; // /etc/hosts names kSilent silent.adtest.lan
    bool noConfig;  // /etc/samba is empty: no smb.conf
    std::vector<const char*> said;   // on stderr
    std::vector<const char*> logged; // in EventLog.txt
    bool domainNotFound;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Listens on `address` at the SMB ports (445, 139) and never accepts: the kernel completes
// each connection, and no byte ever comes back, as from a server that hangs.
class SilentServer {
public:
    explicit SilentServer(const char* address) {
        for (const int port : {445, 139}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address, &where.sin_addr);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
                ::listen(fd, 128) != 0)
                m_ok = false;
            m_fds.push_back(fd);
        }
    }
    ~SilentServer() {
        for (const int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ok() const { return m_ok; }

private:
    std::vector<int> m_fds;
    bool m_ok = true;
};

class AdUsersTaskFailure : public ServerSuite<AdServer, true>,
                           public ::testing::WithParamInterface<Case> {};

TEST_P(AdUsersTaskFailure, SaysTheTrueCauseInTheProgramsOwnLines) {
    const Case& c = GetParam();
    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      (QStringLiteral("[Options]\r\nDomain=") + QLatin1String(c.domain) +
                       QStringLiteral("\r\nScanUsers=1\r\nScanDirectories=0\r\nScanPrograms=0\r\n"
                                      "OverwriteData=1\r\n"))
                          .toUtf8());
    QProcessEnvironment env = program.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (c.authFile)
        env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
    else // a ticket cache that holds nothing, never the machine's own
        env.insert(QStringLiteral("KRB5CCNAME"),
                   QStringLiteral("FILE:") + program.file(QStringLiteral("no-ticket")));

    // What the computer looks like for this run, in a mount namespace of the run's own.
    QStringList mounts;
    if (c.hostsName) {
        QFile hosts(QStringLiteral("/etc/hosts"));
        ASSERT_TRUE(hosts.open(QIODevice::ReadOnly));
        program.writeFile(QStringLiteral("hosts"),
                          hosts.readAll() + QByteArray(kSilent) + " silent.adtest.lan\n");
        mounts << program.file(QStringLiteral("hosts")) << QStringLiteral("/etc/hosts");
    }
    if (c.noConfig) {
        ASSERT_TRUE(QDir().mkpath(program.file(QStringLiteral("no-samba"))));
        mounts << program.file(QStringLiteral("no-samba")) << QStringLiteral("/etc/samba");
    }
    std::unique_ptr<SilentServer> silent;
    if (c.silentSmb) {
        silent = std::make_unique<SilentServer>(kSilent);
        ASSERT_TRUE(silent->ok());
    }
    const RunResult r = RunProcess(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                    QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || "
                                   "exit 97; shift 2; done; shift; exec \"$@\""),
                    QStringLiteral("sh")} +
            mounts +
            QStringList{QStringLiteral("--"), program.file(QStringLiteral("krelvan")),
                        QStringLiteral("-scan")},
        540000, env);
    const QString log = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));

    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << S(r.err);
    for (const QString& line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Krelvan: "))) << S(line);
    for (const char* said : c.said)
        EXPECT_TRUE(r.err.contains(QLatin1String(said))) << said << "\n" << S(r.err);
    for (const char* logged : c.logged)
        EXPECT_TRUE(log.contains(QLatin1String(logged))) << logged << "\n" << S(log);
    EXPECT_EQ(r.err.contains(QStringLiteral("Domain not found!")), c.domainNotFound) << S(r.err);
    EXPECT_EQ(log.contains(QStringLiteral("no domain controller or computer of that name")),
              c.domainNotFound)
        << S(log);
}

const Case kCases[] = {
    {"NoCredentialsTheControllerByName",
     "dc1.adtest.lan",
     false,
     false,
     false,
     false,
     {"there is no Kerberos ticket", "kinit", "KRELVAN_AUTH_FILE"},
     {"there is no Kerberos ticket", "kinit", "KRELVAN_AUTH_FILE"},
     false},
    {"NoCredentialsTheControllerByAddress",
     "127.0.0.11",
     false,
     false,
     false,
     false,
     {"\\\\dc1.adtest.lan", "there is no Kerberos ticket", "kinit", "KRELVAN_AUTH_FILE"},
     {"there is no Kerberos ticket", "kinit", "KRELVAN_AUTH_FILE"},
     false},
    {"AnAddressWhereNothingListens",
     kRefusing,
     true,
     false,
     false,
     false,
     {"The server \\\\127.0.0.92 did not answer", "NT_STATUS_CONNECTION_REFUSED"},
     {"The server \\\\127.0.0.92 did not answer"},
     false},
    {"ANameOfAServerThatNeverAnswers",
     "silent.adtest.lan",
     true,
     true,
     true,
     false,
     {"The server \\\\silent.adtest.lan did not answer", "NT_STATUS_IO_TIMEOUT"},
     {"The server \\\\silent.adtest.lan did not answer"},
     false},
    {"ANameThatResolvesToNothing",
     "nothere.adtest.lan",
     true,
     false,
     false,
     false,
     {"Domain not found!"},
     {"(nothere.adtest.lan): no domain controller or computer of that name could be found"},
     true},
    {"NoSambaClientConfiguration",
     "ADTEST",
     true,
     false,
     false,
     true,
     {"The network client could not be started", "/etc/samba/smb.conf cannot be read"},
     {"/etc/samba/smb.conf cannot be read"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Causes, AdUsersTaskFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
