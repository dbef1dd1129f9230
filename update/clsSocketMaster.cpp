// clsSocketMaster: one TCP connection, listening TCP socket or UDP endpoint with events.
#include "update/clsSocketMaster.h"

#include "platform/KrelvanError.h"
#include "platform/Winsock.h"
#include "update/modSocketMaster.h"

#include <QDateTime>
#include <QPointer>
#include <QtEndian>
#include <QtGlobal>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

using namespace modSocketMaster;

namespace {

const QString kBadState = QStringLiteral("Invalid operation at current state");
const QString kBadArgument = QStringLiteral(
    "The argument passed to a function was not in the correct format or in the specified range.");
const QString kInvalidArgument = QStringLiteral("Invalid argument");
const QString kBadType = QStringLiteral("Unsupported variant type.");
const QString kWrongState =
    QStringLiteral("Wrong protocol or connection state for the requested transaction or request");

[[noreturn]] void raise(std::uint32_t number, const QString& description, const char* procedure) {
    throw KrelvanError(number, description,
                       QStringLiteral("clsSocketMaster.") + QLatin1String(procedure));
}

std::function<void(const QString&, const QString&)>& messageBoxHandler() {
    static std::function<void(const QString&, const QString&)> handler;
    return handler;
}

// The value of a variant that reads as a number (numbers, Booleans, numeric text).
std::optional<double> numberOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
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

const QDate kDateBase(1899, 12, 30);

double toOleDate(const QDateTime& dt) {
    const double days = static_cast<double>(kDateBase.daysTo(dt.date()));
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime fromOleDate(double value) {
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    const QDate date = kDateBase.addDays(static_cast<qint64>(whole));
    const int msecs = static_cast<int>(std::llround(fraction * 86400000.0)) % 86400000;
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs));
}

template <typename T> QByteArray littleEndian(T value) {
    QByteArray bytes(sizeof(T), Qt::Uninitialized);
    qToLittleEndian<T>(value, bytes.data());
    return bytes;
}

template <typename T> T fromLittleEndian(const QByteArray& bytes) {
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
        return QVariant::fromValue<uchar>(static_cast<uchar>(bytes.at(0)));
    case clsSocketMaster::vbInteger:
        return QVariant::fromValue<qint16>(fromLittleEndian<qint16>(bytes));
    case clsSocketMaster::vbBoolean:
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

sockaddr_in makeAddress(std::uint32_t address, std::int32_t port) {
    sockaddr_in a{};
    a.sin_family = Winsock::kAfInet;
    a.sin_port = qToBigEndian(static_cast<quint16>(port));
    a.sin_addr.s_addr = address;
    return a;
}

} // namespace

clsSocketMaster::clsSocketMaster(QObject* parent) : QObject(parent) {
    InitiateProcesses();
    m_counted = true;
}

