// The directory service of other domains and computers, read over the network with libnetapi.
#include "platform/RemoteDirectoryService.h"

#include "platform/DomainControllers.h"
#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"
#include "platform/smb/SmbContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <netdb.h>
#include <sys/socket.h>

#ifdef KRELVAN_HAVE_NETAPI
// netapi.h needs the fixed-width types and bool declared first.
#include <netapi.h>
#endif

namespace {

constexpr std::uint32_t kLogonFailure = 0x8007052Eu;
const QString kGroupNotFoundText = QStringLiteral("The group name could not be found.");
const QString kBadPathText = QStringLiteral("An invalid directory pathname was passed");

// A Windows error as the directory service reports it (HRESULT_FROM_WIN32).
std::uint32_t FromWin32(std::uint32_t status) {
    return 0x80070000u | (status & 0xFFFFu);
}

[[noreturn]] void RaiseBadPath(const QString& name) {
    throw KrelvanError(DirectoryError::BadPath,
                       kBadPathText + QStringLiteral(" (") + name + QStringLiteral(")"));
}

// The error of a domain or computer that no name service knows: Samba found no controller or
// server by that name, and where it looked is said (the configured "name resolve order").
[[noreturn]] void RaiseNotFoundByName(const QString& name) {
    const QString config = SambaConfigFile();
    QString order = QStringLiteral("lmhosts wins host bcast"); // Samba's default
    if (const auto global = SambaGlobalParameters(config))
        order = global->value(QStringLiteral("nameresolveorder"), order);
    throw KrelvanError(
        DirectoryError::BadPath,
        kBadPathText + QStringLiteral(" (") + name +
            QStringLiteral("): no domain controller or computer of that name could be found. "
                           "Samba looks names up in the order of \"name resolve order\" in %1 "
                           "(here: %2), among lmhosts (the lmhosts file), host (/etc/hosts and "
                           "DNS), wins (a WINS server) and bcast (a NetBIOS broadcast on the "
                           "local network); a domain is found by its controller's name "
                           "registration or by the DNS records of its realm.")
                .arg(config, order.simplified()));
}

// True when the system's resolver (/etc/hosts, DNS) gives an address for `host`.
bool Resolves(const QString& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return rc == 0;
}

[[noreturn]] void RaiseNotFound(const QString& name) {
    throw KrelvanError(DirectoryError::GroupNotFound,
                       kGroupNotFoundText + QStringLiteral(" (") + name + QStringLiteral(")"));
}

[[noreturn]] void RaiseNotImplemented() {
    throw KrelvanError(DirectoryError::NotImplemented,
                       QStringLiteral("The directory object does not offer this operation."));
}

[[noreturn]] void RaisePropertyNotFound(const QString& property) {
    throw KrelvanError(DirectoryError::PropertyNotFound,
                       QStringLiteral("The directory property cannot be found in the cache: ") +
                           property);
}

// Why a Samba client failed: what it said (its last lines), or how it ended.
QString ClientFailure(const SambaClientResult& r) {
    if (!r.started)
        return r.err.isEmpty() ? QStringLiteral("the client could not be started") : r.err;
    if (!r.finished)
        return QStringLiteral("the client did not answer in time");
    QString said = (r.err.trimmed() + QLatin1Char('\n') + r.out.trimmed()).trimmed();
    const QStringList lines = said.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    said = lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral("; "));
    return said.isEmpty() ? QStringLiteral("exit status %1").arg(r.exitCode) : said;
}

// True when `cls` passes `filter` (any letter case; an empty filter lets everything through).
bool Passes(const QStringList& filter, const QString& cls) {
    return filter.isEmpty() || filter.contains(cls, Qt::CaseInsensitive);
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The error of a server that refused the logon: which server, for which account, and what to
// check. `bound` is the name the domain or computer was asked for by.
[[noreturn]] void RaiseLogonRefused(const QString& server, const QString& bound) {
    const SmbCredentials credentials = CurrentSmbCredentials();
    const QString where = SameName(server, bound)
                              ? server
                              : server + QStringLiteral(" (for ") + bound + QLatin1Char(')');
    QString text;
    if (!credentials.kerberos)
        text = QStringLiteral("Logon failure: %1 refused the logon of %2. Check the user name, "
                              "password and domain in the authentication file \"%3\" (%4).")
                   .arg(where, CredentialsDisplayName(credentials), credentials.authFile,
                        QString::fromLatin1(kAuthFileVariable));
    else if (credentials.realm.isEmpty())
        text = QStringLiteral("Logon failure: %1 refused the logon of %2: there is no Kerberos "
                              "ticket. Get one with kinit, or name an authentication file in %3.")
                   .arg(where, credentials.username, QString::fromLatin1(kAuthFileVariable));
    else if (const QString problem = KerberosTicketProblem(); !problem.isEmpty())
        text = QStringLiteral("Logon failure: %1 refused the logon of %2: %3. Get a new ticket "
                              "with kinit, or name an authentication file in %4.")
                   .arg(where, CredentialsDisplayName(credentials), problem,
                        QString::fromLatin1(kAuthFileVariable));
    else
        text = QStringLiteral("Logon failure: %1 refused the logon with the Kerberos ticket of "
                              "%2. Check that the ticket is valid and not expired (klist), get a "
                              "new one with kinit, or name an authentication file in %3.")
                   .arg(where, CredentialsDisplayName(credentials),
                        QString::fromLatin1(kAuthFileVariable));
    throw KrelvanError(kLogonFailure, text);
}

} // namespace

namespace remotedir {

// One member of a local group as `net rpc group members --long` lists it.
struct LocalGroupMember {
    QString domain;
    QString name;
    int type = 0; // 1 user, 2 domain group, 4 local group (alias), 5 well-known group
    bool isUser() const { return type == 1; }
};

// One domain or computer that the service has reached.
struct RemoteTarget {
    QString server;    // what libnetapi and the clients are given (a name or an address)
    QString computer;  // the server's own name
    QString workgroup; // the server's domain or workgroup
    bool isDomain = false;
    // The start of the ADsPath of this target's accounts ("WinNT://CORP/" or
    // "WinNT://CORP/FILESRV/").
    QString prefix() const {
        return isDomain ? QStringLiteral("WinNT://") + workgroup + QLatin1Char('/')
                        : QStringLiteral("WinNT://") + workgroup + QLatin1Char('/') + computer +
                              QLatin1Char('/');
    }
    // The object's own ADsPath.
    QString path() const {
        return isDomain ? QStringLiteral("WinNT://") + workgroup
                        : QStringLiteral("WinNT://") + workgroup + QLatin1Char('/') + computer;
    }

    // The local groups of a computer, by the lower-case name of each user they hold (read once).
    bool localGroupsRead = false;
    QMap<QString, QStringList> localGroupsOfUser;
    // Its aliases are read by SID (an Active Directory controller, see localGroupMembers).
    bool aliasesBySid = false;
    bool aliasTableRead = false;
    // Its global groups by lower-case RID, and the RIDs of the members of each, by the group's
    // lower-case name (read once, for every group at once).
    bool groupMembersRead = false;
    QMap<QString, QString> groupOfRid;
    QMap<QString, QStringList> memberRidsOf;
    QMap<QString, QString> groupFailures; // lower-case group name -> why its members are unread
    QMap<QString, QList<LocalGroupMember>> aliasTable;
    QMap<QString, QString> aliasFailures; // lower-case alias name -> why its members are unread
    // The members of its built-in alias Users (read once).
    bool builtinUsersRead = false;
    QList<LocalGroupMember> builtinUsers;
};
using TargetPtr = std::shared_ptr<RemoteTarget>;

} // namespace remotedir

using remotedir::LocalGroupMember;
using remotedir::RemoteTarget;
using remotedir::TargetPtr;

#ifdef KRELVAN_HAVE_NETAPI

