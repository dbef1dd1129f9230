#include "platform/SmbClient.h"

#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <libsmbclient.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kSecurityDescriptorAttribute = "system.nt_sec_desc.*"; // numeric SIDs
constexpr int kFirstBufferSize = 64 * 1024;
constexpr int kLargeBufferSize = 1024 * 1024;
constexpr int kSidsPerCall = 64;
constexpr int kRpcTimeoutMs = 30000;

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool IsLogonErrno(int err) {
    return err == EACCES || err == EPERM;
}

// A UNC path taken apart: "\\server\share\a\b" -> server, {share, a, b}.
struct UncParts {
    bool valid = false;
    QString server;
    QStringList elements; // share first; empty for a bare "\\server"
};

UncParts SplitUnc(const QString& unc) {
    UncParts parts;
    if (!unc.startsWith(QLatin1String("\\\\"))) {
        return parts;
    }
    const QStringList all = unc.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (all.isEmpty() || unc.mid(2).startsWith(QLatin1Char('\\'))) {
        return parts;
    }
    parts.valid = true;
    parts.server = all.first();
    parts.elements = all.mid(1);
    return parts;
}

QString Encode(const QString& element) {
    return QString::fromLatin1(QUrl::toPercentEncoding(element));
}

QString UrlOf(const QString& server, const QStringList& elements) {
    QString url = QStringLiteral("smb://") + Encode(server);
    for (const QString& e : elements) {
        url += QLatin1Char('/') + Encode(e);
    }
    return url;
}

QString LogonFailedText(const QString& server, const SmbCredentials& credentials,
                        const QString& detail) {
    if (credentials.kerberos) {
        return QStringLiteral("Logon to \\\\%1 with the Kerberos ticket failed (%2). Obtain a "
                              "ticket with kinit, or name an authentication file in %3.")
            .arg(server, detail, QString::fromLatin1(kAuthFileVariable));
    }
    return QStringLiteral("Logon to \\\\%1 failed for %2 (%3). Check the authentication file "
                          "\"%4\".")
        .arg(server, CredentialsDisplayName(credentials), detail, credentials.authFile);
}

// One entry of a libsmbclient listing.
struct SmbEntry {
    unsigned type = 0; // SMBC_DIR, SMBC_FILE, SMBC_FILE_SHARE, ...
    QString name;
};

// One libsmbclient context that logs on with the given credentials and never anonymously.
class SmbContext {
public:
    explicit SmbContext(SmbCredentials credentials) : m_credentials(std::move(credentials)) {
        if (m_credentials.username.isEmpty()) {
            // An empty user name would make the library log on anonymously.
            throw KrelvanError(ErrorNumber::LogonFailure,
                               QStringLiteral("No user name to log on to network paths with."));
        }
        m_user = m_credentials.username.toUtf8();
        m_password = m_credentials.password.toUtf8();
        m_domain = m_credentials.domain.toUtf8();
        m_ctx = smbc_new_context();
        if (m_ctx == nullptr) {
            throw KrelvanError(ErrorNumber::PathFileAccess,
                               QStringLiteral("The SMB client library cannot be set up: %1")
                                   .arg(ErrnoText(errno)));
        }
        smbc_setDebug(m_ctx, 0);
        // The library's own messages would go to the program's output; the errors it means are
        // reported through the return values instead.
        smbc_setLogCallback(m_ctx, nullptr, &SmbContext::DropLogMessage);
        smbc_setOptionUserData(m_ctx, this);
        smbc_setFunctionAuthDataWithContext(m_ctx, &SmbContext::AuthData);
        smbc_setOptionNoAutoAnonymousLogin(m_ctx, true);
        smbc_setOptionUseKerberos(m_ctx, m_credentials.kerberos);
        smbc_setOptionFallbackAfterKerberos(m_ctx, false);
        smbc_setOptionUseCCache(m_ctx, false);
        if (smbc_init_context(m_ctx) == nullptr) {
            const int err = errno;
            smbc_free_context(m_ctx, 1);
            m_ctx = nullptr;
            throw KrelvanError(
                ErrorNumber::PathFileAccess,
                QStringLiteral("The SMB client library cannot be set up: %1").arg(ErrnoText(err)));
        }
    }