clsSocketMaster::~clsSocketMaster() {
    try {
        CancelResolutions();
    } catch (const std::exception&) {
    }
    if (!m_acceptObject) {
        try {
            DestroySocket();
        } catch (const std::exception&) {
        }
    }
    UnregisterOwner(this);
    if (m_counted) {
        try {
            FinalizeProcesses();
        } catch (const std::exception&) {
        }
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
    bool cancelDisplay = true;
    Q_EMIT Error(number, description, 0, source, QString(), 0, cancelDisplay);
    if (!cancelDisplay) {
        if (messageBoxHandler())
            messageBoxHandler()(description, source);
        else
            qWarning("%s: %s", qPrintable(source), qPrintable(description));
    }
}

void clsSocketMaster::raiseSocketError(const char* procedure) const {
    const int number = Winsock::WSAGetLastError();
    raise(static_cast<std::uint32_t>(number), WinsockErrorText(number), procedure);
}

void clsSocketMaster::WndProc(quintptr, std::uint32_t uMsg, std::uint32_t wParam,
                              std::uint32_t lParam) {
    try {
        if (uMsg == kResolveMessage)
            PostResolution(static_cast<std::int32_t>(wParam), HiWord(lParam));
        else if (uMsg == kSocketMessage)
            PostSocket(LoWord(lParam), HiWord(lParam));
    } catch (const std::exception&) {
        // Raised while handling a notification: it ends that handling and reaches nobody.
    }
}

void clsSocketMaster::setRemotePort(std::int32_t lngPort) {
    if (!isUdp() && m_state != sckClosed)
        raise(40020, kBadState, "RemotePort");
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
    if (m_state == sckConnected)
        return m_localIP;
    return GetLocalIP();
}

std::int32_t clsSocketMaster::BytesReceived() const {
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
    if (m_socket == -1)
        return;
    m_state = sckClosing;
    CancelResolutions();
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
    if (RemoteHost.isValid())
        m_remoteHost = RemoteHost.toString();
    if (RemotePort.isValid()) {
        const std::optional<double> port = numberOf(RemotePort);
        if (!port)
            raise(40018, kBadType, "Connect");
        if (*port < 1 || *port > 65535)
            raise(40014, kBadArgument, "Connect");
        m_remotePort = static_cast<std::int32_t>(std::lround(*port));
    }
    if (!SocketExists())
        return;
    if (!BindInternal())
        return;
    if (m_protocol == sckUDPProtocol) {
        m_state = sckOpen;
        return;
    }
    const std::uint32_t address = ResolveIfHostname(m_remoteHost);
    if (address != 1)
        ConnectToIP(address, 0);
}

void clsSocketMaster::Bind(const QVariant& LocalPort, const QVariant& LocalIP) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "Bind");
    if (BindInternal(LocalPort, LocalIP))
        m_state = sckOpen;
}

void clsSocketMaster::SendData(const QVariant& Data) {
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
        bytes = Data.toString().toUtf8();
        break;
    case vbByteArray:
        bytes = Data.toByteArray();
        break;
    case -1:
        raise(40018, kBadType, "SendData");
    default:
        bytes = numberBytes(Data, type);
        break;
    }
    if (bytes.isEmpty())
        return;
    const bool wasEmpty = m_sendBuffer.isEmpty();
    m_sendBuffer.append(bytes);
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
    if (Winsock::listen(m_socket, 5) == Winsock::SOCKET_ERROR)
        raiseSocketError("Listen");
    m_state = sckListening;
}

void clsSocketMaster::Accept(std::int32_t requestID) {
    if (m_state != sckClosed)
        raise(40020, kBadState, "Accept");
    m_protocol = sckTCPProtocol;
    m_socket = requestID;
    try {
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
        if (holder->BytesReceived() > 0) {
            QVariant data = QByteArray();
            holder->GetData(data);
            m_recvBuffer = data.toByteArray();
        }
        ChangeSocketOwner(requestID, this);
        QPointer<clsSocketMaster> self(this);
        if (!m_recvBuffer.isEmpty()) {
            Q_EMIT DataArrival(static_cast<std::int32_t>(m_recvBuffer.size()));
            if (!self)
                return;
        }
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
        RegisterSocket(requestID, this, false);
        return;
    }
    m_socket = -1;
    m_sendBufferSize = 0;
    m_recvBufferSize = 0;
    raise(40006, kWrongState, "Accept");
}

void clsSocketMaster::DestroySocket() {
    if (m_socket == -1)
        return;
    if (Winsock::closesocket(m_socket) == Winsock::SOCKET_ERROR) {
        m_state = sckError;
        raiseSocketError("DestroySocket");
    }
    UnregisterSocket(m_socket);
    m_socket = -1;
}

bool clsSocketMaster::SocketExists() {
    if (m_socket != -1)
        return true;
    const int s =
        isUdp() ? Winsock::socket(Winsock::kAfInet, Winsock::kSockDgram, Winsock::kIpProtoUdp)
                : Winsock::socket(Winsock::kAfInet, Winsock::kSockStream, Winsock::kIpProtoTcp);
    if (s == Winsock::INVALID_SOCKET) {
        errorReport(Winsock::WSAGetLastError(), "SocketExists");
        return false;
    }
    m_socket = s;
    ProcessOptions();
    return RegisterSocket(s, this, true);
}

