// clsSocketMaster: one TCP connection, listening TCP socket or UDP endpoint with events.
#include "update/clsSocketMaster.h"

#include "platform/KrelvanError.h"
#include "update/modSocketMaster.h"

#include <QDateTime>
#include <QPointer>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <QtGlobal>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace modSocketMaster;

namespace {

// These texts go with the fixed numbers passed to raise at each call site; the same text can pair
// with different numbers, such as kBadArgument and kInvalidArgument with the same number.
const QString kBadState = QStringLiteral("Invalid operation at current state");
const QString kBadArgument = QStringLiteral(
    "The argument passed to a function was not in the correct format or in the specified range.");
const QString kInvalidArgument = QStringLiteral("Invalid argument");
const QString kBadType = QStringLiteral("Unsupported variant type.");
const QString kWrongState =
    QStringLiteral("Wrong protocol or connection state for the requested transaction or request");

// Because raise never returns, a caller can put it in a switch case or a guard with nothing after
// it; SendData's `case -1` relies on this to avoid falling into `default`.
[[noreturn]] void raise(std::uint32_t number, const QString& description, const char* procedure) {
    throw KrelvanError(number, description,
                       QStringLiteral("clsSocketMaster.") + QLatin1String(procedure));
}

// A function-local static holds one handler shared by every object. It stays empty until
// SetMessageBoxHandler sets it, and errorReport falls back to qWarning while it is empty.
std::function<void(const QString&, const QString&)>& messageBoxHandler() {
    static std::function<void(const QString&, const QString&)> handler;
    return handler;
}

// The value of a variant that reads as a number (numbers, Booleans, numeric text).
std::optional<double> numberOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        // True reads as -1, the same value numberBytes writes for vbBoolean, so a Boolean port or
        // length gives -1 and fails the range checks.
        return v.toBool() ? -1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        // Text counts only if all of it parses once surrounding spaces are trimmed: " 80 " gives
        // 80, "80x" gives no value.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The type number of a variant's value, -1 for a type outside the table.
int typeOf(const QVariant& v) {
    // Only these exact Qt types map to a number, so a QVariant holding uint or ulong passes
    // numberOf but gets -1 here, which SendData and RecvData reject.
    switch (v.typeId()) {
    case QMetaType::UChar:
        return clsSocketMaster::vbByte;
    case QMetaType::Short:
        return clsSocketMaster::vbInteger;
    case QMetaType::Int:
        return clsSocketMaster::vbLong;
    case QMetaType::Float:
        return clsSocketMaster::vbSingle;
    case QMetaType::Double:
        return clsSocketMaster::vbDouble;
    case QMetaType::LongLong:
        return clsSocketMaster::vbCurrency;
    case QMetaType::QDateTime:
        return clsSocketMaster::vbDate;
    case QMetaType::QString:
        return clsSocketMaster::vbString;
    case QMetaType::Bool:
        return clsSocketMaster::vbBoolean;
    case QMetaType::QByteArray:
        return clsSocketMaster::vbByteArray;
    default:
        return -1;
    }
}

// Bytes of a number type, 0 for the text types and unknown ones.
int sizeOf(int type) {
    // RecvData uses this to know how many bytes a number read takes; a result of 0 makes it raise
    // the bad-type error.
    switch (type) {
    case clsSocketMaster::vbByte:
        return 1;
    case clsSocketMaster::vbInteger:
    case clsSocketMaster::vbBoolean:
        return 2;
    case clsSocketMaster::vbLong:
    case clsSocketMaster::vbSingle:
        return 4;
    case clsSocketMaster::vbDouble:
    case clsSocketMaster::vbCurrency:
    case clsSocketMaster::vbDate:
        return 8;
    default:
        return 0;
    }
}

// Base day of the OLE Automation date count, used to turn a QDateTime into a whole number of days
// plus a fraction of a day.
const QDate kDateBase(1899, 12, 30);

double toOleDate(const QDateTime& dt) {
    const double days = static_cast<double>(kDateBase.daysTo(dt.date()));
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the base day, the fraction is subtracted so the sign covers both parts: 1899-12-29 at
    // 06:00 gives -1 - 0.25 = -1.25, and fromOleDate(-1.25) gives that same moment back.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime fromOleDate(double value) {
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    const QDate date = kDateBase.addDays(static_cast<qint64>(whole));
    // The modulo keeps a fraction that rounds up to a full day, such as 0.99999999999, at 00:00 of
    // the same date instead of an invalid time.
    const int msecs = static_cast<int>(std::llround(fraction * 86400000.0)) % 86400000;
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs));
}

template <typename T> QByteArray littleEndian(T value) {
    // Exactly sizeof(T) bytes, least significant first on any host: qint16 1 becomes bytes 01 00.
    QByteArray bytes(sizeof(T), Qt::Uninitialized);
    qToLittleEndian<T>(value, bytes.data());
    return bytes;
}

template <typename T> T fromLittleEndian(const QByteArray& bytes) {
    // The caller must pass at least sizeof(T) bytes; RecvData's assign lambda checks the size
    // before numberValue reaches this.
    return qFromLittleEndian<T>(bytes.constData());
}

// The bytes of a number type's value.
QByteArray numberBytes(const QVariant& v, int type) {
    switch (type) {
    case clsSocketMaster::vbByte:
        return QByteArray(1, static_cast<char>(v.value<uchar>()));
    case clsSocketMaster::vbInteger:
        return littleEndian<qint16>(v.value<qint16>());
    case clsSocketMaster::vbBoolean:
        return littleEndian<qint16>(v.toBool() ? -1 : 0);
    case clsSocketMaster::vbLong:
        return littleEndian<qint32>(v.value<qint32>());
    case clsSocketMaster::vbSingle: {
        const float f = v.value<float>();
        quint32 bits;
        // Floats and doubles are copied bit for bit into integers of the same width, so their IEEE
        // bits go out little-endian like the integer types.
        std::memcpy(&bits, &f, 4);
        return littleEndian<quint32>(bits);
    }
    case clsSocketMaster::vbDouble:
    case clsSocketMaster::vbDate: {
        const double d = type == clsSocketMaster::vbDate ? toOleDate(v.toDateTime()) : v.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        return littleEndian<quint64>(bits);
    }
    case clsSocketMaster::vbCurrency:
        return littleEndian<qint64>(v.value<qint64>());
    default:
        return {};
    }
}

