// clsSocketMaster: one TCP connection, listening TCP socket or UDP endpoint with events.
#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
struct sockaddr_in;

// The program's socket object: a non-blocking socket whose readiness (QSocketNotifier) becomes
// its events, delivered through the event loop of the QCoreApplication's thread in the order
// the system reports them; host names are looked up on a worker thread. It keeps its own send
// and receive buffers, reports progress and failures through its signals and raises
// KrelvanError with a number, the description and a source "clsSocketMaster." followed by the
// procedure:
//   40020 "Invalid operation at current state", 40014 "The argument passed to a function was
//   not in the correct format or in the specified range." (or "Invalid argument"), 40018
//   "Unsupported variant type.", 40006 "Wrong protocol or connection state for the requested
//   transaction or request", and socket errors (Windows Sockets numbers) with
//   modSocketMaster::WinsockErrorText.
//
// Data travels as QVariant of these types (the type numbers of `varType`): 17 Byte (uchar),
// 2 Integer (qint16), 3 Long (qint32), 4 Single (float), 5 Double (double), 6 Currency (qint64,
// its value times 10000, as it lies in memory), 7 Date (QDateTime, sent as the days since
// 30 December 1899), 11 Boolean (bool, two bytes, True = -1), 8 String (QString, as UTF-8) and
// 8209 Byte array (QByteArray, the bytes unchanged); numbers travel little-endian.
//
// The peer's close and the connection's start are the signals CloseSckEvent and ConnectEvent
// (the methods CloseSck and Connect keep their names). A handler may call the object again,
// also CloseSck; an object may be deleted with deleteLater from one of its own handlers.
class clsSocketMaster : public QObject {
    Q_OBJECT

public:
    // The connection states (State).
    enum StateConstants : std::int32_t {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,
        sckError = 9,
    };

    // The protocols (Protocol).
    enum ProtocolConstants : std::int32_t { sckTCPProtocol = 0, sckUDPProtocol = 1 };

    // The value types of SendData, GetData and PeekData.
    enum VarType : std::int32_t {
        vbInteger = 2,
        vbLong = 3,
        vbSingle = 4,
        vbDouble = 5,
        vbCurrency = 6,
        vbDate = 7,
        vbString = 8,
        vbBoolean = 11,
        vbByte = 17,
        vbByteArray = 8209,
    };

    // Creates a closed TCP object; raises the failure of modSocketMaster::InitiateProcesses.
    explicit clsSocketMaster(QObject* parent = nullptr);
    // Cancels its look-up and closes its socket (not a holding object's).
    ~clsSocketMaster() override;

    // The remote port. Setting raises 40020 for TCP outside State 0, 40014 outside 0..65535.
    std::int32_t RemotePort() const { return m_remotePort; }
    void setRemotePort(std::int32_t lngPort);