namespace {

// A buffer that libnetapi allocated; freed with the object.
class NetBuffer {
public:
    NetBuffer() = default;
    ~NetBuffer() { reset(); }
    NetBuffer(const NetBuffer&) = delete;
    NetBuffer& operator=(const NetBuffer&) = delete;
    // The place for the next call's result (the previous one is freed first).
    std::uint8_t** out() {
        reset();
        return &m_data;
    }
    void** outVoid() {
        reset();
        return reinterpret_cast<void**>(&m_data);
    }
    template <typename T> const T* as() const { return reinterpret_cast<const T*>(m_data); }

private:
    void reset() {
        if (m_data)
            NetApiBufferFree(m_data);
        m_data = nullptr;
    }
    std::uint8_t* m_data = nullptr;
};

// The level-100 workstation record (not declared by netapi.h; the layout of the Windows API).
struct WorkstationInfo100 {
    std::uint32_t platformId;
    const char* computerName;
    const char* langroup;
    std::uint32_t versionMajor;
    std::uint32_t versionMinor;
};

QString Text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// Runs one of libnetapi's paged enumerations to its end. `call(buffer, read, total, resume)`
// makes one call and returns its status; `take(buffer, read)` reads the records of one page;
// `fail(status)` raises for a status other than success or "more data".
template <typename Call, typename Take, typename Fail>
void ForEachPage(const Call& call, const Take& take, const Fail& fail) {
    std::uint32_t resume = 0;
    for (;;) {
        NetBuffer buffer;
        std::uint32_t read = 0;
        std::uint32_t total = 0;
        const std::uint32_t status = call(buffer, read, total, resume);
        if (status != 0 && status != ERROR_MORE_DATA)
            fail(status);
        take(buffer, read);
        if (status != ERROR_MORE_DATA || read == 0)
            break;
    }
}

} // namespace

// libnetapi keeps the SAM connection and domain handles of the last server in its context and
// hands them to the next call whatever server that call names, which then fails with "access
// denied". This exported function of the library (not declared by netapi.h) closes them.
extern "C" void libnetapi_samr_free(struct libnetapi_ctx* ctx);

namespace {

// libnetapi's context. The library keeps one for the whole process (libnetapi_init hands the
// same one to every caller): the services alive share this object, which gives the context
// back when the last of them ends (freed once no libsmbclient context is alive, see
// smb::HoldClientConfiguration), and which knows the server that the context's cached SAM
// handles belong to.
class NetapiSession {
public:
    // The session of the services alive, or a new one. Raises an error when libnetapi cannot
    // start (no client configuration).
    static std::shared_ptr<NetapiSession> Shared() {
        static std::weak_ptr<NetapiSession> live;
        if (std::shared_ptr<NetapiSession> session = live.lock())
            return session;
        // The library says on stderr that it could not load a missing or unreadable client
        // configuration (a plain print that no log setting reaches): it is not started then.
        const QString config = QStringLiteral("/etc/samba/smb.conf"); // what the library reads
        if (QFile file(config); !file.open(QIODevice::ReadOnly))
            throw KrelvanError(FromWin32(31), // ERROR_GEN_FAILURE, as the library would fail
                               QStringLiteral("The network client could not be started: its "
                                              "configuration %1 cannot be read (%2).")
                                   .arg(config, file.errorString()));
        libnetapi_ctx* ctx = nullptr;
        smb::HoldClientConfiguration();
        smb::DropLibraryLog();
        const std::uint32_t status = libnetapi_init(&ctx);
        // libnetapi_init points Samba's logging at stderr for the whole process, where a
        // refused Kerberos ticket would leave the library's own lines (its log level 0 still
        // lets them through).
        smb::DropLibraryLog();
        if (status != 0 || !ctx) {
            smb::ReleaseClientConfiguration({});
            throw KrelvanError(FromWin32(status),
                               QStringLiteral("The network client could not be started "
                                              "(is /etc/samba/smb.conf readable?)"));
        }
        std::shared_ptr<NetapiSession> session(new NetapiSession(ctx));
        live = session;
        return session;
    }

    ~NetapiSession() {
        // The next session starts without this one's SAM handles, whether the context lives on
        // or not.
        if (!m_samServer.isEmpty())
            libnetapi_samr_free(m_ctx);
        libnetapi_ctx* ctx = m_ctx;
        smb::ReleaseClientConfiguration([ctx] { libnetapi_free(ctx); });
    }
    NetapiSession(const NetapiSession&) = delete;
    NetapiSession& operator=(const NetapiSession&) = delete;

    libnetapi_ctx* ctx() const { return m_ctx; }
    // The server that the last call named.
    const QString& server() const { return m_samServer; }

    // The next call names `server`: the SAM handles cached for another server are closed.
    void use(const QString& server) {
        if (m_samServer == server)
            return;
        if (!m_samServer.isEmpty())
            libnetapi_samr_free(m_ctx);
        m_samServer = server;
    }

private:
    explicit NetapiSession(libnetapi_ctx* ctx) : m_ctx(ctx) {}