// The value of a number type from its bytes.
QVariant numberValue(const QByteArray& bytes, int type) {
    switch (type) {
    case clsSocketMaster::vbByte:
        // Requires at least one byte; RecvData only calls this with sizeOf(type) bytes or more.
        return QVariant::fromValue<uchar>(static_cast<uchar>(bytes.at(0)));
    case clsSocketMaster::vbInteger:
        return QVariant::fromValue<qint16>(fromLittleEndian<qint16>(bytes));
    case clsSocketMaster::vbBoolean:
        // Any nonzero 16-bit value reads as true, not only the -1 that numberBytes writes.
        return QVariant(fromLittleEndian<qint16>(bytes) != 0);
    case clsSocketMaster::vbLong:
        return QVariant::fromValue<qint32>(fromLittleEndian<qint32>(bytes));
    case clsSocketMaster::vbSingle: {
        const quint32 bits = fromLittleEndian<quint32>(bytes);
        float f;
        std::memcpy(&f, &bits, 4);
        return QVariant::fromValue<float>(f);
    }
    case clsSocketMaster::vbDouble:
    case clsSocketMaster::vbDate: {
        const quint64 bits = fromLittleEndian<quint64>(bytes);
        double d;
        std::memcpy(&d, &bits, 8);
        if (type == clsSocketMaster::vbDate)
            return QVariant(fromOleDate(d));
        return QVariant(d);
    }
    case clsSocketMaster::vbCurrency:
        return QVariant::fromValue<qint64>(fromLittleEndian<qint64>(bytes));
    default:
        return {};
    }
}

// The Windows Sockets numbers that the class gives or tests for.
constexpr int kBadAddress = 10014;
constexpr int kWouldBlock = 10035;
constexpr int kNotSocket = 10038;
constexpr int kMessageTooLong = 10040;
constexpr int kAddressFamily = 10047;
constexpr int kAddressNotAvailable = 10049;
constexpr int kHostNoData = 11004;

// Notification events: read, write, accept, connect, close.
constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kAccept = 8;
constexpr int kConnect = 16;
constexpr int kClose = 32;

// The largest UDP payload over IPv4: the largest message of a datagram socket.
constexpr int kMaxDatagram = 65507;

// No dotted address (INADDR_NONE).
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// The Windows Sockets number of the last failed system call.
int lastError() {
    return SocketErrorNumber(errno);
}

sockaddr_in makeAddress(std::uint32_t address, std::int32_t port) {
    // The address must already be in network byte order; only the port is converted here, and it
    // is narrowed to 16 bits, so callers keep it within 0..65535.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = qToBigEndian(static_cast<quint16>(port));
    a.sin_addr.s_addr = address;
    return a;
}

sockaddr* asAddress(sockaddr_in* a) {
    return reinterpret_cast<sockaddr*>(a);
}

// A dotted address "a.b.c.d" in network byte order, kNoAddress for any other text.
std::uint32_t dottedAddress(const QString& text) {
    in_addr a{};
    // inet_pton accepts only the full four-part dotted form, so text such as "localhost" or "10.1"
    // is left for lookUp to resolve.
    if (::inet_pton(AF_INET, text.toUtf8().constData(), &a) != 1)
        return kNoAddress;
    return a.s_addr;
}

// The dotted text of an address in network byte order.
QString dottedText(std::uint32_t address) {
    // Sized for the longest dotted address plus its terminator and zero-filled, so a failed
    // inet_ntop yields empty text.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

// A blocking look-up of the IPv4 addresses of `name`; the empty name gives the any-address.
std::pair<std::int32_t, std::vector<std::uint32_t>> lookUp(const QByteArray& name) {
    // The any-address lets a Bind with no IP take every local interface without a look-up.
    if (name.isEmpty())
        return {0, {htonl(INADDR_ANY)}};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With a socket-type hint, getaddrinfo gives one entry per address instead of one per socket
    // type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    if (rc != 0)
        return {LookupErrorNumber(rc), {}};
    std::vector<std::uint32_t> addresses;
    for (const addrinfo* p = result; p; p = p->ai_next) {
        if (p->ai_family == AF_INET)
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
    }
    ::freeaddrinfo(result);
    // A name that resolves only to non-IPv4 addresses becomes kHostNoData, so every caller can
    // take front() whenever the error is 0.
    if (addresses.empty())
        return {kHostNoData, {}};
    return {0, addresses};
}

// The local or the peer's port and dotted address of a socket; false when the call failed.
bool socketAddress(std::int32_t socket, bool peer, std::int32_t& port, QString& ip) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const int rc = peer ? ::getpeername(socket, asAddress(&a), &length)
                        : ::getsockname(socket, asAddress(&a), &length);
    // On failure both outputs are reset, so a caller never keeps the values of an earlier socket.
    if (rc != 0) {
        port = 0;
        ip.clear();
        return false;
    }
    port = qFromBigEndian(a.sin_port);
    ip = dottedText(a.sin_addr.s_addr);
    return true;
}

// Closes a socket that no object holds and forgets it.
void closeSocket(std::int32_t socket) {
    ::close(socket);
    UnregisterSocket(socket);
}

} // namespace

clsSocketMaster::clsSocketMaster(QObject* parent) : QObject(parent) {
    // InitiateProcesses runs for every new object before any socket exists.
    InitiateProcesses();
}

clsSocketMaster::~clsSocketMaster() {
    // A pending look-up is cancelled first, so its answer cannot reach an object that is being
    // destroyed.
    CancelResolutions();
    // A holding object only stops watching here: its socket either belongs to the accepting object
    // after handOver or was closed through CloseSck by the listener.
    if (m_acceptObject) {
        stopNotifications();
        return;
    }
    try {
        // Errors from closing are swallowed because a destructor must not throw.
        DestroySocket();
    } catch (const std::exception&) {
    }
}

void clsSocketMaster::SetMessageBoxHandler(
    std::function<void(const QString&, const QString&)> show) {
    messageBoxHandler() = std::move(show);
}

void clsSocketMaster::errorReport(int number, const char* procedure) {
    m_state = sckError;
    const QString description = WinsockErrorText(number);
    const QString source = QStringLiteral("clsSocketMaster.") + QLatin1String(procedure);
    // cancelDisplay starts true, so the message appears only if it comes back false from the Error
    // signal; the handler is used if set, otherwise qWarning.
    bool cancelDisplay = true;
    Q_EMIT Error(number, description, 0, source, QString(), 0, cancelDisplay);
    if (!cancelDisplay) {
        if (messageBoxHandler())
            messageBoxHandler()(description, source);
        else
            qWarning("%s: %s", qPrintable(source), qPrintable(description));
    }
}

