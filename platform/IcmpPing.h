// Echo requests (ICMP) to many computers at once, in place of the system's ICMP echo functions.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// The kind of ICMP socket a pinger sends through.
enum class IcmpSocketKind {
    Any,      // a datagram ICMP socket, else a raw one
    Datagram, // SOCK_DGRAM/IPPROTO_ICMP (needs the group in net.ipv4.ping_group_range)
    Raw,      // SOCK_RAW/IPPROTO_ICMP (needs CAP_NET_RAW)
};

// The first IPv4 address of `host` (a name or a dotted address) as the system's resolver gives
// it, in host byte order, or nothing when the name does not resolve.
std::optional<std::uint32_t> ResolveIPv4(const QString& host);

// One ICMP socket that sends echo requests (32 bytes "A", time-to-live 255) and collects the
// replies. The socket belongs to the network namespace of the thread that made the pinger.
class IcmpPinger {
public:
    // Opens the socket: with Any a datagram ICMP socket, falling back to a raw socket. Raises
    // KrelvanError (ErrorNumber::PermissionDenied) saying that echo requests cannot be sent
    // when no socket of the kind asked for can be opened.
    explicit IcmpPinger(IcmpSocketKind kind = IcmpSocketKind::Any);
    ~IcmpPinger();
    IcmpPinger(const IcmpPinger&) = delete;
    IcmpPinger& operator=(const IcmpPinger&) = delete;

    // The kind of socket that was opened (Datagram or Raw).
    IcmpSocketKind kind() const { return m_kind; }

    // Sends one echo request to every address (IPv4, host byte order) and returns, in the same
    // order, whether an echo reply came back within `timeoutMs` of its request. The requests
    // do not wait for each other: up to `window` are under way at once, so a list no longer
    // than the window costs about one time-out however many addresses stay silent. An address
    // the request cannot be sent to (no route) counts as silent. Never raises.
    std::vector<bool> ping(const std::vector<std::uint32_t>& addresses, int timeoutMs = 2000,
                           int window = 1024);

private:
    int m_fd = -1;
    IcmpSocketKind m_kind = IcmpSocketKind::Any;
    std::uint16_t m_id = 0; // identifier of the requests (raw sockets)
};

// Whether each host answers an echo request, in the order of `hosts`. Every name is resolved
// first (several at a time); a name that does not resolve is not pinged and counts as silent.
// The resolved addresses are then pinged together (IcmpPinger::ping). Raises KrelvanError as
// the IcmpPinger constructor does when there is an address to ping and no socket can be
// opened; a list with nothing to ping opens no socket.
std::vector<bool> PingHosts(const QStringList& hosts, int timeoutMs = 2000);

// Whether `host` answers an echo request within 2000 ms (PingHosts with one host).
bool PingHost(const QString& host);
