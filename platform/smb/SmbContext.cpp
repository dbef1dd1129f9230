// One libsmbclient context with the program's credentials, and what its logon failures mean.
#include "platform/smb/SmbContext.h"

#include "platform/KrelvanError.h"
#include "platform/smb/SmbUrl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

void Copy(char* target, int size, const QByteArray& value) {
    if (size <= 0) {
        return;
    }
    const int n = std::min<int>(size - 1, static_cast<int>(value.size()));
    std::memcpy(target, value.constData(), static_cast<size_t>(n));
    target[n] = '\0';
}

void DropLogMessage(void* /*unused*/, int /*level*/, const char* /*message*/) {}

// What keeps the client configuration of the process (see HoldClientConfiguration).
struct ConfigurationHolds {
    std::mutex mutex;
    int contexts = 0;                 // SmbContext objects alive
    SMBCCTX* keeper = nullptr;        // a context of no use, alive while libnetapi's context is
    std::function<void()> freeNetapi; // libnetapi_free, put off while a context is alive
};

ConfigurationHolds& Holds() {
    static ConfigurationHolds holds;
    return holds;
}

// Frees libnetapi's context, then the context that kept libsmbclient's configuration for it
// (the last context freed lets libsmbclient free its configuration too, and load it again for
// the next one). Called with the mutex held.
void FreeHeld(ConfigurationHolds& holds) {
    std::function<void()> freeNetapi = std::move(holds.freeNetapi);
    holds.freeNetapi = nullptr;
    if (freeNetapi)
        freeNetapi();
    if (holds.keeper != nullptr) {
        smbc_free_context(holds.keeper, 1);
        holds.keeper = nullptr;
    }
}

} // namespace

namespace smb {

void HoldClientConfiguration() {
    ConfigurationHolds& holds = Holds();
    const std::lock_guard<std::mutex> lock(holds.mutex);
    if (holds.freeNetapi) {
        // libnetapi's context was given back while a context was alive: it lives on.
        holds.freeNetapi = nullptr;
        return;
    }
    if (holds.keeper == nullptr) {
        // An initialised context, so that freeing the scan's last one never frees the
        // configuration that libnetapi goes on using.
        DropLibraryLog();
        holds.keeper = smbc_new_context();
        if (holds.keeper != nullptr) {
            smbc_setDebug(holds.keeper, 0);
            smbc_setLogCallback(holds.keeper, nullptr, &DropLogMessage);
            if (smbc_init_context(holds.keeper) == nullptr) {
                smbc_free_context(holds.keeper, 1);
                holds.keeper = nullptr;
            }
        }
    }
}

void ReleaseClientConfiguration(std::function<void()> freeNetapi) {
    ConfigurationHolds& holds = Holds();
    const std::lock_guard<std::mutex> lock(holds.mutex);
    holds.freeNetapi = std::move(freeNetapi);
    if (holds.contexts == 0)
        FreeHeld(holds);
}

void DropLibraryLog() {
    // The library applies the callback to Samba's process-wide logging and uses no context
    // for it; one installed before the first context is made also catches what loading the
    // client configuration says.
    smbc_setLogCallback(nullptr, nullptr, &DropLogMessage);
}

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool IsLogonErrno(int err, const SmbCredentials& credentials) {
    return err == EACCES || err == EPERM || (credentials.kerberos && err == EINVAL);
}

QString LogonFailedText(const QString& server, const SmbCredentials& credentials,
                        const QString& detail) {
    if (credentials.kerberos) {
        if (const QString problem = KerberosTicketProblem(); !problem.isEmpty())
            return QStringLiteral("Logon to \\\\%1 refused: %2. Obtain a ticket with kinit, "
                                  "or name an authentication file in %3.")
                .arg(server, problem, QString::fromLatin1(kAuthFileVariable));
        return QStringLiteral("Logon to \\\\%1 with the Kerberos ticket failed (%2). Obtain a "
                              "ticket with kinit, or name an authentication file in %3.")
            .arg(server, detail, QString::fromLatin1(kAuthFileVariable));
    }
    return QStringLiteral("Logon to \\\\%1 failed for %2 (%3). Check the authentication file "
                          "\"%4\".")
        .arg(server, CredentialsDisplayName(credentials), detail, credentials.authFile);
}

SmbContext::SmbContext(SmbCredentials credentials) : m_credentials(std::move(credentials)) {
    if (m_credentials.username.isEmpty()) {
        // An empty user name would make the library log on anonymously.
        throw KrelvanError(ErrorNumber::LogonFailure,
                           QStringLiteral("No user name to log on to network paths with."));
    }
    m_user = m_credentials.username.toUtf8();
    m_password = m_credentials.password.toUtf8();
    m_domain = m_credentials.domain.toUtf8();
    DropLibraryLog();
    {
        ConfigurationHolds& holds = Holds();
        const std::lock_guard<std::mutex> lock(holds.mutex);
        ++holds.contexts;
    }
    m_ctx = smbc_new_context();
    if (m_ctx == nullptr) {
        release();
        throw KrelvanError(
            ErrorNumber::PathFileAccess,
            QStringLiteral("The SMB client library cannot be set up: %1").arg(ErrnoText(errno)));
    }
    smbc_setDebug(m_ctx, 0);
    // The library's own messages would go to the program's output; the errors it means are
    // reported through the return values instead.
    smbc_setLogCallback(m_ctx, nullptr, &DropLogMessage);
    smbc_setOptionUserData(m_ctx, this);
    smbc_setFunctionAuthDataWithContext(m_ctx, &AuthData);
    smbc_setOptionNoAutoAnonymousLogin(m_ctx, true);
    smbc_setOptionUseKerberos(m_ctx, m_credentials.kerberos);
    smbc_setOptionFallbackAfterKerberos(m_ctx, false);
    smbc_setOptionUseCCache(m_ctx, false);
    if (smbc_init_context(m_ctx) == nullptr) {
        const int err = errno;
        smbc_free_context(m_ctx, 1);
        m_ctx = nullptr;
        release();
        throw KrelvanError(
            ErrorNumber::PathFileAccess,
            QStringLiteral("The SMB client library cannot be set up: %1").arg(ErrnoText(err)));
    }
}

SmbContext::~SmbContext() {
    if (m_ctx != nullptr) {
        smbc_free_context(m_ctx, 1);
    }
    release();
}

void SmbContext::release() {
    ConfigurationHolds& holds = Holds();
    const std::lock_guard<std::mutex> lock(holds.mutex);
    if (--holds.contexts == 0 && holds.freeNetapi)
        FreeHeld(holds);
}

std::optional<std::vector<SmbEntry>> SmbContext::readDirectory(const QString& url, int& err) const {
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

void SmbContext::AuthData(SMBCCTX* ctx, const char* /*server*/, const char* /*share*/,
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

bool LogonFails(const SmbContext& context, const QString& server, QString& detail) {
    int err = 0;
    if (context.readDirectory(UrlOf(server, {}), err)) {
        return false;
    }
    detail = ErrnoText(err);
    return IsLogonErrno(err, context.credentials());
}

} // namespace smb