    // The remote host (name or dotted address). Setting raises 40020 for TCP outside State 0.
    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString& strHost);

    // The dotted address of the peer ("" until connected or a datagram arrived).
    QString RemoteHostIP() const { return m_remoteHostIP; }

    // The bound port once known, else the local port asked for. Setting raises 40020 outside
    // State 0 and 40014 outside 0..65535.
    std::int32_t LocalPort() const;
    void setLocalPort(std::int32_t lngPort);

    // The connection state (StateConstants).
    std::int32_t State() const { return m_state; }

    // The name of this computer; raises the socket error.
    QString LocalHostName() const;

    // In State 7 the local address of the connection, else the first address of this
    // computer's name (a blocking look-up); raises the socket error.
    QString LocalIP() const;

    // UDP: the bytes of the waiting datagram; TCP: the length of the receive buffer.
    std::int32_t BytesReceived() const;

    // The socket number, -1 when there is none.
    std::int32_t SocketHandle() const { return m_socket; }

    // A free text of the user.
    QString Tag() const { return m_tag; }
    void setTag(const QString& strTag) { m_tag = strTag; }

    // 0 TCP, 1 UDP (any value but 0 makes a UDP socket). Setting raises 40020 outside State 0.
    std::int32_t Protocol() const { return m_protocol; }
    void setProtocol(std::int32_t enmProtocol);

    // Closes the socket when there is one (State 8 during the call, then 0); the buffers are
    // emptied, Tag, RemoteHost, RemotePort, LocalPort and LocalIP stay. Raises the socket
    // error when the close fails (State 9).
    void CloseSck();

    // Connects (TCP) to RemoteHost:RemotePort after storing the given ones, or opens the UDP
    // endpoint (State 1). A dotted address connects at once (State 6), a name is looked up
    // first (State 4). Raises 40020 outside State 0, 40014 for a port outside 1..65535, 40018
    // for a port that is not a number; failures of the connection come as Error.
    void Connect(const QVariant& RemoteHost = {}, const QVariant& RemotePort = {});

    // Binds the socket to the given (else LocalPort) port and address (State 1). Raises 40020
    // outside State 0, 40014/40018 for a bad port, 40014 "Invalid argument" for an address
    // that does not resolve, and the socket error of the bind.
    void Bind(const QVariant& LocalPort = {}, const QVariant& LocalIP = {});

    // Queues `Data` for sending and sends as much as the system takes now (TCP; UDP sends one
    // datagram to RemoteHost:RemotePort and opens the endpoint first). An empty String or
    // Byte array sends nothing. Raises 40006 for TCP outside State 7, 40018 for another type.
    void SendData(const QVariant& Data);

    // Takes received bytes into `Data`: of its type when it holds a value, else of `varType`,
    // else as a Byte array; at most `maxLen` bytes (omitted or not a number: all). Raises 40006
    // in the wrong state (TCP: State 7 or a holding object; UDP: State 1), 40014 for a negative
    // maxLen, 40018 for an unsupported type, 10040 for a UDP read of 0 bytes or of part of a
    // datagram.
    void GetData(QVariant& Data, const QVariant& varType = {}, const QVariant& maxLen = {});

    // As GetData without taking the bytes (TCP needs State 7).
    void PeekData(QVariant& Data, const QVariant& varType = {}, const QVariant& maxLen = {});

    // Listens (backlog 5) on LocalPort, binding first (State 2). Raises 40020 outside
    // States 0 and 1, and the socket error of the listen.
    void Listen();

    // Takes over the accepted connection `requestID` of a ConnectionRequest (State 7), with
    // the data and the close that arrived before. Raises 40020 outside State 0 and 40006 for
    // a socket that belongs to another object.
    void Accept(std::int32_t requestID);

    // Shows the message box of an Error whose handler set CancelDisplay to false (text,
    // title); the program's window layer sets it. Without one the message goes to the log.
    static void SetMessageBoxHandler(std::function<void(const QString&, const QString&)> show);

Q_SIGNALS:
    // The peer closed the connection (State 8).
    void CloseSckEvent();
    // The connection is established (State 7).
    void ConnectEvent();
    // A listening socket accepted the connection `requestID`; call Accept on a new object to
    // take it, else it is closed after the handler.
    void ConnectionRequest(std::int32_t requestID);
    // TCP: the length of the whole receive buffer; UDP: the bytes of the waiting datagram.
    void DataArrival(std::int32_t bytesTotal);
    // A failure of the connection (State 9). A handler may set CancelDisplay to false to get a
    // message box with Description and Source.
    void Error(std::int32_t Number, const QString& Description, std::int32_t sCode,
               const QString& Source, const QString& HelpFile, std::int32_t HelpContext,
               bool& CancelDisplay);
    // The send buffer has been handed to the system completely.
    void SendComplete();
    // Bytes sent since the last report and bytes still waiting.
    void SendProgress(std::int32_t bytesSent, std::int32_t bytesRemaining);