void clsSocketMaster::PostResolution(std::int32_t lngAsyncHandle, std::int32_t lngErrorCode) {
    std::erase(m_pendingLookups, lngAsyncHandle);
    UnregisterResolution(lngAsyncHandle);
    if (m_state != sckResolvingHost)
        return;
    if (lngErrorCode != 0) {
        FreeMemory();
        ConnectToIP(1, lngErrorCode);
        return;
    }
    m_state = sckHostResolved;
    std::uint32_t count = 0;
    std::uint32_t address = 1;
    if (m_lookupBuffer) {
        std::memcpy(&count, m_lookupBuffer.get(), 4);
        if (count > 0)
            std::memcpy(&address, m_lookupBuffer.get() + 4, 4);
    }
    FreeMemory();
    if (count == 0) {
        ConnectToIP(1, Winsock::WSANO_DATA);
        return;
    }
    ConnectToIP(address, 0);
}

void clsSocketMaster::PostSocket(std::int32_t lngEventID, std::int32_t lngErrorCode) {
    if (lngErrorCode != 0) {
        errorReport(lngErrorCode, "PostSocket");
        return;
    }
    QPointer<clsSocketMaster> self(this);
    switch (lngEventID) {
    case Winsock::FD_READ_:
        if (isUdp()) {
            if (m_state != sckOpen)
                break;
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
            if (RecvDataToBuffer() > 0)
                Q_EMIT DataArrival(static_cast<std::int32_t>(m_recvBuffer.size()));
        }
        break;
    case Winsock::FD_WRITE_:
        if (m_state == sckConnected && !m_sendBuffer.isEmpty())
            FlushSendBuffer();
        break;
    case Winsock::FD_ACCEPT_: {
        if (m_state != sckListening)
            break;
        sockaddr_in peer{};
        const int s = Winsock::accept(m_socket, &peer);
        if (s == Winsock::INVALID_SOCKET) {
            errorReport(Winsock::WSAGetLastError(), "PostSocket");
            break;
        }
        try {
            RegisterAccept(s);
        } catch (...) {
            Winsock::closesocket(s);
            UnregisterSocket(s);
            throw;
        }
        const std::int32_t keptPort = m_remotePort;
        const QString keptIP = m_remoteHostIP;
        const QString keptHost = m_remoteHost;
        GetRemoteInfo(s, m_remotePort, m_remoteHostIP, m_remoteHost);
        Q_EMIT ConnectionRequest(s);
        if (self && m_state == sckListening) {
            m_remotePort = keptPort;
            m_remoteHostIP = keptIP;
            m_remoteHost = keptHost;
        }
        if (IsAcceptRegistered(s)) {
            // Nobody accepted it.
            Winsock::closesocket(s);
            UnregisterSocket(s);
            UnregisterAccept(s);
        }
        break;
    }
    case Winsock::FD_CONNECT_:
        if (m_state != sckConnecting)
            break;
        GetLocalInfo(m_socket, m_boundPort, m_localIP);
        GetRemoteInfo(m_socket, m_remotePort, m_remoteHostIP, m_remoteHost);
        m_state = sckConnected;
        Q_EMIT ConnectEvent();
        break;
    case Winsock::FD_CLOSE_:
        if (m_state != sckConnected)
            break;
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
    if (Winsock::connect(m_socket, makeAddress(lngRemoteHostAddress, m_remotePort)) == 0)
        return;
    const int error = Winsock::WSAGetLastError();
    if (error == Winsock::WSAEWOULDBLOCK)
        return;
    if (error == Winsock::WSAEADDRNOTAVAIL)
        raise(static_cast<std::uint32_t>(error), WinsockErrorText(error), "ConnectToIP");
    errorReport(error, "ConnectToIP");
}

bool clsSocketMaster::BindInternal(const QVariant& varLocalPort, const QVariant& varLocalIP) {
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
    const std::uint32_t address = GetAddressFromHost(ipText, dotted, error);
    if (error != 0)
        raise(40014, kInvalidArgument, "BindInternal");
    if (!SocketExists())
        return false;
    if (Winsock::bind(m_socket, makeAddress(address, port)) == Winsock::SOCKET_ERROR)
        raiseSocketError("BindInternal");
    if (port != 0) {
        m_localPort = port;
    } else {
        m_boundPort = GetBoundPort(m_socket);
        if (m_boundPort == -1) {
            m_boundPort = 0;
            raiseSocketError("BindInternal");
        }
    }
    return true;
}

bool clsSocketMaster::AllocateMemory() {
    m_lookupBuffer.reset(new (std::nothrow) char[1024]);
    return m_lookupBuffer != nullptr;
}

void clsSocketMaster::FreeMemory() {
    m_lookupBuffer.reset();
}

QString clsSocketMaster::GetLocalHostName() const {
    char name[256] = {};
    if (Winsock::gethostname(name, 256) == Winsock::SOCKET_ERROR)
        raiseSocketError("GetLocalHostName");
    name[255] = '\0';
    return StringFromPointer(name);
}

QString clsSocketMaster::GetLocalIP() const {
    const QString host = GetLocalHostName();
    const std::vector<std::uint32_t> addresses = Winsock::gethostbyname(host.toUtf8());
    if (addresses.empty())
        raiseSocketError("GetLocalIP");
    return QString::fromLatin1(Winsock::inet_ntoa(addresses.front()));
}

std::uint32_t clsSocketMaster::ResolveIfHostname(const QString& strHost) {
    const std::uint32_t address = Winsock::inet_addr(strHost.toUtf8());
    if (address != Winsock::INADDR_NONE_)
        return address;
    m_state = sckResolvingHost;
    if (!AllocateMemory()) {
        m_state = sckError;
        raise(7, QStringLiteral("Out of memory"), "ResolveIfHostname");
    }
    const std::int32_t handle = ResolveHostAsync(strHost, m_lookupBuffer.get(), this);
    if (handle != 0) {
        m_pendingLookups.push_back(handle);
    } else {
        FreeMemory();
        errorReport(Winsock::WSAGetLastError(), "ResolveIfHostname");
    }
    return 1;
}

std::uint32_t clsSocketMaster::GetAddressFromHost(const QString& strHost, QString& strDotted,
                                                  int& lngError) const {
    const QByteArray host = strHost.toUtf8();
    const std::uint32_t address = Winsock::inet_addr(host);
    if (address != Winsock::INADDR_NONE_) {
        strDotted = strHost;
        lngError = 0;
        return address;
    }
    const std::vector<std::uint32_t> addresses = Winsock::gethostbyname(host);
    if (!addresses.empty()) {
        strDotted = QString::fromLatin1(Winsock::inet_ntoa(addresses.front()));
        lngError = 0;
        return addresses.front();
    }
    lngError = Winsock::WSAGetLastError();
    strDotted.clear();
    return 1;
}

std::int32_t clsSocketMaster::GetBoundPort(std::int32_t lngSocket) const {
    sockaddr_in a{};
    if (Winsock::getsockname(lngSocket, &a) == Winsock::SOCKET_ERROR)
        return -1;
    return qFromBigEndian(a.sin_port);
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
    const std::uint32_t address = GetAddressFromHost(m_remoteHost, dotted, error);
    if (error != 0) {
        m_sendBuffer.clear();
        if (error == Winsock::WSAEAFNOSUPPORT)
            raise(static_cast<std::uint32_t>(error), WinsockErrorText(error),
                  "SendBufferedDataUDP");
        raise(40014, kInvalidArgument, "SendBufferedDataUDP");
    }
    const QByteArray data = m_sendBuffer;
    m_sendBuffer.clear();
    if (Winsock::sendto(m_socket, data.constData(), static_cast<int>(data.size()), 0,
                        makeAddress(address, m_remotePort)) == Winsock::SOCKET_ERROR)
        errorReport(Winsock::WSAGetLastError(), "SendBufferedDataUDP");
}

void clsSocketMaster::SendBufferedData() {
    QPointer<clsSocketMaster> self(this);
    std::int32_t total = 0;
    bool failed = false;
    while (!m_sendBuffer.isEmpty() && !failed) {
        const int size = static_cast<int>(m_sendBuffer.size());
        const int piece = m_sendBufferSize > 0 ? std::min(m_sendBufferSize, size) : size;
        const int sent = Winsock::send(m_socket, m_sendBuffer.constData(), piece, 0);
        if (sent != Winsock::SOCKET_ERROR) {
            total += sent;
            if (sent >= size) {
                m_sendBuffer.clear();
                Q_EMIT SendProgress(total, 0);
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
        const int error = Winsock::WSAGetLastError();
        failed = true;
        if (error == Winsock::WSAEWOULDBLOCK) {
            if (total >= 1)
                Q_EMIT SendProgress(total, static_cast<std::int32_t>(m_sendBuffer.size()));
        } else {
            errorReport(error, "SendBufferedData");
        }
    }
}

std::int32_t clsSocketMaster::RecvDataToBuffer() {
    const int size = m_recvBufferSize > 0 ? m_recvBufferSize : 8192;
    QByteArray buffer(size, Qt::Uninitialized);
    const int n = Winsock::recv(m_socket, buffer.data(), size, 0);
    if (n == Winsock::SOCKET_ERROR) {
        if (Winsock::WSAGetLastError() == Winsock::WSAEWOULDBLOCK)
            return 0; // nothing waits after all: not a failure of the connection
        m_state = sckError;
        raiseSocketError("RecvDataToBuffer");
    }
    if (n > 0)
        m_recvBuffer.append(buffer.constData(), n);
    return n;
}

void clsSocketMaster::ProcessOptions() {
    int value = 0;
    if (isUdp()) {
        Winsock::setsockopt(m_socket, Winsock::kSolSocket, Winsock::kSoBroadcast, 1);
        if (Winsock::getsockopt(m_socket, Winsock::kSolSocket, Winsock::kSoMaxMsgSize, &value) ==
            Winsock::SOCKET_ERROR)
            raiseSocketError("ProcessOptions");
        m_sendBufferSize = value;
        m_recvBufferSize = value;
        return;
    }
    if (Winsock::getsockopt(m_socket, Winsock::kSolSocket, Winsock::kSoRcvBuf, &value) ==
        Winsock::SOCKET_ERROR)
        raiseSocketError("ProcessOptions");
    m_recvBufferSize = value;
    if (Winsock::getsockopt(m_socket, Winsock::kSolSocket, Winsock::kSoSndBuf, &value) ==
        Winsock::SOCKET_ERROR)
        raiseSocketError("ProcessOptions");
    m_sendBufferSize = value;
}

QByteArray clsSocketMaster::takeBytes(std::int32_t count, bool peek, int& error) {
    error = 0;
    if (!isUdp()) {
        const QByteArray bytes = m_recvBuffer.left(count);
        if (!peek)
            m_recvBuffer.remove(0, bytes.size());
        return bytes;
    }
    QByteArray buffer(count, '\0');
    sockaddr_in from{};
    const int n =
        Winsock::recvfrom(m_socket, buffer.data(), count, peek ? Winsock::kMsgPeek : 0, &from);
    error = n == Winsock::SOCKET_ERROR ? Winsock::WSAGetLastError() : 0;
    if (!peek && (n != Winsock::SOCKET_ERROR || error == Winsock::WSAEMSGSIZE))
        ++m_datagramsTaken;
    m_remotePort = qFromBigEndian(from.sin_port);
    m_remoteHostIP = QString::fromLatin1(Winsock::inet_ntoa(from.sin_addr.s_addr));
    m_remoteHost.clear();
    if (n == Winsock::SOCKET_ERROR && error != Winsock::WSAEMSGSIZE)
        buffer.clear();
    else if (n != Winsock::SOCKET_ERROR)
        buffer.truncate(n);
    return buffer;
}

std::int32_t clsSocketMaster::RecvData(QVariant& Data, bool blnPeek, const QVariant& varType,
                                       const QVariant& maxLen) {
    const std::int32_t available =
        isUdp() ? GetPendingBytes() : static_cast<std::int32_t>(m_recvBuffer.size());
    int type = vbByteArray;
    if (Data.isValid())
        type = typeOf(Data);
    else if (varType.isValid())
        type = static_cast<int>(numberOf(varType).value_or(-1));

    // Takes `count` bytes; a failed UDP receive is raised once Data has been set by `assign`.
    auto take = [&](std::int32_t count, const std::function<void(const QByteArray&)>& assign) {
        int error = 0;
        const QByteArray bytes = takeBytes(count, blnPeek, error);
        assign(bytes);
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
        if (!maxLen.isValid()) {
            if (available == 0) {
                empty();
                return 0;
            }
        } else {
            const std::int32_t limit =
                static_cast<std::int32_t>(std::llround(numberOf(maxLen).value_or(0)));
            if (limit == 0 || available == 0) {
                empty();
                if (isUdp()) {
                    DiscardOneByte();
                    raise(Winsock::WSAEMSGSIZE, WinsockErrorText(Winsock::WSAEMSGSIZE), "RecvData");
                }
                return 0;
            }
            count = std::min(limit, available);
        }
        return take(count, assign);
    }
    const int size = sizeOf(type);
    if (size == 0)
        raise(40018, kBadType, "RecvData");
    if (available < size)
        return 0;
    return take(size, [&](const QByteArray& bytes) {
        if (bytes.size() >= size)
            Data = numberValue(bytes, type);
    });
}

void clsSocketMaster::CancelResolutions() {
    const std::vector<std::int32_t> handles = m_pendingLookups;
    for (const std::int32_t handle : handles) {
        if (Winsock::WSACancelAsyncRequest(handle) != Winsock::SOCKET_ERROR) {
            UnregisterResolution(handle);
            m_pendingLookups.clear();
            FreeMemory();
        }
    }
}

bool clsSocketMaster::GetLocalInfo(std::int32_t lngSocket, std::int32_t& lngPort,
                                   QString& strIP) const {
    sockaddr_in a{};
    if (Winsock::getsockname(lngSocket, &a) == Winsock::SOCKET_ERROR) {
        lngPort = 0;
        strIP.clear();
        return false;
    }
    lngPort = qFromBigEndian(a.sin_port);
    strIP = QString::fromLatin1(Winsock::inet_ntoa(a.sin_addr.s_addr));
    return true;
}

bool clsSocketMaster::GetRemoteInfo(std::int32_t lngSocket, std::int32_t& lngPort, QString& strIP,
                                    QString& strHost) const {
    sockaddr_in a{};
    strHost.clear();
    if (Winsock::getpeername(lngSocket, &a) == Winsock::SOCKET_ERROR) {
        lngPort = 0;
        strIP.clear();
        return false;
    }
    lngPort = qFromBigEndian(a.sin_port);
    strIP = QString::fromLatin1(Winsock::inet_ntoa(a.sin_addr.s_addr));
    return true;
}

std::int32_t clsSocketMaster::GetPendingBytes() const {
    std::uint32_t count = 0;
    if (Winsock::ioctlsocketFionread(m_socket, &count) == Winsock::SOCKET_ERROR)
        return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(count, 0x7FFFFFFF));
}

void clsSocketMaster::DiscardOneByte() {
    char byte;
    Winsock::recv(m_socket, &byte, 1, 0);
}