    libnetapi_ctx* m_ctx;
    QString m_samServer;
};

// Failures that mean the server could not be reached or would not let us in.
bool IsConnectFailure(std::uint32_t status) {
    switch (status) {
    case 53:   // ERROR_BAD_NETPATH
    case 64:   // ERROR_NETNAME_DELETED
    case 1003: // ERROR_CAN_NOT_COMPLETE: libnetapi could not open the IPC$ connection
    case 1203: // ERROR_NO_NET_OR_BAD_PATH
    case 1222: // ERROR_NO_NETWORK
    case 1231: // ERROR_NETWORK_UNREACHABLE
    case 1326: // ERROR_LOGON_FAILURE
    case 2114: // NERR_ServerNotStarted
        return true;
    default:
        return false;
    }
}

// Failures that mean a server that was reached before no longer answers: the connection
// dropped (ERROR_NETNAME_DELETED, ERROR_CONNECTION_ABORTED), timed out (ERROR_SEM_TIMEOUT), or
// the library could not open a new pipe over it (NERR_DestNotFound, whose own text speaks of a
// printer), or a new connection is refused or unreachable.
bool IsConnectionLost(std::uint32_t status) {
    switch (status) {
    case 53:   // ERROR_BAD_NETPATH
    case 59:   // ERROR_UNEXP_NET_ERR
    case 64:   // ERROR_NETNAME_DELETED
    case 121:  // ERROR_SEM_TIMEOUT
    case 1003: // ERROR_CAN_NOT_COMPLETE: libnetapi could not open the IPC$ connection
    case 1203: // ERROR_NO_NET_OR_BAD_PATH
    case 1222: // ERROR_NO_NETWORK
    case 1225: // ERROR_CONNECTION_REFUSED
    case 1231: // ERROR_NETWORK_UNREACHABLE
    case 1236: // ERROR_CONNECTION_ABORTED
    case 2114: // NERR_ServerNotStarted
    case 2152: // NERR_DestNotFound
        return true;
    default:
        return false;
    }
}

// A client's report of a connection that dropped or could not be made again.
bool SaysConnectionLost(const QString& report) {
    static const QRegularExpression lost(
        QStringLiteral("NT_STATUS_(CONNECTION_(RESET|DISCONNECTED|REFUSED|ABORTED)|IO_TIMEOUT|"
                       "HOST_UNREACHABLE|NETWORK_UNREACHABLE|PIPE_(BROKEN|DISCONNECTED)|"
                       "NETWORK_NAME_DELETED|END_OF_FILE|INVALID_NETWORK_RESPONSE)"));
    return lost.match(report).hasMatch();
}

// The error of a server that answered before and stopped answering while `what` was read.
[[noreturn]] void RaiseStoppedAnswering(const QString& server, const QString& what,
                                        const QString& detail) {
    throw KrelvanError(DirectoryError::ServerStoppedAnswering,
                       QStringLiteral("The server \\\\%1 stopped answering while %2 was read "
                                      "(%3). Check that the server is running and reachable.")
                           .arg(server, what, detail));
}

// The status in a client's report of a server that did not answer: nothing listens there, it
// cannot be reached, or nothing came back in time. Empty for any other report.
QString NoAnswerStatus(const QString& report) {
    static const QRegularExpression silent(
        QStringLiteral("NT_STATUS_(CONNECTION_REFUSED|IO_TIMEOUT|HOST_UNREACHABLE|"
                       "NETWORK_UNREACHABLE|PORT_UNREACHABLE)"));
    return silent.match(report).captured(0);
}

// The error of a server that did not answer when the domain or computer `bound` was asked for.
[[noreturn]] void RaiseNoAnswer(const QString& server, const QString& bound,
                                const QString& status) {
    const QString where = SameName(server, bound)
                              ? server
                              : server + QStringLiteral(" (for ") + bound + QLatin1Char(')');
    throw KrelvanError(FromWin32(1232), // ERROR_HOST_UNREACHABLE
                       QStringLiteral("The server \\\\%1 did not answer (%2). Check that the "
                                      "server is running and reachable.")
                           .arg(where, status));
}

// The error of name servers that did not answer when asked for the controllers of the domain
// `bound` (DNS name `dnsDomain`): the domain may well exist.
[[noreturn]] void RaiseNameServerNoAnswer(const QString& nameServers, const QString& bound,
                                          const QString& dnsDomain) {
    throw KrelvanError(FromWin32(1232), // ERROR_HOST_UNREACHABLE
                       QStringLiteral("The name server %1 did not answer when asked for the "
                                      "domain controllers of %2 (_ldap._tcp.dc._msdcs.%3). Check "
                                      "that the server is running and reachable.")
                           .arg(nameServers, bound, dnsDomain));
}

// Failures of a name lookup below a domain or computer.
bool IsNameNotFound(std::uint32_t status) {
    switch (status) {
    case 1317: // ERROR_NO_SUCH_USER
    case 1332: // ERROR_NONE_MAPPED
    case 1376: // ERROR_NO_SUCH_ALIAS
    case 1804: // ERROR_INVALID_DATATYPE: the name is another kind of account
    case 2220: // NERR_GroupNotFound
    case 2221: // NERR_UserNotFound
        return true;
    default:
        return false;
    }
}

// The marker command between two commands of one rpcclient run (see rpcParts).
const QString kMarker = QStringLiteral("; getusername; ");
// The longest command text that one run of rpcclient is given.
constexpr qsizetype kMaxCommandText = 100000;
// The names that one look-up command asks for: samlookuprids takes at most 1,000 RIDs.
constexpr qsizetype kNamesPerLookup = 1000;
// What a look-up by SID or RID says when it named some or none of the accounts it was asked for.
const QStringList kLookupStatuses{QStringLiteral("STATUS_SOME_UNMAPPED"),
                                  QStringLiteral("NT_STATUS_NONE_MAPPED")};
const QString kNoneMapped = QStringLiteral("result was NT_STATUS_NONE_MAPPED");

// The error of the members of `group` that could not be read, and why.
[[noreturn]] void RaiseMembersNotRead(const QString& group, const QString& reason) {
    throw KrelvanError(FromWin32(1003), QStringLiteral("Could not list the members of ") + group +
                                            QStringLiteral(": ") + reason);
}

// Reads what rpcclient printed for `command` (`part`, see rpcParts): each line must match `line`
// and goes to `lines`. Gives why it is no answer, or an empty text: the client's report of a
// failed command ("result was NT_STATUS_...", unless its status is among `tolerated`), or a line
// that is none of the command's.
QString ReadAnswer(const QString& part, const QRegularExpression& line, const QString& command,
                   const QStringList& tolerated, QList<QRegularExpressionMatch>& lines) {
    const QString shown = command.section(QLatin1Char(' '), 0, 1);
    for (const QString& raw : part.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString text = raw.trimmed();
        if (text.isEmpty())
            continue;
        if (text.startsWith(QStringLiteral("result was "))) {
            const QString status = text.mid(11);
            if (tolerated.contains(status))
                continue;
            return QStringLiteral("the server answered %1 to %2").arg(status, shown);
        }
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            return QStringLiteral("the client's answer to %1 is not one (\"%2\")")
                .arg(shown, text.left(120));
        lines << m;
    }
    return {};
}

// The lines of ReadAnswer; raises for a part that is no answer, naming `group`.
QList<QRegularExpressionMatch> AnswerLines(const QString& part, const QRegularExpression& line,
                                           const QString& group, const QString& command,
                                           const QStringList& tolerated = {}) {
    QList<QRegularExpressionMatch> lines;
    const QString failure = ReadAnswer(part, line, command, tolerated, lines);
    if (!failure.isEmpty())
        RaiseMembersNotRead(group, failure);
    return lines;
}

} // namespace

struct RemoteDirectoryService::Context : std::enable_shared_from_this<Context> {
    // `server` as the next libnetapi call takes it; the SAM handles cached for another server
    // are closed first.
    QByteArray use(const QString& server) {
        session();
        m_session->use(server);
        return server.toUtf8();
    }

    // libnetapi's context with the current credentials. Raises what CurrentSmbCredentials
    // raises, or an error when libnetapi cannot start (no client configuration).
    libnetapi_ctx* session() {
        if (m_session)
            return m_session->ctx();
        const SmbCredentials credentials = CurrentSmbCredentials();
        m_session = NetapiSession::Shared();
        libnetapi_ctx* ctx = m_session->ctx();
        m_kerberos = credentials.kerberos;
        // Never let the library ask for a password on the terminal: it always gets one, and
        // with Kerberos it must use the ticket cache.
        libnetapi_set_debuglevel(ctx, "0");
        libnetapi_set_username(ctx, credentials.username.toUtf8().constData());
        libnetapi_set_password(ctx, credentials.password.toUtf8().constData());
        if (!credentials.domain.isEmpty())
            libnetapi_set_workgroup(ctx, credentials.domain.toUtf8().constData());
        if (credentials.kerberos) {
            libnetapi_set_use_kerberos(ctx);
            libnetapi_set_use_ccache(ctx);
        }
        return ctx;
    }

    // Raises the error of a failed call on `what`.
    [[noreturn]] void raise(std::uint32_t status, const QString& what) {
        if (IsNameNotFound(status))
            RaiseNotFound(what);
        if (status == 50) // ERROR_NOT_SUPPORTED
            RaiseNotImplemented();
        // The context's own text names the server of a failed connection; for other failures
        // it may still hold that of an earlier one.
        const auto code = static_cast<NET_API_STATUS>(status);
        const bool lost = IsConnectionLost(status) && m_session && !m_session->server().isEmpty();
        const char* text = (status == 1003 || status == 2152) && m_session
                               ? libnetapi_get_error_string(m_session->ctx(), code)
                               : libnetapi_errstr(code);
        // Every call names a server that answered when the domain or computer was reached.
        if (lost)
            RaiseStoppedAnswering(m_session->server(), what,
                                  text ? Text(text)
                                       : QStringLiteral("network error %1").arg(status));
        throw KrelvanError(FromWin32(status),
                           (text ? Text(text) : QStringLiteral("Network error %1").arg(status)) +
                               QStringLiteral(" (") + what + QStringLiteral(")"));
    }

