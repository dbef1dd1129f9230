// UpdateService: where the update service is, how its page is fetched and how files are checked.
#include "update/UpdateService.h"

#include "core/ProgramVersion.h"
#include "core/Settings.h"
#include "platform/UserStore.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <algorithm>
#include <memory>
#include <optional>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {
// Settings section holding both ServiceAddress and PublicKey.
const QString kSection = QStringLiteral("Updates");
// The delivery's own signing key; an administrator who runs a mirror with files of their own
// stores theirs as "PublicKey".
const QString kDefaultPublicKey = QStringLiteral("a6bgwqJGRz2cklpAalEApu8gA7HK+GbhUIJB2ospLKo=");
// Ends in "/", so ServiceConfigured can compare it directly with the normalized result of
// ServiceAddress.
const QString kDefaultAddress = QStringLiteral("https://www.krelvan.example/");

// Deleters so the OpenSSL objects are freed on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Accepts a raw 32-byte Ed25519 key or a DER public key; a DER key of another algorithm is reset
// to null, so only Ed25519 keys reach verification.
std::unique_ptr<EVP_PKEY, PkeyFree> publicKeyOf(const QByteArray& der) {
    if (der.size() == 32)
        return std::unique_ptr<EVP_PKEY, PkeyFree>(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(der.constData()),
            32));
    // d2i_PUBKEY advances the pointer it is given, hence the copy; bad DER yields null.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, der.size()));
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

// Surrounding spaces are trimmed, but any invalid character makes the whole result empty instead
// of partly decoded.
QByteArray strictBase64(const QString& text) {
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}
} // namespace

// The environment variable wins over the stored setting, which wins over the default; a missing
// final "/" is added, so ".../upd" becomes ".../upd/".
QString UpdateService::ServiceAddress() {
    QString address = qEnvironmentVariable("KRELVAN_UPDATE_URL").trimmed();
    if (address.isEmpty())
        address = UserStore::GetSetting(kSection, QStringLiteral("ServiceAddress"), kDefaultAddress)
                      .trimmed();
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return address;
}

// A stored default lacking its final slash is normalized first and so still counts as not
// configured.
bool UpdateService::ServiceConfigured() {
    return ServiceAddress() != kDefaultAddress;
}

// Built on ServiceAddress, whose trailing "/" separates the page name.
QString UpdateService::RequestAddress() {
    return ServiceAddress() + QStringLiteral("updateservice.aspx?product=Krelvan&version=") +
           VersionText();
}

// Falls back to the built-in key when none is stored; VerifyFileSignature reads this text as
// base64.
QString UpdateService::PublicKey() {
    return UserStore::GetSetting(kSection, QStringLiteral("PublicKey"), kDefaultPublicKey);
}

QString UpdateService::VersionText() {
    return ProgramVersionText();
}

namespace {

// A reply header longer than this is no answer of the service.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// The most bytes the socket holds unread: what the peer sends beyond waits in the system.
constexpr qint64 kReadBufferBytes = 16 * 1024;
// Counts redirects followed, not requests: up to six requests in all.
constexpr int kMaxRedirects = 5;

// Where one request goes.
struct Target {
    bool tls = false;
    QString host;
    quint16 port = 0;
    QByteArray hostHeader; // "host" or "host:port"
    QByteArray path;       // path and query, encoded; "/" at least
    QByteArray absolute;   // the whole address, for a request through a proxy
};

std::optional<Target> targetOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return std::nullopt;
    Target t;
    t.tls = scheme == QLatin1String("https");
    t.host = url.host();
    const int defaultPort = t.tls ? 443 : 80;
    t.port = static_cast<quint16>(url.port(defaultPort));
    t.hostHeader = url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 host comes back without brackets but contains ':', and the Host header needs the
    // brackets.
    if (url.host().contains(QLatin1Char(':')))
        t.hostHeader = '[' + t.hostHeader + ']';
    if (t.port != defaultPort)
        t.hostHeader += ':' + QByteArray::number(t.port);
    t.path = url.path(QUrl::FullyEncoded).toUtf8();
    if (t.path.isEmpty())
        t.path = "/";
    if (url.hasQuery())
        t.path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    t.absolute = scheme.toUtf8() + "://" + t.hostHeader + t.path;
    return t;
}

