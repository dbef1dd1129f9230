// modSocketMaster: what all socket objects share: their sockets, accepted connections, error texts.
#include "update/modSocketMaster.h"

#include "platform/KrelvanError.h"
#include "update/clsSocketMaster.h"

#include <QCoreApplication>
#include <QMap>
#include <cerrno>
#include <map>
#include <netdb.h>

namespace modSocketMaster {

namespace {

// The sockets that socket objects made and have not closed, each with whether an object
// holds it (an accepted socket is not held until its holding object takes it).
std::map<std::int32_t, bool> g_sockets;
// The holding objects of accepted connections, keyed "S" followed by the socket number.
QMap<QString, std::shared_ptr<clsSocketMaster>> g_accepted;

// Socket 7 gives "S7"; every function keyed on accepted sockets builds its key here, so they all
// agree.
QString key(std::int32_t socket) {
    return QStringLiteral("S") + QString::number(socket);
}

} // namespace

// The return value is 0 whenever it returns at all; the only other outcome is the exception, so a
// caller never sees another number.
std::int32_t InitiateProcesses() {
    if (QCoreApplication::instance())
        return 0;
    constexpr std::int32_t kNotReady = 10091;
    throw KrelvanError(kNotReady, WinsockErrorText(kNotReady),
                       QStringLiteral("modSocketMaster.InitiateProcesses"));
}

void AddSocket(std::int32_t socket) {
    // Overwrites an existing entry, so a socket number that an object held counts as unheld again
    // after this call.
    g_sockets[socket] = false;
}

void RegisterSocket(std::int32_t socket) {
    // operator[] inserts the entry when it is absent, which is why this also adds the socket.
    g_sockets[socket] = true;
}

void UnregisterSocket(std::int32_t socket) {
    // Erasing an absent number does nothing. The holding objects in g_accepted are untouched;
    // UnregisterAccept drops those.
    g_sockets.erase(socket);
}

bool IsSocket(std::int32_t socket) {
    return g_sockets.count(socket) != 0;
}

bool IsSocketRegistered(std::int32_t socket) {
    const auto it = g_sockets.find(socket);
    // find rather than operator[], which would insert a false entry and make IsSocket true for a
    // stray number.
    return it != g_sockets.end() && it->second;
}

void RegisterAccept(std::int32_t socket) {
    auto holder = std::make_shared<clsSocketMaster>();
    holder->Accept(socket);
    // insert replaces a holder already stored under the same number; the old one then lives only
    // while someone else still shares it.
    g_accepted.insert(key(socket), holder);
}

bool IsAcceptRegistered(std::int32_t socket) {
    return g_accepted.contains(key(socket));
}

void UnregisterAccept(std::int32_t socket) {
    // Only the module's reference goes; an object obtained earlier through GetAcceptObject stays
    // alive while its user keeps it.
    g_accepted.remove(key(socket));
}

std::shared_ptr<clsSocketMaster> GetAcceptObject(std::int32_t socket) {
    // An absent key gives an empty shared_ptr and inserts nothing.
    return g_accepted.value(key(socket));
}

// Numbers without a case, such as 10059 or 11005, fall to "Unknown error.".
QString WinsockErrorText(std::int32_t number) {
    switch (number) {
    case 10004:
        return QStringLiteral("Interrupted function call.");
    case 10013:
        return QStringLiteral("Permission denied.");
    case 10014:
        return QStringLiteral("Bad address.");
    case 10022:
        return QStringLiteral("Invalid argument.");
    case 10024:
        return QStringLiteral("Too many open files.");
    case 10035:
        return QStringLiteral("Resource temporarily unavailable.");
    case 10036:
        return QStringLiteral("Operation now in progress.");
    case 10037:
        return QStringLiteral("Operation already in progress.");
    case 10038:
        return QStringLiteral("Socket operation on nonsocket.");
    case 10039:
        return QStringLiteral("Destination address required.");
    case 10040:
        return QStringLiteral("Message too long.");
    case 10041:
        return QStringLiteral("Protocol wrong type for socket.");
    case 10042:
        return QStringLiteral("Bad protocol option.");
    case 10043:
        return QStringLiteral("Protocol not supported.");
    case 10044:
        return QStringLiteral("Socket type not supported.");
    case 10045:
        return QStringLiteral("Operation not supported.");
    case 10046:
        return QStringLiteral("Protocol family not supported.");
    case 10047:
        return QStringLiteral("Address family not supported by protocol family.");
    case 10048:
        return QStringLiteral("Address already in use.");
    case 10049:
        return QStringLiteral("Cannot assign requested address.");
    case 10050:
        return QStringLiteral("Network is down.");
    case 10051:
        return QStringLiteral("Network is unreachable.");
    case 10052:
        return QStringLiteral("Network dropped connection on reset.");
    case 10053:
        return QStringLiteral("Software caused connection abort.");
    case 10054:
        return QStringLiteral("Connection reset by peer.");
    case 10055:
        return QStringLiteral("No buffer space available.");
    case 10056:
        return QStringLiteral("Socket is already connected.");
    case 10057:
        return QStringLiteral("Socket is not connected.");
    case 10058:
        return QStringLiteral("Cannot send after socket shutdown.");
    case 10060:
        return QStringLiteral("Connection timed out.");
    case 10061:
        return QStringLiteral("Connection refused.");
    case 10065:
        return QStringLiteral("No route to host.");
    case 10067:
        return QStringLiteral("Too many processes.");
    case 10091:
        return QStringLiteral("Network subsystem is unavailable.");
    case 10092:
        return QStringLiteral("Winsock.dll version out of range.");
    case 10093:
        return QStringLiteral("Successful WSAStartup not yet performed.");
    case 11001:
        return QStringLiteral("Host not found.");
    case 11002:
        return QStringLiteral("Nonauthoritative host not found.");
    case 11003:
        return QStringLiteral("This is a nonrecoverable error.");
    case 11004:
        return QStringLiteral("Valid name, no data record of requested type.");
    default:
        return QStringLiteral("Unknown error.");
    }
}

// Several errno values share one number: ECONNRESET and EPIPE both give 10054, and ENOTSOCK and
// EBADF both give 10038.
std::int32_t SocketErrorNumber(int systemError) {
    switch (systemError) {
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
    // Running out of memory is reported as "No buffer space available.".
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
    // An errno without a case becomes 10022 "Invalid argument." rather than a number that
    // WinsockErrorText would call unknown.
    default:
        return 10022;
    }
}

std::int32_t LookupErrorNumber(int lookupError) {
    switch (lookupError) {
    // EAI_NONAME, a name that does not resolve, gives 11001 "Host not found."; EAI_AGAIN, a
    // temporary failure, gives 11002.
    case EAI_NONAME:
        return 11001;
    case EAI_AGAIN:
        return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    // Every other look-up error, such as EAI_FAIL or EAI_MEMORY, gives 11003 "This is a
    // nonrecoverable error.".
    default:
        return 11003;
    }
}

} // namespace modSocketMaster
