// Plain POSIX peers on 127.0.0.1 for the socket and download tests, and an event-loop wait.
#pragma once

#include <QByteArray>
#include <functional>

namespace LoopbackPeer {

// Runs the event loop until `done` is true; false when a generous guard ran out first (a
// hang, never a measure of speed).
bool WaitUntil(const std::function<bool()>& done, int guardMs = 30000);

// A blocking TCP socket listening on 127.0.0.1 at a port the system chose.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    int fd() const { return m_fd; }
    // The next connection (a blocking socket), -1 when none came within the guard.
    int accept(int guardMs = 30000) const;

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once and released).
int FreePort();

// A blocking TCP connection to 127.0.0.1:`port`, -1 on failure.
int ConnectTo(int port);

// Sends every byte; false on failure.
bool SendAll(int fd, const QByteArray& data);

// Receives exactly `count` bytes (less when the peer closes or the guard runs out).
QByteArray RecvExactly(int fd, int count, int guardMs = 30000);

// Receives until the peer closes (or the guard runs out).
QByteArray RecvAll(int fd, int guardMs = 30000);

// True when the peer has closed the connection (a read gives end of file or a reset).
bool PeerClosed(int fd, int guardMs = 30000);

// Closes a socket (ignores -1).
void Close(int fd);

} // namespace LoopbackPeer
