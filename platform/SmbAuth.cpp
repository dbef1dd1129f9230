/*
 * Gathers the credentials that SMB and RPC log on with, either from an authentication file named
 * by the environment or from the Kerberos ticket cache. CurrentSmbCredentials chooses the source.
 * ReadSmbAuthFile checks the file through its open descriptor before it parses anything.
 * SambaCredentialArguments and CredentialsDisplayName turn the result into command-line arguments
 * and message text. KerberosTicketProblem and TicketPrincipal each open their own krb5 context and
 * release every object they took, in reverse order, before returning.
 */
#include "platform/SmbAuth.h"

#include "platform/KrelvanError.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <krb5.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files larger than this are refused from their fstat size, and the read loop stops past it too,
// so a file that grows after fstat still yields at most one buffer beyond the limit.
constexpr qint64 kMaxAuthFileSize = 64 * 1024;

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The login name of this process's user.
QString LoginName() {
    // getpwuid gives null for a uid that has no passwd entry; USER is then the only source, and it
    // may be unset, which yields an empty name.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return qEnvironmentVariable("USER");
}

// The default principal of the Kerberos ticket cache (KRB5CCNAME, else the default cache), or
// an empty text when there is no cache or it holds no principal.
QString TicketPrincipal() {
    // Any step that fails leaves the principal empty, and the objects taken up to that point are
    // still freed.
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        return {};
    QString principal;
    krb5_ccache cache = nullptr;
    if (krb5_cc_default(context, &cache) == 0) {
        krb5_principal owner = nullptr;
        if (krb5_cc_get_principal(context, cache, &owner) == 0) {
            char* text = nullptr;
            if (krb5_unparse_name(context, owner, &text) == 0) {
                principal = QString::fromUtf8(text);
                krb5_free_unparsed_name(context, text);
            }
            krb5_free_principal(context, owner);
        }
        krb5_cc_close(context, cache);
    }
    krb5_free_context(context);
    return principal;
}

// The name of the default ticket cache ("FILE:/tmp/krb5cc_0"), or an empty text.
QString CacheName(krb5_context context, krb5_ccache cache) {
    // Without a type, only the residual name is given, such as "/tmp/krb5cc_0".
    const char* type = krb5_cc_get_type(context, cache);
    const char* name = krb5_cc_get_name(context, cache);
    if (name == nullptr)
        return {};
    return type != nullptr ? QString::fromUtf8(type) + QLatin1Char(':') + QString::fromUtf8(name)
                           : QString::fromUtf8(name);
}

// Closes a file descriptor when it leaves its scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A parameter name compared the way smbclient does: without letter case and blanks.
QByteArray NameKey(const QByteArray& name) {
    // Only spaces and tabs are dropped, so " User Name " gives "username"; underscores are kept.
    QByteArray key;
    for (char c : name) {
        if (c != ' ' && c != '\t') {
            key.append(c);
        }
    }
    return key.toLower();
}

} // namespace

SmbCredentials CurrentSmbCredentials() {
    const QString file = qEnvironmentVariable(kAuthFileVariable);
    if (!file.isEmpty()) {
        return ReadSmbAuthFile(file);
    }
    SmbCredentials credentials;
    credentials.kerberos = true;
    // The user is the one the ticket was issued to ("jdoe@CORP.EXAMPLE"), never the local login,
    // which a domain need not know.
    const QString principal = TicketPrincipal();
    const qsizetype at = principal.lastIndexOf(QLatin1Char('@'));
    if (at > 0) {
        credentials.username = principal.left(at);
        credentials.realm = principal.mid(at + 1);
    } else {
        credentials.username = LoginName();
    }
    return credentials;
}