// The value of a header field (name in any letter case, at the start of a line), trimmed.
QByteArray headerValue(const QByteArray& header, const QByteArray& name) {
    // Matches "name:" only at a line start, so the status line is never taken; trimming drops the
    // '\r' of CRLF lines. The first match wins, and no match gives empty.
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray& line : header.split('\n'))
        if (line.size() >= wanted.size() && line.left(wanted.size()).toLower() == wanted)
            return line.mid(wanted.size()).trimmed();
    return {};
}

// What one request brought.
struct Exchange {
    // NoAnswer: deadline or stop reached; Failed: a protocol, size or socket error; Replied: a
    // whole reply.
    enum class End { NoAnswer, Failed, Replied } end = End::NoAnswer;
    int status = 0;
    QByteArray header;
    QByteArray body;
};

// One GET on a connection of its own, with every byte received counted: the header up to
// kMaxHeaderBytes, the body up to kMaxReplyBytes, and the socket holds no more than
// kReadBufferBytes unread. It ends when the reply is whole, at the first failure, at the
// deadline or when `stopped` says so, whatever the peer is sending at that moment; the
// connection is then closed at once.
Exchange exchange(const Target& t, int deadlineMs, const std::function<bool()>& stopped) {
    Exchange result;
    // The read buffer limit stops the socket from taking more from the system until takeBytes
    // drains it.
    std::unique_ptr<QTcpSocket> socket(t.tls ? new QSslSocket : new QTcpSocket);
    socket->setReadBufferSize(kReadBufferBytes);

    QString connectHost = t.host;
    quint16 connectPort = t.port;
    QByteArray requestTarget = t.path;
    const QString proxyName = Settings::GetProxyName();
    const std::int32_t proxyPort = Settings::GetProxyPort();
    // A port outside 1..65535 becomes 0.
    const quint16 proxyPort16 =
        static_cast<quint16>(proxyPort > 0 && proxyPort <= 65535 ? proxyPort : 0);
    // Without an explicit NoProxy, an application-wide proxy would apply; only the configured
    // proxy counts here.
    socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    if (!proxyName.isEmpty()) {
        if (t.tls) {
            // Through the proxy's tunnel (CONNECT): the proxy sees no more than the host.
            socket->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxyName, proxyPort16));
        } else {
            // Plain http goes to the proxy itself, with the whole address in the request line.
            connectHost = proxyName;
            connectPort = proxyPort16;
            requestTarget = t.absolute;
        }
    }
    // HTTP/1.0 with Connection: close, so a body without Content-Length ends where the server
    // closes.
    const QByteArray request = "GET " + requestTarget + " HTTP/1.0\r\nHost: " + t.hostHeader +
                               "\r\nAccept: text/html, */*\r\nUser-Agent: Krelvan/" +
                               UpdateService::VersionText().toUtf8() +
                               "\r\nConnection: close\r\n\r\n";

    QEventLoop loop;
    bool over = false;
    // Only the first end counts; later signals, such as a disconnect after an error, change
    // nothing.
    const auto finish = [&](Exchange::End end) {
        if (over)
            return;
        over = true;
        result.end = end;
        loop.quit();
    };
    // -1 means the reply gave no Content-Length.
    qint64 contentLength = -1;
    bool headerDone = false;
    // Runs on readyRead and once more on close, reading in bounded pieces until nothing is
    // buffered or the exchange is over.
    const auto takeBytes = [&] {
        while (!over && socket->bytesAvailable() > 0) {
            if (!headerDone) {
                // The header's end may straddle two reads: the last three bytes are looked at
                // again.
                const qsizetype from = std::max<qsizetype>(0, result.header.size() - 3);
                // Reads no more than brings the header to kMaxHeaderBytes + 4, the most a header
                // with its closing blank line may take.
                result.header += socket->read(kMaxHeaderBytes + 4 - result.header.size());
                const qsizetype end = result.header.indexOf("\r\n\r\n", from);
                if (end < 0) {
                    if (result.header.size() > kMaxHeaderBytes)
                        finish(Exchange::End::Failed);
                    continue;
                }
                headerDone = true;
                // Bytes read past the blank line are the start of the body.
                result.body = result.header.mid(end + 4);
                result.header.truncate(end + 4);
                // At least "HTTP/1.0 200", 12 characters, is needed before the status is read.
                if (!result.header.startsWith("HTTP/") || result.header.size() < 12) {
                    finish(Exchange::End::Failed);
                    return;
                }
                bool ok = false;
                // The three digits after "HTTP/x.y "; e.g. "HTTP/1.1 301 Moved" gives 301.
                result.status = result.header.mid(9, 3).toInt(&ok);
                if (!ok) {
                    finish(Exchange::End::Failed);
                    return;
                }
                const QByteArray length = headerValue(result.header, "Content-Length");
                if (!length.isEmpty()) {
                    contentLength = length.toLongLong(&ok);
                    if (!ok || contentLength < 0) {
                        finish(Exchange::End::Failed);
                        return;
                    }
                }
            } else {
                // Reads at most one byte past kMaxReplyBytes, enough to notice a body that is too
                // long.
                result.body += socket->read(UpdateService::kMaxReplyBytes + 1 - result.body.size());
            }
            // Also runs right after the header, so Content-Length 0 ends as Replied at once; bytes
            // past the length are cut.
            if (contentLength >= 0 && result.body.size() >= contentLength) {
                result.body.truncate(contentLength);
                if (contentLength <= UpdateService::kMaxReplyBytes)
                    finish(Exchange::End::Replied);
            }
            // A declared length above the limit fails before its body is read.
            if (result.body.size() > UpdateService::kMaxReplyBytes ||
                contentLength > UpdateService::kMaxReplyBytes)
                finish(Exchange::End::Failed);
        }
    };
    const auto closed = [&] {
        // Buffered bytes are taken first, since the whole reply may be in them.
        takeBytes();
        if (over)
            return;
        // HTTP/1.0: the reply ends where the server closes; one cut short of its length is no
        // reply.
        finish(headerDone && (contentLength < 0 || result.body.size() >= contentLength)
                   ? Exchange::End::Replied
                   : Exchange::End::Failed);
    };
    QObject::connect(socket.get(), &QTcpSocket::readyRead, &loop, takeBytes);
    QObject::connect(socket.get(), &QTcpSocket::disconnected, &loop, closed);
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) {
                         // A remote close is the normal end of an HTTP/1.0 reply, so it goes
                         // through closed like a disconnect.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             closed();
                         else
                             finish(Exchange::End::Failed);
                     });
    if (t.tls) {
        auto* tls = static_cast<QSslSocket*>(socket.get());
        // The request is written only after the TLS handshake (through the proxy tunnel, if any);
        // plain TCP waits for connected.
        QObject::connect(tls, &QSslSocket::encrypted, &loop, [&] { socket->write(request); });
        tls->connectToHostEncrypted(connectHost, connectPort);
    } else {
        QObject::connect(socket.get(), &QTcpSocket::connected, &loop,
                         [&] { socket->write(request); });
        socket->connectToHost(connectHost, connectPort);
    }

    // Deadline and stop both end as NoAnswer, which FetchReply reports as empty, not as "-1".
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop,
                     [&] { finish(Exchange::End::NoAnswer); });
    QTimer stopPoll;
    if (stopped) {
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
            if (stopped())
                finish(Exchange::End::NoAnswer);
        });
        // stopped is polled every 50 ms, so a stop takes effect within about that time.
        stopPoll.start(50);
    }
    deadline.start(std::max(0, deadlineMs));
    // A quit() before exec() would not stop the loop, so an exchange already over skips it.
    if (!over)
        loop.exec();
    // Disconnected first so signals raised by abort no longer reach handlers that reference this
    // function's locals; abort drops the connection at once.
    QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
    socket->abort();
    return result;
}

} // namespace

