// Credentials for SMB and RPC: an authentication file named by KRELVAN_AUTH_FILE, else Kerberos.
#pragma once

#include <QString>
#include <QStringList>

// The credentials the program logs on with. Either the values of an authentication file in
// smbclient's format ("username=", "password=", "domain="), or the user's Kerberos ticket
// cache. The password is held only here: it never goes on a command line or into a log.
struct SmbCredentials {
    bool kerberos = false; // true: the ticket cache (KRB5CCNAME or the default cache)
    QString authFile;      // the authentication file (empty with Kerberos)
    QString username;      // with Kerberos: the user of the ticket cache's principal (the
                           // login name of this process's user when the cache holds none)
    QString password;
    QString domain; // empty: the workgroup of the client configuration
    QString realm;  // with Kerberos: the realm of the ticket cache's principal
};

// The name of the environment variable that names the authentication file.
inline constexpr const char* kAuthFileVariable = "KRELVAN_AUTH_FILE";

// The credentials to use now: those of the file named by KRELVAN_AUTH_FILE when that variable is
// set and not empty, else the Kerberos ticket cache. Raises what ReadSmbAuthFile raises.
SmbCredentials CurrentSmbCredentials();

// Reads an authentication file in smbclient's format: one "name=value" per line, names without
// regard to letter case and blanks, leading blanks of a value dropped; other lines are ignored.
// Raises KrelvanError: ErrorNumber::FileNotFound when the file is missing,
// ErrorNumber::PermissionDenied when it cannot be read, is not a regular file (a FIFO or a device
// is refused at once, without waiting on it) or its mode is not 0600 (readable by others),
// ErrorNumber::InvalidArgument when it names no user. No description holds the password.
SmbCredentials ReadSmbAuthFile(const QString& path);

// The arguments that hand these credentials to Samba's command-line clients (rpcclient, net):
// "-A <file>", or "--use-kerberos=required -N" for the ticket cache.
QStringList SambaCredentialArguments(const SmbCredentials& credentials);

// Why the Kerberos ticket cache (KRB5CCNAME, else the default cache) cannot log on anywhere: it
// holds no ticket ("there is no Kerberos ticket in FILE:/tmp/krb5cc_0"), or its ticket has
// expired ("the Kerberos ticket of jdoe@CORP.EXAMPLE expired at 05/02/2024 14:03:11"); an empty
// text when it holds a ticket that is still valid.
QString KerberosTicketProblem();

// "DOMAIN\user" (or "user" without a domain; "user@REALM" for a ticket), for messages; never
// the password.
QString CredentialsDisplayName(const SmbCredentials& credentials);