    ~SmbContext() {
        if (m_ctx != nullptr) {
            smbc_free_context(m_ctx, 1);
        }
    }

    SmbContext(const SmbContext&) = delete;
    SmbContext& operator=(const SmbContext&) = delete;

    SMBCCTX* get() const { return m_ctx; }
    const SmbCredentials& credentials() const { return m_credentials; }

    // The entries of the directory (or server) at `url`; errno in `err` when it cannot be read.
    std::optional<std::vector<SmbEntry>> readDirectory(const QString& url, int& err) const {
        const QByteArray u = url.toUtf8();
        errno = 0;
        SMBCFILE* dir = smbc_getFunctionOpendir(m_ctx)(m_ctx, u.constData());
        if (dir == nullptr) {
            err = errno != 0 ? errno : EIO;
            return std::nullopt;
        }
        std::vector<SmbEntry> entries;
        while (const smbc_dirent* e = smbc_getFunctionReaddir(m_ctx)(m_ctx, dir)) {
            entries.push_back(
                SmbEntry{e->smbc_type, QString::fromUtf8(static_cast<const char*>(e->name))});
        }
        smbc_getFunctionClosedir(m_ctx)(m_ctx, dir);
        return entries;
    }

private:
    static void DropLogMessage(void* /*unused*/, int /*level*/, const char* /*message*/) {}

    static void Copy(char* target, int size, const QByteArray& value) {
        if (size <= 0) {
            return;
        }
        const int n = std::min<int>(size - 1, static_cast<int>(value.size()));
        std::memcpy(target, value.constData(), static_cast<size_t>(n));
        target[n] = '\0';
    }

    static void AuthData(SMBCCTX* ctx, const char* /*server*/, const char* /*share*/,
                         char* workgroup, int workgroupLen, char* username, int usernameLen,
                         char* password, int passwordLen) {
        const auto* self = static_cast<const SmbContext*>(smbc_getOptionUserData(ctx));
        if (self == nullptr) {
            return;
        }
        if (!self->m_domain.isEmpty()) {
            Copy(workgroup, workgroupLen, self->m_domain);
        }
        Copy(username, usernameLen, self->m_user);
        Copy(password, passwordLen, self->m_password);
    }

    SmbCredentials m_credentials;
    QByteArray m_user;
    QByteArray m_password;
    QByteArray m_domain;
    SMBCCTX* m_ctx = nullptr;
};

// True when listing the shares of `server` fails as a logon does; `detail` gets the reason.
bool LogonFails(const SmbContext& context, const QString& server, QString& detail) {
    int err = 0;
    if (context.readDirectory(UrlOf(server, {}), err)) {
        return false;
    }
    detail = ErrnoText(err);
    return IsLogonErrno(err);
}

class SmbFileSecurity : public IFileSecurity {
public:
    explicit SmbFileSecurity(SmbCredentials credentials) : m_context(std::move(credentials)) {}

    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        const UncParts unc = SplitUnc(path);
        if (!unc.valid || unc.elements.isEmpty()) {
            return std::nullopt;
        }
        int err = 0;
        const auto entries = m_context.readDirectory(UrlOf(unc.server, unc.elements), err);
        if (!entries) {
            checkLogon(unc.server, err);
            return std::nullopt;
        }
        std::vector<DirEntry> result;
        for (const SmbEntry& e : *entries) {
            if (e.name == QLatin1String(".") || e.name == QLatin1String("..")) {
                continue;
            }
            result.push_back(DirEntry{e.name, e.type == SMBC_DIR});
        }
        return result;
    }

    QString DirectoryIdentity(const QString& path) override {
        const UncParts unc = SplitUnc(path);
        if (!unc.valid) {
            return {};
        }
        return UrlOf(unc.server.toUpper(), unc.elements);
    }

    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        const UncParts unc = SplitUnc(path);
        if (!unc.valid || unc.elements.isEmpty()) {
            throw KrelvanError(ErrorNumber::InvalidArgument,
                               QStringLiteral("\"%1\" is not a network directory.").arg(path));
        }
        const QByteArray url = UrlOf(unc.server, unc.elements).toUtf8();
        SMBCCTX* ctx = m_context.get();
        QByteArray buffer(kFirstBufferSize, '\0');
        errno = 0;
        int rc = smbc_getFunctionGetxattr(ctx)(ctx, url.constData(), kSecurityDescriptorAttribute,
                                               buffer.data(), buffer.size() - 1);
        if (rc < 0 && errno == ERANGE) {
            buffer = QByteArray(kLargeBufferSize, '\0');
            errno = 0;
            rc = smbc_getFunctionGetxattr(ctx)(ctx, url.constData(), kSecurityDescriptorAttribute,
                                               buffer.data(), buffer.size() - 1);
        }
        if (rc < 0) {
            const int err = errno != 0 ? errno : EIO;
            checkLogon(unc.server, err);
            const QString share = shareProblem(unc.server, unc.elements.first());
            throw KrelvanError(err == ENOENT   ? ErrorNumber::FileNotFound
                               : err == EACCES ? ErrorNumber::PermissionDenied
                                               : ErrorNumber::PathFileAccess,
                               QStringLiteral("The access list of \"%1\" cannot be read: %2")
                                   .arg(path, share.isEmpty() ? ErrnoText(err) : share));
        }
        SecurityDescriptor sd = Parse(QString::fromUtf8(buffer.constData()));
        prefetchNames(unc.server, sd);
        return sd;
    }