// One clock covers every request including redirects. Empty means no answer in time or stopped;
// "-1" a bad address, a failed exchange, a refused redirect or an error status; anything else is
// the page's body text.
QString UpdateService::FetchReply(const QString& address, int deadlineMs,
                                  const std::function<bool()>& stopped) {
    QElapsedTimer clock;
    clock.start();
    QUrl url(address);
    for (int redirects = 0;; ++redirects) {
        const std::optional<Target> target = targetOf(url);
        if (!target)
            return QStringLiteral("-1");
        // Time left for this request; once spent, the result is empty as for a timeout.
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            return {};
        const Exchange reply = exchange(*target, static_cast<int>(left), stopped);
        if (reply.end == Exchange::End::NoAnswer)
            return {};
        if (reply.end == Exchange::End::Failed)
            return QStringLiteral("-1");
        const QByteArray location = headerValue(reply.header, "Location");
        // A redirect code without Location falls through and, being below 400, is returned as a
        // page.
        const bool redirection = reply.status == 301 || reply.status == 302 ||
                                 reply.status == 303 || reply.status == 307 || reply.status == 308;
        if (redirection && !location.isEmpty()) {
            // Followed a few times, never from https to a less safe scheme.
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            // redirects counts those already followed, so the fifth is followed and a sixth ends
            // as "-1".
            if (redirects >= kMaxRedirects ||
                (target->tls && next.scheme().compare(QLatin1String("https"),
                                                      Qt::CaseInsensitive) != 0))
                return QStringLiteral("-1");
            url = next;
            continue;
        }
        if (reply.status < 200 || reply.status >= 400)
            return QStringLiteral("-1");
        return ReplyText(QString::fromUtf8(reply.body));
    }
}

