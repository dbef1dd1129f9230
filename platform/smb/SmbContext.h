// One libsmbclient context with the program's credentials, and what its logon failures mean.
#pragma once

#include "platform/SmbAuth.h"

#include <QByteArray>
#include <QString>

#include <libsmbclient.h>

#include <functional>
#include <optional>
#include <vector>

namespace smb {

// The system's text of the error number `err`.
QString ErrnoText(int err);

// True for the error numbers the library gives when a logon with `credentials` fails (and when
// access is denied). A Kerberos logon without a usable ticket fails as an invalid argument: the
// session set-up finds no way to authenticate.
bool IsLogonErrno(int err, const SmbCredentials& credentials);

// Sends the debug output of Samba's client libraries (libsmbclient, libnetapi and the Kerberos
// and authentication code below them) nowhere, for the whole process. Their logging is one
// process-wide setting that each library's set-up may point at stdout or stderr again
// (libnetapi_init does), so this is called before and after each of those set-ups. The errors
// those lines speak of reach the program through the calls' return values.
void DropLibraryLog();

// Samba's client libraries share one client configuration for the process, and each frees it
// when its own last user ends: libsmbclient when its last context is freed, libnetapi in
// libnetapi_free. Freed under the other library's feet, that library's next connection fails
// (as a refused logon, or its debug output goes astray). libnetapi's users hold the
// configuration with HoldClientConfiguration() before libnetapi_init, and give it back with
// ReleaseClientConfiguration(freeNetapi): `freeNetapi` (which calls libnetapi_free) runs once no
// SmbContext is alive, at the end of the last one otherwise; a hold taken again before then
// keeps libnetapi's context alive instead.
void HoldClientConfiguration();
void ReleaseClientConfiguration(std::function<void()> freeNetapi);

// The text of a failed logon to `server` with `credentials`; `detail` is the reason. With
// Kerberos it says so when the ticket cache holds no ticket or an expired one.
QString LogonFailedText(const QString& server, const SmbCredentials& credentials,
                        const QString& detail);

// One entry of a libsmbclient listing.
struct SmbEntry {
    unsigned type = 0; // SMBC_DIR, SMBC_FILE, SMBC_FILE_SHARE, ...
    QString name;
};

// One libsmbclient context that logs on with the given credentials and never anonymously.
// Raises KrelvanError (ErrorNumber::LogonFailure) without a user name, and KrelvanError when the
// library cannot be set up.
class SmbContext {
public:
    explicit SmbContext(SmbCredentials credentials);
    ~SmbContext();

    SmbContext(const SmbContext&) = delete;
    SmbContext& operator=(const SmbContext&) = delete;

    SMBCCTX* get() const { return m_ctx; }
    const SmbCredentials& credentials() const { return m_credentials; }

    // The entries of the directory (or server) at `url`; errno in `err` when it cannot be read.
    std::optional<std::vector<SmbEntry>> readDirectory(const QString& url, int& err) const;

private:
    // This context no longer counts as alive (see ReleaseClientConfiguration).
    void release();
    static void AuthData(SMBCCTX* ctx, const char* server, const char* share, char* workgroup,
                         int workgroupLen, char* username, int usernameLen, char* password,
                         int passwordLen);

    SmbCredentials m_credentials;
    QByteArray m_user;
    QByteArray m_password;
    QByteArray m_domain;
    SMBCCTX* m_ctx = nullptr;
};

// True when listing the shares of `server` fails as a logon does; `detail` gets the reason.
bool LogonFails(const SmbContext& context, const QString& server, QString& detail);

} // namespace smb
