// modSocketMaster: the hidden socket window, the routing of notifications and the socket texts.
#include "update/modSocketMaster.h"

#include "platform/KrelvanError.h"
#include "platform/Winsock.h"
#include "update/clsSocketMaster.h"

#include <QMap>
#include <optional>
#include <vector>

namespace modSocketMaster {

namespace {

// The hidden window. Its own procedure ignores every message; while the router has taken it
// over, the two notification messages go to their owners.
class SocketWindow : public QObject {
public:
    SocketWindow() { setObjectName(QStringLiteral("SOCKET_WINDOW")); }

protected:
    bool event(QEvent* e) override;
};

// A routing table: a count and two parallel arrays; a slot whose handle is -1 is free.
struct Table {
    int count = 0;
    std::vector<std::int32_t> handles{-1};
    std::vector<clsSocketMaster*> owners{nullptr};

    void add(std::int32_t handle, clsSocketMaster* owner) {
        for (int i = 0; i < count; ++i) {
            if (handles[i] == -1) {
                handles[i] = handle;
                owners[i] = owner;
                return;
            }
            if (handles[i] == handle)
                return;
        }
        ++count;
        handles.resize(count);
        owners.resize(count);
        handles[count - 1] = handle;
        owners[count - 1] = owner;
    }

    void free(std::int32_t handle) {
        for (int i = 0; i < count; ++i) {
            if (handles[i] == handle) {
                handles[i] = -1;
                owners[i] = nullptr;
                return;
            }
        }
    }

    clsSocketMaster* ownerOf(std::int32_t handle) const {
        for (int i = 0; i < count; ++i) {
            if (handles[i] == handle)
                return owners[i];
        }
        return nullptr;
    }