// Example: "<html><BODY class=x>1.2</body>" gives "1.2"; without a body tag the whole page comes
// back, and without a closing tag everything after the opening one.
QString UpdateService::ReplyText(const QString& page) {
    static const QRegularExpression open(QStringLiteral("<body(\\s[^>]*)?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch start = open.match(page);
    if (!start.hasMatch())
        return page;
    const qsizetype from = start.capturedEnd();
    const qsizetype end = page.indexOf(QStringLiteral("</body>"), from, Qt::CaseInsensitive);
    return end < 0 ? page.mid(from) : page.mid(from, end - from);
}

// The text the signature covers: a fixed first line, then role, version and lower-case hex
// SHA-256, each on its own line ending in '\n'; changing any of them breaks the signature.
QByteArray UpdateService::SignedMessage(const QString& role, const QString& version,
                                       const QByteArray& sha256) {
    return QByteArrayLiteral("Krelvan update file\n") + "role: " + role.toUtf8() + '\n' +
           "version: " + version.toUtf8() + '\n' + "sha256: " + sha256.toHex() + '\n';
}

bool UpdateService::VerifyFileSignature(const QString& path, const QString& role,
                                        const QString& version, const QString& signatureBase64,
                                        const QString& publicKeyBase64) {
    // Ed25519 signatures are 64 bytes; a wrong size or an empty or malformed key fails before the
    // file is opened.
    const QByteArray signature = strictBase64(signatureBase64);
    const QByteArray keyBytes = strictBase64(publicKeyBase64);
    if (signature.size() != 64 || keyBytes.isEmpty())
        return false;
    const auto key = publicKeyOf(keyBytes);
    if (!key)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file is hashed in pieces, never held whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error part way fails the check instead of hashing a partial file.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return false;
    const QByteArray message = SignedMessage(role, version, hash.result());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is given, as Ed25519 requires; the whole message is then verified in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

// offered must be plain dot-separated numbers of one to nine digits each, so empty or lettered
// text is never newer. Comparison is numeric and ignores trailing zeros: "1.10" beats "1.9", "2.0"
// does not beat "2".
bool UpdateService::IsNewerVersion(const QString& offered, const QString& running) {
    static const QRegularExpression form(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    if (!form.match(offered).hasMatch())
        return false;
    return QVersionNumber::fromString(offered).normalized() >
           QVersionNumber::fromString(running).normalized();
}

QString UpdateService::DownloadFileName(const QString& url) {
    // The part after the last '/', or the whole text when there is none; ".../dir/setup.exe" gives
    // "setup.exe", ".../dir/" gives empty and is refused.
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    // Names meaning the current or parent directory, or holding a NUL, give an empty result.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    return name;
}
