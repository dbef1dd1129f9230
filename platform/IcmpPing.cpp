#include "platform/IcmpPing.h"

#include "platform/KrelvanError.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr int kHeaderSize = 8;   // type, code, checksum, identifier, sequence
constexpr int kPayloadSize = 32; // 32 times "A"
constexpr int kTimeToLive = 255;
constexpr int kResolvers = 16;     // names resolved at the same time
constexpr int kSendsPerDrain = 64; // replies are read after this many requests
// How long a request that found no room in the system waits before it is sent again.
constexpr std::chrono::milliseconds kRetryPause{20};

// Identifiers of the raw-socket pingers of this process, so that two never share one.
std::atomic<std::uint16_t> gNextId{0};

// The Internet checksum (RFC 1071) of `data`.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

int OpenSocket(int type) {
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// One request under way.
struct InFlight {
    std::size_t index;
    std::uint16_t sequence;
    Clock::time_point deadline;
};

} // namespace

std::optional<std::uint32_t> ResolveIPv4(const QString& host) {
    if (host.isEmpty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    std::optional<std::uint32_t> address;
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    ::freeaddrinfo(result);
    return address;
}

IcmpPinger::IcmpPinger(IcmpSocketKind kind) {
    int datagramError = 0;
    if (kind != IcmpSocketKind::Raw) {
        m_fd = OpenSocket(SOCK_DGRAM);
        if (m_fd >= 0)
            m_kind = IcmpSocketKind::Datagram;
        datagramError = errno;
    }
    if (m_fd < 0 && kind != IcmpSocketKind::Datagram) {
        m_fd = OpenSocket(SOCK_RAW);
        if (m_fd >= 0)
            m_kind = IcmpSocketKind::Raw;
    }
    if (m_fd < 0) {
        const int error = kind == IcmpSocketKind::Datagram ? datagramError : errno;
        throw KrelvanError(ErrorNumber::PermissionDenied,
                           QStringLiteral("Echo requests cannot be sent: no ICMP socket can be "
                                          "opened (") +
                               QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(")"));
    }
    const int ttl = kTimeToLive;
    ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    const int buffer = 1 << 20; // room for the replies of a whole window
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    m_id = static_cast<std::uint16_t>((::getpid() * 31 + gNextId.fetch_add(1)) & 0xFFFF);
}

IcmpPinger::~IcmpPinger() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<bool> IcmpPinger::ping(const std::vector<std::uint32_t>& addresses, int timeoutMs,
                                   int window) {
    std::vector<bool> answered(addresses.size(), false);
    if (window < 1)
        window = 1;
    const auto timeout = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);

    std::unordered_map<std::uint16_t, std::size_t> bySequence; // requests under way
    std::deque<InFlight> queue;   // the same in the order sent, so deadlines ascend
    std::deque<InFlight> waiting; // requests the system could not take yet, to be sent again
    std::uint16_t nextSequence = 1;

    unsigned char packet[kHeaderSize + kPayloadSize];
    std::memset(packet + kHeaderSize, 'A', kPayloadSize);

    // Sends the request of `index`; `deadline` is when it counts as unanswered. False when the
    // system has no room for it just now (it goes to `waiting`).
    auto send = [&](std::size_t index, Clock::time_point deadline) {
        while (bySequence.count(nextSequence))
            ++nextSequence;
        const std::uint16_t sequence = nextSequence++;
        packet[0] = kEchoRequest;
        packet[1] = 0;
        packet[2] = packet[3] = 0;
        packet[4] = static_cast<unsigned char>(m_id >> 8);
        packet[5] = static_cast<unsigned char>(m_id & 0xFF);
        packet[6] = static_cast<unsigned char>(sequence >> 8);
        packet[7] = static_cast<unsigned char>(sequence & 0xFF);
        const std::uint16_t sum = Checksum(packet, sizeof packet);
        packet[2] = static_cast<unsigned char>(sum >> 8);
        packet[3] = static_cast<unsigned char>(sum & 0xFF);

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(addresses[index]);
        const ssize_t sent = ::sendto(m_fd, packet, sizeof packet, 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent == static_cast<ssize_t>(sizeof packet)) {
            bySequence.emplace(sequence, index);
            queue.push_back(InFlight{index, sequence, deadline});
            return true;
        }
        // A full queue or neighbour table (many addresses of one network waiting for their
        // link-layer address) is tried again until the request's time runs out; so is a
        // blackhole route, which says EINVAL as well. No route and the like: silent now.
        if (sent < 0 && (errno == ENOBUFS || errno == EAGAIN || errno == ENOMEM ||
                         errno == EINVAL || errno == EINTR)) {
            waiting.push_back(InFlight{index, 0, deadline});
            return false;
        }
        return true;
    };

    auto drain = [&] {
        unsigned char buffer[1500];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return; // nothing more (EAGAIN) or an error report: nothing to match
            }
            const unsigned char* icmp = buffer;
            ssize_t size = got;
            if (m_kind == IcmpSocketKind::Raw) {
                // A raw socket delivers the IP header too, and every ICMP message the host
                // receives: only echo replies carrying this pinger's identifier count.
                if (size < 20 || (buffer[0] >> 4) != 4)
                    continue;
                const int headerSize = (buffer[0] & 0x0F) * 4;
                if (size < headerSize + kHeaderSize)
                    continue;
                icmp = buffer + headerSize;
                size -= headerSize;
                if ((icmp[4] << 8 | icmp[5]) != m_id)
                    continue;
            }
            if (size < kHeaderSize || icmp[0] != kEchoReply)
                continue;
            const auto sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
            const auto it = bySequence.find(sequence);
            if (it == bySequence.end())
                continue;
            if (ntohl(from.sin_addr.s_addr) != addresses[it->second])
                continue; // an answer from another computer than the one asked
            answered[it->second] = true;
            bySequence.erase(it);
        }
    };

    std::size_t next = 0;
    while (next < addresses.size() || !bySequence.empty() || !waiting.empty()) {
        // Requests that waited for room go first; then new ones fill the window.
        auto now = Clock::now();
        bool room = true;
        for (std::size_t n = waiting.size(); n > 0 && room; --n) {
            const InFlight again = waiting.front();
            waiting.pop_front();
            if (again.deadline <= now)
                continue; // its time ran out: silent
            room = send(again.index, again.deadline);
        }
        int sends = 0;
        while (room && next < addresses.size() &&
               bySequence.size() + waiting.size() < static_cast<std::size_t>(window)) {
            room = send(next, Clock::now() + timeout);
            ++next;
            if (++sends % kSendsPerDrain == 0)
                drain();
        }
        drain();

        // Requests that were answered or whose time ran out leave the queue.
        now = Clock::now();
        while (!queue.empty()) {
            const InFlight& front = queue.front();
            const auto it = bySequence.find(front.sequence);
            const bool pending = it != bySequence.end() && it->second == front.index;
            if (pending && front.deadline > now)
                break;
            if (pending)
                bySequence.erase(it);
            queue.pop_front();
        }

        // Wait for replies until the oldest request's time runs out, or a short while when
        // requests wait for room.
        std::optional<Clock::time_point> until;
        if (!queue.empty())
            until = queue.front().deadline;
        if (!waiting.empty()) {
            const auto retry = now + kRetryPause;
            until = until ? std::min(*until, retry) : retry;
        }
        if (!until)
            continue;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        pollfd p{m_fd, POLLIN, 0};
        const int ms = static_cast<int>(wait.count() < 0 ? 0 : wait.count());
        if (::poll(&p, 1, ms) < 0 && errno != EINTR)
            break; // cannot wait: what has not answered stays silent
    }
    return answered;
}