    // The domain or computer named `name`, reached once per service.
    TargetPtr target(const QString& name) {
        QString host;
        try {
            host = CheckedHostName(name);
        } catch (const KrelvanError&) {
            RaiseBadPath(name);
        }
        const QString key = host.toUpper();
        if (const auto it = m_targets.constFind(key); it != m_targets.constEnd())
            return *it;

        session();
        m_reports.clear();
        QString server = host;
        TargetPtr t;
        std::uint32_t status = 0;
        QString unreachedController; // a controller of the domain that could not be reached
        QString silentNameServers;   // name servers that did not answer for the domain
        QString silentDomain;        // the DNS name they were asked about
        // An Active Directory domain by its DNS name or its short name: its controllers are
        // the hosts of its DNS service records, and one of them answers for the domain.
        for (const QString& dnsDomain : CandidateDnsDomains(host)) {
            QString silent;
            const QStringList controllers = DomainControllerHosts(dnsDomain, &silent);
            if (!silent.isEmpty() && silentNameServers.isEmpty()) {
                silentNameServers = silent;
                silentDomain = dnsDomain;
            }
            for (const QString& dc : controllers) {
                TargetPtr candidate = reach(dc, host);
                if (!candidate) {
                    status = m_lastStatus;
                    server = dc;
                    if (unreachedController.isEmpty() && IsConnectFailure(status))
                        unreachedController = dc;
                    continue;
                }
                if (candidate->isDomain) {
                    t = candidate;
                    break;
                }
            }
            if (t)
                break;
        }
        if (!t) {
            // A computer, or a domain controller by its name or address. A Kerberos ticket is
            // only good for a host name, which a controller gives for itself.
            server = host;
            if (m_kerberos && (IsNetworkAddress(host) || !host.contains(QLatin1Char('.'))))
                if (const DomainControllerInfo dc = AskDomainController(host); dc.valid())
                    server = dc.host;
            t = reach(server, host);
            status = m_lastStatus;
        }
        QString dc; // the domain's controller by its name registration
        if (!t && IsConnectFailure(status)) {
            // An NT4-style domain is found through its controller's name registration.
            dc = lookupDomainController(host);
            if (!dc.isEmpty() && !SameName(dc, host)) {
                server = dc;
                t = reach(server, host);
                status = m_lastStatus;
            }
        }
        if (!t) {
            if (status == 5) // ERROR_ACCESS_DENIED
                raise(status, host);
            // libnetapi says only that it could not connect: ask a client whether the server
            // refused the login, which is an error of its own and never a domain not found.
            if (IsConnectFailure(status) && loginRefused(server))
                RaiseLogonRefused(server, host);
            // The domain's controller was found by its DNS records but let nobody in: the
            // logon, not the domain's name, is what failed.
            // A ticket cache without a ticket cannot log on anywhere.
            if (!unreachedController.isEmpty() &&
                ((m_kerberos && CurrentSmbCredentials().realm.isEmpty()) ||
                 (!SameName(unreachedController, server) && loginRefused(unreachedController))))
                RaiseLogonRefused(unreachedController, host);
            // The name servers that know the domain's controllers did not answer: whether the
            // domain exists is not known.
            if (IsConnectFailure(status) && dc.isEmpty() && unreachedController.isEmpty() &&
                !silentNameServers.isEmpty())
                RaiseNameServerNoAnswer(silentNameServers, host, silentDomain);
            // Nothing answers to the name because no name service knows it.
            if (IsConnectFailure(status) && dc.isEmpty() && unreachedController.isEmpty() &&
                !IsNetworkAddress(host) && !Resolves(host))
                RaiseNotFoundByName(host);
            // A server that was found (by an address, a name that resolves, or the domain's
            // records) but did not answer: neither the domain's name nor the logon failed.
            for (const QString& found : {unreachedController, server}) {
                if (found.isEmpty() || (found == server && !IsConnectFailure(status)) ||
                    (!IsNetworkAddress(found) && !Resolves(found)))
                    continue;
                if (const QString silent = NoAnswerStatus(clientReport(found)); !silent.isEmpty())
                    RaiseNoAnswer(found, host, silent);
            }
            // The server answered, but there were no credentials to log on with: no
            // authentication file and no (valid) Kerberos ticket.
            if (IsConnectFailure(status) && m_kerberos && !KerberosTicketProblem().isEmpty())
                throw KrelvanError(kLogonFailure,
                                   smb::LogonFailedText(server, CurrentSmbCredentials(), {}));
            RaiseBadPath(host);
        }
        m_targets.insert(key, t);
        return t;
    }

    // Asks `server` for its own name and workgroup; null (and m_lastStatus) when that fails.
    TargetPtr reach(const QString& server, const QString& boundName) {
        NetBuffer buffer;
        m_lastStatus = NetWkstaGetInfo(use(server).constData(), 100, buffer.out());
        if (m_lastStatus != 0)
            return nullptr;
        const auto* info = buffer.as<WorkstationInfo100>();
        auto t = std::make_shared<RemoteTarget>();
        t->server = server;
        t->computer = Text(info->computerName).toUpper();
        t->workgroup = Text(info->langroup).toUpper();
        nameAccounts(*t, boundName);
        return t;
    }

    // Decides under which name the accounts of `t` are known, whichever name bound it (the
    // domain's name, the controller's name or one of its addresses): the name that the server
    // gives its accounts' SIDs, which is also the name their access entries carry. A domain
    // controller's accounts are the domain's (`t` is then the domain, named by it); any other
    // server's accounts are its own, named by the computer. When the server does not say, a
    // target bound by its workgroup's name is that domain.
    void nameAccounts(RemoteTarget& t, const QString& boundName) {
        const QString accounts = accountDomainOf(t.server);
        if (!accounts.isEmpty()) {
            t.isDomain = !SameName(accounts, t.computer);
            if (t.isDomain)
                t.workgroup = accounts;
        } else {
            const QString label = boundName.section(QLatin1Char('.'), 0, 0);
            t.isDomain = !SameName(boundName, t.computer) && !SameName(label, t.computer) &&
                         (SameName(boundName, t.workgroup) || SameName(label, t.workgroup));
        }
        if (t.workgroup.isEmpty())
            t.workgroup = t.computer;
    }

    // The name of the account domain of `server` (upper case): the domain on a domain
    // controller, the computer's own name on any other server; empty when it cannot be read.
    QString accountDomainOf(const QString& server) {
        NetBuffer buffer;
        if (NetUserModalsGet(use(server).constData(), 2, buffer.out()) != 0 || !buffer.as<void>())
            return {};
        return Text(buffer.as<USER_MODALS_INFO_2>()->usrmod2_domain_name).toUpper();
    }

    // The address of a domain controller of `domain` as Samba's name resolution finds it, or an
    // empty text.
    static QString lookupDomainController(const QString& domain) {
        const SambaClientResult r = RunSambaProgram(
            QStringLiteral("net"), {QStringLiteral("lookup"), QStringLiteral("dc"), domain}, 30000);
        if (r.exitCode != 0)
            return {};
        const QString first = r.out.section(QLatin1Char('\n'), 0, 0).trimmed();
        try {
            return CheckedHostName(first);
        } catch (const KrelvanError&) {
            return {};
        }
    }

    // What a client says when it logs on to `server` with the current credentials: its error
    // output and output when it failed, an empty text when it succeeded. Asked once per server
    // while a target is looked up.
    QString clientReport(const QString& server) {
        if (const auto it = m_reports.constFind(server); it != m_reports.constEnd())
            return *it;
        const SambaClientResult r =
            RunSambaClient(QStringLiteral("rpcclient"),
                           {QStringLiteral("-c"), QStringLiteral("getusername"), server}, 30000);
        const QString report = r.exitCode != 0 ? r.err + r.out : QString();
        m_reports.insert(server, report);
        return report;
    }

    // True when `server` answers but refuses the credentials.
    bool loginRefused(const QString& server) {
        static const QRegularExpression refused(QStringLiteral(
            "NT_STATUS_(LOGON_FAILURE|WRONG_PASSWORD|NO_SUCH_USER|ACCOUNT_DISABLED|"
            "ACCOUNT_LOCKED_OUT|ACCOUNT_EXPIRED|PASSWORD_EXPIRED|PASSWORD_MUST_CHANGE|"
            "ACCESS_DENIED|INVALID_LOGON_HOURS|INVALID_WORKSTATION|LOGON_TYPE_NOT_GRANTED|"
            "WRONG_CREDENTIAL_HANDLE|NO_LOGON_SERVERS|TRUSTED_RELATIONSHIP_FAILURE)|"
            "KRB5KRB_AP_ERR_TKT_EXPIRED|Ticket expired"));
        return refused.match(clientReport(server)).hasMatch();
    }

