// modSocketMaster: what all socket objects share: their sockets, accepted connections, error texts.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class clsSocketMaster;

// Each clsSocketMaster watches its own socket (QSocketNotifier) and receives its notifications
// and host look-ups through the event loop of the QCoreApplication's thread. What the objects
// share lives here: the list of the sockets they made (only those count as sockets, so a stray
// number never reaches a file of the program), the holding objects of connections that a
// listening socket accepted until the user's object takes them over, and the Windows Sockets
// error numbers and texts. Errors are KrelvanError with a number, the description and a source
// "modSocketMaster." followed by the procedure.
namespace modSocketMaster {

// Called by every new socket object: 0 when its notifications can be delivered; without a
// QCoreApplication raises 10091 "Network subsystem is unavailable." (source
// "modSocketMaster.InitiateProcesses"), so that the creation fails.
std::int32_t InitiateProcesses();

// A socket object made `socket` (socket or accept); no object holds it yet.
void AddSocket(std::int32_t socket);

// An object holds `socket` from now on (added when it was not).
void RegisterSocket(std::int32_t socket);

// `socket` has been closed: it is no socket of the program any more.
void UnregisterSocket(std::int32_t socket);

// True while `socket` is a socket that a socket object made and has not closed.
bool IsSocket(std::int32_t socket);

// True while an object holds `socket`.
bool IsSocketRegistered(std::int32_t socket);

// A listening socket accepted `socket`: a new holding object takes it (its Accept) and keeps
// it, with the data and the close it sees, until a user's object accepts it.
void RegisterAccept(std::int32_t socket);

// True while a holding object keeps `socket`.
bool IsAcceptRegistered(std::int32_t socket);

// Releases the module's hold of the holding object of `socket`.
void UnregisterAccept(std::int32_t socket);

// The holding object of `socket` (shared: it lives while anyone holds it), or none.
std::shared_ptr<clsSocketMaster> GetAcceptObject(std::int32_t socket);

// The English text of a Windows Sockets error number, "Unknown error." for any other number.
QString WinsockErrorText(std::int32_t number);

// The Windows Sockets number of the system error (errno) of a failed socket call.
std::int32_t SocketErrorNumber(int systemError);

// The Windows Sockets number of a failed host look-up (the result of getaddrinfo).
std::int32_t LookupErrorNumber(int lookupError);

} // namespace modSocketMaster
