// clsDownload: downloads one file over HTTP/1.0 into a local file, with proxy and resume.
#include "update/clsDownload.h"

#include "core/PathText.h"
#include "platform/KrelvanError.h"
#include "update/clsSocketMaster.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kCrLf2 = QStringLiteral("\r\n\r\n");
constexpr int kMaxRedirects = 20;
// A reply header longer than this is refused: no real server sends one.
constexpr qsizetype kMaxHeader = 64 * 1024;

// The leading number of a text (blanks before it skipped), 0 when it has none.
qint64 leadingNumber(const QByteArray& text) {
    int i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    qint64 value = 0;
    int digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 18; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The status code of a reply whose header begins "HTTP/", -1 for any other reply.
int statusCode(const QByteArray& header) {
    if (!header.startsWith("HTTP/"))
        return -1;
    const QByteArray code = header.mid(9, 3);
    bool ok = false;
    const int value = code.toInt(&ok);
    return ok && code.size() == 3 ? value : -1;
}

// The first byte of a Content-Range value "bytes <first>-<last>/<length>", -1 when the value
// has no such form.
qint64 rangeStart(const QByteArray& value) {
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d{1,18})-\\d+/(\\d+|\\*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(value));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

clsDownload::clsDownload(QObject* parent) : QObject(parent) {
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        const QString url = m_url;
        errorExit(7, QStringLiteral("The web server sent nothing for %1 seconds.")
                             .arg(m_idleTimeoutMs / 1000) +
                         kCrLf2 + url);
    });
    // A byte now and then keeps the idle time from running out; the header and the whole
    // download have deadlines of their own.
    m_headerWait.setSingleShot(true);
    connect(&m_headerWait, &QTimer::timeout, this, [this] {
        const QString url = m_url;
        errorExit(9, QStringLiteral("The web server did not send its reply header within %1 "
                                    "seconds.")
                             .arg(m_idleTimeoutMs / 1000) +
                         kCrLf2 + url);
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        const QString url = m_url;
        errorExit(10, QStringLiteral("The download did not end within %1 seconds.")
                              .arg(m_deadlineMs / 1000) +
                          kCrLf2 + url);
    });
}

clsDownload::~clsDownload() {
    releaseSocket();
    if (m_file.isOpen())
        m_file.close();
}

void clsDownload::Download(const std::optional<QString>& URL,
                           const std::optional<QString>& Destination) {
    m_redirects = 0;
    m_startedOver = false;
    m_started.start();
    StartDownload(URL, Destination);
}

void clsDownload::ResumeDownload(const std::optional<QString>& URL,
                                 const std::optional<QString>& Destination) {
    m_resume = true;
    m_redirects = 0;
    m_startedOver = false;
    m_started.start();
    StartDownload(URL, Destination);
}

void clsDownload::Cancel() {
    CleanUp();
}

void clsDownload::StartDownload(const std::optional<QString>& URL,
                                const std::optional<QString>& Destination) {
    try {
        // A download started over one under way replaces its connection and file.
        releaseSocket();
        if (m_file.isOpen())
            m_file.close();
        ++m_serial;
        moSocket = new clsSocketMaster(this);
        connect(moSocket, &clsSocketMaster::ConnectEvent, this, &clsDownload::moSocket_Connect);
        connect(moSocket, &clsSocketMaster::DataArrival, this, &clsDownload::moSocket_DataArrival);
        connect(moSocket, &clsSocketMaster::CloseSckEvent, this, &clsDownload::moSocket_CloseSck);
        connect(moSocket, &clsSocketMaster::Error, this, &clsDownload::moSocket_Error);
        if (URL)
            m_url = URL->trimmed();
        if (Destination)
            m_destination = Destination->trimmed();
        if (m_accessType != 0) {
            moSocket->Connect(m_proxy, m_proxyPort);
        } else {
            // A port written in the URL ("host:8080") is the port to connect to.
            QString host = GetHostFromURL(m_url);
            int port = 80;
            static const QRegularExpression withPort(QStringLiteral("^(.+):(\\d{1,5})$"));
            const QRegularExpressionMatch m = withPort.match(host);
            if (m.hasMatch() && m.captured(2).toInt() >= 1 && m.captured(2).toInt() <= 65535) {
                port = m.captured(2).toInt();
                host = m.captured(1);
            }
            moSocket->Connect(host, port);
        }
        m_idle.start(m_idleTimeoutMs);
        // A redirection or a new start goes on within the time of the first start.
        if (!m_started.isValid())
            m_started.start();
        m_deadline.start(static_cast<int>(
            std::clamp<qint64>(m_deadlineMs - m_started.elapsed(), 0, m_deadlineMs)));
    } catch (const KrelvanError& e) {
        errorExit(static_cast<std::int32_t>(e.number()), e.description());
    }
}