SmbCredentials ReadSmbAuthFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO (or a device) must not wait for a writer; its kind is refused
    // below, before anything is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // Only a missing file counts as FileNotFound; every other errno (EACCES, ELOOP, ENOTDIR)
        // is reported as PermissionDenied.
        throw KrelvanError(err == ENOENT ? ErrorNumber::FileNotFound
                                         : ErrorNumber::PermissionDenied,
                           QStringLiteral("The authentication file \"%1\" (%2) cannot be read: %3")
                               .arg(path, QString::fromLatin1(kAuthFileVariable), ErrnoText(err)));
    }
    // The descriptor is closed on every path out of this function, including each throw below.
    FdCloser closer{fd};

    // The mode is taken from the file that is read, not from its name, so that it cannot be
    // swapped between the test and the read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw KrelvanError(
            ErrorNumber::PermissionDenied,
            QStringLiteral("The authentication file \"%1\" is not a regular file.").arg(path));
    }
    // The setuid, setgid and sticky bits are kept in the mask, so 04600 is refused as well. The
    // message prints mode 0640 as "0640".
    const unsigned mode = st.st_mode & 07777;
    if (mode != 0600) {
        throw KrelvanError(
            ErrorNumber::PermissionDenied,
            QStringLiteral("The authentication file \"%1\" is refused: its mode is %2, it must be "
                           "0600 (readable by its owner only; chmod 600 \"%1\").")
                .arg(path, QStringLiteral("0%1").arg(mode, 3, 8, QLatin1Char('0'))));
    }
    if (st.st_size > kMaxAuthFileSize) {
        throw KrelvanError(
            ErrorNumber::PermissionDenied,
            QStringLiteral("The authentication file \"%1\" is too large to be one.").arg(path));
    }

    QByteArray text;
    char buffer[4096];
    for (;;) {
        // An interrupted read is made again. Any other failure raises an error whose text holds
        // only the path and the errno text, never the bytes already read.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            throw KrelvanError(ErrorNumber::PermissionDenied,
                               QStringLiteral("The authentication file \"%1\" cannot be read: %2")
                                   .arg(path, ErrnoText(err)));
        }
        // The size test runs before the append, so bytes read after the text has passed the limit
        // are discarded rather than kept.
        if (n == 0 || text.size() > kMaxAuthFileSize) {
            break;
        }
        text.append(buffer, n);
    }

    SmbCredentials credentials;
    credentials.authFile = path;
    bool haveUser = false;
    // A CRLF file parses the same as an LF file. When a name appears more than once, the later
    // line wins.
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const int eq = line.indexOf('=');
        if (eq < 0) {
            continue;
        }
        const QByteArray key = NameKey(line.left(eq));
        // Only leading blanks are dropped, so a user name or password keeps any trailing blanks.
        // Only the domain is trimmed at both ends.
        QByteArray value = line.mid(eq + 1);
        int start = 0;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) {
            ++start;
        }
        value = value.mid(start);
        if (key == "username") {
            credentials.username = QString::fromUtf8(value);
            haveUser = true;
        } else if (key == "password") {
            credentials.password = QString::fromUtf8(value);
        } else if (key == "domain") {
            credentials.domain = QString::fromUtf8(value).trimmed();
        }
    }
    // A line "username=   " sets haveUser, but it is still refused because its trimmed value is
    // empty.
    if (!haveUser || credentials.username.trimmed().isEmpty()) {
        // An empty user name would log on anonymously, which is never what the file asks for.
        throw KrelvanError(ErrorNumber::InvalidArgument,
                           QStringLiteral("The authentication file \"%1\" names no user (a line "
                                          "\"username=...\" is needed).")
                               .arg(path));
    }
    return credentials;
}

QStringList SambaCredentialArguments(const SmbCredentials& credentials) {
    if (credentials.kerberos) {
        // With Kerberos no file or password is handed over; "-N" keeps the client from asking for
        // a password.
        return {QStringLiteral("--use-kerberos=required"), QStringLiteral("-N")};
    }
    return {QStringLiteral("-A"), credentials.authFile};
}

QString KerberosTicketProblem() {
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        return QStringLiteral("Kerberos cannot be set up on this computer (krb5.conf)");
    QString problem;
    krb5_ccache cache = nullptr;
    if (krb5_cc_default(context, &cache) != 0) {
        problem = QStringLiteral("there is no Kerberos ticket cache");
    } else {
        const QString cacheName = CacheName(context, cache);
        krb5_principal owner = nullptr;
        QString principal;
        if (krb5_cc_get_principal(context, cache, &owner) == 0) {
            char* text = nullptr;
            if (krb5_unparse_name(context, owner, &text) == 0) {
                principal = QString::fromUtf8(text);
                krb5_free_unparsed_name(context, text);
            }
            krb5_free_principal(context, owner);
        }
        // The end of the ticket-granting tickets' lives (every ticket's when there is none):
        // the ticket cannot be used after the last of them.
        krb5_timestamp grantingEnd = 0;
        krb5_timestamp anyEnd = 0;
        bool found = false;
        krb5_cc_cursor cursor = nullptr;
        // The cache is walked only when it names a principal, so a cache without one is reported
        // as holding no ticket.
        if (!principal.isEmpty() && krb5_cc_start_seq_get(context, cache, &cursor) == 0) {
            krb5_creds creds;
            while (krb5_cc_next_cred(context, cache, &cursor, &creds) == 0) {
                // Configuration entries stored in the cache are not tickets, so they are skipped.
                if (!krb5_is_config_principal(context, creds.server)) {
                    found = true;
                    const krb5_timestamp end = creds.times.endtime;
                    anyEnd = std::max(anyEnd, end);
                    // The service's first name component is compared as exactly six bytes,
                    // "krbtgt", so a longer component such as "krbtgtx" does not match.
                    const krb5_data* first =
                        creds.server->length > 0 ? &creds.server->data[0] : nullptr;
                    if (first != nullptr && first->length == 6 &&
                        std::memcmp(first->data, "krbtgt", 6) == 0)
                        grantingEnd = std::max(grantingEnd, end);
                }
                krb5_free_cred_contents(context, &creds);
            }
            krb5_cc_end_seq_get(context, cache, &cursor);
        }
        const krb5_timestamp end = grantingEnd != 0 ? grantingEnd : anyEnd;
        if (!found)
            problem = QStringLiteral("there is no Kerberos ticket in %1").arg(cacheName);
        else if (static_cast<qint64>(static_cast<std::uint32_t>(end)) <=
                 QDateTime::currentSecsSinceEpoch())
            problem =
                QStringLiteral("the Kerberos ticket of %1 expired at %2")
                    .arg(principal, QDateTime::fromSecsSinceEpoch(static_cast<std::uint32_t>(end))
                                        .toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")));
        // The cache is closed only in the branch where krb5_cc_default opened it.
        krb5_cc_close(context, cache);
    }
    krb5_free_context(context);
    return problem;
}

QString CredentialsDisplayName(const SmbCredentials& credentials) {
    if (!credentials.realm.isEmpty()) {
        return credentials.username + QLatin1Char('@') + credentials.realm;
    }
    if (credentials.domain.isEmpty()) {
        return credentials.username;
    }
    return credentials.domain + QLatin1Char('\\') + credentials.username;
}