std::vector<bool> PingHosts(const QStringList& hosts, int timeoutMs) {
    const std::size_t count = static_cast<std::size_t>(hosts.size());
    std::vector<std::optional<std::uint32_t>> resolved(count);

    // Names are resolved several at a time: a name server that is slow to say "no such name"
    // must not hold up the whole list.
    std::atomic<std::size_t> nextName{0};
    auto resolve = [&] {
        for (std::size_t i = nextName++; i < count; i = nextName++)
            resolved[i] = ResolveIPv4(hosts[static_cast<qsizetype>(i)]);
    };
    const std::size_t workers = std::min<std::size_t>(kResolvers, count);
    if (workers <= 1) {
        resolve();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back(resolve);
        for (std::thread& t : threads)
            t.join();
    }

    std::vector<std::uint32_t> addresses;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < count; ++i) {
        if (resolved[i]) {
            addresses.push_back(*resolved[i]);
            positions.push_back(i);
        }
    }
    std::vector<bool> answers(count, false);
    if (addresses.empty())
        return answers;

    IcmpPinger pinger;
    const std::vector<bool> replies = pinger.ping(addresses, timeoutMs);
    for (std::size_t k = 0; k < positions.size(); ++k)
        answers[positions[k]] = replies[k];
    return answers;
}

bool PingHost(const QString& host) {
    return PingHosts(QStringList{host}).front();
}
