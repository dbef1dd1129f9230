// Plain POSIX peers on 127.0.0.1 for the socket and download tests, and an event-loop wait.
#include "support/LoopbackPeer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackPeer {

namespace {

// Port 0 lets the kernel choose a free port when bound.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool readable(int fd, int guardMs) {
    pollfd p{fd, POLLIN, 0};
    // True when poll reports any event within guardMs, which includes hangup and error; the
    // callers then see those as a recv of zero or less.
    return ::poll(&p, 1, guardMs) > 0;
}

} // namespace

bool WaitUntil(const std::function<bool()>& done, int guardMs) {
    // A condition already true returns at once without running an event loop.
    if (done())
        return true;
    QDeadlineTimer guard(guardMs);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(2);
    // Every 2 ms the loop checks again, handling Qt events in between; the result is done() after
    // the loop, so a condition met just as the guard runs out still counts.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || guard.hasExpired())
            loop.quit();
    });
    tick.start();
    loop.exec();
    return done();
}

Listener::Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Binding port 0 and reading the address back gives the port the kernel picked.
    sockaddr_in a = loopback(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
}

Listener::~Listener() {
    Close(m_fd);
}

int Listener::accept(int guardMs) const {
    // Waiting for readability first keeps accept from blocking past guardMs; -1 means no
    // connection came in time.
    if (!readable(m_fd, guardMs))
        return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The port is free when the socket is closed, but nothing keeps it reserved afterwards.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    // On refusal the socket is closed and -1 returned, so no descriptor is left open.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from `done`; MSG_NOSIGNAL makes
        // a closed peer an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, data.constData() + done,
                                 static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray RecvExactly(int fd, int count, int guardMs) {
    QByteArray data;
    QDeadlineTimer guard(guardMs);
    while (data.size() < count && !guard.hasExpired()) {
        if (!readable(fd, static_cast<int>(guard.remainingTime())))
            break;
        char buffer[65536];
        // Each recv asks only for what is still missing, so bytes beyond `count` stay in the
        // socket; fewer bytes come back on timeout, end of stream or error.
        const ssize_t n =
            ::recv(fd, buffer, std::min<size_t>(sizeof buffer, count - data.size()), 0);
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

QByteArray RecvAll(int fd, int guardMs) {
    QByteArray data;
    QDeadlineTimer guard(guardMs);
    // Collects until the peer closes, an error or the guard running out, whichever comes first.
    while (!guard.hasExpired()) {
        if (!readable(fd, static_cast<int>(guard.remainingTime())))
            break;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

// Data still arriving is read and dropped; true on end of stream or error, false when the guard
// runs out first.
bool PeerClosed(int fd, int guardMs) {
    QDeadlineTimer guard(guardMs);
    while (!guard.hasExpired()) {
        if (!readable(fd, static_cast<int>(guard.remainingTime())))
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

void Close(int fd) {
    // Negative descriptors, such as the -1 from a failed accept or connect, are ignored.
    if (fd >= 0)
        ::close(fd);
}

} // namespace LoopbackPeer
