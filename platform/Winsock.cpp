// Windows Sockets 1.1 with window-message notifications, on non-blocking POSIX sockets.
#include "platform/Winsock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <netdb.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Winsock {

namespace {

// Kept per thread, because WSAGetLastError reports the calling thread's last error. It is set only
// on failure, so a successful call leaves the previous value.
thread_local int t_lastError = 0;

// Records `error` for WSAGetLastError and gives SOCKET_ERROR, so a caller can return the result
// directly.
int fail(int error) {
    t_lastError = error;
    return SOCKET_ERROR;
}

// The Windows Sockets number of a system error.
int fromErrno(int e) {
    // Several system errors share one number, such as ECONNRESET and EPIPE. Any error not listed
    // gives the same number as EINVAL.
    switch (e) {
    case EINTR:
        return 10004;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EAGAIN:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
    case EBADF:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
    case EPIPE:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return 10065;
    default:
        return 10022;
    }
}

int fromGai(int e) {
    // EAI_NODATA and EAI_ADDRFAMILY are guarded because not every system defines them. Any other
    // failure counts as unrecoverable.
    switch (e) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    default:
        return WSANO_RECOVERY;
    }
}

// The notifications of one socket (WSAAsyncSelect).
struct Watch {
    SOCKET fd = INVALID_SOCKET;
    // Origin stamped on each message this watch posts. Each watch gets a fresh value, so
    // TakeMessage can tell messages from a replaced or closed watch apart.
    std::uint64_t id = 0;
    QPointer<QObject> hwnd;
    std::uint32_t msg = 0;
    // The FD_ bits that were asked for; post drops any other event.
    int events = 0;
    bool stream = true;
    // Read readiness then means a pending connection and is reported as FD_ACCEPT.
    bool listening = false;
    // A non-blocking connect is pending; the next readiness of either notifier finishes it.
    bool connecting = false;
    // FD_CLOSE has been posted, and read readiness is not rearmed after it.
    bool closeReported = false;
    // A notifier is on only while its event is awaited and is switched off once the event is
    // posted. Each event is therefore posted once until the program receives, sends or accepts.
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
};

// A socket made by this layer.
struct SocketEntry {
    // False for datagram sockets. It decides whether a close is detected by peeking and whether
    // MSG_TRUNC is used.
    bool stream = true;
    // Null until WSAAsyncSelect or accept sets up notifications.
    std::unique_ptr<Watch> watch;
};

// A host look-up under way or posted.
struct Lookup {
    std::uint64_t id = 0;
    QPointer<QObject> hwnd;
    std::uint32_t msg = 0;
    char* buf = nullptr;
    int buflen = 0;
    // The answer has been posted. The entry stays until TakeMessage or WSACancelAsyncRequest
    // removes it.
    bool posted = false;
};

// Every socket made here, by descriptor. Calls on a descriptor missing from this map fail with
// WSAENOTSOCK.
std::map<SOCKET, SocketEntry> g_sockets;
// Origins of the watches that exist now.
std::set<std::uint64_t> g_liveOrigins;
std::map<int, Lookup> g_lookups;
// Lets TakeMessage find, from a message's origin, the look-up it must remove.
std::map<std::uint64_t, int> g_postedLookups; // origin -> handle
// One counter serves both watches and look-ups, so their origins never clash and 0 is never given.
std::uint64_t g_nextOrigin = 1;
int g_nextHandle = 1;

Watch* watchOf(SOCKET s) {
    auto it = g_sockets.find(s);
    return it == g_sockets.end() ? nullptr : it->second.watch.get();
}

// lParam carries the error in its high 16 bits and the event in its low 16 bits: error 10061 with
// FD_CONNECT_ gives (10061 << 16) | FD_CONNECT_. wParam is the socket. Nothing is posted for an
// event that was not asked for, or after the window object is destroyed, since the QPointer is
// then null.
void post(Watch& w, int event, int error) {
    if (!(w.events & event) || !w.hwnd)
        return;
    const std::uint32_t lParam =
        (static_cast<std::uint32_t>(error & 0xFFFF) << 16) | static_cast<std::uint32_t>(event);
    QCoreApplication::postEvent(
        w.hwnd, new WindowMessage(w.msg, static_cast<std::uint32_t>(w.fd), lParam, w.id));
}

