// A private Samba server on loopback for tests that speak SMB or RPC (tests/samba/fixture.sh).
#pragma once

#include "support/NamespaceJoin.h"
#include "support/TempProgram.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
class SambaServer {
public:
    // Why the server cannot run here at all (not root, namespaces refused), or an empty text
    // when it can. A package that is missing is no reason to skip: the server then fails to
    // start at once and error() names what is missing in one line.
    static QString unavailableReason();

    // Runs "fixture.sh up": a new scratch folder, the server, an authentication file. The
    // server is also taken down when this process ends without the destructor (a crash).
    SambaServer();
    // Leaves the namespaces when entered, then "fixture.sh down".
    ~SambaServer();

    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    // Whether the server runs; error() tells why not.
    bool ok() const { return !m_folder.isEmpty(); }
    QString error() const { return m_error; }

    // The scratch folder of this server (ends without "/").
    QString folder() const { return m_folder; }
    // kradmin's credentials in smbclient's format, mode 0600.
    QString authFile() const { return m_folder + QStringLiteral("/auth.txt"); }
    // The folder on disk behind a share ("data", "pub", "admin" for ADMIN$).
    QString sharePath(const QString& share) const;
    // The SID of a user or group of the fixture ("kralice", "Domain Admins"); empty if unknown.
    QString sid(const QString& name) const;

    static QString address() { return QStringLiteral("127.0.0.2"); }
    static QString workgroup() { return QStringLiteral("KRTESTDOM"); }
    static QString netbiosName() { return QStringLiteral("KRSRV"); }
    static QString password() { return QStringLiteral("Krelvan-Test1"); }

    // Runs `command` (program and arguments) inside the server's namespaces via nsenter.
    RunResult exec(const QStringList& command, int timeoutMs = 60000,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const;

    // Moves the calling thread into the server's namespaces (see above). False, with the reason
    // in `why`, when even the network namespace cannot be joined.
    bool enter(QString* why = nullptr);
    // Back to the namespaces (and working directory) the thread had before enter().
    void leave();
    bool entered() const { return m_join.entered(); }
    bool enteredMount() const { return m_join.enteredMount(); }

private:
    QString m_folder;
    QString m_error;
    NamespaceJoin m_join;
};
