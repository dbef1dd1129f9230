// A TCP forwarder that holds every chunk it passes for a fixed time: a round-trip delay for the
// network benchmarks where the kernel has no tc netem.
//
//   delay_proxy [--own-network] [--ready FILE] LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT DELAY
//
// Accepts connections on LISTEN and connects each to TARGET. What arrives on either side is sent
// on to the other side DELAY after it arrived (one way; a round trip through the proxy takes
// twice DELAY longer), in the order it arrived, without a limit on throughput. The ends of the
// streams are passed on as well (also delayed). DELAY: a number of milliseconds, or with "ms" or
// "us" after it ("1ms", "0.25ms", "250us"). Connection set-up is not delayed.
// --own-network: listens in a network namespace of its own (made at the start, its loopback up)
//   and connects to TARGET in the namespace it was started in; clients reach LISTEN there with
//   `nsenter -t PID -n`. The address of the server can then be the same on both sides.
// --ready FILE: written (with the proxy's pid) once the proxy listens.
// Runs until it is killed.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// A direction holds no more than this before it stops reading (the sender then waits).
constexpr std::size_t kMaxQueued = 16 * 1024 * 1024;

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "delay_proxy: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool parseAddress(const char* text, sockaddr_in& address) {
    const std::string s(text);
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    char* end = nullptr;
    const long port = std::strtol(s.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
        return false;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, s.substr(0, colon).c_str(), &address.sin_addr) == 1;
}

// DELAY as nanoseconds; -1 when it is not a delay.
std::int64_t parseDelay(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    double scale = 1e6; // milliseconds
    if (std::strcmp(end, "us") == 0)
        scale = 1e3;
    else if (*end != '\0' && std::strcmp(end, "ms") != 0)
        return -1;
    if (end == text || value < 0)
        return -1;
    return static_cast<std::int64_t>(value * scale);
}

void setNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// What one side sent, waiting to be passed on; an empty chunk stands for the end of the stream.
struct Chunk {
    std::int64_t due = 0;
    std::string data;
};

// One direction of a connection: read from `from`, written to `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    std::size_t offset = 0; // what of the first chunk is already written
    bool ended = false;     // the end of `from` was read
    bool blocked = false;   // `to` takes nothing more for now
    bool done = false;      // the end was passed on
};

struct Connection {
    Direction up;   // client to server
    Direction down; // server to client
    bool broken = false;
};

// Writes what is due of `d`; false when the connection broke.
bool flush(Direction& d, std::int64_t now) {
    d.blocked = false;
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk& c = d.queue.front();
        if (c.data.empty()) {
            shutdown(d.to, SHUT_WR);
            d.done = true;
            d.queue.pop_front();
            continue;
        }
        const ssize_t n =
            send(d.to, c.data.data() + d.offset, c.data.size() - d.offset, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            d.blocked = true;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        d.offset += static_cast<std::size_t>(n);
        if (d.offset == c.data.size()) {
            d.queued -= c.data.size();
            d.offset = 0;
            d.queue.pop_front();
        }
    }
    return true;
}

// Reads what `d.from` holds into a chunk due at `due`; false when the connection broke.
bool take(Direction& d, std::int64_t due, std::vector<char>& buffer) {
    const ssize_t n = read(d.from, buffer.data(), buffer.size());
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    d.queue.push_back(Chunk{due, std::string(buffer.data(), static_cast<std::size_t>(n))});
    d.queued += static_cast<std::size_t>(n);
    if (n == 0)
        d.ended = true;
    return true;
}

// Brings the loopback of the current network namespace up.
void loopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        fail("socket");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
        fail("the loopback's flags");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
        fail("the loopback up");
    close(s);
}

} // namespace