void clsSocketMaster::raiseSocketError(int number, const char* procedure) const {
    // Unlike errorReport, this leaves m_state alone, so callers such as DestroySocket and
    // RecvDataToBuffer set sckError themselves first.
    raise(static_cast<std::uint32_t>(number), WinsockErrorText(number), procedure);
}

// --- Notifications -------------------------------------------------------------------------
// The socket's readiness becomes the events of Windows Sockets: connect once when a connection
// is made or fails, write after the connection and again after a send that would have blocked,
// read when data waits (again only after the next receive), accept when a connection waits
// (again only after the next accept), close once when the peer closed or reset the connection
// and every byte before it has been received. Each one is queued, so that it is handled after
// the call that caused it has returned and only while the socket it belongs to is still
// watched by this object.

void clsSocketMaster::startNotifications() {
    // Both notifiers start disabled; each caller enables read or write for the state it enters,
    // e.g. Listen enables read only after listen succeeds. The flags reset because a new or
    // taken-over socket has no pending connect, listen or close.
    m_readNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &clsSocketMaster::onReadReady);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            &clsSocketMaster::onWriteReady);
    m_connecting = false;
    m_listening = false;
    m_closeSeen = false;
}

void clsSocketMaster::stopNotifications() {
    m_readNotifier.reset();
    m_writeNotifier.reset();
    // Raising the id turns every event already queued by post for the old socket into a no-op.
    ++m_watchId;
}

void clsSocketMaster::post(int event, int error) {
    // Example: a read is posted with id 4, then CloseSck runs before the event loop reaches it;
    // the id becomes 5 and the lambda returns without handling the read.
    const std::uint64_t watchId = m_watchId;
    QMetaObject::invokeMethod(
        this,
        [this, watchId, event, error] {
            if (watchId != m_watchId)
                return; // its socket was closed or handed over meanwhile
            try {
                // Exceptions are caught here because it runs from the event loop, where no caller
                // could receive them.
                PostSocket(event, error);
            } catch (const std::exception&) {
                // Raised while handling a notification: it ends that handling, reaches nobody.
            }
        },
        Qt::QueuedConnection);
}

void clsSocketMaster::enableRead(bool on) {
    // This does nothing when there is no notifier, such as before any socket exists or after
    // stopNotifications.
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
}

void clsSocketMaster::enableWrite(bool on) {
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(on);
}

void clsSocketMaster::finishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the result of the non-blocking connect. If it reports none, getpeername still
    // has to succeed; otherwise its error counts as a failed connect.
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(m_socket, asAddress(&peer), &peerLength) != 0)
            error = errno;
    }
    m_connecting = false;
    // Write readiness was watched only for the connect. After a success, a write event is posted
    // after the connect event, so PostSocket sets sckConnected before the write event flushes
    // anything SendData queued.
    enableWrite(false);
    if (error != 0) {
        enableRead(false);
        post(kConnect, SocketErrorNumber(error));
        return;
    }
    post(kConnect, 0);
    post(kWrite, 0);
    enableRead(true);
}

void clsSocketMaster::onReadReady() {
    // While connecting, readability can also mean the connect finished or failed, so it is handled
    // like write readiness.
    if (m_connecting) {
        finishConnect();
        return;
    }
    // Read is disabled before posting so the level-triggered notifier does not fire again. receive
    // re-arms it after the next receive, and PostSocket re-arms it after each accept.
    enableRead(false);
    if (m_listening) {
        post(kAccept, 0);
        return;
    }
    if (!m_stream) {
        post(kRead, 0);
        return;
    }
    // A stream: data waits, or the peer closed once everything before the close was read.
    char byte;
    // A non-blocking one-byte peek. More than zero means data waits; zero means an orderly close
    // after all earlier bytes were read; any other error is a reset, reported as a close that
    // carries that error, which PostSocket turns into an Error event.
    const ssize_t n = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        post(kRead, 0);
    } else if (n == 0) {
        // m_closeSeen stops rearmRead, so a closed stream does not keep peeking zero bytes.
        m_closeSeen = true;
        post(kClose, 0);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        enableRead(true); // nothing after all
    } else {
        m_closeSeen = true;
        post(kClose, lastError());
    }
}

void clsSocketMaster::onWriteReady() {
    if (m_connecting) {
        finishConnect();
        return;
    }
    // Disabled so a writable socket does not notify over and over; SendBufferedData enables it
    // again only after a send would have blocked.
    enableWrite(false);
    post(kWrite, 0);
}

void clsSocketMaster::rearmRead() {
    // No re-arm while a connect is pending (finishConnect decides), while listening (the accept
    // handling re-arms), or after the close was seen.
    if (!m_closeSeen && !m_connecting && !m_listening)
        enableRead(true);
}

void clsSocketMaster::handOver() {
    stopNotifications();
    // The socket is forgotten without being closed, because the accepting object now owns it; a
    // later CloseSck on this object returns at once since m_socket is -1.
    m_socket = -1;
}

// --- Properties ----------------------------------------------------------------------------

void clsSocketMaster::setRemotePort(std::int32_t lngPort) {
    // A UDP endpoint may change its remote port or host at any time, because each send looks the
    // host up again; TCP allows it only while closed.
    if (!isUdp() && m_state != sckClosed)
        raise(40020, kBadState, "RemotePort");
    // Port 0 passes here, but Connect requires at least 1 when a port is given to it.
    if (lngPort < 0 || lngPort > 65535)
        raise(40014, kBadArgument, "RemotePort");
    m_remotePort = lngPort;
}

void clsSocketMaster::setRemoteHost(const QString& strHost) {
    if (!isUdp() && m_state != sckClosed)
        raise(40020, kBadState, "RemoteHost");
    m_remoteHost = strHost;
}

std::int32_t clsSocketMaster::LocalPort() const {
    // The port the system gave after a bind to port 0, or the one found on connect or accept, wins
    // over the requested port.
    return m_boundPort != 0 ? m_boundPort : m_localPort;
}

