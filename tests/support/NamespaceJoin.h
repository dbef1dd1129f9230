// Moves the calling thread into the network and mount namespaces of a test server and back.
#pragma once

#include <QString>

// The namespaces are those of the process whose pid a server's folder holds in "ns.pid".
// Joining the mount namespace needs a single-threaded process, which a test executable is; when
// it cannot be joined, only the network namespace is (see enteredMount()).
class NamespaceJoin {
public:
    NamespaceJoin() = default;
    ~NamespaceJoin() { leave(); }
    NamespaceJoin(const NamespaceJoin&) = delete;
    NamespaceJoin& operator=(const NamespaceJoin&) = delete;

    // Joins the namespaces of the server in `folder`. False, with the reason in `why`, when
    // even the network namespace cannot be joined.
    bool enter(const QString& folder, QString* why = nullptr);
    // Back to the namespaces (and working directory) the thread had before enter().
    void leave();
    bool entered() const { return m_savedNet >= 0; }
    bool enteredMount() const { return m_savedMnt >= 0; }

private:
    int m_savedNet = -1;
    int m_savedMnt = -1;
    int m_savedCwd = -1;
};
