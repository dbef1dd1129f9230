// The update tests' HTTP server on 127.0.0.1 (update_server.py), its settings and its log.
#include "support/UpdateServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

// Writes the settings and empties the log before starting the script, which gets the paths of the
// config, the log and the port file as its arguments.
UpdateServer::UpdateServer() {
    QDir().mkpath(filesFolder());
    configure({});
    clearLog();
    // With a forwarded error channel, the script's standard error goes to the test's own output
    // and is not kept in a buffer that nobody reads.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"),
                    {QStringLiteral(KRELVAN_SOURCE_DIR "/tests/support/update_server.py"),
                     m_dir.filePath(QStringLiteral("config.json")),
                     m_dir.filePath(QStringLiteral("log.jsonl")),
                     m_dir.filePath(QStringLiteral("port"))});
    // If python3 does not start, m_port stays 0 and running() returns false.
    if (!m_process.waitForStarted(10000))
        return;
    // Checks every 20 ms for the port file. The first successful open ends the wait with the port
    // read from it. If the script exits or 20 s pass first, m_port stays 0.
    const QDeadlineTimer guard(20000);
    while (!guard.hasExpired() && m_process.state() == QProcess::Running) {
        QFile portFile(m_dir.filePath(QStringLiteral("port")));
        if (portFile.open(QIODevice::ReadOnly)) {
            m_port = portFile.readAll().trimmed().toInt();
            return;
        }
        QThread::msleep(20);
    }
}

// Kills the process and waits up to 5 s, so it is gone before the temporary folder is removed
// along with the members.
UpdateServer::~UpdateServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString UpdateServer::address() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

// The "files" key is always set to filesFolder() and replaces any value given in config. The text
// goes to config.tmp first and is then renamed. The old config.json is removed first because
// QFile::rename does not overwrite, so the server always finds a complete file rather than one
// being written.
void UpdateServer::configure(const QJsonObject& config) {
    QJsonObject all = config;
    all.insert(QStringLiteral("files"), filesFolder());
    QFile file(m_dir.filePath(QStringLiteral("config.tmp")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QJsonDocument(all).toJson());
        file.close();
        QFile::remove(m_dir.filePath(QStringLiteral("config.json")));
        file.rename(m_dir.filePath(QStringLiteral("config.json")));
    }
}

QString UpdateServer::filesFolder() const {
    return m_dir.filePath(QStringLiteral("files"));
}

// Opens with truncation, so serving the same name again replaces the earlier content.
void UpdateServer::serve(const QString& name, const QByteArray& bytes) {
    QFile file(filesFolder() + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QList<LoggedRequest> UpdateServer::requests() const {
    QList<LoggedRequest> result;
    QFile file(m_dir.filePath(QStringLiteral("log.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // Each log line is one JSON object. Only objects with a "line" key are requests; other
    // entries, such as stream ends, are skipped. A missing "range" reads as empty text.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.contains(QStringLiteral("line")))
            continue;
        result << LoggedRequest{entry.value(QStringLiteral("line")).toString(),
                                entry.value(QStringLiteral("range")).toString()};
    }
    return result;
}

QList<StreamEnd> UpdateServer::streamEnds() const {
    QList<StreamEnd> result;
    QFile file(m_dir.filePath(QStringLiteral("log.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Empty or unparsable lines give an empty object and are skipped by the contains check.
        // "sent" is read as a 64-bit integer.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains(QStringLiteral("stream")))
            result << StreamEnd{entry.value(QStringLiteral("stream")).toString(),
                                entry.value(QStringLiteral("sent")).toInteger(),
                                entry.value(QStringLiteral("closed_by_client")).toBool()};
    }
    return result;
}

// Opening with truncation and closing again leaves an empty log, so later calls to requests() and
// streamEnds() see only new entries.
void UpdateServer::clearLog() {
    QFile file(m_dir.filePath(QStringLiteral("log.jsonl")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}