private:
    // "REVISION:1,OWNER:<sid>,GROUP:<sid>,ACL:<sid>:<type>/<flags>/<mask>,..." with the type and
    // flags in decimal and the mask in hexadecimal ("0x001f01ff").
    static SecurityDescriptor Parse(const QString& text) {
        SecurityDescriptor sd;
        for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!item.startsWith(QLatin1String("ACL:"), Qt::CaseInsensitive)) {
                continue;
            }
            const QString rest = item.mid(4);
            const int colon = rest.lastIndexOf(QLatin1Char(':'));
            if (colon <= 0) {
                continue;
            }
            const QStringList numbers = rest.mid(colon + 1).split(QLatin1Char('/'));
            if (numbers.size() != 3) {
                continue;
            }
            bool okType = false;
            bool okFlags = false;
            bool okMask = false;
            AccessEntry entry;
            entry.aceType = numbers[0].trimmed().toUInt(&okType, 0);
            entry.aceFlags = numbers[1].trimmed().toUInt(&okFlags, 0);
            entry.accessMask = numbers[2].trimmed().toUInt(&okMask, 0);
            entry.trustee = rest.left(colon);
            if (okType && okFlags && okMask) {
                sd.dacl.push_back(entry);
            }
        }
        sd.hasDacl = !sd.dacl.empty();
        return sd;
    }

    // Asks the server for the names of the SIDs of `sd` in one call, so that the caller's
    // look-ups that follow are answered from the cache. A failure here is left to those.
    static void prefetchNames(const QString& server, const SecurityDescriptor& sd) {
        QStringList sids;
        for (const AccessEntry& e : sd.dacl) {
            if (e.trustee.startsWith(QLatin1String("S-"), Qt::CaseInsensitive) &&
                !sids.contains(e.trustee)) {
                sids.append(e.trustee);
            }
        }
        if (sids.isEmpty()) {
            return;
        }
        try {
            LookupSidsOnServer(server, sids);
        } catch (const KrelvanError&) {
        }
    }

    // Raises the logon error when `err` comes from a failed logon to `server` rather than from
    // the one path: a logon that fails also fails to list the server's shares.
    void checkLogon(const QString& server, int err) {
        if (!IsLogonErrno(err) || m_logonChecked.contains(server.toUpper())) {
            return;
        }
        QString detail;
        if (LogonFails(m_context, server, detail)) {
            throw KrelvanError(ErrorNumber::LogonFailure,
                               LogonFailedText(server, m_context.credentials(), detail));
        }
        m_logonChecked.insert(server.toUpper());
    }

    // What the share itself tells about a failure on it: a share that holds no directories (the
    // inter-process share IPC$, whose opens a server refuses as if the connection were refused,
    // a printer queue) or no share of that name. Empty when the share is a disk share or the
    // server's shares cannot be listed, so that the system's text stands.
    QString shareProblem(const QString& server, const QString& share) {
        const QString key = server.toUpper();
        auto found = m_shareTypes.find(key);
        if (found == m_shareTypes.end()) {
            int err = 0;
            std::optional<QHash<QString, unsigned>> types;
            if (const auto entries = m_context.readDirectory(UrlOf(server, {}), err)) {
                types.emplace();
                for (const SmbEntry& e : *entries)
                    types->insert(e.name.toUpper(), e.type);
            }
            found = m_shareTypes.insert(key, types);
        }
        if (!found->has_value())
            return {};
        const QString where = QStringLiteral("\\\\") + server + QLatin1Char('\\') + share;
        const auto type = (*found)->constFind(share.toUpper());
        if (type == (*found)->constEnd())
            return QStringLiteral("%1 does not exist (the server has no share \"%2\")")
                .arg(where, share);
        switch (*type) {
        case SMBC_IPC_SHARE:
            return QStringLiteral("%1 is the server's inter-process communication share, which "
                                  "holds no directories and no access list")
                .arg(where);
        case SMBC_PRINTER_SHARE:
            return QStringLiteral("%1 is a printer queue, which holds no directories").arg(where);
        case SMBC_COMMS_SHARE:
            return QStringLiteral("%1 is a communication device share, which holds no directories")
                .arg(where);
        default:
            return {};
        }
    }

    SmbContext m_context;
    QSet<QString> m_logonChecked; // servers where the logon is known to work
    QHash<QString, std::optional<QHash<QString, unsigned>>> m_shareTypes; // per server
};