private:
    // A finished host look-up: the error number (0 when found) and the addresses found
    // (network byte order).
    struct HostAnswer {
        std::int32_t error = 0;
        std::vector<std::uint32_t> addresses;
    };
    using LookupWatcher = QFutureWatcher<HostAnswer>;

    bool isUdp() const { return m_protocol != sckTCPProtocol; }
    void errorReport(int number, const char* procedure);
    [[noreturn]] void raiseSocketError(int number, const char* procedure) const;

    // The notifications of the socket (read, write, accept, connect, close with an error
    // number), each queued to this object and dropped when the socket has gone meanwhile.
    void startNotifications();
    void stopNotifications();
    void post(int event, int error);
    void enableRead(bool on);
    void enableWrite(bool on);
    void onReadReady();
    void onWriteReady();
    void finishConnect();
    void rearmRead();
    // The holding object gives its connection to the user's object: it stops watching it and
    // no longer closes it.
    void handOver();

    void DestroySocket();
    bool SocketExists();
    void PostResolution(LookupWatcher* lookup);
    void PostSocket(std::int32_t lngEventID, std::int32_t lngErrorCode);
    void ConnectToIP(std::uint32_t lngRemoteHostAddress, std::int32_t lngErrorCode);
    bool BindInternal(const QVariant& varLocalPort = {}, const QVariant& varLocalIP = {});
    QString GetLocalHostName() const;
    QString GetLocalIP() const;
    std::uint32_t ResolveIfHostname(const QString& strHost);
    std::uint32_t GetAddressFromHost(const QString& strHost, QString& strDotted,
                                     int& lngError) const;
    std::int32_t GetBoundPort(std::int32_t lngSocket) const;
    void FlushSendBuffer();
    void SendBufferedDataUDP();
    void SendBufferedData();
    std::int32_t RecvDataToBuffer();
    void ProcessOptions();
    // GetData and PeekData: checks the state and the length, then reads (or looks at) the data.
    void ReadData(QVariant& Data, bool peek, const QVariant& varType, const QVariant& maxLen);
    std::int32_t RecvData(QVariant& Data, bool blnPeek, const QVariant& varType,
                          const QVariant& maxLen);
    void CancelResolutions();
    bool GetLocalInfo(std::int32_t lngSocket, std::int32_t& lngPort, QString& strIP) const;
    bool GetRemoteInfo(std::int32_t lngSocket, std::int32_t& lngPort, QString& strIP,
                       QString& strHost) const;
    std::int32_t GetPendingBytes() const;
    void DiscardOneByte();
    QByteArray takeBytes(std::int32_t count, bool peek, int& error);
    // One receive (recvfrom) that lets the read notification come again; the byte count, or
    // -1 with `error` set. A datagram larger than `length` gives its first `length` bytes and
    // 10040.
    int receive(char* buffer, int length, int flags, sockaddr_in* from, int& error);

    std::int32_t m_socket = -1;
    std::int32_t m_state = sckClosed;
    QString m_tag;
    QString m_remoteHost;
    std::int32_t m_remotePort = 0;
    QString m_remoteHostIP;
    std::int32_t m_localPort = 0;
    std::int32_t m_boundPort = 0;
    QString m_localIP;
    std::int32_t m_protocol = sckTCPProtocol;
    std::int32_t m_sendBufferSize = 0;
    std::int32_t m_recvBufferSize = 0;
    QByteArray m_sendBuffer;
    QByteArray m_recvBuffer;
    bool m_acceptObject = false;
    LookupWatcher* m_lookup = nullptr;  // the look-up under way (a child), none when idle
    std::uint64_t m_datagramsTaken = 0; // UDP receives that took a datagram

    // What the notifications know of the socket.
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    bool m_stream = true;        // a TCP socket (the kind it was made as)
    bool m_listening = false;    // listen succeeded
    bool m_connecting = false;   // a connection is under way
    bool m_closeSeen = false;    // the peer's close (or reset) has been reported
    std::uint64_t m_watchId = 0; // changes whenever the socket stops being watched
};
