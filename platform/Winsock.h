// Windows Sockets 1.1 with window-message notifications, on non-blocking POSIX sockets.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QtGlobal>
#include <cstdint>
#include <netinet/in.h>
#include <vector>

// The socket calls of the program's socket class, with the numbers and the behaviour of
// Windows Sockets 1.1:
// - every failing call returns SOCKET_ERROR (or INVALID_SOCKET) and leaves a Windows Sockets
//   error number (10035 "would block", 10061 "refused", 11001 "host not found", ...) for
//   WSAGetLastError; system errors are translated, never passed on as errno values;
// - only sockets made by this layer (socket, accept) are sockets: any other number gives
//   10038, so a stray number can never close or read a file of the program;
// - WSAAsyncSelect makes a socket non-blocking and turns its readiness (QSocketNotifier) into
//   WindowMessage events posted to a QObject that stands for the window: FD_CONNECT once when
//   a connection is made or fails, FD_WRITE after the connection and again after a send that
//   would have blocked, FD_READ when data waits (again only after the next receive),
//   FD_ACCEPT when a connection waits (again only after the next accept), FD_CLOSE once when
//   the peer closed or reset the connection and every byte before it has been received.
//   An accepted socket carries the notifications of its listening socket;
// - WSAAsyncGetHostByName looks a name up on a worker thread; the answer is written into the
//   caller's buffer and posted as a WindowMessage on the thread that asked.
// Everything except the worker's look-up runs on the thread of the QCoreApplication.
namespace Winsock {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr std::uint32_t INADDR_NONE_ = 0xFFFFFFFFu;

// Address family, socket types and protocols (the Windows numbers).
constexpr int kAfInet = 2;
constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kIpProtoTcp = 6;
constexpr int kIpProtoUdp = 17;

// Socket options (level SOL_SOCKET = 65535) and receive flags.
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoBroadcast = 0x0020;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;
constexpr int kSoMaxMsgSize = 0x2003;
constexpr int kMsgPeek = 0x2;

// Notification events of WSAAsyncSelect.
constexpr int FD_READ_ = 1;
constexpr int FD_WRITE_ = 2;
constexpr int FD_OOB_ = 4;
constexpr int FD_ACCEPT_ = 8;
constexpr int FD_CONNECT_ = 16;
constexpr int FD_CLOSE_ = 32;

// Error numbers used by the layer itself.
constexpr int WSAEINTR = 10004;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// A message posted to a window: the message number, wParam and lParam as the system gives
// them (for a socket event wParam is the socket, lParam the event in its low and the error in
// its high 16 bits; for a look-up wParam is the look-up handle, lParam the buffer length in its
// low and the error in its high 16 bits). `origin` tells the layer which socket registration
// or look-up posted it (0: posted by someone else).
class WindowMessage : public QEvent {
public:
    WindowMessage(std::uint32_t uMsg, std::uint32_t wParam, std::uint32_t lParam,
                  std::uint64_t origin = 0)
        : QEvent(eventType()), m_uMsg(uMsg), m_wParam(wParam), m_lParam(lParam), m_origin(origin) {}
    // The QEvent type of every window message.
    static QEvent::Type eventType();
    std::uint32_t uMsg() const { return m_uMsg; }
    std::uint32_t wParam() const { return m_wParam; }
    std::uint32_t lParam() const { return m_lParam; }
    std::uint64_t origin() const { return m_origin; }

private:
    std::uint32_t m_uMsg;
    std::uint32_t m_wParam;
    std::uint32_t m_lParam;
    std::uint64_t m_origin;
};

// True while a message may still be delivered: its socket has not been closed (or its number
// handed to another socket) and its look-up has not been cancelled. A look-up's message is
// taken by this call (a later cancel of it fails). Messages with origin 0 always pass.
bool TakeMessage(const WindowMessage& message);

// Starts the layer; 0, or 10091 when there is no QCoreApplication to deliver messages.
int WSAStartup(std::uint16_t versionRequested);
// Stops the layer; 0.
int WSACleanup();
// The error number of the last failing call on this thread.
int WSAGetLastError();

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
// bind/connect/sendto take the address as Windows does: family, port and address in network
// byte order.
int bind(SOCKET s, const sockaddr_in& name);
int connect(SOCKET s, const sockaddr_in& name);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr_in* addr);
int send(SOCKET s, const char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr_in& to);
// Receives; a datagram larger than `len` gives its first `len` bytes and SOCKET_ERROR with
// 10040, as Windows does.
int recv(SOCKET s, char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr_in* from);
int getsockopt(SOCKET s, int level, int optname, int* value);
int setsockopt(SOCKET s, int level, int optname, int value);
// ioctlsocket(FIONREAD): the bytes that one receive can take now.
int ioctlsocketFionread(SOCKET s, std::uint32_t* count);
int getsockname(SOCKET s, sockaddr_in* name);
int getpeername(SOCKET s, sockaddr_in* name);
int gethostname(char* name, int namelen);

// A blocking look-up of an IPv4 host: its addresses (network byte order), empty with the
// error number set when it is not found. The empty name gives the any-address 0.0.0.0.
std::vector<std::uint32_t> gethostbyname(const QByteArray& name);
// A dotted address "a.b.c.d" in network byte order, INADDR_NONE_ for any other text.
std::uint32_t inet_addr(const QByteArray& cp);
// The dotted text of an address in network byte order.
QByteArray inet_ntoa(std::uint32_t in);

// Asks for the notifications `lEvent` of socket `s` as message `wMsg` to `hwnd`.
int WSAAsyncSelect(SOCKET s, QObject* hwnd, std::uint32_t wMsg, int lEvent);
// Starts a look-up of `name`; the handle (never 0), or 0 with the error set. On completion the
// buffer receives the address count (4 bytes, host order) and the addresses (4 bytes each,
// network order), as many as fit, and `wMsg` is posted to `hwnd` with the handle in wParam.
int WSAAsyncGetHostByName(QObject* hwnd, std::uint32_t wMsg, const QByteArray& name, char* buf,
                          int buflen);
// Cancels a look-up whose message has not been delivered yet; SOCKET_ERROR (10037) when it was.
int WSACancelAsyncRequest(int handle);

} // namespace Winsock