    // The members of the local group `group` of `t`. Raises GroupNotFound when the server
    // does not know it, another error when the client fails.
    QList<LocalGroupMember> localGroupMembers(RemoteTarget& t, const QString& group) {
        if (t.aliasesBySid) {
            if (const QList<LocalGroupMember>* members = aliasMembers(t, group))
                return *members;
            RaiseNotFound(group);
        }
        const SambaClientResult r = RunSambaClient(
            QStringLiteral("net"),
            {QStringLiteral("rpc"), QStringLiteral("group"), QStringLiteral("members"),
             QStringLiteral("--long"), QStringLiteral("--debuglevel=1"), QStringLiteral("-S"),
             t.server, QStringLiteral("--"), group});
        if (!r.started)
            throw KrelvanError(DirectoryError::NotImplemented,
                               QStringLiteral("Samba's \"net\" client is not installed."));
        if (r.exitCode != 0) {
            if (r.err.contains(QStringLiteral("Couldn't find group")))
                RaiseNotFound(group);
            // An Active Directory controller names its built-in aliases (Administrators,
            // Users...) in the account domain but keeps them in the BUILTIN domain, where
            // "net rpc group members" does not look (NT_STATUS_NO_SUCH_ALIAS): read the aliases
            // by SID.
            if (const QList<LocalGroupMember>* members = aliasMembers(t, group)) {
                t.aliasesBySid = true;
                return *members;
            }
            if (SaysConnectionLost(r.err + r.out))
                RaiseStoppedAnswering(t.server, group, ClientFailure(r));
            throw KrelvanError(FromWin32(1003), QStringLiteral("Could not list the members of ") +
                                                    group + QStringLiteral(": ") +
                                                    ClientFailure(r));
        }
        // "SID DOMAIN\name TYPE" per member; a name may hold blanks.
        QList<LocalGroupMember> members;
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            const qsizetype first = line.indexOf(QLatin1Char(' '));
            const qsizetype last = line.lastIndexOf(QLatin1Char(' '));
            if (first < 0 || last <= first || !line.startsWith(QStringLiteral("S-")))
                continue;
            const QString account = line.mid(first + 1, last - first - 1);
            const int type = line.mid(last + 1).toInt();
            LocalGroupMember m;
            const qsizetype cut = account.indexOf(QLatin1Char('\\'));
            m.domain = cut >= 0 ? account.left(cut) : QString();
            m.name = cut >= 0 ? account.mid(cut + 1) : account;
            m.type = type;
            members << m;
        }
        return members;
    }

    // Runs the rpcclient commands `commands` against `t` and gives what each printed, one part
    // per command in their order. The commands go to as many runs of the client as keep its
    // command line short (the kernel takes no argument longer than 128 KiB). Raises for a run
    // that failed, or whose answer lacks the part of a command.
    static QStringList rpcParts(const RemoteTarget& t, const QStringList& commands,
                                const QString& what) {
        QStringList parts;
        for (qsizetype first = 0; first < commands.size();) {
            qsizetype end = first + 1;
            qsizetype length = commands.at(first).size();
            while (end < commands.size() &&
                   length + kMarker.size() + commands.at(end).size() <= kMaxCommandText)
                length += kMarker.size() + commands.at(end++).size();
            parts += rpcRun(t, commands.mid(first, end - first), what);
            first = end;
        }
        return parts;
    }

    // One run of rpcclient for rpcParts.
    static QStringList rpcRun(const RemoteTarget& t, const QStringList& commands,
                              const QString& what) {
        // "getusername" prints one line beginning "Account Name:" and nothing else does.
        const SambaClientResult r =
            RunSambaClient(QStringLiteral("rpcclient"),
                           {QStringLiteral("-c"), commands.join(kMarker), t.server}, 120000);
        if (r.started && r.finished && r.exitCode != 0 && SaysConnectionLost(r.err + r.out))
            RaiseStoppedAnswering(t.server, what, ClientFailure(r));
        if (!r.started || !r.finished || (r.exitCode != 0 && r.out.isEmpty()))
            RaiseMembersNotRead(what, ClientFailure(r));
        QStringList parts{QString()};
        for (const QString& line : r.out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Account Name:")))
                parts << QString();
            else
                parts.last() += line + QLatin1Char('\n');
        }
        // A client that stopped before its last command gave fewer parts.
        if (parts.size() != commands.size())
            RaiseMembersNotRead(what, QStringLiteral("the client answered %1 of %2 commands (%3)")
                                          .arg(std::min(parts.size(), commands.size()) - 1)
                                          .arg(commands.size())
                                          .arg(ClientFailure(r)));
        return parts;
    }

    // The accounts that `t` names for `sids`, by SID, read with rpcclient's lookupsids, every
    // SID named: a SID that the server knows no account for (an account removed meanwhile)
    // is left out. None when `sids` is empty. `what` names the look-up in an error.
    QMap<QString, LocalGroupMember> accountsBySid(RemoteTarget& t, const QStringList& sids,
                                                  const QString& what) {
        static const QRegularExpression account(
            QStringLiteral("^(S-1-[0-9-]+) (.*) \\((\\d+)\\)$"));
        QMap<QString, LocalGroupMember> bySid;
        QStringList commands;
        for (qsizetype i = 0; i < sids.size(); i += kNamesPerLookup)
            commands << QStringLiteral("lookupsids ") +
                            sids.mid(i, kNamesPerLookup).join(QLatin1Char(' '));
        const QStringList parts = rpcParts(t, commands, what);
        QSet<QString> unknown;
        for (qsizetype c = 0; c < commands.size(); ++c) {
            const QString& part = parts.at(c);
            if (part.contains(kNoneMapped))
                for (const QString& sid : sids.mid(c * kNamesPerLookup, kNamesPerLookup))
                    unknown.insert(sid);
            for (const QRegularExpressionMatch& m :
                 AnswerLines(part, account, what, commands.at(c), kLookupStatuses)) {
                const QString name = m.captured(2);
                LocalGroupMember member;
                const qsizetype cut = name.indexOf(QLatin1Char('\\'));
                member.domain = cut >= 0 ? name.left(cut) : QString();
                member.name = cut >= 0 ? name.mid(cut + 1) : name;
                member.type = m.captured(3).toInt();
                bySid.insert(m.captured(1), member);
            }
        }
        for (const QString& sid : sids)
            if (!bySid.contains(sid) && !unknown.contains(sid))
                RaiseMembersNotRead(what, QStringLiteral("the server named no account for ") + sid);
        return bySid;
    }

    // The members of every alias of `t` (BUILTIN's and the domain's), by the lower-case alias
    // name, read by SID with rpcclient (read once per target). An alias whose members could not
    // be read is in t.aliasFailures instead, with the reason.
    const QMap<QString, QList<LocalGroupMember>>& aliasTable(RemoteTarget& t, const QString& what) {
        if (t.aliasTableRead)
            return t.aliasTable;
        static const QRegularExpression alias(
            QStringLiteral("^group:\\[(.*)\\] rid:\\[(0x[0-9a-fA-F]+)\\]$"));
        static const QRegularExpression memberSid(QStringLiteral("^sid:\\[(S-1-[0-9-]+)\\]$"));
        const QStringList domains{QStringLiteral("builtin"), QStringLiteral("domain")};
        QStringList lists;
        for (const QString& domain : domains)
            lists << QStringLiteral("enumalsgroups ") + domain;
        const QStringList listed = rpcParts(t, lists, what);
        QStringList names;
        QStringList queries;
        for (qsizetype d = 0; d < domains.size(); ++d)
            for (const QRegularExpressionMatch& m :
                 AnswerLines(listed.at(d), alias, what, lists.at(d))) {
                names << m.captured(1);
                queries << QStringLiteral("queryaliasmem %1 %2").arg(domains.at(d), m.captured(2));
            }
        QList<QStringList> sidsOf;
        QStringList allSids;
        QSet<QString> seen;
        QMap<QString, QString> failures; // an alias whose members could not be read: why
        const QStringList parts = rpcParts(t, queries, what);
        for (qsizetype i = 0; i < names.size(); ++i) {
            QStringList sids;
            QList<QRegularExpressionMatch> lines;
            const QString failure = ReadAnswer(parts.at(i), memberSid, queries.at(i), {}, lines);
            if (!failure.isEmpty())
                failures.insert(names.at(i).toLower(), failure);
            for (const QRegularExpressionMatch& m : lines)
                sids << m.captured(1);
            sidsOf << sids;
            for (const QString& sid : sids)
                if (!seen.contains(sid)) {
                    seen.insert(sid);
                    allSids << sid;
                }
        }
        const QMap<QString, LocalGroupMember> bySid = accountsBySid(t, allSids, what);
        QMap<QString, QList<LocalGroupMember>> table;
        for (qsizetype i = 0; i < names.size(); ++i) {
            QList<LocalGroupMember>& members = table[names.at(i).toLower()];
            for (const QString& sid : sidsOf.at(i))
                if (bySid.contains(sid))
                    members << bySid.value(sid);
        }
        t.aliasTable = table;
        t.aliasFailures = failures;
        t.aliasTableRead = true;
        return t.aliasTable;
    }

    // The members of the alias `group` of `t` as aliasTable read them; null when the server
    // has no such alias. Raises when its members could not be read.
    const QList<LocalGroupMember>* aliasMembers(RemoteTarget& t, const QString& group) {
        const auto& table = aliasTable(t, group);
        if (const auto failed = t.aliasFailures.constFind(group.toLower());
            failed != t.aliasFailures.constEnd())
            RaiseMembersNotRead(group, *failed);
        const auto it = table.constFind(group.toLower());
        return it != table.constEnd() ? &*it : nullptr;
    }

    // The members of the built-in alias Users (BUILTIN\Users, S-1-5-32-545) of `t`, read by SID
    // with rpcclient (once per target): none when the server has no such alias, as a classic
    // Samba domain controller has none. Raises when the client fails or the server refuses.
    const QList<LocalGroupMember>& builtinUsersMembers(RemoteTarget& t) {
        if (t.builtinUsersRead)
            return t.builtinUsers;
        const QString what = QStringLiteral("BUILTIN\\Users");
        static const QRegularExpression memberSid(QStringLiteral("sid:\\[(S-1-[0-9-]+)\\]"));
        const SambaClientResult r = RunSambaClient(
            QStringLiteral("rpcclient"),
            {QStringLiteral("-c"), QStringLiteral("queryaliasmem builtin 0x221"), t.server},
            120000);
        const QString said = r.out + QLatin1Char('\n') + r.err;
        QStringList sids;
        if (!said.contains(QStringLiteral("NT_STATUS_NO_SUCH_ALIAS"))) {
            if (!r.started || !r.finished || r.exitCode != 0 ||
                said.contains(QStringLiteral("result was NT_STATUS_")))
                throw KrelvanError(FromWin32(1003),
                                   QStringLiteral("Could not list the members of ") + what +
                                       QStringLiteral(": ") + ClientFailure(r));
            for (auto it = memberSid.globalMatch(r.out); it.hasNext();)
                sids << it.next().captured(1);
        }
        QList<LocalGroupMember> members;
        for (const LocalGroupMember& member : accountsBySid(t, sids, what))
            // A SID the server cannot name (type 8, "*unknown*") is nobody it can log on.
            if (member.type == 1 || member.type == 2 || member.type == 4 || member.type == 5)
                members << member;
        t.builtinUsers = members;
        t.builtinUsersRead = true;
        return t.builtinUsers;
    }

    // Reads the global groups of `t` and the RIDs of the members of each, every member whatever
    // their number (once per target, every group at once: rpcclient's enumdomgroups, then one
    // querygroupmem per group). A group whose members could not be read keeps the reason in
    // t.groupFailures. `what` names the group asked for in an error of the listing itself.
    void readGroupMembers(RemoteTarget& t, const QString& what) {
        if (t.groupMembersRead)
            return;
        static const QRegularExpression entry(
            QStringLiteral("^group:\\[(.*)\\] rid:\\[(0x[0-9a-fA-F]+)\\]$"));
        static const QRegularExpression memberRid(
            QStringLiteral("^rid:\\[(0x[0-9a-fA-F]+)\\] attr:\\[0x[0-9a-fA-F]+\\]$"));
        const QString listing = QStringLiteral("enumdomgroups");
        QStringList names;
        QStringList queries;
        QMap<QString, QString> groupOfRid;
        for (const QRegularExpressionMatch& m :
             AnswerLines(rpcParts(t, {listing}, what).at(0), entry, what, listing)) {
            names << m.captured(1);
            groupOfRid.insert(m.captured(2).toLower(), m.captured(1));
            queries << QStringLiteral("querygroupmem ") + m.captured(2);
        }
        const QStringList parts = rpcParts(t, queries, what);
        QMap<QString, QStringList> memberRids;
        QMap<QString, QString> failures;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString key = names.at(i).toLower();
            QList<QRegularExpressionMatch> lines;
            const QString failure = ReadAnswer(parts.at(i), memberRid, queries.at(i), {}, lines);
            if (!failure.isEmpty())
                failures.insert(key, failure);
            QStringList& rids = memberRids[key];
            for (const QRegularExpressionMatch& m : lines)
                rids << m.captured(1).toLower();
        }
        t.groupOfRid = groupOfRid;
        t.memberRidsOf = memberRids;
        t.groupFailures = failures;
        t.groupMembersRead = true;
    }

    // The RIDs of the members of the global group `group` of `t`, users and groups. Raises
    // when they could not be read or the server does not list the group.
    QStringList memberRidsOf(RemoteTarget& t, const QString& group) {
        readGroupMembers(t, group);
        const QString key = group.toLower();
        if (const auto failed = t.groupFailures.constFind(key);
            failed != t.groupFailures.constEnd())
            RaiseMembersNotRead(group, *failed);
        const auto it = t.memberRidsOf.constFind(key);
        if (it == t.memberRidsOf.constEnd())
            RaiseMembersNotRead(group, QStringLiteral("the server does not list it among the "
                                                      "groups of ") +
                                           t.server);
        return *it;
    }

    // The global groups that are members of the global group `group` of `t` (an Active
    // Directory domain nests them).
    QStringList nestedGlobalGroups(RemoteTarget& t, const QString& group) {
        QStringList nested;
        for (const QString& rid : memberRidsOf(t, group))
            if (const auto it = t.groupOfRid.constFind(rid); it != t.groupOfRid.constEnd())
                nested << *it;
        return nested;
    }

    // The users that are members of the global group `group` of `t`, every one named by the
    // server (rpcclient's samlookuprids, which names at most 1,000 RIDs a call). A member that
    // the server knows no account for (removed meanwhile) is left out.
    QStringList globalGroupUsers(RemoteTarget& t, const QString& group) {
        static const QRegularExpression named(
            QStringLiteral("^rid (0x[0-9a-fA-F]+): (.*) \\((\\d+)\\)$"));
        QStringList rids;
        for (const QString& rid : memberRidsOf(t, group))
            if (!t.groupOfRid.contains(rid))
                rids << rid;
        QStringList commands;
        for (qsizetype i = 0; i < rids.size(); i += kNamesPerLookup)
            commands << QStringLiteral("samlookuprids domain ") +
                            rids.mid(i, kNamesPerLookup).join(QLatin1Char(' '));
        const QStringList parts = rpcParts(t, commands, group);
        QMap<QString, std::pair<QString, int>> byRid;
        QSet<QString> unknown;
        for (qsizetype c = 0; c < commands.size(); ++c) {
            if (parts.at(c).contains(kNoneMapped))
                for (const QString& rid : rids.mid(c * kNamesPerLookup, kNamesPerLookup))
                    unknown.insert(rid);
            for (const QRegularExpressionMatch& m :
                 AnswerLines(parts.at(c), named, group, commands.at(c), kLookupStatuses))
                byRid.insert(m.captured(1).toLower(), {m.captured(2), m.captured(3).toInt()});
        }
        QStringList users;
        for (const QString& rid : rids) {
            const auto it = byRid.constFind(rid);
            if (it == byRid.constEnd() && !unknown.contains(rid))
                RaiseMembersNotRead(group, QStringLiteral("the server named no account for "
                                                          "the member RID ") +
                                               rid);
            if (it != byRid.constEnd() && it->second == 1) // SID_NAME_USER
                users << it->first;
        }
        return users;
    }

    // The names of the global groups of `t`.
    QStringList globalGroupNames(const RemoteTarget& t) {
        return groupNames(t, NetGroupEnum, &GROUP_INFO_0::grpi0_name);
    }

    // The local groups of computer `t` that hold the user `name` (read once per target).
    // Raises when the members of one of them could not be read.
    QStringList localGroupsOf(RemoteTarget& t, const QString& name) {
        if (!t.localGroupsRead) {
            QMap<QString, QStringList> groupsOfUser;
            for (const QString& group : localGroupNames(t)) {
                for (const LocalGroupMember& m : localGroupMembers(t, group)) {
                    if (m.isUser() &&
                        (SameName(m.domain, t.computer) || SameName(m.domain, t.workgroup)))
                        groupsOfUser[m.name.toLower()] << group;
                }
            }
            t.localGroupsOfUser = groupsOfUser;
            t.localGroupsRead = true;
        }
        return t.localGroupsOfUser.value(name.toLower());
    }

    // The names of the local groups of `t`.
    QStringList localGroupNames(const RemoteTarget& t) {
        return groupNames(t, NetLocalGroupEnum, &LOCALGROUP_INFO_0::lgrpi0_name);
    }

    // The names that the level-0 group enumeration `enumerate` (NetGroupEnum or
    // NetLocalGroupEnum) lists for `t`; `name` is the name field of its records.
    template <typename Info>
    QStringList groupNames(const RemoteTarget& t,
                           NET_API_STATUS (*enumerate)(const char*, std::uint32_t, std::uint8_t**,
                                                       std::uint32_t, std::uint32_t*,
                                                       std::uint32_t*, std::uint32_t*),
                           const char* Info::*name) {
        QStringList names;
        const QByteArray server = use(t.server);
        ForEachPage(
            [&](NetBuffer& buffer, std::uint32_t& read, std::uint32_t& total,
                std::uint32_t& resume) {
                return enumerate(server.constData(), 0, buffer.out(),
                                 static_cast<std::uint32_t>(-1), &read, &total, &resume);
            },
            [&](const NetBuffer& buffer, std::uint32_t read) {
                for (std::uint32_t i = 0; i < read; ++i)
                    names << Text(buffer.as<Info>()[i].*name);
            },
            [&](std::uint32_t status) { raise(status, t.server); });
        return names;
    }

    std::shared_ptr<NetapiSession> m_session; // from the first call on
    bool m_kerberos = false;
    std::uint32_t m_lastStatus = 0;
    QMap<QString, QString> m_reports; // clientReport's answers while a target is looked up
    QMap<QString, TargetPtr> m_targets;
};

