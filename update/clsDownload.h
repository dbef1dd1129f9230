// clsDownload: downloads one file over HTTP/1.0 into a local file, with proxy and resume.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

class clsSocketMaster;

// Fetches the file at `URL` with one HTTP/1.0 GET, directly from the host of the URL (port 80,
// or the port written in the URL) or through the proxy `Proxy`:`ProxyPort`, and writes the
// bytes of the reply's body unchanged into `Destination`. It runs inside the notifications of
// its socket (a child clsSocketMaster, one per download) and reports through its signals:
// Starting when the header has arrived, DataArrival per piece written, Completed when the
// server has closed the connection after the whole body, Error otherwise. After Completed,
// Error or Cancel nothing more comes and the socket is closed; the file stays as written.
//
// Replies: a 200 (or a reply without a status line) is the whole file, also for a resume; a
// 206 continues the file only when its Content-Range begins at the file's present length; a
// 416 for a resumed file that already has the server's length leaves it as it is, any other 416
// starts the file over once (a partial file longer than the one offered now); Location is
// followed only on a 3xx; header names count only at the start of a line, in any letter case;
// body bytes beyond the Content-Length are dropped. Everything else ends with Error.
//
// Error numbers and texts (each text ends with CR LF CR LF and the URL where shown so):
//   1    "Bestand niet gevonden op de webserver." + URL: the server answered 404;
//   2    "Too many redirections." + URL: more than 20 redirections in a row;
//   3    "The connection was closed before the whole file had arrived." + URL: the server
//        closed before the header's end (a reply that began "HTTP/" or nothing at all) or
//        before the Content-Length it announced;
//   4    "The web server sent another part of the file than the one asked for." + URL: a 206
//        whose Content-Range does not begin at the file's present length;
//   5    "The web server's reply header is too long." + URL: more than 64 KiB of header;
//   6    "The web server's reply has an invalid length." + URL: a negative Content-Length;
//   7    "The web server sent nothing for 60 seconds." + URL: no connection, no byte of the
//        reply and no close for IdleTimeoutMs (60 s) since the start or the last byte;
//   8    "The file on the web server is larger than the 256 MiB that an update may have." +
//        URL: the Content-Length, or the file as received, goes beyond kMaxFileSize;
//   9    "The web server did not send its reply header within 60 seconds." + URL: the header
//        was not whole IdleTimeoutMs after the connection stood, however its bytes came;
//   10   "The download did not end within 3600 seconds." + URL: the download (its
//        redirections included) was not over DeadlineMs (an hour) after it was started,
//        however its bytes came;
//   the status code with "The web server answered: " + status line + URL: any other reply
//        (not a 200, a fitting 206 or 416, nor a redirection that is followed);
//   70 "Permission denied" / 75 "Path/File access error": the destination cannot be
//        replaced, opened or written;
//   and the socket's errors with its number and description (for example 10061 "Connection
//   refused.", 11001 "Host not found.", 40014 for a proxy port 0).
class clsDownload : public QObject {
    Q_OBJECT

public:
    // The largest file a download writes (an update's setup program or updater).
    static constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

    explicit clsDownload(QObject* parent = nullptr);

    // How long a download waits for the connection or for the next byte before it ends with
    // error 7 (60000 ms).
    int IdleTimeoutMs() const { return m_idleTimeoutMs; }
    void setIdleTimeoutMs(int milliseconds) { m_idleTimeoutMs = milliseconds; }
    // How long a download may take in all before it ends with error 10 (3600000 ms), so that a
    // server that sends a byte now and then cannot hold it for ever.
    int DeadlineMs() const { return m_deadlineMs; }
    void setDeadlineMs(int milliseconds) { m_deadlineMs = milliseconds; }
    // Closes the connection and the file of a download under way.
    ~clsDownload() override;

    // "Returns/Sets HTTP proxy" (stored trimmed).
    QString Proxy() const { return m_proxy; }
    void setProxy(const QString& strProxy) { m_proxy = strProxy.trimmed(); }

    // "Returns/Sets proxy port"
    std::int32_t ProxyPort() const { return m_proxyPort; }
    void setProxyPort(std::int32_t lngProxyPort) { m_proxyPort = lngProxyPort; }