// The canonical text of a SID ("S-1-5-21-1-2-3"), or empty when `sid` is not one.
QString CanonicalSid(const QString& sid) {
    const QStringList fields = sid.trimmed().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (fields.size() < 3 || fields[0].compare(QLatin1String("S"), Qt::CaseInsensitive) != 0) {
        return {};
    }
    QString text = QStringLiteral("S");
    for (int i = 1; i < fields.size(); ++i) {
        bool ok = false;
        const qulonglong value = fields[i].toULongLong(&ok, 10);
        if (!ok || value > 0xFFFFFFFFull || fields[i].startsWith(QLatin1Char('+'))) {
            return {};
        }
        text += QLatin1Char('-') + QString::number(value);
    }
    return text;
}

QMutex g_cacheMutex;
QHash<QString, QString> g_sidNames; // "SERVER|S-..." -> "DOMAIN\name" or "\"

QString CacheKey(const QString& server, const QString& sid) {
    return server.toUpper() + QLatin1Char('|') + sid;
}

// Runs one `rpcclient lookupsids` for `sids` (canonical) and keeps what it answers.
void LookupBatch(const QString& host, const QStringList& sids) {
    const SambaClientResult run = RunSambaClient(
        QStringLiteral("rpcclient"),
        {QStringLiteral("-c"), QStringLiteral("lookupsids ") + sids.join(QLatin1Char(' ')), host},
        kRpcTimeoutMs);
    if (!run.started) {
        throw KrelvanError(
            ErrorNumber::FileNotFound,
            QStringLiteral("rpcclient cannot be started (package smbclient): %1").arg(run.err));
    }
    if (!run.finished) {
        return; // timed out: not an answer, nothing kept
    }
    const QString all = run.out + QLatin1Char('\n') + run.err;
    if (run.exitCode != 0) {
        static const QRegularExpression logon(
            QStringLiteral("Cannot connect to server\\.\\s+Error was (NT_STATUS_(LOGON_FAILURE|"
                           "WRONG_PASSWORD|NO_SUCH_USER|ACCOUNT_DISABLED|ACCOUNT_LOCKED_OUT|"
                           "ACCOUNT_EXPIRED|PASSWORD_EXPIRED|PASSWORD_MUST_CHANGE|"
                           "ACCOUNT_RESTRICTION|INVALID_ACCOUNT_NAME|ACCESS_DENIED))|"
                           "Kerberos auth with .* not possible"));
        const QRegularExpressionMatch m = logon.match(all);
        if (m.hasMatch()) {
            const SmbCredentials credentials = CurrentSmbCredentials();
            throw KrelvanError(ErrorNumber::LogonFailure,
                               LogonFailedText(host, credentials,
                                               m.captured(1).isEmpty()
                                                   ? QStringLiteral("no usable ticket")
                                                   : m.captured(1)));
        }
        if (!all.contains(QLatin1String("NT_STATUS_NONE_MAPPED"))) {
            return; // unreachable or another failure: nothing kept, the next call asks again
        }
    }
    static const QRegularExpression line(QStringLiteral("^(S-[0-9-]+) (.*) \\((\\d+)\\)$"),
                                         QRegularExpression::MultilineOption);
    QHash<QString, QString> found;
    auto it = line.globalMatch(run.out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        if (m.captured(3) == QLatin1String("8") || name.startsWith(QLatin1String("*unknown*"))) {
            continue;
        }
        if (name.contains(QLatin1Char('\\'))) {
            found.insert(m.captured(1), name);
        } else {
            // A domain is named by itself, as Windows names it: "DOMAIN\DOMAIN".
            found.insert(m.captured(1), name + QLatin1Char('\\') + name);
        }
    }
    QMutexLocker lock(&g_cacheMutex);
    for (const QString& sid : sids) {
        g_sidNames.insert(CacheKey(host, sid), found.value(sid, QStringLiteral("\\")));
    }
}

} // namespace