void clsDownload::moSocket_Connect() {
    m_idle.start(m_idleTimeoutMs);
    m_headerWait.start(m_idleTimeoutMs);
    try {
        const QFileInfo info(m_destination);
        const bool exists =
            info.exists() && !info.isDir() && info.fileName() == GetFileNameFromPath(m_destination);
        if (!exists) {
            m_resume = false;
        } else if (!m_resume) {
            QFile::setPermissions(m_destination, QFile::permissions(m_destination) |
                                                     QFileDevice::ReadOwner |
                                                     QFileDevice::WriteOwner);
            if (!QFile::remove(m_destination))
                throw KrelvanError(ErrorNumber::PermissionDenied,
                                   QStringLiteral("Permission denied"));
        } else {
            m_existingLength = info.size();
        }
        m_file.setFileName(m_destination);
        if (!m_file.open(QIODevice::ReadWrite))
            throw KrelvanError(ErrorNumber::PathFileAccess,
                               QStringLiteral("Path/File access error"));

        const QString host = GetHostFromURL(m_url);
        QString request =
            QStringLiteral("GET ") + GetPathFromURL(m_url) + QStringLiteral(" HTTP/1.0\r\n");
        request += QStringLiteral(
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
            "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
            "application/x-shockwave-flash, */*\r\n");
        request += QStringLiteral("Referer: ") + host + QStringLiteral("\r\n");
        request += QStringLiteral(
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98; Win 9x 4.90)\r\n");
        if (m_resume && m_existingLength >= 1)
            request += QStringLiteral("Range: bytes=") + QString::number(m_existingLength) +
                       QStringLiteral("-\r\n");
        request += QStringLiteral("Host: ") + host + QStringLiteral("\r\n");
        request += QStringLiteral("\r\n");
        moSocket->SendData(request.toUtf8());
    } catch (const KrelvanError& e) {
        errorExit(static_cast<std::int32_t>(e.number()), e.description());
    }
}

bool clsDownload::handleStatus() {
    const int status = statusCode(m_header);
    // A reply without a status line is taken as the whole file, as is a 200: a resumed file is
    // written again from its start, whatever Content-Range the reply carries.
    if (status < 0 || status == 200) {
        if (m_resume)
            RestartFile();
        return true;
    }
    if (status == 206) {
        // Only the part that begins where the file ends continues it.
        const qint64 start = rangeStart(GetHeaderValue(m_header, "Content-Range"));
        if (start >= 0 && start == m_file.size())
            return true;
        const QString url = m_url;
        errorExit(4, QStringLiteral("The web server sent another part of the file than the one "
                                    "asked for.") +
                         kCrLf2 + url);
        return false;
    }
    if (status == 416 && m_resume && m_existingLength >= 1) {
        // Nothing lies beyond the end of the file: it is complete when the server's length
        // ("bytes */<length>") is the length of the file.
        const QByteArray range = GetHeaderValue(m_header, "Content-Range");
        const int slash = range.lastIndexOf('/');
        if (slash >= 0 && leadingNumber(range.mid(slash + 1)) == m_existingLength) {
            m_ignoreBody = true;
            m_fileSize = 0;
            return true;
        }
        // The file is not a part of the one offered now (longer than it, or of an older
        // version): it is downloaded again from its start, once.
        if (!m_startedOver) {
            m_startedOver = true;
            CleanUp();
            StartDownload(std::nullopt, std::nullopt);
            return false;
        }
    }
    const QString statusLine = QString::fromUtf8(m_header.left(m_header.indexOf("\r\n")));
    const QString url = m_url;
    errorExit(status, QStringLiteral("The web server answered: ") + statusLine + kCrLf2 + url);
    return false;
}

