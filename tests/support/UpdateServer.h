// The update tests' HTTP server on 127.0.0.1 (update_server.py), its settings and its log.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One request as the server saw it.
struct LoggedRequest {
    QString line;  // "GET /files/Updater HTTP/1.0"
    QString range; // the Range header, "" when none
};

// How a reply of a "silent" or "huge" file ended (update_server.py).
struct StreamEnd {
    QString name;
    qint64 sent = 0;             // bytes of the body sent
    bool closedByClient = false; // the client closed the connection before the reply's end
};

// Starts the server in its own folder and stops it (by its process) when destroyed.
class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();

    // True when the server is up and listening.
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:<port>/"
    QString address() const;

    // What the server answers (update_server.py lists the keys); read again for every request.
    void configure(const QJsonObject& config);
    // The folder whose files are served under /files/.
    QString filesFolder() const;
    // Writes a served file.
    void serve(const QString& name, const QByteArray& bytes);

    // Every request so far, in order.
    QList<LoggedRequest> requests() const;
    // The ends of the "silent" and "huge" replies so far, in order.
    QList<StreamEnd> streamEnds() const;
    // Forgets the requests so far.
    void clearLog();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