std::unique_ptr<IFileSecurity> CreateSmbFileSecurity() {
    SmbCredentials credentials;
    try {
        credentials = CurrentSmbCredentials();
    } catch (const KrelvanError& e) {
        // Refused credentials are a logon that cannot be made: no network path can be read.
        throw KrelvanError(ErrorNumber::LogonFailure, e.description());
    }
    return std::make_unique<SmbFileSecurity>(std::move(credentials));
}

QString UncToSmbUrl(const QString& unc) {
    const UncParts parts = SplitUnc(unc);
    if (!parts.valid) {
        return {};
    }
    return UrlOf(parts.server, parts.elements);
}

QStringList SmbShareNames(const QString& server, QString* error) {
    QString name = server;
    if (name.startsWith(QLatin1String("\\\\"))) {
        name = name.mid(2);
    }
    while (name.endsWith(QLatin1Char('\\'))) {
        name.chop(1);
    }
    if (name.isEmpty() || name.contains(QLatin1Char('\\'))) {
        if (error != nullptr) {
            *error = QStringLiteral("\"%1\" is not a computer name.").arg(server);
        }
        return {};
    }
    try {
        const SmbContext context(CurrentSmbCredentials());
        int err = 0;
        const auto entries = context.readDirectory(UrlOf(name, {}), err);
        if (!entries) {
            if (error != nullptr) {
                *error = IsLogonErrno(err)
                             ? LogonFailedText(name, context.credentials(), ErrnoText(err))
                             : QStringLiteral("The shares of \\\\%1 cannot be listed: %2")
                                   .arg(name, ErrnoText(err));
            }
            return {};
        }
        QStringList shares;
        for (const SmbEntry& e : *entries) {
            if (e.type == SMBC_FILE_SHARE || e.type == SMBC_PRINTER_SHARE ||
                e.type == SMBC_COMMS_SHARE || e.type == SMBC_IPC_SHARE) {
                shares.append(e.name);
            }
        }
        return shares;
    } catch (const KrelvanError& e) {
        if (error != nullptr) {
            *error = e.description();
        }
        return {};
    }
}

QStringList LookupSidsOnServer(const QString& server, const QStringList& sids) {
    const QString host = CheckedHostName(server);
    QStringList canonical;
    QStringList missing;
    {
        QMutexLocker lock(&g_cacheMutex);
        for (const QString& sid : sids) {
            const QString c = CanonicalSid(sid);
            canonical.append(c);
            if (!c.isEmpty() && !g_sidNames.contains(CacheKey(host, c)) && !missing.contains(c)) {
                missing.append(c);
            }
        }
    }
    for (int i = 0; i < missing.size(); i += kSidsPerCall) {
        LookupBatch(host, missing.mid(i, kSidsPerCall));
    }
    QStringList names;
    QMutexLocker lock(&g_cacheMutex);
    for (const QString& c : canonical) {
        names.append(c.isEmpty() ? QStringLiteral("\\")
                                 : g_sidNames.value(CacheKey(host, c), QStringLiteral("\\")));
    }
    return names;
}

QString LookupSidOnServer(const QString& server, const QString& sid) {
    return LookupSidsOnServer(server, {sid}).constFirst();
}

void ClearSidLookupCache() {
    QMutexLocker lock(&g_cacheMutex);
    g_sidNames.clear();
}
