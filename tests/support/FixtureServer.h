// What the private test servers share: a fixture script that runs the server in network and
// mount namespaces of its own (tests/samba/fixture.sh, tests/ad/fixture.sh on
// tests/support/namespace-fixture.sh), a scratch folder, and a way in.
#pragma once

#include "support/NamespaceJoin.h"
#include "support/TempProgram.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class FixtureServer {
public:
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // Whether the server runs; error() tells why not.
    bool ok() const { return !m_folder.isEmpty(); }
    QString error() const { return m_error; }
    // The scratch folder of this server (ends without "/").
    QString folder() const { return m_folder; }
    // The administrator's credentials in smbclient's format, mode 0600.
    QString authFile() const { return m_folder + QStringLiteral("/auth.txt"); }
    // The SID of an account of the fixture ("Domain Admins"); empty if unknown.
    QString sid(const QString& name) const;

    // Runs `command` (program and arguments) inside the server's namespaces via nsenter.
    RunResult exec(const QStringList& command, int timeoutMs = 60000,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const;

    // Moves the calling thread into the server's namespaces (see NamespaceJoin). False, with
    // the reason in `why`, when even the network namespace cannot be joined.
    bool enter(QString* why = nullptr);
    // Back to the namespaces (and working directory) the thread had before enter().
    void leave() { m_join.leave(); }
    bool entered() const { return m_join.entered(); }
    bool enteredMount() const { return m_join.enteredMount(); }

protected:
    // `script` is the fixture script; `what` names the server in messages ("server").
    FixtureServer(const QString& script, const QString& what);
    // Leaves the namespaces, then "fixture.sh down" for a server that this object started.
    ~FixtureServer();

    // Runs "fixture.sh up" (a new scratch folder, the server, an authentication file); the
    // server is also taken down when this process ends without the destructor (a crash).
    // `limit` names `timeoutMs` in the message when it does not end in time.
    void start(int timeoutMs, const QString& limit);
    // Uses a server that runs already, in `folder`; it is not taken down here.
    void useRunning(const QString& folder) { m_folder = folder; }
    QString script() const { return m_script; }

private:
    QString m_script;
    QString m_what;
    QString m_folder;
    QString m_error;
    bool m_owned = false;
    NamespaceJoin m_join;
};