    // "Returns/Sets the proxy behavior for this control's connections": 0 direct; any other
    // value through the proxy; exactly 1 also puts the whole URL into the request line.
    std::int32_t AccessType() const { return m_accessType; }
    void setAccessType(std::int32_t acAccess) { m_accessType = acAccess; }

    // "Returns/Sets file URL" (stored trimmed).
    QString URL() const { return m_url; }
    void setURL(const QString& strURL) { m_url = strURL.trimmed(); }

    // "Returns/Sets full path where the file will be saved" (stored trimmed).
    QString Destination() const { return m_destination; }
    void setDestination(const QString& strDestination) { m_destination = strDestination.trimmed(); }

    // "Returns/Sets if automatic redirection is disabled"
    bool DisableRedirection() const { return m_disableRedirection; }
    void setDisableRedirection(bool blnRedir) { m_disableRedirection = blnRedir; }

    // "Returns file size in bytes or zero if it is unknown" (the reply's Content-Length).
    qint64 FileSize() const { return m_fileSize; }

    // "Download file": stores the given URL and destination (trimmed) and starts; an existing
    // destination file is replaced once the connection stands. Failures come as Error.
    void Download(const std::optional<QString>& URL = std::nullopt,
                  const std::optional<QString>& Destination = std::nullopt);

    // As Download, continuing an existing destination file: the request asks for the bytes
    // from its length on; a reply with Content-Range is appended, one without rewrites the
    // file, and 416 for a file that already has the whole length completes it unchanged.
    void ResumeDownload(const std::optional<QString>& URL = std::nullopt,
                        const std::optional<QString>& Destination = std::nullopt);

    // "Method used to cancel download": closes the connection and the file; no event follows.
    void Cancel();

Q_SIGNALS:
    // "Occurs when file download is about to start": the Content-Length (0 when absent) and
    // the header block with its closing CR LF CR LF (empty for a reply without a header).
    void Starting(qint64 FileSize, const QByteArray& Header);
    // "Occurs when data has been received from the remote computer": bytes just written.
    void DataArrival(std::int32_t bytesTotal);
    // "Error occurred"
    void Error(std::int32_t Number, const QString& Description);
    // "Occurs when download is completed"
    void Completed();

private:
    void StartDownload(const std::optional<QString>& URL,
                       const std::optional<QString>& Destination);
    void moSocket_Connect();
    void moSocket_DataArrival(std::int32_t bytesTotal);
    void moSocket_CloseSck();
    void moSocket_Error(std::int32_t Number, const QString& Description, std::int32_t sCode,
                        const QString& Source, const QString& HelpFile, std::int32_t HelpContext,
                        bool& CancelDisplay);
    void RestartFile();
    QString GetHostFromURL(const QString& url) const;
    QString GetPathFromURL(const QString& url) const;
    QString GetFileNameFromPath(const QString& path) const;
    QByteArray GetHeaderValue(const QByteArray& headers, const QByteArray& name) const;
    void CleanUp();

    void errorExit(std::int32_t number, const QString& description);
    void tooLarge(); // error 8
    void releaseSocket();
    void appendToFile(const QByteArray& data);
    bool handleStatus(); // false when the reply ended the download

    std::int32_t m_accessType = 0;
    QString m_proxy;
    QString m_url;
    QString m_destination;
    std::int32_t m_proxyPort = 0;
    bool m_disableRedirection = false;
    QByteArray m_header;
    bool m_headerComplete = false;
    bool m_resume = false;
    qint64 m_existingLength = 0;
    QFile m_file;
    qint64 m_fileSize = 0;
    clsSocketMaster* moSocket = nullptr;

    qint64 m_bodyReceived = 0;  // body bytes of the current reply written
    bool m_ignoreBody = false;  // 416 for a file that is complete already
    int m_redirects = 0;        // redirections followed in a row
    bool m_startedOver = false; // a 416 made this download start the file over
    int m_idleTimeoutMs = 60000;
    QTimer m_idle; // runs while waiting for the connection or the next byte
    QTimer m_headerWait; // runs from the connection to the header's end
    int m_deadlineMs = 3600000;
    QTimer m_deadline;        // runs while a download is under way
    QElapsedTimer m_started;  // since Download or ResumeDownload
    std::uint64_t m_serial = 0; // changes with every start and clean-up
};