void enableRead(Watch& w, bool on) {
    if (w.readNotifier)
        w.readNotifier->setEnabled(on);
}

void enableWrite(Watch& w, bool on) {
    if (w.writeNotifier)
        w.writeNotifier->setEnabled(on);
}

// A connection under way has finished (or failed): FD_CONNECT, and on success FD_WRITE.
void finishConnect(Watch& w) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR gives the outcome of the connect. getpeername then confirms that the socket really
    // is connected, catching a failure SO_ERROR did not report.
    if (::getsockopt(w.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err == 0) {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(w.fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
            err = errno;
    }
    w.connecting = false;
    // Write readiness served only to signal the connect. send switches it on again when a write
    // would block.
    enableWrite(w, false);
    if (err != 0) {
        // A failed connect leaves reading off, so no further notifications come for this socket.
        enableRead(w, false);
        post(w, FD_CONNECT_, fromErrno(err));
        return;
    }
    post(w, FD_CONNECT_, 0);
    post(w, FD_WRITE_, 0);
    enableRead(w, true);
}

void onReadReady(SOCKET fd) {
    Watch* w = watchOf(fd);
    if (!w)
        return;
    if (w->connecting) {
        finishConnect(*w);
        return;
    }
    if (w->listening) {
        enableRead(*w, false);
        post(*w, FD_ACCEPT_, 0);
        return;
    }
    // Datagram sockets have no close, so read readiness always means FD_READ.
    if (!w->stream) {
        enableRead(*w, false);
        post(*w, FD_READ_, 0);
        return;
    }
    // A stream: data waits, or the peer closed once everything before the close was read.
    char c;
    // Peeks at one byte without taking it. More than zero means data waits and zero means an
    // orderly close. EAGAIN, EWOULDBLOCK or EINTR is a spurious wake-up that leaves the notifier
    // on.
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        enableRead(*w, false);
        post(*w, FD_READ_, 0);
    } else if (n == 0) {
        enableRead(*w, false);
        // Stops rearmRead from switching reading back on.
        w->closeReported = true;
        post(*w, FD_CLOSE_, 0);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        const int error = fromErrno(errno);
        enableRead(*w, false);
        w->closeReported = true;
        post(*w, FD_CLOSE_, error);
    }
}

void onWriteReady(SOCKET fd) {
    Watch* w = watchOf(fd);
    if (!w)
        return;
    if (w->connecting) {
        finishConnect(*w);
        return;
    }
    // One FD_WRITE per readiness. send switches the notifier on again when it meets a full buffer.
    enableWrite(*w, false);
    post(*w, FD_WRITE_, 0);
}

std::unique_ptr<Watch> makeWatch(SOCKET s, bool stream, QObject* hwnd, std::uint32_t wMsg,
                                 int lEvent) {
    auto w = std::make_unique<Watch>();
    w->fd = s;
    w->id = g_nextOrigin++;
    w->hwnd = hwnd;
    w->msg = wMsg;
    w->events = lEvent;
    w->stream = stream;
    // The notifiers start off, and the caller enables them to match the socket's state. Each
    // connection has its notifier as context, so it ends when the notifier is destroyed. The
    // lambdas capture only the descriptor and look up the watch again each time.
    w->readNotifier = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
    w->readNotifier->setEnabled(false);
    QObject::connect(w->readNotifier.get(), &QSocketNotifier::activated, w->readNotifier.get(),
                     [s] { onReadReady(s); });
    w->writeNotifier = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Write);
    w->writeNotifier->setEnabled(false);
    QObject::connect(w->writeNotifier.get(), &QSocketNotifier::activated, w->writeNotifier.get(),
                     [s] { onWriteReady(s); });
    g_liveOrigins.insert(w->id);
    return w;
}

void dropWatch(SocketEntry& entry) {
    if (entry.watch) {
        // Removing the origin makes TakeMessage refuse the messages this watch has already posted.
        g_liveOrigins.erase(entry.watch->id);
        entry.watch.reset();
    }
}

// After a receive: FD_READ may come again.
void rearmRead(SOCKET s) {
    Watch* w = watchOf(s);
    // Not after a close has been reported, nor while connecting or listening, where read readiness
    // means something else.
    if (w && !w->closeReported && !w->connecting && !w->listening)
        enableRead(*w, true);
}

