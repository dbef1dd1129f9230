// UpdateService: where the update service is, how its page is fetched and how files are checked.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The engine side of the update check and download. Settings live in the per-user store,
// section "Updates": "ServiceAddress" (the base address of the service, ending with "/") and
// "PublicKey" (the base64 of the Ed25519 public key that signs the update files, 32 bytes raw
// or DER SubjectPublicKeyInfo); both have built-in defaults. The environment variable
// KRELVAN_UPDATE_URL, when set, takes the place of the stored base address.
class UpdateService {
public:
    // The base address of the service, always ending with "/".
    static QString ServiceAddress();
    // False while the base address is still the delivery's placeholder, which names no
    // service: then there is nothing to ask.
    static bool ServiceConfigured();
    // The page that answers the check: the base address, "updateservice.aspx" and the query
    // naming the product and the running version.
    static QString RequestAddress();
    // The public key (base64) that the files' signatures are checked against.
    static QString PublicKey();
    // The running program's version: major.minor.revision in decimal ("1.0.0").
    static QString VersionText();

    // The largest page the check reads: a longer reply is no answer ("-1").
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    // Fetches `address` (http or https) with one HTTP/1.0 GET (no cookies, no scripts; through
    // the settings' proxy when one is set, a tunnel for https) and lets pending events through
    // while it waits, at most `deadlineMs` in all, whatever the peer sends meanwhile: every
    // byte received is counted (a header of at most 64 KiB, a body of at most kMaxReplyBytes),
    // and the connection is closed at once when the wait ends. Up to five redirections are
    // followed, never from https to http. Returns the reply's body text (see ReplyText); "-1"
    // after a network error, a reply that is no HTTP reply or is cut short, an HTTP status of
    // 400 or more, or a header or body longer than its limit; "" when no whole answer came
    // before the deadline, or when `stopped` (asked every 50 ms while waiting) said true.
    static QString FetchReply(const QString& address, int deadlineMs,
                              const std::function<bool()>& stopped = {});
    // The text between "<body...>" and "</body>" (any letter case) of a page, or the whole page
    // when it has no body.
    static QString ReplyText(const QString& page);

    // The message that the signature of an update file signs (UTF-8, each line ended by LF):
    //   "Krelvan update file", "role: " + role, "version: " + version,
    //   "sha256: " + the SHA-256 of the file's bytes in lower-case hex.
    // `role` is "product" (the setup program) or "updater", `version` the VERSION offered.
    static QByteArray SignedMessage(const QString& role, const QString& version,
                                    const QByteArray& sha256);
    // True when `signatureBase64` is a valid Ed25519 signature by `publicKeyBase64` over
    // SignedMessage(role, version, SHA-256 of the file at `path`); the file is read in pieces.
    // A missing file, signature or key is no valid signature.
    static bool VerifyFileSignature(const QString& path, const QString& role,
                                    const QString& version, const QString& signatureBase64,
                                    const QString& publicKeyBase64);

    // True when `offered` is a version (numbers joined by ".", nothing else) greater than
    // `running`.
    static bool IsNewerVersion(const QString& offered, const QString& running);

    // The file name that a download of `url` is stored under: the text after its last "/"
    // (the whole URL without one). Empty when that name is refused: "", "." or "..", or a name
    // holding "/" or "\0".
    static QString DownloadFileName(const QString& url);
};