void clsDownload::moSocket_DataArrival(std::int32_t) {
    QPointer<clsDownload> self(this);
    m_idle.start(m_idleTimeoutMs);
    try {
        QVariant received = QByteArray();
        moSocket->GetData(received);
        QByteArray data = received.toByteArray();
        if (!m_headerComplete) {
            // Only the new bytes (and the three before them) can complete the header's end.
            const qsizetype from = std::max<qsizetype>(0, m_header.size() - 3);
            m_header.append(data);
            const qsizetype p = m_header.indexOf("\r\n\r\n", from);
            if (p < 0 ? m_header.size() > kMaxHeader : p + 4 > kMaxHeader) {
                const QString url = m_url;
                errorExit(5, QStringLiteral("The web server's reply header is too long.") + kCrLf2 +
                                 url);
                return;
            }
            if (p < 0)
                return; // wait for the rest of the header
            if (m_header.mid(9, 3) == "404") {
                const QString url = m_url;
                errorExit(1,
                          QStringLiteral("Bestand niet gevonden op de webserver.") + kCrLf2 + url);
                return;
            }
            m_headerComplete = true;
            m_headerWait.stop();
            const QByteArray body = m_header.mid(p + 4);
            m_header.truncate(p + 4);
            const int status = statusCode(m_header);
            if (!m_disableRedirection && status >= 300 && status <= 399) {
                const QString location = QString::fromUtf8(GetHeaderValue(m_header, "Location"));
                if (!location.isEmpty()) {
                    if (++m_redirects > kMaxRedirects) {
                        const QString url = m_url;
                        errorExit(2, QStringLiteral("Too many redirections.") + kCrLf2 + url);
                        return;
                    }
                    const QString host = GetHostFromURL(m_url);
                    // Through a proxy the whole address goes into the request: it keeps its
                    // scheme.
                    const QString scheme =
                        m_accessType != 0 && m_url.startsWith(QStringLiteral("http://"))
                            ? QStringLiteral("http://")
                            : QString();
                    CleanUp();
                    m_url =
                        location.startsWith(QLatin1Char('/')) ? scheme + host + location : location;
                    StartDownload(std::nullopt, std::nullopt);
                    return;
                }
            }
            const QByteArray length = GetHeaderValue(m_header, "Content-Length");
            m_fileSize = leadingNumber(length);
            if (m_fileSize < 0) {
                const QString url = m_url;
                errorExit(6, QStringLiteral("The web server's reply has an invalid length.") +
                                 kCrLf2 + url);
                return;
            }
            if (!handleStatus())
                return;
            if (!m_ignoreBody &&
                (statusCode(m_header) == 206 ? m_file.size() : 0) + m_fileSize > kMaxFileSize) {
                tooLarge();
                return;
            }
            const std::uint64_t serial = m_serial;
            Q_EMIT Starting(m_fileSize, m_header);
            if (!self || serial != m_serial)
                return; // cancelled by the handler
            data = body;
        }
        if (m_ignoreBody)
            return;
        if (m_fileSize > 0 && m_bodyReceived + data.size() > m_fileSize) {
            // Whatever follows the announced length is not part of the file.
            const bool hadData = !data.isEmpty();
            data.truncate(std::max<qint64>(0, m_fileSize - m_bodyReceived));
            if (hadData && data.isEmpty())
                return;
        }
        if (m_file.size() + data.size() > kMaxFileSize) {
            tooLarge();
            return;
        }
        appendToFile(data);
        m_bodyReceived += data.size();
        Q_EMIT DataArrival(static_cast<std::int32_t>(data.size()));
    } catch (const KrelvanError& e) {
        if (self)
            errorExit(static_cast<std::int32_t>(e.number()), e.description());
    }
}