namespace {

using ContextPtr = std::shared_ptr<RemoteDirectoryService::Context>;

// A member from another domain (or a built-in one): only its name and path are known.
class ForeignObject : public IDirectoryObject {
public:
    ForeignObject(QString cls, QString name, QString adsPath)
        : m_class(std::move(cls)), m_name(std::move(name)), m_path(std::move(adsPath)) {}
    QString Class() const override { return m_class; }
    QString Name() const override { return m_name; }
    QString ADsPath() const override { return m_path; }
    QVariant Get(const QString& property) override {
        const QVariant standard = StandardProperty(property);
        if (!standard.isValid())
            RaisePropertyNotFound(property);
        return standard;
    }
    DirectoryObjects Enumerate(const QStringList&) override { RaiseNotImplemented(); }
    DirectoryObjects Groups() override { RaiseNotImplemented(); }
    DirectoryObjects Members(const QStringList&) override { RaiseNotImplemented(); }

private:
    QString m_class;
    QString m_name;
    QString m_path;
};

// The objects of the members of a local group of `target`, as its server listed them, that
// pass `filter`.
void AppendMemberObjects(DirectoryObjects& out, const ContextPtr& context, const TargetPtr& target,
                         const QList<LocalGroupMember>& members, const QStringList& filter);

// An object of a reached domain or computer.
class RemoteObject : public IDirectoryObject {
public:
    RemoteObject(ContextPtr context, TargetPtr target, QString name)
        : m_context(std::move(context)), m_target(std::move(target)), m_name(std::move(name)) {}
    QString Name() const override { return m_name; }
    QString ADsPath() const override { return m_target->prefix() + m_name; }
    QVariant Get(const QString& property) override {
        const QVariant standard = StandardProperty(property);
        return standard.isValid() ? standard : more(property.toLower(), property);
    }
    DirectoryObjects Enumerate(const QStringList&) override { RaiseNotImplemented(); }
    DirectoryObjects Groups() override { RaiseNotImplemented(); }
    DirectoryObjects Members(const QStringList&) override { RaiseNotImplemented(); }

protected:
    // The properties beyond name, path and class.
    virtual QVariant more(const QString& lower, const QString& property) {
        Q_UNUSED(lower);
        RaisePropertyNotFound(property);
    }
    QByteArray server() const { return m_context->use(m_target->server); }
    QByteArray name() const { return m_name.toUtf8(); }