    void reset() {
        count = 0;
        handles.assign(1, -1);
        owners.assign(1, nullptr);
    }
};

bool g_started = false;
std::int32_t g_objectCount = 0;
std::optional<QMap<QString, clsSocketMaster*>> g_sockets;
std::optional<QMap<QString, std::shared_ptr<clsSocketMaster>>> g_accepted;
SocketWindow* g_window = nullptr;
Table g_lookupTable;
Table g_socketTable;
QObject* g_routedWindow = nullptr;
bool g_routerBuilt = false;

QString key(std::int32_t socket) {
    return QStringLiteral("S") + QString::number(socket);
}

void raise(std::uint32_t number, const QString& description, const char* procedure) {
    throw KrelvanError(number, description,
                       QStringLiteral("modSocketMaster.") + QLatin1String(procedure));
}

// The router: each notification to the owner of its look-up or socket; an unknown handle is
// dropped.
void route(QObject* hwnd, std::uint32_t uMsg, std::uint32_t wParam, std::uint32_t lParam) {
    clsSocketMaster* owner = nullptr;
    if (uMsg == kResolveMessage)
        owner = g_lookupTable.ownerOf(static_cast<std::int32_t>(wParam));
    else if (uMsg == kSocketMessage)
        owner = g_socketTable.ownerOf(static_cast<std::int32_t>(wParam));
    else
        return; // the window's own procedure: nothing to do
    if (owner)
        owner->WndProc(reinterpret_cast<quintptr>(hwnd), uMsg, wParam, lParam);
}

bool SocketWindow::event(QEvent* e) {
    if (e->type() != Winsock::WindowMessage::eventType())
        return QObject::event(e);
    const auto* message = static_cast<const Winsock::WindowMessage*>(e);
    if (!Winsock::TakeMessage(*message))
        return true; // its socket was closed or its look-up cancelled meanwhile
    if (g_routerBuilt && g_routedWindow == this)
        route(this, message->uMsg(), message->wParam(), message->lParam());
    return true;
}

// The router takes over `hwnd`; false when a window is routed already.
bool subclass(QObject* hwnd) {
    if (g_routedWindow)
        return false;
    g_routedWindow = hwnd;
    return true;
}

// The window gets its own procedure back; both tables become empty.
void unsubclass() {
    if (!g_routedWindow)
        return;
    g_lookupTable.count = 0;
    g_socketTable.count = 0;
    g_routedWindow = nullptr;
}

void buildRouter() {
    g_routerBuilt = true;
}

void releaseRouter() {
    unsubclass();
    g_routerBuilt = false;
    g_lookupTable.reset();
    g_socketTable.reset();
}

std::int32_t StartWinsock() {
    return Winsock::WSAStartup(257);
}

std::int32_t StopWinsock() {
    return Winsock::WSACleanup();
}

std::int32_t CreateWinsockMessageWindow() {
    g_window = new SocketWindow;
    return g_window ? 0 : 7;
}

void DestroyWinsockMessageWindow() {
    if (!g_window)
        return;
    // Deleted once the message it may be handling right now has returned.
    g_window->deleteLater();
    g_window = nullptr;
}

} // namespace

std::int32_t InitiateProcesses() {
    ++g_objectCount;
    if (g_started)
        return 0;
    buildRouter();
    g_started = true;
    const std::int32_t result = StartWinsock();
    if (result != 0) {
        --g_objectCount;
        g_started = false;
        releaseRouter();
        raise(static_cast<std::uint32_t>(result), WinsockErrorText(result), "InitiateProcesses");
    }
    return result;
}

std::int32_t FinalizeProcesses() {
    if (g_objectCount > 0)
        --g_objectCount;
    if (!g_started || g_objectCount != 0)
        return 0;
    const std::int32_t result = StopWinsock();
    if (result == -1) {
        const int error = Winsock::WSAGetLastError();
        raise(static_cast<std::uint32_t>(error), WinsockErrorText(error), "FinalizeProcesses");
    }
    releaseRouter();
    g_started = false;
    return result;
}

bool RegisterSocket(std::int32_t socket, clsSocketMaster* owner, bool notify) {
    if (!g_sockets) {
        g_sockets.emplace();
        if (CreateWinsockMessageWindow() != 0)
            raise(7, QStringLiteral("Out of memory"), "RegisterSocket");
        subclass(g_window);
    }
    g_socketTable.add(socket, owner);
    if (notify && Winsock::WSAAsyncSelect(socket, g_window, kSocketMessage, kSocketEvents) ==
                      Winsock::SOCKET_ERROR) {
        const int error = Winsock::WSAGetLastError();
        raise(static_cast<std::uint32_t>(error), WinsockErrorText(error), "RegisterSocket");
    }
    if (!g_sockets->contains(key(socket)))
        g_sockets->insert(key(socket), owner);
    return true;
}

void UnregisterSocket(std::int32_t socket) {
    g_socketTable.free(socket);
    if (!g_sockets)
        return;
    g_sockets->remove(key(socket));
    if (g_sockets->isEmpty()) {
        g_sockets.reset();
        unsubclass();
        DestroyWinsockMessageWindow();
    }
}

bool IsSocketRegistered(std::int32_t socket) {
    return g_sockets && g_sockets->contains(key(socket));
}

std::int32_t ResolveHostAsync(const QString& host, char* buffer, clsSocketMaster* owner) {
    const std::int32_t handle =
        Winsock::WSAAsyncGetHostByName(g_window, kResolveMessage, host.toUtf8(), buffer, 1024);
    if (handle != 0)
        g_lookupTable.add(handle, owner);
    return handle;
}

void UnregisterResolution(std::int32_t handle) {
    g_lookupTable.free(handle);
}

void UnregisterOwner(clsSocketMaster* owner) {
    for (Table* table : {&g_lookupTable, &g_socketTable}) {
        for (int i = 0; i < table->count; ++i) {
            if (table->owners[i] == owner) {
                table->handles[i] = -1;
                table->owners[i] = nullptr;
            }
        }
    }
}

void RegisterAccept(std::int32_t socket) {
    if (!g_accepted)
        g_accepted.emplace();
    auto holder = std::make_shared<clsSocketMaster>();
    holder->Accept(socket);
    g_accepted->insert(key(socket), holder);
}

bool IsAcceptRegistered(std::int32_t socket) {
    return g_accepted && g_accepted->contains(key(socket));
}

void UnregisterAccept(std::int32_t socket) {
    if (!g_accepted)
        return;
    g_accepted->remove(key(socket));
    if (g_accepted->isEmpty())
        g_accepted.reset();
}

std::shared_ptr<clsSocketMaster> GetAcceptObject(std::int32_t socket) {
    if (!g_accepted)
        return nullptr;
    return g_accepted->value(key(socket));
}

void ChangeSocketOwner(std::int32_t socket, clsSocketMaster* owner) {
    for (int i = 0; i < g_socketTable.count; ++i) {
        if (g_socketTable.handles[i] == socket) {
            g_socketTable.owners[i] = owner;
            return;
        }
    }
}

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

QObject* MessageWindow() {
    return g_window;
}

std::int32_t HiWord(std::uint32_t value) {
    return static_cast<std::int32_t>(value >> 16);
}

std::int32_t LoWord(std::uint32_t value) {
    return static_cast<std::int32_t>(value & 0xFFFFu);
}

std::int16_t UnsignedToInteger(std::int32_t value) {
    if (value < 0 || value > 65535)
        throw KrelvanError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::int32_t IntegerToUnsigned(std::int16_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint16_t>(value));
}

QString StringFromPointer(const char* pointer) {
    return pointer ? QString::fromUtf8(pointer) : QString();
}

} // namespace modSocketMaster