sockaddr* sa(sockaddr_in* a) {
    return reinterpret_cast<sockaddr*>(a);
}
const sockaddr* sa(const sockaddr_in& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

// The system's form of an address given as Windows gives it.
sockaddr_in toSystem(const sockaddr_in& name) {
    // Builds a fresh AF_INET address with only the port and address copied unchanged, so no other
    // field of `name` is passed on.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = name.sin_port;
    a.sin_addr = name.sin_addr;
    return a;
}

// The object on the asking thread that receives the worker's look-up answers.
QObject* lookupReceiver() {
    // Created on the first call and never deleted. It belongs to the thread that first calls this,
    // so queued answers run completeLookup on that thread.
    static QObject* receiver = new QObject;
    return receiver;
}

struct LookupAnswer {
    int error = 0;
    std::vector<std::uint32_t> addresses;
};

LookupAnswer resolve(const QByteArray& name) {
    LookupAnswer answer;
    // An empty name gives INADDR_ANY without a look-up.
    if (name.isEmpty()) {
        answer.addresses.push_back(htonl(INADDR_ANY));
        return answer;
    }
    addrinfo hints{};
    // IPv4 only. SOCK_STREAM keeps getaddrinfo to one entry per address instead of one per socket
    // type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    if (rc != 0) {
        answer.error = fromGai(rc);
        return answer;
    }
    for (addrinfo* p = result; p; p = p->ai_next) {
        if (p->ai_family == AF_INET)
            answer.addresses.push_back(
                reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
    }
    ::freeaddrinfo(result);
    // A name that has no IPv4 address is reported as WSANO_DATA.
    if (answer.addresses.empty())
        answer.error = WSANO_DATA;
    return answer;
}

void completeLookup(int handle, const LookupAnswer& answer) {
    auto it = g_lookups.find(handle);
    // A missing entry means the request was cancelled; `posted` keeps the request from being
    // completed twice.
    if (it == g_lookups.end() || it->second.posted)
        return; // cancelled meanwhile
    Lookup& l = it->second;
    int length = 0;
    // The buffer gets a 4-byte count, then 4-byte IPv4 addresses in the form getaddrinfo gave
    // them, as many as fit. With buflen 20 there is room for (20 - 4) / 4 = 4 addresses, so a
    // fifth is dropped and length is 20.
    if (answer.error == 0 && l.buf && l.buflen >= 8) {
        const int room = (l.buflen - 4) / 4;
        const std::uint32_t count =
            static_cast<std::uint32_t>(std::min<std::size_t>(answer.addresses.size(), room));
        std::memcpy(l.buf, &count, 4);
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(l.buf + 4 + 4 * i, &answer.addresses[i], 4);
        length = static_cast<int>(4 + 4 * count);
    }
    l.posted = true;
    // Registered before posting, so TakeMessage can match the message and free the entry.
    g_postedLookups[l.id] = handle;
    if (l.hwnd) {
        // lParam holds the error in the high 16 bits and the number of buffer bytes used in the
        // low 16 bits; wParam is the request handle.
        const std::uint32_t lParam = (static_cast<std::uint32_t>(answer.error & 0xFFFF) << 16) |
                                     static_cast<std::uint32_t>(length & 0xFFFF);
        QCoreApplication::postEvent(
            l.hwnd, new WindowMessage(l.msg, static_cast<std::uint32_t>(handle), lParam, l.id));
    }
}

} // namespace

