// Echo requests on loopback and to silent addresses inside a network namespace of the test's own.
#include "platform/IcmpPing.h"
#include "platform/KrelvanError.h"

#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// A new network namespace for the calling thread, left again when destroyed. Inside it only
// loopback is up, and 10.200.0.0/24 is routed into loopback, where nothing answers for it:
// echo requests to those addresses are sent and never answered, and nothing leaves the
// namespace. 10.201.0.0/24 is a blackhole there (a request cannot even be sent).
class SilentNetwork {
public:
    SilentNetwork() {
        if (geteuid() != 0) {
            m_why = "a network namespace of its own needs root";
            return;
        }
        m_saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_saved < 0 || ::unshare(CLONE_NEWNET) != 0) {
            m_why = "unshare(CLONE_NEWNET) is not allowed here";
            return;
        }
        m_entered = true;
        // Never ping 10.200.0.x unless this thread really is in a new namespace.
        struct stat before {
        }, now{};
        if (::fstat(m_saved, &before) != 0 || ::stat("/proc/thread-self/ns/net", &now) != 0 ||
            before.st_ino == now.st_ino) {
            m_why = "the thread did not get a network namespace of its own";
            return;
        }
        for (const QStringList& args :
             {QStringList{"link", "set", "lo", "up"},
              QStringList{"route", "add", "10.200.0.0/24", "dev", "lo"},
              QStringList{"route", "add", "blackhole", "10.201.0.0/24"}}) {
            QProcess ip;
            ip.start(QStringLiteral("ip"), args);
            if (!ip.waitForFinished(10000) || ip.exitCode() != 0) {
                m_why = "ip " + args.join(' ').toStdString() +
                        " failed: " + ip.readAllStandardError().toStdString();
                return;
            }
        }
        m_ok = true;
    }
    ~SilentNetwork() {
        if (m_entered)
            ::setns(m_saved, CLONE_NEWNET);
        if (m_saved >= 0)
            ::close(m_saved);
    }
    SilentNetwork(const SilentNetwork&) = delete;
    SilentNetwork& operator=(const SilentNetwork&) = delete;

    bool ok() const { return m_ok; }
    const std::string& why() const { return m_why; }

    // Lets every group of this namespace open datagram ICMP sockets (or none).
    static bool allowDatagramSockets(bool allow) {
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        if (!range.open(QIODevice::WriteOnly))
            return false;
        return range.write(allow ? "0 2147483647\n" : "1 0\n") > 0;
    }

private:
    int m_saved = -1;
    bool m_entered = false;
    bool m_ok = false;
    std::string m_why;
};

#define ENTER_SILENT_NETWORK(net)                                                                  \
    SilentNetwork net;                                                                             \
    if (!net.ok())                                                                                 \
        GTEST_SKIP() << net.why();

} // namespace

TEST(IcmpPing, LoopbackAnswersInTheHostsOwnNetwork) {
    std::unique_ptr<IcmpPinger> pinger;
    try {
        pinger = std::make_unique<IcmpPinger>();
    } catch (const KrelvanError& e) {
        GTEST_SKIP() << e.description().toStdString();
    }
    EXPECT_EQ(pinger->ping({Address("127.0.0.1")}), std::vector<bool>{true});
    EXPECT_TRUE(PingHost(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(PingHost(QStringLiteral("localhost")));
}

TEST(IcmpPing, SilentAddressesStaySilentThroughEitherKindOfSocket) {
    ENTER_SILENT_NETWORK(net);
    const std::vector<std::uint32_t> targets = {Address("127.0.0.1"), Address("10.200.0.7"),
                                                Address("127.0.0.1"), Address("10.200.0.9"),
                                                Address("127.0.0.2"), Address("10.201.0.3")};
    const std::vector<bool> expected = {true, false, true, false, true, false};
    // A new namespace lets no group open datagram ICMP sockets: the raw socket stands in.
    ASSERT_TRUE(SilentNetwork::allowDatagramSockets(false));
    {
        IcmpPinger pinger;
        EXPECT_EQ(pinger.kind(), IcmpSocketKind::Raw);
        EXPECT_EQ(pinger.ping(targets, 500), expected);
        EXPECT_THROW(IcmpPinger{IcmpSocketKind::Datagram}, KrelvanError);
    }
    ASSERT_TRUE(SilentNetwork::allowDatagramSockets(true));
    {
        IcmpPinger pinger;
        EXPECT_EQ(pinger.kind(), IcmpSocketKind::Datagram);
        EXPECT_EQ(pinger.ping(targets, 500), expected);
    }
}

TEST(IcmpPing, AWindowSmallerThanTheListStillAsksEveryAddressOnce) {
    ENTER_SILENT_NETWORK(net);
    std::vector<std::uint32_t> targets;
    std::vector<bool> expected;
    for (int i = 0; i < 7; ++i) {
        const bool loop = i % 3 == 0;
        targets.push_back(loop ? Address("127.0.0.1") + static_cast<std::uint32_t>(i)
                               : Address("10.200.0.20") + static_cast<std::uint32_t>(i));
        expected.push_back(loop);
    }
    IcmpPinger pinger(IcmpSocketKind::Raw);
    EXPECT_EQ(pinger.ping(targets, 300, 2), expected);
    EXPECT_EQ(pinger.ping({}, 300), std::vector<bool>{});
}

TEST(IcmpPing, ManySilentComputersAreAskedTogether) {
    ENTER_SILENT_NETWORK(net);
    QStringList hosts;
    std::vector<bool> expected;
    for (int i = 1; i <= 200; ++i) {
        hosts << QStringLiteral("10.200.0.%1").arg(i);
        expected.push_back(false);
    }
    hosts << QStringLiteral("localhost");
    expected.push_back(true);
    EXPECT_EQ(PingHosts(hosts, 1000), expected);
}

TEST(IcmpPing, ANameThatDoesNotResolveIsSilent) {
    // Inside the namespace no name server can be reached, so the look-up stays here too.
    ENTER_SILENT_NETWORK(net);
    EXPECT_FALSE(ResolveIPv4(QStringLiteral("no-such-computer.invalid")).has_value());
    EXPECT_FALSE(ResolveIPv4(QString()).has_value());
    EXPECT_EQ(ResolveIPv4(QStringLiteral("10.200.0.5")), Address("10.200.0.5"));
    EXPECT_EQ(PingHosts({QStringLiteral("no-such-computer.invalid"), QStringLiteral("127.0.0.1")}),
              (std::vector<bool>{false, true}));
    EXPECT_EQ(PingHosts({}), std::vector<bool>{});
}
