// modSocketMaster: the hidden socket window, the routing of notifications and the socket texts.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class clsSocketMaster;

// What every clsSocketMaster shares: Windows Sockets is started with the first socket object
// and stopped with the last; one hidden window ("SOCKET_WINDOW") receives the notifications of
// all sockets (message &H8001) and host look-ups (&H8000) and hands each one to the object that
// owns its socket or look-up (its WndProc); connections that a listening socket accepted wait
// here in a holding object until the user's object takes them over. Everything runs on the one
// thread of the QCoreApplication. Errors are KrelvanError with a number, the description and a
// source "modSocketMaster." followed by the procedure.
namespace modSocketMaster {

// Message numbers of a finished host look-up and of a socket event.
constexpr std::uint32_t kResolveMessage = 0x8000;
constexpr std::uint32_t kSocketMessage = 0x8001;
// The socket events asked for: read 1, write 2, accept 8, connect 16 and close 32.
constexpr int kSocketEvents = 59;

// Counts a new socket object; the first one starts Windows Sockets. Returns the start result
// (0 when nothing was started). A failed start raises its number with its text (source
// "modSocketMaster.InitiateProcesses") and is not counted, so a later object tries again.
std::int32_t InitiateProcesses();

// Counts a socket object that goes away; the last one stops Windows Sockets. Returns the stop
// result. A failed stop raises the socket error (source "modSocketMaster.FinalizeProcesses").
std::int32_t FinalizeProcesses();

// From now on the notifications of `socket` go to `owner` (the first registration of a
// socket stays until it is unregistered). The first registered socket creates the window.
// With `notify` the system is asked for the five events on message &H8001. Returns true.
// Raises 7 "Out of memory" when no window can be made and the socket error when the
// notifications are refused (source "modSocketMaster.RegisterSocket").
bool RegisterSocket(std::int32_t socket, clsSocketMaster* owner, bool notify);

// `socket` no longer receives notifications; the last socket destroys the window. Never raises.
void UnregisterSocket(std::int32_t socket);

// True while `socket` is registered.
bool IsSocketRegistered(std::int32_t socket);

// Starts the look-up of `host`; its answer goes into `buffer` (1024 bytes, owned by `owner`)
// and its notification to `owner`. Returns the look-up handle, 0 when it did not start.
std::int32_t ResolveHostAsync(const QString& host, char* buffer, clsSocketMaster* owner);

// The notification of look-up `handle` goes to nobody from now on.
void UnregisterResolution(std::int32_t handle);

// Frees every routing entry that names `owner`; a socket object calls it when it goes away, so
// that no notification can reach it afterwards.
void UnregisterOwner(clsSocketMaster* owner);

// A listening socket accepted `socket`: a new holding object takes it (its Accept) and keeps
// it, with the data and the close it sees, until a user's object accepts it.
void RegisterAccept(std::int32_t socket);

// True while a holding object keeps `socket`.
bool IsAcceptRegistered(std::int32_t socket);

// Releases the module's hold of the holding object of `socket`.
void UnregisterAccept(std::int32_t socket);

// The holding object of `socket` (shared: it lives while anyone holds it), or none.
std::shared_ptr<clsSocketMaster> GetAcceptObject(std::int32_t socket);

// The notifications of `socket` go to `owner` instead.
void ChangeSocketOwner(std::int32_t socket, clsSocketMaster* owner);

// The English text of a Windows Sockets error number, "Unknown error." for any other number.
QString WinsockErrorText(std::int32_t number);

// The hidden window while one exists (a socket is registered), else null.
QObject* MessageWindow();

// The high and the low 16 bits of a 32-bit value, as 0..65535.
std::int32_t HiWord(std::uint32_t value);
std::int32_t LoWord(std::uint32_t value);

// A port 0..65535 as a signed 16-bit field (above 32767 wraps to negative); raises 6
// "Overflow" outside 0..65535.
std::int16_t UnsignedToInteger(std::int32_t value);

// A signed 16-bit field back to 0..65535.
std::int32_t IntegerToUnsigned(std::int16_t value);

// The text of a NUL-terminated string (UTF-8), empty for null.
QString StringFromPointer(const char* pointer);

} // namespace modSocketMaster