QEvent::Type WindowMessage::eventType() {
    // Registered once, on first use; every later call gives the same type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Gives true for a message the program should still handle: origin 0, which this layer never
// assigns, a message from a live watch, or a look-up answer, whose entry is freed here. A watch's
// message after closesocket or a new WSAAsyncSelect gives false, as does an answer after
// cancellation.
bool TakeMessage(const WindowMessage& message) {
    if (message.origin() == 0)
        return true;
    if (g_liveOrigins.count(message.origin()))
        return true;
    auto posted = g_postedLookups.find(message.origin());
    if (posted == g_postedLookups.end())
        return false;
    g_lookups.erase(posted->second);
    g_postedLookups.erase(posted);
    return true;
}

int WSAStartup(std::uint16_t) {
    // Notifications are posted as Qt events, so an application object must exist. The event type
    // is registered now so that it is fixed before any event is posted.
    if (!QCoreApplication::instance())
        return WSASYSNOTREADY;
    WindowMessage::eventType();
    return 0;
}

int WSACleanup() {
    return 0;
}

int WSAGetLastError() {
    return t_lastError;
}

SOCKET socket(int af, int type, int protocol) {
    if (af != kAfInet)
        return fail(WSAEAFNOSUPPORT);
    int sysType = 0;
    int sysProtocol = 0;
    // Protocol 0 picks TCP for a stream socket and UDP for a datagram socket; any other pairing is
    // refused.
    if (type == kSockStream && (protocol == kIpProtoTcp || protocol == 0)) {
        sysType = SOCK_STREAM;
        sysProtocol = IPPROTO_TCP;
    } else if (type == kSockDgram && (protocol == kIpProtoUdp || protocol == 0)) {
        sysType = SOCK_DGRAM;
        sysProtocol = IPPROTO_UDP;
    } else {
        return fail(10043);
    }
    // Non-blocking from the start, so every call here returns at once and waiting is signalled
    // through notifications.
    const int s = ::socket(AF_INET, sysType | SOCK_NONBLOCK | SOCK_CLOEXEC, sysProtocol);
    if (s < 0)
        return fail(fromErrno(errno));
    // Registers the descriptor, with `stream` false for a datagram socket.
    g_sockets[s].stream = (sysType == SOCK_STREAM);
    return s;
}

int closesocket(SOCKET s) {
    auto it = g_sockets.find(s);
    if (it == g_sockets.end())
        return fail(WSAENOTSOCK);
    // The watch goes first, so its notifiers are destroyed before the descriptor closes and its
    // queued messages are refused. The entry is removed even if close then fails. EINTR from close
    // still counts as closed.
    dropWatch(it->second);
    g_sockets.erase(it);
    if (::close(s) != 0 && errno != EINTR)
        return fail(fromErrno(errno));
    return 0;
}

int bind(SOCKET s, const sockaddr_in& name) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    const sockaddr_in a = toSystem(name);
    if (::bind(s, sa(a), sizeof a) != 0)
        return fail(fromErrno(errno));
    return 0;
}

int connect(SOCKET s, const sockaddr_in& name) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    const sockaddr_in a = toSystem(name);
    Watch* w = watchOf(s);
    // An immediate connection is announced as FD_CONNECT and FD_WRITE, as if it had completed
    // later.
    if (::connect(s, sa(a), sizeof a) == 0) {
        if (w) {
            post(*w, FD_CONNECT_, 0);
            post(*w, FD_WRITE_, 0);
            enableRead(*w, true);
        }
        return 0;
    }
    const int e = errno;
    // Both notifiers watch the pending connect, and whichever fires first calls finishConnect.
    if (e == EINPROGRESS || e == EAGAIN) {
        if (w) {
            w->connecting = true;
            enableWrite(*w, true);
            enableRead(*w, true);
        }
        return fail(WSAEWOULDBLOCK);
    }
    if (w && (e == ECONNREFUSED || e == ETIMEDOUT)) {
        // Windows reports these through the connect notification, never at once.
        post(*w, FD_CONNECT_, fromErrno(e));
        return fail(WSAEWOULDBLOCK);
    }
    return fail(fromErrno(e));
}

int listen(SOCKET s, int backlog) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    if (::listen(s, backlog) != 0)
        return fail(fromErrno(errno));
    // Listening after WSAAsyncSelect: read readiness now means FD_ACCEPT.
    if (Watch* w = watchOf(s)) {
        w->listening = true;
        enableRead(*w, true);
    }
    return 0;
}

