// A private Samba server on loopback for tests that speak SMB or RPC (tests/samba/fixture.sh).
#pragma once

#include "support/FixtureServer.h"

#include <QString>

// Starts the fixture's server in a network and mount namespace of its own and takes it down
// again when destroyed. What the server holds (domain KRTESTDOM, server KRSRV, users, groups,
// shares and access lists) is listed at the top of tests/samba/fixture.sh.
//
// How a test reaches it: the server listens on port 445 inside its namespaces only, so clients
// must run there too. enter() moves the calling thread into the server's network namespace
// (and its mount namespace, where /etc/samba holds a client smb.conf and lmhosts of the
// fixture), so that libsmbclient and libnetapi calls of the test, and every program the test
// starts from that thread (rpcclient, net, smbcacls, the copied krelvan of a TempProgram), talk
// to 127.0.0.2 directly. leave() (or the destructor) comes back. exec() runs one command inside
// without entering. Joining the mount namespace needs a single-threaded process, which a test
// executable is; when it cannot be joined, only the network namespace is (see enteredMount()).
//
// Usage in a GoogleTest file:
//   if (const QString why = SambaServer::unavailableReason(); !why.isEmpty())
//       GTEST_SKIP() << why.toStdString();
//   SambaServer server;                       // ~1 s
//   ASSERT_TRUE(server.ok()) << server.error().toStdString();
//   ASSERT_TRUE(server.enter());
class SambaServer : public FixtureServer {
public:
    // Why the server cannot run here at all (not root, namespaces refused), or an empty text
    // when it can. A package that is missing is no reason to skip: the server then fails to
    // start at once and error() names what is missing in one line.
    static QString unavailableReason();

    // Runs "fixture.sh up" (authFile() holds kradmin's credentials); the destructor leaves the
    // namespaces when entered, then runs "fixture.sh down".
    SambaServer();

    // The folder on disk behind a share ("data", "pub", "admin" for ADMIN$).
    QString sharePath(const QString& share) const;

    static QString address() { return QStringLiteral("127.0.0.2"); }
    static QString workgroup() { return QStringLiteral("KRTESTDOM"); }
    static QString netbiosName() { return QStringLiteral("KRSRV"); }
    static QString password() { return QStringLiteral("Krelvan-Test1"); }
};