int main(int argc, char** argv) {
    bool ownNetwork = false;
    const char* readyFile = nullptr;
    int at = 1;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        if (std::strcmp(argv[at], "--own-network") == 0)
            ownNetwork = true;
        else if (std::strcmp(argv[at], "--ready") == 0 && at + 1 < argc)
            readyFile = argv[++at];
        else
            break;
    }
    sockaddr_in listenAddress{};
    sockaddr_in target{};
    const std::int64_t delay = argc - at == 3 ? parseDelay(argv[at + 2]) : -1;
    if (delay < 0 || !parseAddress(argv[at], listenAddress) ||
        !parseAddress(argv[at + 1], target)) {
        std::fprintf(stderr, "usage: delay_proxy [--own-network] [--ready FILE] "
                             "LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT DELAY\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_TIMERSLACK, 1UL); // wake up when a chunk is due, not up to 50 us later

    int homeNetwork = -1;
    int proxyNetwork = -1;
    if (ownNetwork) {
        homeNetwork = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (homeNetwork < 0 || unshare(CLONE_NEWNET) != 0)
            fail("a network namespace of its own");
        proxyNetwork = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (proxyNetwork < 0)
            fail("its network namespace");
        loopbackUp();
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&listenAddress), sizeof listenAddress) !=
            0 ||
        listen(listener, 128) != 0)
        fail("listen");
    if (readyFile != nullptr) {
        FILE* f = std::fopen(readyFile, "w");
        if (f == nullptr || std::fprintf(f, "%ld\n", static_cast<long>(getpid())) < 0 ||
            std::fclose(f) != 0)
            fail("the ready file");
    }

    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<char> buffer(kReadSize);
    std::vector<pollfd> fds;
    // What each entry of `fds` after the listener stands for.
    std::vector<std::pair<Connection*, bool>> of; // the connection, true for its client side
    for (;;) {
        // Pass on what is due, drop what is over, and wait for the next event or due time.
        std::int64_t now = nowNs();
        std::int64_t next = -1;
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = **it;
            if (!c.broken)
                c.broken = !flush(c.up, now) || !flush(c.down, now);
            if (c.broken || (c.up.done && c.down.done)) {
                close(c.up.from);
                close(c.up.to);
                it = connections.erase(it);
                continue;
            }
            for (const Direction* d : {&c.up, &c.down})
                if (!d->queue.empty() && !d->blocked && (next < 0 || d->queue.front().due < next))
                    next = d->queue.front().due;
            ++it;
        }

        fds.assign(1, pollfd{listener, POLLIN, 0});
        of.clear();
        for (auto& c : connections) {
            const auto events = [](const Direction& in, const Direction& out) {
                short e = 0;
                if (!in.ended && in.queued < kMaxQueued)
                    e |= POLLIN;
                if (out.blocked)
                    e |= POLLOUT;
                return e;
            };
            // A side with nothing to read or write is left out (a closed socket would wake
            // the poll at once).
            const auto watched = [](const Direction& in, const Direction& out) {
                return !in.ended || out.blocked ? in.from : -1;
            };
            fds.push_back(pollfd{watched(c->up, c->down), events(c->up, c->down), 0});
            of.emplace_back(c.get(), true);
            fds.push_back(pollfd{watched(c->down, c->up), events(c->down, c->up), 0});
            of.emplace_back(c.get(), false);
        }
        timespec timeout{};
        timespec* wait = nullptr;
        if (next >= 0) {
            const std::int64_t left = next > now ? next - now : 0;
            timeout.tv_sec = static_cast<time_t>(left / 1000000000);
            timeout.tv_nsec = static_cast<long>(left % 1000000000);
            wait = &timeout;
        }
        if (ppoll(fds.data(), fds.size(), wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        now = nowNs();

        for (std::size_t i = 1; i < fds.size(); ++i) {
            Connection& c = *of[i - 1].first;
            Direction& in = of[i - 1].second ? c.up : c.down;
            if (c.broken || fds[i].revents == 0)
                continue;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !in.ended &&
                !take(in, now + delay, buffer))
                c.broken = true;
        }

        if ((fds[0].revents & POLLIN) != 0) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                continue;
            if (ownNetwork && setns(homeNetwork, CLONE_NEWNET) != 0)
                fail("back to the target's network");
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (ownNetwork && setns(proxyNetwork, CLONE_NEWNET) != 0)
                fail("to its own network");
            if (server < 0 ||
                connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                std::fprintf(stderr, "delay_proxy: connect: %s\n", std::strerror(errno));
                if (server >= 0)
                    close(server);
                close(client);
                continue;
            }
            setNonBlocking(server);
            setNoDelay(server);
            setNoDelay(client);
            auto c = std::make_unique<Connection>();
            c->up.from = c->down.to = client;
            c->up.to = c->down.from = server;
            connections.push_back(std::move(c));
        }
    }
}