SOCKET accept(SOCKET s, sockaddr_in* addr) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int ns = ::accept4(s, sa(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // errno is saved before watchOf and enableRead can change it.
    const int e = errno;
    Watch* listener = watchOf(s);
    // The listener is rearmed whether or not accept succeeded, so another pending connection gives
    // another FD_ACCEPT.
    if (listener && listener->listening)
        enableRead(*listener, true);
    if (ns < 0)
        return fail(fromErrno(e));
    if (addr)
        *addr = a;
    SocketEntry& entry = g_sockets[ns];
    entry.stream = true;
    // The accepted socket takes over the listener's window, message and events, gets an origin of
    // its own, and starts watching for data.
    if (listener) {
        entry.watch = makeWatch(ns, true, listener->hwnd, listener->msg, listener->events);
        enableRead(*entry.watch, true);
    }
    return ns;
}

int send(SOCKET s, const char* buf, int len, int) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising a signal.
    const ssize_t n = ::send(s, buf, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) {
        // A full buffer arms the write notifier, so FD_WRITE follows once space frees up.
        if (Watch* w = watchOf(s))
            enableWrite(*w, true);
        return fail(WSAEWOULDBLOCK);
    }
    return fail(fromErrno(e));
}

int sendto(SOCKET s, const char* buf, int len, int, const sockaddr_in& to) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    const sockaddr_in a = toSystem(to);
    const ssize_t n = ::sendto(s, buf, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT,
                               sa(a), sizeof a);
    if (n >= 0)
        return static_cast<int>(n);
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) {
        if (Watch* w = watchOf(s))
            enableWrite(*w, true);
        return fail(WSAEWOULDBLOCK);
    }
    return fail(fromErrno(e));
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr_in* from) {
    auto it = g_sockets.find(s);
    if (it == g_sockets.end())
        return fail(WSAENOTSOCK);
    const bool stream = it->second.stream;
    int sysFlags = MSG_DONTWAIT;
    if (flags & kMsgPeek)
        sysFlags |= MSG_PEEK;
    // MSG_TRUNC makes the call give a datagram's full length. A 1500-byte datagram read into 512
    // bytes gives 1500 and is reported as WSAEMSGSIZE, with its first 512 bytes in buf.
    if (!stream)
        sysFlags |= MSG_TRUNC;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    const ssize_t n =
        ::recvfrom(s, buf, static_cast<std::size_t>(std::max(len, 0)), sysFlags, sa(&a), &alen);
    // errno is kept before rearmRead runs. Any receive, even a failed or peeking one, lets FD_READ
    // come again.
    const int e = errno;
    rearmRead(s);
    if (from)
        *from = a;
    if (n < 0)
        return fail(fromErrno(e));
    if (!stream && n > len)
        return fail(WSAEMSGSIZE);
    return static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    return recvfrom(s, buf, len, flags, nullptr);
}

int getsockopt(SOCKET s, int level, int optname, int* value) {
    auto it = g_sockets.find(s);
    if (it == g_sockets.end())
        return fail(WSAENOTSOCK);
    if (level != kSolSocket)
        return fail(10042);
    int sysName = 0;
    switch (optname) {
    case kSoSndBuf:
        sysName = SO_SNDBUF;
        break;
    case kSoRcvBuf:
        sysName = SO_RCVBUF;
        break;
    case kSoBroadcast:
        sysName = SO_BROADCAST;
        break;
    case kSoMaxMsgSize:
        // Only datagram sockets answer this option.
        if (it->second.stream)
            return fail(10042);
        *value = 65507; // the largest UDP payload over IPv4
        return 0;
    default:
        return fail(10042);
    }
    socklen_t len = sizeof *value;
    if (::getsockopt(s, SOL_SOCKET, sysName, value, &len) != 0)
        return fail(fromErrno(errno));
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, int value) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    if (level != kSolSocket)
        return fail(10042);
    int sysName = 0;
    switch (optname) {
    case kSoSndBuf:
        sysName = SO_SNDBUF;
        break;
    case kSoRcvBuf:
        sysName = SO_RCVBUF;
        break;
    case kSoBroadcast:
        sysName = SO_BROADCAST;
        break;
    default:
        return fail(10042);
    }
    if (::setsockopt(s, SOL_SOCKET, sysName, &value, sizeof value) != 0)
        return fail(fromErrno(errno));
    return 0;
}

int ioctlsocketFionread(SOCKET s, std::uint32_t* count) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0)
        return fail(fromErrno(errno));
    *count = static_cast<std::uint32_t>(std::max(n, 0));
    return 0;
}

int getsockname(SOCKET s, sockaddr_in* name) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    socklen_t len = sizeof *name;
    if (::getsockname(s, sa(name), &len) != 0)
        return fail(fromErrno(errno));
    return 0;
}