void clsSocketMaster::setLocalPort(std::int32_t lngPort) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "LocalPort");
    if (lngPort < 0 || lngPort > 65535)
        raise(40014, kBadArgument, "LocalPort");
    m_localPort = lngPort;
}

QString clsSocketMaster::LocalHostName() const {
    return GetLocalHostName();
}

QString clsSocketMaster::LocalIP() const {
    // When connected, this is the address of this end of the connection; otherwise it is a
    // blocking look-up of the host name that gives its first IPv4 address and can raise.
    if (m_state == sckConnected)
        return m_localIP;
    return GetLocalIP();
}

std::int32_t clsSocketMaster::BytesReceived() const {
    // UDP reports the kernel's pending-byte count from FIONREAD; TCP reports the bytes already
    // moved into m_recvBuffer.
    if (isUdp())
        return GetPendingBytes();
    return static_cast<std::int32_t>(m_recvBuffer.size());
}

void clsSocketMaster::setProtocol(std::int32_t enmProtocol) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "Protocol");
    m_protocol = enmProtocol;
}

void clsSocketMaster::CloseSck() {
    // Without a socket this does nothing, so calling it twice is harmless. The remote host and
    // ports are kept for a later Connect, while buffers and buffer sizes are reset.
    if (m_socket == -1)
        return;
    m_state = sckClosing;
    CancelResolutions();
    // If DestroySocket raises, the clean-up below is skipped and the state stays sckError.
    DestroySocket();
    m_boundPort = 0;
    m_remoteHostIP.clear();
    m_recvBuffer.clear();
    m_sendBuffer.clear();
    m_sendBufferSize = 0;
    m_recvBufferSize = 0;
    m_state = sckClosed;
}

void clsSocketMaster::Connect(const QVariant& RemoteHost, const QVariant& RemotePort) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "Connect");
    // An invalid QVariant keeps the current property, so Connect() with no arguments uses
    // RemoteHost and RemotePort as set before.
    if (RemoteHost.isValid())
        m_remoteHost = RemoteHost.toString();
    if (RemotePort.isValid()) {
        const std::optional<double> port = numberOf(RemotePort);
        if (!port)
            raise(40018, kBadType, "Connect");
        if (*port < 1 || *port > 65535)
            raise(40014, kBadArgument, "Connect");
        // Rounded, so a port given as "8080.4" connects to 8080.
        m_remotePort = static_cast<std::int32_t>(std::lround(*port));
    }
    // Order: create the socket, bind it to LocalPort, then connect. UDP stops at sckOpen because
    // it has no connection.
    if (!SocketExists())
        return;
    if (!BindInternal())
        return;
    if (m_protocol == sckUDPProtocol) {
        m_state = sckOpen;
        return;
    }
    // A dotted address connects at once. A name starts a look-up and returns 1, meaning pending,
    // and PostResolution calls ConnectToIP later.
    const std::uint32_t address = ResolveIfHostname(m_remoteHost);
    if (address != 1)
        ConnectToIP(address, 0);
}

void clsSocketMaster::Bind(const QVariant& LocalPort, const QVariant& LocalIP) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "Bind");
    // After a successful Bind, UDP can send and receive and TCP can Listen, since Listen accepts
    // sckOpen.
    if (BindInternal(LocalPort, LocalIP))
        m_state = sckOpen;
}

void clsSocketMaster::SendData(const QVariant& Data) {
    // UDP creates and binds its socket on the first send; TCP must already be connected.
    if (isUdp()) {
        if (!SocketExists())
            return;
        if (!BindInternal())
            return;
        m_state = sckOpen;
    } else if (m_state != sckConnected) {
        raise(40006, kWrongState, "SendData");
    }
    QByteArray bytes;
    const int type = typeOf(Data);
    switch (type) {
    case vbString:
        // Text goes out as UTF-8, byte arrays as they are, and numbers as fixed-size little-endian
        // bytes: qint16 5 becomes 05 00, true becomes FF FF.
        bytes = Data.toString().toUtf8();
        break;
    case vbByteArray:
        bytes = Data.toByteArray();
        break;
    case -1:
        // raise never returns, so this case does not fall into default.
        raise(40018, kBadType, "SendData");
    default:
        bytes = numberBytes(Data, type);
        break;
    }
    if (bytes.isEmpty())
        return;
    const bool wasEmpty = m_sendBuffer.isEmpty();
    m_sendBuffer.append(bytes);
    // Only an empty buffer starts a flush. Otherwise a flush is already waiting for the write
    // event and will send the appended bytes after the earlier ones. UDP always empties the
    // buffer, so each SendData sends one datagram.
    if (wasEmpty)
        FlushSendBuffer();
}

void clsSocketMaster::GetData(QVariant& Data, const QVariant& varType, const QVariant& maxLen) {
    ReadData(Data, false, varType, maxLen);
}

void clsSocketMaster::PeekData(QVariant& Data, const QVariant& varType, const QVariant& maxLen) {
    ReadData(Data, true, varType, maxLen);
}

void clsSocketMaster::ReadData(QVariant& Data, bool peek, const QVariant& varType,
                               const QVariant& maxLen) {
    const char* procedure = peek ? "PeekData" : "GetData";
    if (!isUdp()) {
        // Data of a connection not yet accepted can be taken, not looked at.
        if (!(m_state == sckConnected || (!peek && m_acceptObject)))
            raise(40006, kWrongState, procedure);
    } else {
        if (m_state != sckOpen)
            raise(40006, kWrongState, procedure);
        // With no datagram waiting, Data is left untouched and nothing is raised.
        if (GetPendingBytes() == 0)
            return;
    }
    QVariant length = maxLen;
    if (length.isValid()) {
        const std::optional<double> n = numberOf(length);
        if (!n)
            length = isUdp() ? GetPendingBytes() : static_cast<int>(m_recvBuffer.size());
        else if (*n < 0)
            raise(40014, kBadArgument, procedure);
    }
    RecvData(Data, peek, varType, length);
}

void clsSocketMaster::Listen() {
    if (m_state != sckClosed && m_state != sckOpen)
        raise(40020, kBadState, "Listen");
    if (!SocketExists())
        return;
    if (!BindInternal())
        return;
    // A backlog of 5 pending connections. m_listening makes read readiness mean that a connection
    // waits.
    if (::listen(m_socket, 5) != 0)
        raiseSocketError(lastError(), "Listen");
    m_listening = true;
    enableRead(true);
    m_state = sckListening;
}

