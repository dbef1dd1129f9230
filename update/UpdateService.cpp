// UpdateService: where the update service is, how its page is fetched and how files are checked.
#include "update/UpdateService.h"

#include "core/ProgramVersion.h"
#include "core/Settings.h"
#include "platform/UserStore.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {
const QString kSection = QStringLiteral("Updates");
// The delivery's own signing key; an administrator who runs a mirror with files of their own
// stores theirs as "PublicKey".
const QString kDefaultPublicKey = QStringLiteral("a6bgwqJGRz2cklpAalEApu8gA7HK+GbhUIJB2ospLKo=");
const QString kDefaultAddress = QStringLiteral("https://www.krelvan.example/");

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> publicKeyOf(const QByteArray& der) {
    if (der.size() == 32)
        return std::unique_ptr<EVP_PKEY, PkeyFree>(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(der.constData()),
            32));
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, der.size()));
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

QByteArray strictBase64(const QString& text) {
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}
} // namespace

QString UpdateService::ServiceAddress() {
    QString address = qEnvironmentVariable("KRELVAN_UPDATE_URL").trimmed();
    if (address.isEmpty())
        address = UserStore::GetSetting(kSection, QStringLiteral("ServiceAddress"), kDefaultAddress)
                      .trimmed();
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return address;
}

bool UpdateService::ServiceConfigured() {
    return ServiceAddress() != kDefaultAddress;
}

QString UpdateService::RequestAddress() {
    return ServiceAddress() + QStringLiteral("updateservice.aspx?product=Krelvan&version=") +
           VersionText();
}

QString UpdateService::PublicKey() {
    return UserStore::GetSetting(kSection, QStringLiteral("PublicKey"), kDefaultPublicKey);
}

QString UpdateService::VersionText() {
    return ProgramVersionText();
}

QString UpdateService::FetchReply(const QString& address, int deadlineMs,
                                  const std::function<bool()>& stopped) {
    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QString proxyName = Settings::GetProxyName();
    if (!proxyName.isEmpty()) {
        const std::int32_t port = Settings::GetProxyPort();
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxyName,
                                       static_cast<quint16>(port > 0 && port <= 65535 ? port : 0)));
    } else {
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    QNetworkRequest request{QUrl(address)};
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = manager.get(request);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A page longer than any answer of the service is not read on.
    bool tooLong = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
                     [&](qint64 received, qint64 total) {
                         if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
                             tooLong = true;
                             loop.quit();
                         }
                     });
    QTimer stopPoll;
    if (stopped) {
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
            if (stopped())
                loop.quit();
        });
        stopPoll.start(50);
    }
    deadline.start(deadlineMs);
    if (!reply->isFinished())
        loop.exec();

    QString result;
    if (tooLong) {
        reply->abort();
        result = QStringLiteral("-1");
    } else if (!reply->isFinished()) {
        reply->abort(); // no answer in time, or the check was stopped
    } else {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status >= 400)
            result = QStringLiteral("-1");
        else
            result = ReplyText(QString::fromUtf8(reply->readAll()));
    }
    delete reply;
    return result;
}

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

QByteArray UpdateService::SignedMessage(const QString& role, const QString& version,
                                       const QByteArray& sha256) {
    return QByteArrayLiteral("Krelvan update file\n") + "role: " + role.toUtf8() + '\n' +
           "version: " + version.toUtf8() + '\n' + "sha256: " + sha256.toHex() + '\n';
}

bool UpdateService::VerifyFileSignature(const QString& path, const QString& role,
                                        const QString& version, const QString& signatureBase64,
                                        const QString& publicKeyBase64) {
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
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return false;
    const QByteArray message = SignedMessage(role, version, hash.result());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

bool UpdateService::IsNewerVersion(const QString& offered, const QString& running) {
    static const QRegularExpression form(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    if (!form.match(offered).hasMatch())
        return false;
    return QVersionNumber::fromString(offered).normalized() >
           QVersionNumber::fromString(running).normalized();
}

QString UpdateService::DownloadFileName(const QString& url) {
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    return name;
}