    ContextPtr m_context;
    TargetPtr m_target;
    QString m_name;
};

class RemoteGroup : public RemoteObject {
public:
    RemoteGroup(ContextPtr context, TargetPtr target, QString name, bool local)
        : RemoteObject(std::move(context), std::move(target), std::move(name)), m_local(local) {}
    QString Class() const override { return QStringLiteral("Group"); }
    DirectoryObjects Members(const QStringList& filter) override;

protected:
    QVariant more(const QString& lower, const QString& property) override {
        if (lower != QLatin1String("description"))
            RaisePropertyNotFound(property);
        NetBuffer buffer;
        const std::uint32_t status =
            m_local
                ? NetLocalGroupGetInfo(server().constData(), name().constData(), 1, buffer.out())
                : NetGroupGetInfo(server().constData(), name().constData(), 1, buffer.out());
        if (status != 0)
            m_context->raise(status, m_name);
        return m_local ? Text(buffer.as<LOCALGROUP_INFO_1>()->lgrpi1_comment)
                       : Text(buffer.as<GROUP_INFO_1>()->grpi1_comment);
    }

private:
    bool m_local;
};

class RemoteUser : public RemoteObject {
public:
    using RemoteObject::RemoteObject;
    QString Class() const override { return QStringLiteral("User"); }

    DirectoryObjects Groups() override {
        DirectoryObjects out;
        NetBuffer buffer;
        std::uint32_t read = 0;
        std::uint32_t total = 0;
        const std::uint32_t status =
            NetUserGetGroups(server().constData(), name().constData(), 0, buffer.out(),
                             static_cast<std::uint32_t>(-1), &read, &total);
        if (status != 0 && status != ERROR_MORE_DATA)
            m_context->raise(status, m_name);
        for (std::uint32_t i = 0; i < read; ++i)
            out.push_back(std::make_unique<RemoteGroup>(
                m_context, m_target, Text(buffer.as<GROUP_USERS_INFO_0>()[i].grui0_name), false));
        // The local groups (aliases) of the server that hold the user as well; those of a
        // domain controller are the domain's.
        for (const QString& group : m_context->localGroupsOf(*m_target, m_name))
            out.push_back(std::make_unique<RemoteGroup>(m_context, m_target, group, true));
        return out;
    }

protected:
    QVariant more(const QString& lower, const QString& property) override {
        load();
        if (lower == QLatin1String("fullname"))
            return m_fullName;
        if (lower == QLatin1String("description"))
            return m_description;
        if (lower == QLatin1String("userflags"))
            return static_cast<std::int32_t>(m_flags);
        if (lower == QLatin1String("accountdisabled"))
            return (m_flags & UserFlag::AccountDisabled) != 0;
        if (lower == QLatin1String("lastlogin") && m_lastLogon != 0)
            return QDateTime::fromSecsSinceEpoch(m_lastLogon);
        RaisePropertyNotFound(property);
    }

private:
    void load() {
        if (m_loaded)
            return;
        NetBuffer buffer;
        const std::uint32_t status =
            NetUserGetInfo(server().constData(), name().constData(), 3, buffer.out());
        if (status != 0)
            m_context->raise(status, m_name);
        const auto* info = buffer.as<USER_INFO_3>();
        m_fullName = Text(info->usri3_full_name);
        m_description = Text(info->usri3_comment);
        m_flags = info->usri3_flags;
        m_lastLogon = info->usri3_last_logon;
        m_loaded = true;
    }