void clsSocketMaster::Accept(std::int32_t requestID) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "Accept");
    // This object is set up as a TCP stream before it is known which of the three cases below
    // applies.
    m_protocol = sckTCPProtocol;
    m_stream = true;
    m_socket = requestID;
    try {
        // ProcessOptions checks that requestID is a socket before anything else; if it throws,
        // m_socket is reset so the destructor never closes a descriptor it does not own.
        ProcessOptions();
    } catch (...) {
        m_socket = -1; // not a socket of this program: never close it later
        throw;
    }
    if (IsAcceptRegistered(requestID)) {
        // The user's object takes the connection over from its holding object.
        const std::shared_ptr<clsSocketMaster> holder = GetAcceptObject(requestID);
        UnregisterAccept(requestID);
        GetLocalInfo(m_socket, m_boundPort, m_localIP);
        GetRemoteInfo(m_socket, m_remotePort, m_remoteHostIP, m_remoteHost);
        m_state = sckConnected;
        // The holder's buffered bytes are taken before handOver, and handOver comes before
        // startNotifications, so two notifiers never watch the same descriptor.
        if (holder->BytesReceived() > 0) {
            QVariant data = QByteArray();
            holder->GetData(data);
            m_recvBuffer = data.toByteArray();
        }
        holder->handOver();
        startNotifications();
        enableRead(true);
        // A DataArrival or CloseSckEvent handler may delete this object, so self is checked before
        // anything else runs.
        QPointer<clsSocketMaster> self(this);
        if (!m_recvBuffer.isEmpty()) {
            Q_EMIT DataArrival(static_cast<std::int32_t>(m_recvBuffer.size()));
            if (!self)
                return;
        }
        // A close that the holder already saw is raised again on the new owner, because the holder
        // will not report it.
        if (holder->State() == sckClosing) {
            m_state = sckClosing;
            Q_EMIT CloseSckEvent();
        }
        return;
    }
    if (!IsSocketRegistered(requestID)) {
        // The holding object that modSocketMaster makes for a new connection.
        m_acceptObject = true;
        m_state = sckConnected;
        GetLocalInfo(m_socket, m_boundPort, m_localIP);
        RegisterSocket(requestID);
        startNotifications();
        // Read is watched at once, so data or a close that arrives before the user accepts
        // collects in this holder.
        enableRead(true);
        return;
    }
    // The descriptor belongs to another registered object, so it is forgotten without being closed
    // before the wrong-state error is raised.
    m_socket = -1;
    m_sendBufferSize = 0;
    m_recvBufferSize = 0;
    raise(40006, kWrongState, "Accept");
}

void clsSocketMaster::DestroySocket() {
    if (m_socket == -1)
        return;
    // Notifications stop before close, so events already queued for this descriptor are dropped
    // and no notifier watches a closed descriptor.
    stopNotifications();
    // EINTR counts as closed, because Linux releases the descriptor even then.
    if (::close(m_socket) != 0 && errno != EINTR) {
        m_state = sckError;
        raiseSocketError(lastError(), "DestroySocket");
    }
    UnregisterSocket(m_socket);
    m_socket = -1;
}

bool clsSocketMaster::SocketExists() {
    if (m_socket != -1)
        return true;
    const bool stream = !isUdp();
    // Non-blocking and close-on-exec; the protocol chooses a stream or datagram socket.
    const int s =
        ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (s < 0) {
        // Creation failure goes out as an Error event, not an exception, and false makes Connect,
        // Listen and SendData stop quietly.
        errorReport(lastError(), "SocketExists");
        return false;
    }
    m_socket = s;
    m_stream = stream;
    AddSocket(s);
    ProcessOptions();
    RegisterSocket(s);
    startNotifications();
    // A UDP endpoint watches read at once because datagrams can arrive at any time; TCP waits
    // until it connects or listens.
    if (!stream)
        enableRead(true);
    return true;
}

void clsSocketMaster::PostResolution(LookupWatcher* lookup) {
    // An answer from a watcher that was already replaced or cancelled is ignored.
    if (lookup != m_lookup)
        return;
    const HostAnswer answer = lookup->result();
    m_lookup = nullptr;
    // deleteLater, because this runs inside the watcher's own finished signal.
    lookup->deleteLater();
    // If the user closed or reconnected meanwhile, the answer is dropped.
    if (m_state != sckResolvingHost)
        return;
    if (answer.error != 0) {
        // A look-up failure goes through ConnectToIP's error path and becomes an Error event; on
        // success only the first address is tried.
        ConnectToIP(1, answer.error);
        return;
    }
    m_state = sckHostResolved;
    ConnectToIP(answer.addresses.front(), 0);
}