void clsDownload::moSocket_CloseSck() {
    QPointer<clsDownload> self(this);
    try {
        const std::uint64_t serial = m_serial;
        if (!m_headerComplete) {
            const QByteArray data = m_header;
            m_header.clear();
            if (data.isEmpty() || data.startsWith("HTTP/")) {
                // Nothing came, or a header that was cut off: no file was received.
                const QString url = m_url;
                errorExit(3, QStringLiteral(
                                 "The connection was closed before the whole file had arrived.") +
                                 kCrLf2 + url);
                return;
            }
            // A reply without any header: everything received is the file.
            if (m_resume)
                RestartFile();
            Q_EMIT Starting(data.size(), QByteArray());
            if (!self || serial != m_serial)
                return;
            appendToFile(data);
            Q_EMIT DataArrival(static_cast<std::int32_t>(data.size()));
            if (!self || serial != m_serial)
                return;
        } else if (!m_ignoreBody && m_fileSize > 0 && m_bodyReceived < m_fileSize) {
            const QString url = m_url;
            errorExit(
                3, QStringLiteral("The connection was closed before the whole file had arrived.") +
                       kCrLf2 + url);
            return;
        }
        CleanUp();
        Q_EMIT Completed();
    } catch (const KrelvanError& e) {
        if (self)
            errorExit(static_cast<std::int32_t>(e.number()), e.description());
    }
}

void clsDownload::moSocket_Error(std::int32_t Number, const QString& Description, std::int32_t,
                                 const QString&, const QString&, std::int32_t, bool&) {
    // CancelDisplay stays true: the socket shows no message of its own.
    errorExit(Number, Description);
}

void clsDownload::RestartFile() {
    m_file.close();
    QFile emptied(m_destination);
    if (!emptied.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw KrelvanError(ErrorNumber::PathFileAccess, QStringLiteral("Path/File access error"));
    emptied.close();
    m_file.setFileName(m_destination);
    if (!m_file.open(QIODevice::ReadWrite))
        throw KrelvanError(ErrorNumber::PathFileAccess, QStringLiteral("Path/File access error"));
}

QString clsDownload::GetHostFromURL(const QString& url) const {
    QString text = url.trimmed();
    if (text.startsWith(QStringLiteral("http://")))
        text = text.mid(7);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.left(slash);
}

QString clsDownload::GetPathFromURL(const QString& url) const {
    if (m_accessType == 1)
        return url;
    QString text = url;
    if (text.startsWith(QStringLiteral("http://")))
        text = text.mid(7);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/") : text.mid(slash);
}

QString clsDownload::GetFileNameFromPath(const QString& path) const {
    const qsizetype last = path.lastIndexOf(PathText::Separator(path));
    return last < 0 ? path : path.mid(last + 1);
}

QByteArray clsDownload::GetHeaderValue(const QByteArray& headers, const QByteArray& name) const {
    // A header's name stands at the start of its line, followed by its colon; letter case
    // does not count.
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray& line : headers.split('\n')) {
        if (line.size() >= wanted.size() && line.left(wanted.size()).toLower() == wanted)
            return line.mid(wanted.size()).trimmed();
    }
    return {};
}

void clsDownload::CleanUp() {
    m_idle.stop();
    m_headerWait.stop();
    m_deadline.stop();
    releaseSocket();
    m_header.clear();
    m_headerComplete = false;
    m_resume = false;
    m_existingLength = 0;
    if (m_file.isOpen())
        m_file.close();
    m_fileSize = 0;
    m_bodyReceived = 0;
    m_ignoreBody = false;
    ++m_serial;
}

void clsDownload::tooLarge() {
    const QString url = m_url;
    // What was received of it can never become an update: it is not kept to be resumed.
    releaseSocket();
    if (m_file.isOpen())
        m_file.close();
    QFile::remove(m_destination);
    errorExit(8, QStringLiteral("The file on the web server is larger than the %1 MiB that an "
                                "update may have.")
                         .arg(kMaxFileSize / (1024 * 1024)) +
                     kCrLf2 + url);
}

void clsDownload::errorExit(std::int32_t number, const QString& description) {
    CleanUp();
    Q_EMIT Error(number, description);
}

void clsDownload::releaseSocket() {
    if (!moSocket)
        return;
    clsSocketMaster* socket = moSocket;
    moSocket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    try {
        socket->CloseSck();
    } catch (const KrelvanError&) {
    }
    // It may be the socket whose event is being handled right now.
    socket->setParent(nullptr);
    socket->deleteLater();
}

void clsDownload::appendToFile(const QByteArray& data) {
    if (!m_file.isOpen() || !m_file.seek(m_file.size()) || m_file.write(data) != data.size() ||
        !m_file.flush())
        throw KrelvanError(ErrorNumber::PathFileAccess, QStringLiteral("Path/File access error"));
}