    bool m_loaded = false;
    QString m_fullName;
    QString m_description;
    std::uint32_t m_flags = 0;
    std::uint32_t m_lastLogon = 0;
};

DirectoryObjects RemoteGroup::Members(const QStringList& filter) {
    DirectoryObjects out;
    if (!m_local) {
        // A global group holds users and, in an Active Directory domain, other global groups,
        // both read by RID with the client: libnetapi lists the users alone, and fails for a
        // group of more than 1,000 members on a Samba controller. The groups never wait on the
        // users.
        if (Passes(filter, QStringLiteral("User")))
            for (const QString& member : m_context->globalGroupUsers(*m_target, m_name))
                out.push_back(std::make_unique<RemoteUser>(m_context, m_target, member));
        if (Passes(filter, QStringLiteral("Group")))
            for (const QString& member : m_context->nestedGlobalGroups(*m_target, m_name))
                out.push_back(std::make_unique<RemoteGroup>(m_context, m_target, member, false));
        return out;
    }
    AppendMemberObjects(out, m_context, m_target, m_context->localGroupMembers(*m_target, m_name),
                        filter);
    return out;
}

void AppendMemberObjects(DirectoryObjects& out, const ContextPtr& context, const TargetPtr& target,
                         const QList<LocalGroupMember>& members, const QStringList& filter) {
    for (const LocalGroupMember& m : members) {
        const QString cls = m.isUser() ? QStringLiteral("User") : QStringLiteral("Group");
        if (!Passes(filter, cls))
            continue;
        // An account of this computer (or of this domain, when the target is the domain) is
        // one of the target's own; any other is known by its name and path only.
        const bool own = SameName(m.domain, target->computer) ||
                         (target->isDomain && SameName(m.domain, target->workgroup));
        if (own && m.isUser())
            out.push_back(std::make_unique<RemoteUser>(context, target, m.name));
        else if (own)
            out.push_back(std::make_unique<RemoteGroup>(context, target, m.name, m.type != 2));
        else
            out.push_back(std::make_unique<ForeignObject>(
                cls, m.name,
                QStringLiteral("WinNT://") +
                    (m.domain.isEmpty() ? m.name : m.domain + QLatin1Char('/') + m.name)));
    }
}

// A reached domain or computer.
class RemoteContainer : public IDirectoryObject {
public:
    RemoteContainer(ContextPtr context, TargetPtr target)
        : m_context(std::move(context)), m_target(std::move(target)) {}
    QString Class() const override {
        return m_target->isDomain ? QStringLiteral("domain") : QStringLiteral("Computer");
    }
    QString Name() const override {
        return m_target->isDomain ? m_target->workgroup : m_target->computer;
    }
    QString ADsPath() const override { return m_target->path(); }
    QVariant Get(const QString& property) override {
        const QVariant standard = StandardProperty(property);
        if (!standard.isValid())
            RaisePropertyNotFound(property);
        return standard;
    }
    DirectoryObjects Enumerate(const QStringList& filter) override {
        DirectoryObjects out;
        if (Passes(filter, QStringLiteral("User")))
            enumerateUsers(out);
        if (Passes(filter, QStringLiteral("Group")))
            enumerateGroups(out);
        if (m_target->isDomain && Passes(filter, QStringLiteral("Computer")))
            enumerateComputers(out);
        return out;
    }
    DirectoryObjects Groups() override { RaiseNotImplemented(); }
    DirectoryObjects Members(const QStringList&) override { RaiseNotImplemented(); }
    DirectoryObjects BuiltinUsersMembers() override {
        DirectoryObjects out;
        AppendMemberObjects(out, m_context, m_target, m_context->builtinUsersMembers(*m_target),
                            {});
        return out;
    }

private:
    QByteArray server() const { return m_context->use(m_target->server); }

    void enumerateUsers(DirectoryObjects& out) {
        ForEachPage(
            [&](NetBuffer& buffer, std::uint32_t& read, std::uint32_t& total,
                std::uint32_t& resume) {
                return NetUserEnum(server().constData(), 0, FILTER_NORMAL_ACCOUNT, buffer.out(),
                                   static_cast<std::uint32_t>(-1), &read, &total, &resume);
            },
            [&](const NetBuffer& buffer, std::uint32_t read) {
                for (std::uint32_t i = 0; i < read; ++i)
                    out.push_back(std::make_unique<RemoteUser>(
                        m_context, m_target, Text(buffer.as<USER_INFO_0>()[i].usri0_name)));
            },
            [&](std::uint32_t status) { m_context->raise(status, m_target->server); });
    }

    void enumerateGroups(DirectoryObjects& out) {
        for (const QString& group : m_context->globalGroupNames(*m_target))
            out.push_back(std::make_unique<RemoteGroup>(m_context, m_target, group, false));
        for (const QString& group : m_context->localGroupNames(*m_target))
            out.push_back(std::make_unique<RemoteGroup>(m_context, m_target, group, true));
    }

    // The machine accounts of the domain ("NAME$"), as computers of the domain.
    void enumerateComputers(DirectoryObjects& out) {
        std::uint32_t index = 0;
        for (;;) {
            NetBuffer buffer;
            std::uint32_t read = 0;
            const std::uint32_t status =
                NetQueryDisplayInformation(server().constData(), 2, index, 1000,
                                           static_cast<std::uint32_t>(-1), &read, buffer.outVoid());
            if (status != 0 && status != ERROR_MORE_DATA)
                m_context->raise(status, m_target->server);
            const auto* machines = buffer.as<NET_DISPLAY_MACHINE>();
            for (std::uint32_t i = 0; i < read; ++i) {
                QString name = Text(machines[i].usri2_name);
                if (name.endsWith(QLatin1Char('$')))
                    name.chop(1);
                out.push_back(std::make_unique<ForeignObject>(
                    QStringLiteral("Computer"), name,
                    QStringLiteral("WinNT://") + m_target->workgroup + QLatin1Char('/') + name));
                index = machines[i].usri2_next_index;
            }
            if (status != ERROR_MORE_DATA || read == 0)
                break;
        }
    }

    ContextPtr m_context;
    TargetPtr m_target;
};

// The account or group `name` of `target`; `hint` ("user", "group" or empty) says which kind
// to look for. Raises GroupNotFound when the target holds no such account.
DirectoryObjectPtr BindAccount(const ContextPtr& context, const TargetPtr& target,
                               const QString& name, const QString& hint) {
    const QByteArray server = context->use(target->server);
    const QByteArray account = name.toUtf8();
    const bool users = hint.isEmpty() || SameName(hint, QStringLiteral("user"));
    const bool groups = hint.isEmpty() || SameName(hint, QStringLiteral("group"));
    NetBuffer buffer;
    std::uint32_t status = 0;
    // The name as the server spells it, when the record gives it.
    if (users) {
        // Level 0 only echoes the name; level 10 looks the account up.
        status = NetUserGetInfo(server.constData(), account.constData(), 10, buffer.out());
        if (status == 0)
            return std::make_unique<RemoteUser>(context, target,
                                                Text(buffer.as<USER_INFO_10>()->usri10_name));
        if (!IsNameNotFound(status))
            context->raise(status, name);
    }
    if (groups) {
        status = NetGroupGetInfo(server.constData(), account.constData(), 0, buffer.out());
        if (status == 0)
            return std::make_unique<RemoteGroup>(
                context, target, Text(buffer.as<GROUP_INFO_0>()->grpi0_name), false);
        if (!IsNameNotFound(status))
            context->raise(status, name);
        status = NetLocalGroupGetInfo(server.constData(), account.constData(), 0, buffer.out());
        if (status == 0)
            return std::make_unique<RemoteGroup>(
                context, target, Text(buffer.as<LOCALGROUP_INFO_0>()->lgrpi0_name), true);
        if (!IsNameNotFound(status))
            context->raise(status, name);
    }
    RaiseNotFound(name);
}

} // namespace

RemoteDirectoryService::RemoteDirectoryService() : m_context(std::make_shared<Context>()) {}

RemoteDirectoryService::~RemoteDirectoryService() = default;

DirectoryObjectPtr RemoteDirectoryService::Bind(const QString& path) {
    const DirectoryPath parsed = ParseDirectoryPath(path);
    if (!parsed.valid || parsed.isNamespace || parsed.names.size() > 3)
        RaiseBadPath(path);
    const QStringList& names = parsed.names;
    if (names.size() == 1)
        return std::make_unique<RemoteContainer>(m_context, m_context->target(names[0]));
    if (names.size() == 3) {
        // An account of a computer inside a domain or workgroup.
        return BindAccount(m_context, m_context->target(names[1]), names[2], parsed.classHint);
    }
    const TargetPtr target = m_context->target(names[0]);
    try {
        return BindAccount(m_context, target, names[1], parsed.classHint);
    } catch (const KrelvanError& error) {
        // "WinNT://DOMAIN/COMPUTER": a computer of that domain or workgroup.
        if (error.number() != DirectoryError::GroupNotFound || !parsed.classHint.isEmpty())
            throw;
        TargetPtr computer;
        try {
            computer = m_context->target(names[1]);
        } catch (const KrelvanError&) {
            throw error;
        }
        // (a domain controller stands for its domain's accounts)
        if (!SameName(computer->workgroup, target->workgroup))
            throw error;
        return std::make_unique<RemoteContainer>(m_context, computer);
    }
}

#else // no libnetapi: every other domain or computer is out of reach

struct RemoteDirectoryService::Context {};

RemoteDirectoryService::RemoteDirectoryService() : m_context(std::make_shared<Context>()) {}

RemoteDirectoryService::~RemoteDirectoryService() = default;

DirectoryObjectPtr RemoteDirectoryService::Bind(const QString& path) {
    RaiseBadPath(path + QStringLiteral(": this build has no network directory client"));
}

#endif