void clsSocketMaster::PostSocket(std::int32_t lngEventID, std::int32_t lngErrorCode) {
    // A nonzero error becomes an Error event whatever the event was: a refused connect never
    // raises ConnectEvent and leaves the state at sckError.
    if (lngErrorCode != 0) {
        errorReport(lngErrorCode, "PostSocket");
        return;
    }
    QPointer<clsSocketMaster> self(this);
    switch (lngEventID) {
    case kRead:
        if (isUdp()) {
            if (m_state != sckOpen)
                break;
            // The socket and the datagram count are saved before DataArrival, so the code after it
            // can tell whether the handler took the datagram or closed and reopened the socket.
            const std::int32_t socket = m_socket;
            const std::uint64_t taken = m_datagramsTaken;
            const std::int32_t pending = GetPendingBytes();
            if (pending > 0) {
                Q_EMIT DataArrival(pending);
                if (!self)
                    return;
            }
            // Drops the datagram that the handler left unread, and only that one.
            if (m_datagramsTaken == taken && m_socket == socket)
                DiscardOneByte();
        } else if (m_state == sckConnected) {
            // The count reported is everything buffered, not only the new bytes. Zero means
            // nothing could be read and no event is raised.
            if (RecvDataToBuffer() > 0)
                Q_EMIT DataArrival(static_cast<std::int32_t>(m_recvBuffer.size()));
        }
        break;
    case kWrite:
        if (m_state == sckConnected && !m_sendBuffer.isEmpty())
            FlushSendBuffer();
        break;
    case kAccept: {
        if (m_state != sckListening)
            break;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int s =
            ::accept4(m_socket, asAddress(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int error = lastError();
        // The accept is re-armed even when it failed, so the listener keeps taking later
        // connections.
        enableRead(true); // the next connection may come
        if (s < 0) {
            errorReport(error, "PostSocket");
            break;
        }
        AddSocket(s);
        try {
            // If registering throws, the new descriptor is closed, because no object holds it yet.
            RegisterAccept(s);
        } catch (...) {
            closeSocket(s);
            throw;
        }
        const std::int32_t keptPort = m_remotePort;
        const QString keptIP = m_remoteHostIP;
        const QString keptHost = m_remoteHost;
        // The Remote properties show the new peer only while the ConnectionRequest handler runs.
        // They are restored afterwards if the object is still listening, so a handler that closed
        // this object keeps the peer's values.
        GetRemoteInfo(s, m_remotePort, m_remoteHostIP, m_remoteHost);
        Q_EMIT ConnectionRequest(s);
        if (self && m_state == sckListening) {
            m_remotePort = keptPort;
            m_remoteHostIP = keptIP;
            m_remoteHost = keptHost;
        }
        // If no Accept took the request id during the event, the connection is closed here.
        if (IsAcceptRegistered(s)) {
            // Nobody accepted it: its holding object closes it.
            try {
                GetAcceptObject(s)->CloseSck();
            } catch (const KrelvanError&) {
            }
            UnregisterAccept(s);
        }
        break;
    }
    case kConnect:
        // A connect event after the user closed or reconnected is ignored.
        if (m_state != sckConnecting)
            break;
        GetLocalInfo(m_socket, m_boundPort, m_localIP);
        GetRemoteInfo(m_socket, m_remotePort, m_remoteHostIP, m_remoteHost);
        m_state = sckConnected;
        Q_EMIT ConnectEvent();
        break;
    case kClose:
        if (m_state != sckConnected)
            break;
        // Raised once; the state stays sckClosing until the user calls CloseSck.
        m_state = sckClosing;
        Q_EMIT CloseSckEvent();
        break;
    default:
        break;
    }
}

void clsSocketMaster::ConnectToIP(std::uint32_t lngRemoteHostAddress, std::int32_t lngErrorCode) {
    if (lngErrorCode != 0) {
        errorReport(lngErrorCode, "ConnectToIP");
        return;
    }
    m_state = sckConnecting;
    sockaddr_in address = makeAddress(lngRemoteHostAddress, m_remotePort);
    // An immediate success still posts connect and write events, so they come only after Connect
    // has returned.
    if (::connect(m_socket, asAddress(&address), sizeof address) == 0) {
        post(kConnect, 0);
        post(kWrite, 0);
        enableRead(true);
        return;
    }
    const int systemError = errno;
    // Both read and write are watched; whichever fires first calls finishConnect.
    if (systemError == EINPROGRESS || systemError == EAGAIN) {
        // The normal case: the connect notification follows.
        m_connecting = true;
        enableWrite(true);
        enableRead(true);
        return;
    }
    const int error = SocketErrorNumber(systemError);
    if (systemError == ECONNREFUSED || systemError == ETIMEDOUT) {
        // Known at once on this computer; Windows Sockets reports it with the notification.
        post(kConnect, error);
        return;
    }
    // This error is thrown to the caller of Connect; every other one is reported as an Error
    // event.
    if (error == kAddressNotAvailable)
        raise(static_cast<std::uint32_t>(error), WinsockErrorText(error), "ConnectToIP");
    errorReport(error, "ConnectToIP");
}

bool clsSocketMaster::BindInternal(const QVariant& varLocalPort, const QVariant& varLocalIP) {
    // An open socket is already bound, so a second call from SendData or Connect does nothing.
    if (m_state == sckOpen)
        return true;
    std::int32_t port = m_localPort;
    if (varLocalPort.isValid()) {
        const std::optional<double> n = numberOf(varLocalPort);
        if (!n)
            raise(40018, kBadType, "BindInternal");
        if (*n < 0 || *n > 65535)
            raise(40014, kBadArgument, "BindInternal");
        port = static_cast<std::int32_t>(std::lround(*n));
    }
    QString ipText;
    if (varLocalIP.isValid() && !varLocalIP.toString().isEmpty())
        ipText = varLocalIP.toString();
    QString dotted;
    int error = 0;
    // The local address is resolved before the socket exists, so an IP that cannot be resolved
    // raises without creating a socket; empty text gives the any-address.
    const std::uint32_t address = GetAddressFromHost(ipText, dotted, error);
    if (error != 0)
        raise(40014, kInvalidArgument, "BindInternal");
    if (!SocketExists())
        return false;
    sockaddr_in local = makeAddress(address, port);
    if (::bind(m_socket, asAddress(&local), sizeof local) != 0)
        raiseSocketError(lastError(), "BindInternal");
    // Example: LocalPort 0 lets the system choose a port, which goes into m_boundPort and is what
    // LocalPort() returns until CloseSck zeroes it; a nonzero port is stored in m_localPort.
    if (port != 0) {
        m_localPort = port;
    } else {
        m_boundPort = GetBoundPort(m_socket);
        if (m_boundPort == -1) {
            m_boundPort = 0;
            raiseSocketError(lastError(), "BindInternal");
        }
    }
    return true;
}

QString clsSocketMaster::GetLocalHostName() const {
    char name[256] = {};
    if (::gethostname(name, sizeof name) != 0)
        raiseSocketError(kBadAddress, "GetLocalHostName");
    // gethostname need not terminate a name that it truncated, so the last byte is forced to zero.
    name[255] = '\0';
    return QString::fromUtf8(name);
}

QString clsSocketMaster::GetLocalIP() const {
    const auto [error, addresses] = lookUp(GetLocalHostName().toUtf8());
    if (error != 0)
        raiseSocketError(error, "GetLocalIP");
    return dottedText(addresses.front());
}

std::uint32_t clsSocketMaster::ResolveIfHostname(const QString& strHost) {
    // A dotted address returns at once and leaves the state unchanged.
    const std::uint32_t address = dottedAddress(strHost);
    if (address != kNoAddress)
        return address;
    m_state = sckResolvingHost;
    // The look-up runs on a worker thread; its answer comes back through the event loop to
    // PostResolution, unless CancelResolutions deleted the watcher first.
    m_lookup = new LookupWatcher(this);
    LookupWatcher* lookup = m_lookup;
    connect(lookup, &LookupWatcher::finished, this, [this, lookup] {
        try {
            PostResolution(lookup);
        } catch (const std::exception&) {
            // Raised while handling the answer: it ends that handling and reaches nobody.
        }
    });
    // The host is captured as a UTF-8 copy, so the worker thread never touches the caller's
    // QString.
    lookup->setFuture(QtConcurrent::run([host = strHost.toUtf8()] {
        const auto [error, addresses] = lookUp(host);
        return HostAnswer{error, addresses};
    }));
    // 1 is the pending marker that Connect checks before calling ConnectToIP.
    return 1;
}

std::uint32_t clsSocketMaster::GetAddressFromHost(const QString& strHost, QString& strDotted,
                                                  int& lngError) const {
    const std::uint32_t address = dottedAddress(strHost);
    if (address != kNoAddress) {
        strDotted = strHost;
        lngError = 0;
        return address;
    }
    // A name is looked up on this thread and blocks until the look-up ends; on failure the result
    // is 1 with empty dotted text and lngError set.
    const auto [error, addresses] = lookUp(strHost.toUtf8());
    lngError = error;
    if (error == 0) {
        strDotted = dottedText(addresses.front());
        return addresses.front();
    }
    strDotted.clear();
    return 1;
}

std::int32_t clsSocketMaster::GetBoundPort(std::int32_t lngSocket) const {
    std::int32_t port = 0;
    QString ip;
    // -1 when getsockname fails; otherwise even 0 is returned as it is.
    return socketAddress(lngSocket, false, port, ip) ? port : -1;
}

void clsSocketMaster::FlushSendBuffer() {
    if (isUdp())
        SendBufferedDataUDP();
    else
        SendBufferedData();
}

void clsSocketMaster::SendBufferedDataUDP() {
    QString dotted;
    int error = 0;
    // The remote host is looked up again on every flush, which blocks for a name.
    const std::uint32_t address = GetAddressFromHost(m_remoteHost, dotted, error);
    if (error != 0) {
        m_sendBuffer.clear();
        // An address-family error is raised as itself; any other look-up error is raised as an
        // invalid argument. The buffer is already empty in both cases.
        if (error == kAddressFamily)
            raise(static_cast<std::uint32_t>(error), WinsockErrorText(error),
                  "SendBufferedDataUDP");
        raise(40014, kInvalidArgument, "SendBufferedDataUDP");
    }
    const QByteArray data = m_sendBuffer;
    // The buffer is cleared before sendto, so a datagram that fails is dropped, not retried.
    m_sendBuffer.clear();
    sockaddr_in to = makeAddress(address, m_remotePort);
    if (::sendto(m_socket, data.constData(), static_cast<std::size_t>(data.size()),
                 MSG_NOSIGNAL | MSG_DONTWAIT, asAddress(&to), sizeof to) < 0) {
        const int error = lastError();
        if (error == kWouldBlock)
            enableWrite(true);
        errorReport(error, "SendBufferedDataUDP");
    }
}

void clsSocketMaster::SendBufferedData() {
    QPointer<clsSocketMaster> self(this);
    std::int32_t total = 0;
    bool failed = false;
    while (!m_sendBuffer.isEmpty() && !failed) {
        const int size = static_cast<int>(m_sendBuffer.size());
        // Each send takes at most m_sendBufferSize bytes. With a size of 4 and 10 buffered bytes,
        // it sends 4, 4, then 2; the last send covers the rest, so SendProgress(10, 0) and
        // SendComplete follow.
        const int piece = m_sendBufferSize > 0 ? std::min(m_sendBufferSize, size) : size;
        const int sent =
            static_cast<int>(::send(m_socket, m_sendBuffer.constData(),
                                    static_cast<std::size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT));
        if (sent >= 0) {
            total += sent;
            if (sent >= size) {
                m_sendBuffer.clear();
                Q_EMIT SendProgress(total, 0);
                // A SendProgress or SendComplete handler may delete this object, so self is
                // checked before the loop goes on.
                if (!self)
                    return;
                total = 0;
                Q_EMIT SendComplete();
                if (!self)
                    return;
            } else {
                m_sendBuffer.remove(0, sent);
            }
            continue;
        }
        const int error = lastError();
        failed = true;
        if (error == kWouldBlock) {
            // SendProgress reports the bytes sent so far and the bytes still buffered; the rest
            // goes out when the write event calls FlushSendBuffer again.
            enableWrite(true); // the write notification resumes the sending
            if (total >= 1)
                Q_EMIT SendProgress(total, static_cast<std::int32_t>(m_sendBuffer.size()));
        } else {
            errorReport(error, "SendBufferedData");
        }
    }
}

std::int32_t clsSocketMaster::RecvDataToBuffer() {
    // One receive of up to SO_RCVBUF bytes, or 8192 when that size is 0.
    const int size = m_recvBufferSize > 0 ? m_recvBufferSize : 8192;
    QByteArray buffer(size, Qt::Uninitialized);
    int error = 0;
    const int n = receive(buffer.data(), size, 0, nullptr, error);
    if (n < 0) {
        if (error == kWouldBlock)
            return 0; // nothing waits after all: not a failure of the connection
        m_state = sckError;
        raiseSocketError(error, "RecvDataToBuffer");
    }
    if (n > 0)
        m_recvBuffer.append(buffer.constData(), n);
    // Zero means the stream ended or nothing was read; onReadReady's peek reports the close, not
    // this.
    return n;
}

void clsSocketMaster::ProcessOptions() {
    // IsSocket is checked first, so Accept can reject a request id that is not a socket before any
    // getsockopt call.
    if (!IsSocket(m_socket))
        raiseSocketError(kNotSocket, "ProcessOptions");
    if (isUdp()) {
        const int broadcast = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
        // UDP allows broadcast and fixes both sizes at the largest datagram; TCP takes its sizes
        // from the kernel and raises if it cannot read them.
        m_sendBufferSize = kMaxDatagram;
        m_recvBufferSize = kMaxDatagram;
        return;
    }
    const auto option = [this](int name) {
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(m_socket, SOL_SOCKET, name, &value, &length) != 0)
            raiseSocketError(lastError(), "ProcessOptions");
        return value;
    };
    m_recvBufferSize = option(SO_RCVBUF);
    m_sendBufferSize = option(SO_SNDBUF);
}

int clsSocketMaster::receive(char* buffer, int length, int flags, sockaddr_in* from, int& error) {
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    // A datagram socket reports the whole size of a datagram larger than the buffer.
    const int systemFlags = flags | MSG_DONTWAIT | (m_stream ? 0 : MSG_TRUNC);
    const ssize_t n = ::recvfrom(m_socket, buffer, static_cast<std::size_t>(std::max(length, 0)),
                                 systemFlags, asAddress(&address), &addressLength);
    // The error is taken before rearmRead, which could otherwise change errno first.
    error = n < 0 ? lastError() : 0;
    // Every receive re-arms the read notifier; this is the "again only after the next receive"
    // rule.
    rearmRead();
    if (from)
        *from = address;
    if (n < 0)
        return -1;
    if (!m_stream && n > length) {
        error = kMessageTooLong;
        return -1;
    }
    return static_cast<int>(n);
}

QByteArray clsSocketMaster::takeBytes(std::int32_t count, bool peek, int& error) {
    error = 0;
    if (!isUdp()) {
        const QByteArray bytes = m_recvBuffer.left(count);
        // A TCP peek leaves m_recvBuffer as it is; a get removes the bytes it returns.
        if (!peek)
            m_recvBuffer.remove(0, bytes.size());
        return bytes;
    }
    QByteArray buffer(count, '\0');
    sockaddr_in from{};
    const int n = receive(buffer.data(), count, peek ? MSG_PEEK : 0, &from, error);
    // Real takes, including truncated ones, raise the count that PostSocket checks to see whether
    // a DataArrival handler consumed the datagram.
    if (!peek && (n >= 0 || error == kMessageTooLong))
        ++m_datagramsTaken;
    // After each UDP read, the sender's address becomes RemotePort and RemoteHostIP, and
    // RemoteHost is cleared.
    m_remotePort = qFromBigEndian(from.sin_port);
    m_remoteHostIP = dottedText(from.sin_addr.s_addr);
    m_remoteHost.clear();
    // A truncated datagram keeps its first count bytes, so Data still receives them before
    // RecvData raises the error.
    if (n < 0 && error != kMessageTooLong)
        buffer.clear();
    else if (n >= 0)
        buffer.truncate(n);
    return buffer;
}

std::int32_t clsSocketMaster::RecvData(QVariant& Data, bool blnPeek, const QVariant& varType,
                                       const QVariant& maxLen) {
    const std::int32_t available =
        isUdp() ? GetPendingBytes() : static_cast<std::int32_t>(m_recvBuffer.size());
    int type = vbByteArray;
    // The type comes from the value already in Data, otherwise from varType as a number, otherwise
    // a byte array.
    if (Data.isValid())
        type = typeOf(Data);
    else if (varType.isValid())
        type = static_cast<int>(numberOf(varType).value_or(-1));

    // Takes `count` bytes; a failed UDP receive is raised once Data has been set by `assign`.
    auto take = [&](std::int32_t count, const std::function<void(const QByteArray&)>& assign) {
        int error = 0;
        const QByteArray bytes = takeBytes(count, blnPeek, error);
        assign(bytes);
        // The error is raised only after assign, so Data already holds whatever a truncated UDP
        // read delivered.
        if (error != 0)
            raise(static_cast<std::uint32_t>(error), WinsockErrorText(error), "RecvData");
        return static_cast<std::int32_t>(bytes.size());
    };

    if (type == vbString || type == vbByteArray) {
        auto empty = [&] {
            Data = type == vbString ? QVariant(QString()) : QVariant(QByteArray());
        };
        auto assign = [&](const QByteArray& bytes) {
            Data = type == vbString ? QVariant(QString::fromUtf8(bytes)) : QVariant(bytes);
        };
        std::int32_t count = available;
        // With no maxLen, everything available is taken: all of m_recvBuffer, or for UDP the
        // pending count.
        if (!maxLen.isValid()) {
            if (available == 0) {
                empty();
                return 0;
            }
        } else {
            const std::int32_t limit =
                static_cast<std::int32_t>(std::llround(numberOf(maxLen).value_or(0)));
            // A limit of 0, or nothing available, empties Data; for UDP it also drops the next
            // datagram and raises message-too-long.
            if (limit == 0 || available == 0) {
                empty();
                if (isUdp()) {
                    DiscardOneByte();
                    raise(kMessageTooLong, WinsockErrorText(kMessageTooLong), "RecvData");
                }
                return 0;
            }
            // Example: with 10 bytes buffered and maxLen 4, four bytes are taken and six remain;
            // for UDP, a limit below the datagram size loses the rest and raises after Data is
            // set.
            count = std::min(limit, available);
        }
        return take(count, assign);
    }
    const int size = sizeOf(type);
    if (size == 0)
        raise(40018, kBadType, "RecvData");
    // A number type needs its full size: with Data holding a short and 1 byte available, it
    // returns 0 and leaves Data unchanged.
    if (available < size)
        return 0;
    return take(size, [&](const QByteArray& bytes) {
        if (bytes.size() >= size)
            Data = numberValue(bytes, type);
    });
}

void clsSocketMaster::CancelResolutions() {
    if (!m_lookup)
        return;
    // The worker finishes its look-up on its own; its answer goes nowhere.
    m_lookup->disconnect(this);
    m_lookup->deleteLater();
    m_lookup = nullptr;
}

bool clsSocketMaster::GetLocalInfo(std::int32_t lngSocket, std::int32_t& lngPort,
                                   QString& strIP) const {
    return socketAddress(lngSocket, false, lngPort, strIP);
}

bool clsSocketMaster::GetRemoteInfo(std::int32_t lngSocket, std::int32_t& lngPort, QString& strIP,
                                    QString& strHost) const {
    // There is no reverse look-up: the host name is cleared and only the IP and port are filled
    // in.
    strHost.clear();
    return socketAddress(lngSocket, true, lngPort, strIP);
}

std::int32_t clsSocketMaster::GetPendingBytes() const {
    int count = 0;
    // A failed ioctl, such as one with no socket, counts as nothing pending.
    if (::ioctl(m_socket, FIONREAD, &count) != 0)
        return 0;
    return std::max(count, 0);
}

void clsSocketMaster::DiscardOneByte() {
    char byte;
    int error = 0;
    // On a datagram socket this one-byte receive removes the whole next datagram and re-arms read;
    // its error is ignored.
    receive(&byte, 1, 0, nullptr, error);
}