int getpeername(SOCKET s, sockaddr_in* name) {
    if (!g_sockets.count(s))
        return fail(WSAENOTSOCK);
    socklen_t len = sizeof *name;
    if (::getpeername(s, sa(name), &len) != 0)
        return fail(fromErrno(errno));
    return 0;
}

int gethostname(char* name, int namelen) {
    // Any failure is reported as WSAEFAULT.
    if (::gethostname(name, static_cast<std::size_t>(namelen)) != 0)
        return fail(WSAEFAULT);
    return 0;
}

std::vector<std::uint32_t> gethostbyname(const QByteArray& name) {
    const LookupAnswer answer = resolve(name);
    // On failure the error is set and the returned list is empty.
    if (answer.error != 0)
        fail(answer.error);
    return answer.addresses;
}

std::uint32_t inet_addr(const QByteArray& cp) {
    in_addr a{};
    // Text that is not a dotted IPv4 address gives INADDR_NONE_.
    if (::inet_pton(AF_INET, cp.constData(), &a) != 1)
        return INADDR_NONE_;
    return a.s_addr;
}

QByteArray inet_ntoa(std::uint32_t in) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = in;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QByteArray(text);
}

int WSAAsyncSelect(SOCKET s, QObject* hwnd, std::uint32_t wMsg, int lEvent) {
    auto it = g_sockets.find(s);
    if (it == g_sockets.end())
        return fail(WSAENOTSOCK);
    SocketEntry& entry = it->second;
    // Any earlier watch is dropped first, so its pending messages are refused; lEvent 0 only
    // cancels.
    dropWatch(entry);
    if (lEvent == 0)
        return 0;
    if (!hwnd)
        return fail(WSAEINVAL);
    entry.watch = makeWatch(s, entry.stream, hwnd, wMsg, lEvent);
    Watch& w = *entry.watch;
    // Datagram sockets are watched for data at once.
    if (!entry.stream) {
        enableRead(w, true);
        return 0;
    }
    int listening = 0;
    socklen_t len = sizeof listening;
    // SO_ACCEPTCONN tells whether listen was already called.
    if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
        w.listening = true;
        enableRead(w, true);
        return 0;
    }
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    // A connected stream is told at once that it may write, and is watched for data. An
    // unconnected stream stays unwatched until connect or listen arms it.
    if (::getpeername(s, sa(&peer), &plen) == 0) {
        enableRead(w, true);
        post(w, FD_WRITE_, 0);
    }
    return 0;
}

int WSAAsyncGetHostByName(QObject* hwnd, std::uint32_t wMsg, const QByteArray& name, char* buf,
                          int buflen) {
    // Failure returns 0 with WSAEFAULT; a buffer under 8 bytes cannot hold a count and one
    // address.
    if (!hwnd || !buf || buflen < 8) {
        fail(WSAEFAULT);
        return 0;
    }
    QObject* receiver = lookupReceiver();
    int handle = g_nextHandle++;
    // Handles are kept above zero, since 0 is the failure result.
    if (g_nextHandle <= 0)
        g_nextHandle = 1;
    Lookup& l = g_lookups[handle];
    l.id = g_nextOrigin++;
    l.hwnd = hwnd;
    l.msg = wMsg;
    l.buf = buf;
    l.buflen = buflen;
    // The worker only resolves the name. The answer is queued to the receiver, so completeLookup
    // runs on the receiver's thread, not the worker's. name is captured by value.
    QThreadPool::globalInstance()->start([receiver, handle, name] {
        const LookupAnswer answer = resolve(name);
        QMetaObject::invokeMethod(
            receiver, [handle, answer] { completeLookup(handle, answer); }, Qt::QueuedConnection);
    });
    return handle;
}

int WSACancelAsyncRequest(int handle) {
    auto it = g_lookups.find(handle);
    if (it == g_lookups.end())
        return fail(WSAEALREADY);
    // Cancelling frees the entry at any stage. A later worker answer finds nothing, and a message
    // already posted is refused by TakeMessage. An unknown or already taken handle gives
    // WSAEALREADY.
    g_postedLookups.erase(it->second.id);
    g_lookups.erase(it);
    return 0;
}

} // namespace Winsock
