#include "platform/SmbClient.h"

#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    const QStringView rest = QStringView(unc).mid(2);
    const QList<QStringView> all = rest.split(u'\\', Qt::SkipEmptyParts);
    if (all.isEmpty() || rest.startsWith(u'\\')) {
        return parts;
    }
    parts.valid = true;
    parts.server = all.first().toString();
    parts.elements.reserve(all.size() - 1);
    for (qsizetype i = 1; i < all.size(); ++i) {
        parts.elements.append(all.at(i).toString());
    }
    return parts;
}

QString Encode(const QString& element) {
    // Most names hold only characters that are never encoded.
    bool plain = true;
    for (const QChar c : element) {
        const char16_t u = c.unicode();
        plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                u == '-' || u == '.' || u == '_' || u == '~';
        if (!plain)
            break;
    }
    return plain ? element : QString::fromLatin1(QUrl::toPercentEncoding(element));
}

// The smb:// URL of the UNC path `unc` built in one pass, for the usual path: "\\server\a\b" (a
// trailing "\" allowed) of characters that need no encoding and without empty elements; the
// server in upper case with `upperServer`. `elements` gets the number of elements after the
// server. Empty for any other path (UrlOf of SplitUnc gives the same URL for a plain path).
QString PlainUrl(const QString& unc, bool upperServer, int& elements) {
    qsizetype end = unc.size();
    while (end > 2 && unc.at(end - 1) == QLatin1Char('\\'))
        --end;
    if (end <= 2 || !unc.startsWith(QLatin1String("\\\\")))
        return {};
    QString url;
    url.reserve(end + 4);
    url += QLatin1String("smb://");
    elements = 0;
    char16_t previous = u'\\';
    for (qsizetype i = 2; i < end; ++i) {
        char16_t c = unc.at(i).unicode();
        if (c == u'\\') {
            if (previous == u'\\')
                return {}; // an empty element
            url += QLatin1Char('/');
            ++elements;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~') {
            if (upperServer && elements == 0 && c >= 'a' && c <= 'z')
                c = static_cast<char16_t>(c - 'a' + 'A');
            url += QChar(c);
        } else {
            return {};
        }
        previous = unc.at(i).unicode();
    }
    return url;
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

// Reads a descriptor with one getxattr call; the attribute text, or errno in `err`.
std::optional<QByteArray> ReadDescriptorText(SMBCCTX* ctx, const QByteArray& url, int& err) {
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
        err = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    return QByteArray(buffer.constData()); // the text ends at its NUL
}

// The key under which a path is read ahead: the path without trailing "\".
QString ReadAheadKey(const QString& path) {
    QString key = path;
    while (key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    return key;
}

// True for the text of a SID as the library writes it numerically ("S-1-5-21-1-2-3").
bool IsSidText(QByteArrayView text) {
    if (text.size() < 5 || text.at(0) != 'S' || text.at(1) != '-')
        return false;
    int fields = 0;
    qsizetype digits = 0;
    for (qsizetype i = 2; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == '-') {
            if (digits == 0 || digits > 10)
                return false;
            ++fields;
            digits = 0;
        } else if (text.at(i) >= '0' && text.at(i) <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return fields >= 2;
}

// The security descriptor of the library's attribute text "REVISION:1,OWNER:<sid>,GROUP:<sid>,
// ACL:<sid>:<type>/<flags>/<mask>,..." with the type and flags in decimal and the mask in
// hexadecimal ("0x001f01ff"). The text is read in place (it is UTF-8; every separator is ASCII).
// `strict` (an answer of a reader process) refuses any text the library would not write:
// std::nullopt then; otherwise items that do not read as an entry are passed over.
std::optional<SecurityDescriptor> ParseDescriptor(const QByteArray& text, bool strict) {
    SecurityDescriptor sd;
    const QByteArrayView all(text);
    if (strict && !all.startsWith("REVISION:"))
        return std::nullopt;
    qsizetype at = 0;
    while (at < all.size()) {
        qsizetype comma = all.indexOf(',', at);
        if (comma < 0)
            comma = all.size();
        const QByteArrayView item = all.sliced(at, comma - at);
        at = comma + 1;
        if (item.size() < 4 || qstrnicmp(item.data(), "ACL:", 4) != 0) {
            if (!strict)
                continue;
            bool ok = false;
            if (item.startsWith("REVISION:"))
                (void)item.sliced(9).toUInt(&ok, 10);
            else if (item.startsWith("OWNER:") || item.startsWith("GROUP:"))
                ok = item.size() == 6 || IsSidText(item.sliced(6));
            if (!ok)
                return std::nullopt;
            continue;
        }
        const QByteArrayView rest = item.sliced(4);
        const qsizetype colon = rest.lastIndexOf(':');
        const QByteArrayView numbers = colon <= 0 ? QByteArrayView() : rest.sliced(colon + 1);
        const qsizetype slash1 = numbers.indexOf('/');
        const qsizetype slash2 = slash1 < 0 ? -1 : numbers.indexOf('/', slash1 + 1);
        bool okType = false;
        bool okFlags = false;
        bool okMask = false;
        AccessEntry entry;
        if (slash2 >= 0 && numbers.indexOf('/', slash2 + 1) < 0) {
            entry.aceType = numbers.first(slash1).trimmed().toUInt(&okType, 0);
            entry.aceFlags =
                numbers.sliced(slash1 + 1, slash2 - slash1 - 1).trimmed().toUInt(&okFlags, 0);
            entry.accessMask = numbers.sliced(slash2 + 1).trimmed().toUInt(&okMask, 0);
        }
        if (!okType || !okFlags || !okMask || (strict && !IsSidText(rest.first(colon)))) {
            if (strict)
                return std::nullopt;
            continue;
        }
        entry.trustee = QString::fromUtf8(rest.first(colon));
        sd.dacl.push_back(std::move(entry));
    }
    sd.hasDacl = !sd.dacl.empty();
    return sd;
}

// The entries of a listing answer of a reader process: per entry its type and the length of its
// name (32 bits each) and the name. std::nullopt unless the answer is one the library could have
// given: every length inside the message, nothing left over, a known type, a name of valid UTF-8
// without "/", "\" or NUL, and no name twice (a directory is found once).
std::optional<std::vector<SmbEntry>> ParseListing(const QByteArray& body) {
    std::vector<SmbEntry> entries;
    QSet<QString> names;
    qsizetype at = 0;
    while (at < body.size()) {
        if (body.size() - at < 8)
            return std::nullopt;
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        std::memcpy(&type, body.constData() + at, 4);
        std::memcpy(&length, body.constData() + at + 4, 4);
        at += 8;
        if (type < SMBC_WORKGROUP || type > SMBC_LINK || length == 0 ||
            length > static_cast<std::uint64_t>(body.size() - at))
            return std::nullopt;
        const QByteArrayView bytes(body.constData() + at, static_cast<qsizetype>(length));
        at += static_cast<qsizetype>(length);
        if (bytes.contains('\0') || bytes.contains('/') || bytes.contains('\\'))
            return std::nullopt;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString name = utf8.decode(bytes);
        if (utf8.hasError() || names.contains(name))
            return std::nullopt;
        names.insert(name);
        entries.push_back(SmbEntry{type, std::move(name)});
    }
    return entries;
}

// Whole reads and writes on a socket; false when it is closed or fails (never SIGPIPE).
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One message on the socket between the scan and a reader process: a header of four 32-bit
// numbers (kind or errno, an id, the time the read took in microseconds, the length of what
// follows) and the bytes that follow. A
// listing answer holds per entry its type and the length of its name (32 bits each) and the
// name; a descriptor answer holds the descriptor text.
struct Message {
    std::uint32_t code = 0;
    std::uint32_t id = 0;
    std::uint32_t micros = 0;
    QByteArray body;
};

bool WriteMessage(int fd, const Message& m) {
    const std::uint32_t header[4] = {m.code, m.id, m.micros,
                                     static_cast<std::uint32_t>(m.body.size())};
    QByteArray whole(reinterpret_cast<const char*>(header), sizeof header);
    whole += m.body;
    return WriteAll(fd, whole.constData(), static_cast<std::size_t>(whole.size()));
}

bool ReadMessage(int fd, Message& m) {
    std::uint32_t header[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(header), sizeof header) || header[3] > (64u << 20))
        return false;
    m.code = header[0];
    m.id = header[1];
    m.micros = header[2];
    m.body.resize(static_cast<qsizetype>(header[3]));
    return ReadAll(fd, m.body.data(), header[3]);
}

// Monotonic nanoseconds.
std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr std::uint32_t kListingRequest = 1;
constexpr std::uint32_t kDescriptorRequest = 2;
// The answer of a reader that left the read to the scan (a server that refused its logon).
constexpr std::uint32_t kUnreadAnswer = 0xFFFFFFFFu;

// The name of the helper program that reads ahead, beside the program itself.
constexpr const char* kReaderProgram = "krelvan-smbread";
// A reader process that gets no work for this long ends; a reader made later starts it again.
constexpr int kReaderIdleMs = 60000;

// One read ahead of the scan, and what a reader process read for it.
struct ReadItem {
    enum class Kind { Listing, Descriptor };
    enum class State { Waiting, Sent, Done };
    struct Answer {
        bool unread = false;  // not read ahead: read it directly
        int err = 0;          // errno of a failed read
        int reader = -1;      // the reader process that read it (ReaderPool::renew) ...
        unsigned started = 0; // ... and which of the processes started in its place
        std::vector<SmbEntry> entries;
        QByteArray descriptor;
        std::optional<SecurityDescriptor> parsed; // the descriptor read, once it was parsed
    };
    Kind kind = Kind::Listing;
    QString key;
    QByteArray url;
    State state = State::Waiting;
    Answer answer;
    bool seen = false; // a descriptor whose names were looked at (freshDescriptors)
};

// The reader processes of this program (krelvan-smbread), each with a connection of its own, so
// that several directories are in flight at once. (The SMB library cannot serve several threads
// of one process.) They serve every network reader of the process that logs on with the same
// credentials, one after another: the directory search and the permission task of a scan, and
// every root of it, use the same processes and logons. They are started with the first reader,
// so that they load and read the configuration while its first read is made on its own
// connection; they get work only once such a read has succeeded, so that credentials that the
// server refuses are not tried on every reader's connection. They end with the program (their
// input closes), when the credentials change, or after kReaderIdleMs without work.
class ReaderPool {
public:
    // The pool of `credentials`: the running one when it logs on with the same, else a new one
    // (the one before ends with its last user). Readers that ended are started again.
    static std::shared_ptr<ReaderPool> For(const SmbCredentials& credentials) {
        static std::weak_ptr<ReaderPool> s_current;
        static std::shared_ptr<ReaderPool> s_kept; // the pool lives on between readers
        const QByteArray identity = Identity(credentials);
        std::shared_ptr<ReaderPool> pool = s_current.lock();
        if (!pool || pool->m_identity != identity) {
            s_kept.reset();
            pool = std::make_shared<ReaderPool>(identity);
            s_current = pool;
            s_kept = pool;
        }
        pool->restartEnded();
        return pool;
    }

    explicit ReaderPool(QByteArray identity) : m_identity(std::move(identity)) {
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        m_program = QFile::encodeName(QFileInfo(self).absolutePath() + QLatin1Char('/') +
                                      QString::fromLatin1(kReaderProgram));
        if (access(m_program.constData(), X_OK) != 0)
            return; // no helper beside the program: everything is read directly
        m_readers.resize(kFirstReaders);
    }

    ~ReaderPool() {
        for (Reader& r : m_readers)
            closeReader(r);
    }

    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    void enable() { m_enabled = true; }

    // Gives `item` to the least busy reader (flush sends it); false when no reader runs or they
    // are not enabled.
    bool send(const std::shared_ptr<ReadItem>& item) {
        if (!m_enabled || (item->kind == ReadItem::Kind::Descriptor && holdsDescriptors()))
            return false;
        Reader* reader = nullptr;
        for (Reader& r : m_readers)
            if (r.to >= 0 && (!reader || r.sent.size() < reader->sent.size()))
                reader = &r;
        if (!reader)
            return false;
        const std::uint32_t id = ++m_lastId;
        const std::uint32_t header[4] = {item->kind == ReadItem::Kind::Listing ? kListingRequest
                                                                               : kDescriptorRequest,
                                         id, 0, static_cast<std::uint32_t>(item->url.size())};
        if (reader->sent.empty())
            reader->heardNs = NowNs(); // its time to answer starts now
        reader->outbox.append(reinterpret_cast<const char*>(header), sizeof header);
        reader->outbox.append(item->url);
        item->state = ReadItem::State::Sent;
        reader->sent.emplace_back(id, item);
        return true;
    }

    // Sends what send gave each reader, with one write per reader; the reads of a reader that
    // cannot be written to are left to the scan's own connection.
    void flush() {
        for (Reader& r : m_readers) {
            if (r.outbox.isEmpty())
                continue;
            if (!WriteAll(r.to, r.outbox.constData(), static_cast<std::size_t>(r.outbox.size())))
                dropReader(r);
            r.outbox.clear();
        }
    }

    // Waits for one answer of any reader (for any user of the pool), or until a reader that
    // has work has written nothing for kStalledReaderMs (it is dropped: its reads are left to
    // the scan's own connection); false when no reader has anything outstanding.
    bool receive() {
        flush();
        std::vector<pollfd> fds;
        std::vector<Reader*> of;
        std::int64_t firstDue = 0;
        for (Reader& r : m_readers)
            if (r.from >= 0 && !r.sent.empty()) {
                fds.push_back({r.from, POLLIN, 0});
                of.push_back(&r);
                const std::int64_t due = r.heardNs + kStalledReaderMs * 1000000;
                firstDue = of.size() == 1 ? due : std::min(firstDue, due);
            }
        if (fds.empty())
            return false;
        int n = 0;
        const std::int64_t waitStart = NowNs();
        do {
            const std::int64_t leftMs = (firstDue - NowNs()) / 1000000;
            n = poll(fds.data(), fds.size(),
                     static_cast<int>(std::clamp<std::int64_t>(leftMs + 1, 0, kStalledReaderMs)));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return false;
        const std::int64_t now = NowNs();
        m_waitNs += now - waitStart;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Reader& r = *of[i];
            if (fds[i].revents != 0) {
                r.heardNs = now;
                if (!takeAnswers(r))
                    dropReader(r); // it ended, or answered nonsense
            } else if (now - r.heardNs >= kStalledReaderMs * 1000000) {
                dropReader(r); // stalled: stopped, hanging, or its server no longer answers it
            }
        }
        growWhenWaiting();
        return true;
    }

    // The reader `index` failed a read that the scan's own connection then made. Once that
    // happened twice in a row, the reader ends (its outstanding reads are left to the scan's own
    // connection) and a new one starts in its place, at most kMostRenewals times in all: a
    // connection on which the server could not set up what reading descriptors needs (its
    // security-descriptor names service starting while a scan begins) fails every descriptor read
    // after it, and a server that refuses more connections ("max connections") fails every read
    // of a reader beyond its limit. Once the renewals are spent, such a reader just ends: the scan
    // goes on with the readers that work. A single failure (a connection that the server ended,
    // which the library opens again at the next read) changes nothing.
    void readFailed(int index, unsigned started) {
        if (index < 0 || static_cast<std::size_t>(index) >= m_readers.size())
            return;
        Reader& r = m_readers[static_cast<std::size_t>(index)];
        if (r.started != started || r.to < 0 || ++r.failedInARow < 2)
            return; // renewed or dropped already, or once only
        dropReader(r);
        if (m_renewals < kMostRenewals) {
            ++m_renewals;
            startReader(r);
        }
    }

    // True while descriptors are read one at a time: until the first one was read, so that the
    // readers do not all ask the server at once for what reading descriptors needs (a server
    // that starts its security-descriptor names service on demand fails or delays such a rush).
    bool holdsDescriptors() const {
        if (m_descriptorRead)
            return false;
        for (const Reader& r : m_readers)
            for (const auto& sent : r.sent)
                if (sent.second->kind == ReadItem::Kind::Descriptor)
                    return true;
        return false;
    }

    // How many reads a user of the pool keeps expected: a few for each reader.
    std::size_t window() const { return std::max<std::size_t>(64, 4 * m_readers.size()); }

private:
    // The readers at the start, and the most there may be: one reader does one read at a time,
    // so where each read waits for the network (a server far away) rather than for the
    // processors, more readers read more directories at once.
    static constexpr std::size_t kFirstReaders = 8;
    static constexpr std::size_t kMostReaders = 32;
    // The readers grow when a read takes longer than this on average (the few round trips of
    // a read on the local network or the loopback take far less) while every reader has work and
    // the scan spends most of its time waiting for them.
    static constexpr std::int64_t kSlowReadNs = 1500000;
    static constexpr int kReadsPerLook = 64;
    static constexpr int kMostRenewals = 16;
    // A reader with reads outstanding that writes nothing for this long is taken for stalled: it
    // has been stopped, hangs, or waits for a server that no longer answers (the library gives
    // up on a request after its own time-out of 20 s and then answers with an error).
    static constexpr std::int64_t kStalledReaderMs = 30000;

    struct Reader {
        pid_t pid = -1;
        int to = -1;   // its standard input
        int from = -1; // its standard output
        std::deque<std::pair<std::uint32_t, std::shared_ptr<ReadItem>>> sent;
        unsigned started = 0;     // how many processes were started in this place
        QByteArray outbox;        // requests given by send, not yet written
        QByteArray inbox;         // what it wrote that does not make a whole answer yet
        std::int64_t heardNs = 0; // when it last wrote, or got work while it had none
        int failedInARow = 0;     // reads it failed that the scan's own connection made
    };

    // Reads what the reader wrote (its socket is readable) and fills the items of its whole
    // answers; false when it ended, or answered what it was not asked.
    bool takeAnswers(Reader& r) {
        char buffer[64 * 1024];
        ssize_t n = 0;
        do {
            n = read(r.from, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        r.inbox.append(buffer, n);
        qsizetype at = 0;
        while (r.inbox.size() - at >= 16) {
            std::uint32_t header[4];
            std::memcpy(header, r.inbox.constData() + at, sizeof header);
            // Each answer is for the oldest request still pending with this reader, and its
            // length is one that a reader writes: checked before its body is waited for.
            if (header[3] > (64u << 20) || r.sent.empty() || r.sent.front().first != header[1])
                return false;
            if (r.inbox.size() - at - 16 < static_cast<qsizetype>(header[3]))
                break;
            Message m;
            m.code = header[0];
            m.id = header[1];
            m.micros = header[2];
            m.body = r.inbox.mid(at + 16, static_cast<qsizetype>(header[3]));
            at += 16 + static_cast<qsizetype>(header[3]);
            std::shared_ptr<ReadItem> item = r.sent.front().second;
            if (!Fill(*item, m))
                return false; // nonsense: this read too is left to the scan's own connection
            r.sent.pop_front();
            if (m.code == 0)
                r.failedInARow = 0;
            item->answer.reader = static_cast<int>(&r - m_readers.data());
            item->answer.started = r.started;
            if (item->kind == ReadItem::Kind::Descriptor && !item->answer.unread &&
                item->answer.err == 0)
                m_descriptorRead = true;
            m_readNs += static_cast<std::int64_t>(m.micros) * 1000;
            ++m_served;
        }
        r.inbox.remove(0, at);
        return true;
    }

    // Every kReadsPerLook answers: more readers when the reads were slow, the scan waited for
    // them more than half of the time and every reader has work waiting.
    void growWhenWaiting() {
        if (m_served < kReadsPerLook)
            return;
        const std::int64_t now = NowNs();
        const std::int64_t average = m_readNs / m_served;
        const bool waited = 2 * m_waitNs > now - m_lookStart;
        m_served = 0;
        m_readNs = 0;
        m_waitNs = 0;
        m_lookStart = now;
        if (average < kSlowReadNs || !waited || m_readers.size() >= kMostReaders)
            return;
        for (const Reader& r : m_readers)
            if (r.to < 0 || r.sent.empty())
                return;
        const std::size_t before = m_readers.size();
        m_readers.resize(std::min(kMostReaders, before + kFirstReaders));
        for (std::size_t i = before; i < m_readers.size(); ++i)
            startReader(m_readers[i]);
    }

    // What tells one set of credentials from another (the Kerberos cache included).
    static QByteArray Identity(const SmbCredentials& c) {
        QByteArray text;
        for (const QString& part : {c.kerberos ? QStringLiteral("k") : QStringLiteral("f"),
                                    c.authFile, c.username, c.password, c.domain})
            text += part.toUtf8() + '\0';
        return text + qgetenv("KRB5CCNAME");
    }

    // Checks the answer `m` for `item` and fills the item with it; false, leaving the item as
    // it was, when the answer cannot be one that a reader gives (see ParseListing and
    // ParseDescriptor; an error is an errno with nothing after it).
    static bool Fill(ReadItem& item, const Message& m) {
        ReadItem::Answer answer;
        if (m.code == kUnreadAnswer) {
            if (!m.body.isEmpty())
                return false;
            answer.unread = true;
        } else if (m.code != 0) {
            if (m.code > 4095 || !m.body.isEmpty())
                return false;
            answer.err = static_cast<int>(m.code);
        } else if (item.kind == ReadItem::Kind::Descriptor) {
            answer.parsed = ParseDescriptor(m.body, true);
            if (!answer.parsed)
                return false;
            answer.descriptor = m.body;
        } else {
            auto entries = ParseListing(m.body);
            if (!entries)
                return false;
            answer.entries = std::move(*entries);
        }
        item.answer = std::move(answer);
        item.state = ReadItem::State::Done;
        return true;
    }

    // Starts the readers that are not running: not yet started, ended after their idle time,
    // or dropped after a failure.
    void restartEnded() {
        for (Reader& r : m_readers) {
            if (r.pid > 0) {
                int status = 0;
                pid_t done = 0;
                do {
                    done = waitpid(r.pid, &status, WNOHANG);
                } while (done < 0 && errno == EINTR);
                if (done == 0 && r.to >= 0)
                    continue; // running
                if (done != 0)
                    r.pid = -1; // reaped
                dropReader(r);
            }
            startReader(r);
        }
    }

    // A reader that failed: its outstanding reads are left to the scan's own connection.
    static void dropReader(Reader& r) {
        for (auto& sent : r.sent) {
            sent.second->answer.unread = true;
            sent.second->state = ReadItem::State::Done;
        }
        r.sent.clear();
        closeReader(r);
    }

    static void closeReader(Reader& r) {
        r.outbox.clear();
        r.inbox.clear();
        if (r.from >= 0)
            close(r.from); // the same socket as r.to
        r.to = r.from = -1;
        if (r.pid > 0) {
            // Not SIGTERM: a reader that was stopped (SIGSTOP) would not end before it is
            // continued, and waiting for it would hang the scan.
            kill(r.pid, SIGKILL);
            int status = 0;
            while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        r.pid = -1;
    }

    void startReader(Reader& r) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
        char* argv[] = {m_program.data(), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, m_program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pair[1]);
        if (rc != 0) {
            close(pair[0]);
            return;
        }
        r.pid = pid;
        r.to = pair[0];
        r.from = pair[0];
        ++r.started;
        r.heardNs = NowNs();
        r.failedInARow = 0;
    }

    QByteArray m_identity;
    QByteArray m_program;
    std::vector<Reader> m_readers;
    std::uint32_t m_lastId = 0;
    bool m_enabled = false;
    bool m_descriptorRead = false; // a reader read a descriptor (holdsDescriptors)
    // Since the last look at the readers' pace: the answers, the time their reads took, the
    // time the scan waited for answers.
    int m_served = 0;
    int m_renewals = 0; // readers put in the place of failing ones (renew)
    std::int64_t m_readNs = 0;
    std::int64_t m_waitNs = 0;
    std::int64_t m_lookStart = NowNs();
};

// Directories read ahead of one reader of network paths by the reader processes, which it takes
// in its own order. Two kinds of work: listings (the sub-directories of each listing taken, in
// the order a breadth-first search asks for them) and descriptors (the network paths of a list,
// in list order). Only the first few expected reads (the pool's window) are sent, so answers do
// not pile up.
// Any failure of a reader process leaves its reads to the scan's own connection.
class SmbReadAhead {
public:
    using Kind = ReadItem::Kind;
    using Answer = ReadItem::Answer;

    explicit SmbReadAhead(const SmbCredentials& credentials)
        : m_pool(ReaderPool::For(credentials)) {}

    SmbReadAhead(const SmbReadAhead&) = delete;
    SmbReadAhead& operator=(const SmbReadAhead&) = delete;

    // Reads the descriptors of the network paths of `paths` ahead, in their order.
    void expectDescriptors(const QStringList& paths) {
        m_descriptorList = paths;
        m_descriptorNext = 0;
        topUp();
        send();
    }

    // Reads the listings of these directories ahead, after those already expected.
    void expectListings(const QStringList& paths) {
        for (const QString& path : paths)
            addItem(Kind::Listing, path);
        send();
    }

    // True once a read on this reader's own connection has succeeded: then the reader
    // processes get its work. So the scan's own connection is open before they take theirs,
    // and a server that takes only a few connections at once ("max connections") never
    // leaves the scan without its own.
    bool enabled() const { return m_ownReadDone; }

    // Lets the readers work: called once the scan's own connection has read something.
    void enable() {
        m_ownReadDone = true;
        m_pool->enable();
        send();
    }

    // The reader process that gave `answer` failed a read that the scan's own connection then
    // made (ReaderPool::readFailed).
    void readerFailed(const Answer& answer) { m_pool->readFailed(answer.reader, answer.started); }

    // The descriptors read ahead since the last call (their answers stay, for the caller to fill
    // in what it parsed).
    std::vector<std::shared_ptr<ReadItem>> freshDescriptors() {
        std::vector<std::shared_ptr<ReadItem>> fresh;
        for (auto it = m_items.begin(); it != m_items.end();) {
            ReadItem& item = **it;
            if (item.kind != Kind::Descriptor || item.state != ReadItem::State::Done || item.seen) {
                ++it;
                continue;
            }
            item.seen = true;
            if (!item.answer.unread && item.answer.err == 0)
                fresh.push_back(*it);
            ++it;
        }
        return fresh;
    }

    // The answer for `path` read by a reader process now, when they work (the scan's own
    // connection then is not needed at all); std::nullopt when they do not or it failed.
    std::optional<Answer> readNow(Kind kind, const QString& path) {
        if (!enabled())
            return std::nullopt;
        const std::size_t before = m_items.size();
        addItem(kind, path);
        if (m_items.size() == before)
            return std::nullopt;
        std::rotate(m_items.begin(), m_items.end() - 1, m_items.end()); // first in line
        return take(kind, path);
    }

    // The answer for `path` when it was expected (reads expected before it of the same kind
    // are dropped); waits for it. std::nullopt when it was not expected or not read ahead.
    std::optional<Answer> take(Kind kind, const QString& path) {
        topUp();
        const QString key = ReadAheadKey(path);
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i]->kind != kind || m_items[i]->key != key)
                continue;
            std::shared_ptr<ReadItem> item = m_items[i];
            std::deque<std::shared_ptr<ReadItem>> kept;
            for (std::size_t j = 0; j < i; ++j)
                if (m_items[j]->kind != kind)
                    kept.push_back(m_items[j]);
            m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            m_items.insert(m_items.begin(), kept.begin(), kept.end());
            topUp();
            send();
            while ((item->state == ReadItem::State::Sent ||
                    (item->state == ReadItem::State::Waiting && kind == Kind::Descriptor &&
                     m_pool->holdsDescriptors())) &&
                   m_pool->receive()) {
                send();
            }
            if (item->state != ReadItem::State::Done)
                return std::nullopt;
            return std::move(item->answer);
        }
        return std::nullopt;
    }

private:
    void topUp() {
        while (m_items.size() < m_pool->window() && m_descriptorNext < m_descriptorList.size()) {
            const QString& path = m_descriptorList.at(m_descriptorNext++);
            if (path.startsWith(QLatin1String("\\\\")))
                addItem(Kind::Descriptor, path);
        }
    }

    void addItem(Kind kind, const QString& path) {
        int elements = 0;
        QString url = PlainUrl(path, false, elements);
        if (url.isEmpty()) {
            const UncParts unc = SplitUnc(path);
            if (!unc.valid)
                return;
            elements = static_cast<int>(unc.elements.size());
            url = UrlOf(unc.server, unc.elements);
        }
        if (elements == 0)
            return;
        auto item = std::make_shared<ReadItem>();
        item->kind = kind;
        item->key = ReadAheadKey(path);
        item->url = url.toUtf8();
        m_items.push_back(std::move(item));
    }

    // Sends the waiting reads of the window to the readers.
    void send() {
        if (!m_ownReadDone)
            return;
        const std::size_t window = std::min(m_items.size(), m_pool->window());
        for (std::size_t i = 0; i < window; ++i)
            if (m_items[i]->state == ReadItem::State::Waiting && !m_pool->send(m_items[i]))
                break;
        m_pool->flush();
    }

    std::shared_ptr<ReaderPool> m_pool;
    bool m_ownReadDone = false;                    // enabled()
    std::deque<std::shared_ptr<ReadItem>> m_items; // the reads expected, in the order asked for
    QStringList m_descriptorList;                  // the paths whose descriptors are expected
    qsizetype m_descriptorNext = 0;                // the first of them not yet among m_items
};

void StartBackgroundLookup(const QString& server, const QStringList& sids);

// True when a read that failed with `err` may work when made again at once: the connection
// failed (the server ended it, or it broke), not the path. A path that does not exist or may not
// be read, and a server that cannot be reached or does not answer, fail the same way again.
bool MayWorkAgain(int err) {
    switch (err) {
    case EIO:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    case ENODATA: // the library's word for a connection that ended under a request
    case EAGAIN:
    case EBUSY:
    case ENOMEM: // a server that takes no more connections for the moment
    case ENOBUFS:
        return true;
    default:
        return false;
    }
}

// The directories whose last listing in this process failed on the connection at every attempt
// (key: the path without trailing "\"), with what it met. A search and the permission task that
// follows it use readers of their own; this tells the second what the first could not list.
QHash<QString, QString>& ListingFaults() {
    static QHash<QString, QString> faults;
    return faults;
}

// Makes the read `read` (which sets `err` when it fails) on the scan's own connection, and again
// a few times, after a short pause, while it fails in a way that may work at the next attempt: a
// connection that the server ended is opened again by the library at the next read.
template <typename Read> auto ReadAgain(Read&& read, int& err) {
    constexpr int kAttempts = 4;
    auto result = read();
    for (int attempt = 1; !result && attempt < kAttempts && MayWorkAgain(err); ++attempt) {
        QThread::msleep(static_cast<unsigned long>(20 * attempt * attempt));
        err = 0;
        result = read();
    }
    return result;
}

class SmbFileSecurity : public IFileSecurity {
    // The descriptors read ahead are looked at for names after this many reads taken.
    static constexpr unsigned kReadsPerNameLook = 8;

public:
    explicit SmbFileSecurity(SmbCredentials credentials)
        : m_context(std::move(credentials)), m_readAhead(m_context.credentials()) {}

    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        const UncParts unc = SplitUnc(path);
        if (!unc.valid || unc.elements.isEmpty()) {
            return std::nullopt;
        }
        int err = 0;
        std::optional<std::vector<SmbEntry>> entries;
        auto answer = m_readAhead.take(SmbReadAhead::Kind::Listing, path);
        if (!answer)
            answer = m_readAhead.readNow(SmbReadAhead::Kind::Listing, path);
        if (answer && !answer->unread && answer->err == 0) {
            entries = std::move(answer->entries);
        } else {
            // Not read ahead, or failed on a reader's connection: a failure there is no proof
            // that the directory cannot be listed, so it is read here.
            entries = ReadAgain(
                [&] { return m_context.readDirectory(UrlOf(unc.server, unc.elements), err); }, err);
            if (entries) {
                m_readAhead.enable();
                if (answer && !answer->unread)
                    m_readAhead.readerFailed(*answer);
            }
        }
        if (!entries) {
            checkLogon(unc.server, err);
            // The directory itself may be whole: what lies below it is not known.
            if (MayWorkAgain(err))
                ListingFaults().insert(ReadAheadKey(path),
                                       QStringLiteral("the connection failed at every attempt: ") +
                                           ErrnoText(err));
            return std::nullopt;
        }
        ListingFaults().remove(ReadAheadKey(path));
        std::vector<DirEntry> result;
        // A search lists the sub-directories next, in this order (names beginning with "."
        // are not searched): they are read ahead.
        QStringList subdirectories;
        const QString parent = ReadAheadKey(path) + QLatin1Char('\\');
        for (const SmbEntry& e : *entries) {
            if (e.name == QLatin1String(".") || e.name == QLatin1String("..")) {
                continue;
            }
            result.push_back(DirEntry{e.name, e.type == SMBC_DIR});
            if (e.type == SMBC_DIR && !e.name.startsWith(QLatin1Char('.'))) {
                subdirectories.append(parent + e.name);
            }
        }
        m_readAhead.expectListings(subdirectories);
        return result;
    }

    void ExpectDescriptors(const QStringList& paths) override {
        m_readAhead.expectDescriptors(paths);
    }

    QString ListingProblem(const QString& path) override {
        return ListingFaults().value(ReadAheadKey(path));
    }

    QString DirectoryIdentity(const QString& path) override {
        int elements = 0;
        QString url = PlainUrl(path, true, elements);
        if (!url.isEmpty())
            return url;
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
        int err = 0;
        std::optional<QByteArray> text;
        std::optional<SecurityDescriptor> parsed;
        auto answer = m_readAhead.take(SmbReadAhead::Kind::Descriptor, path);
        if (!answer)
            answer = m_readAhead.readNow(SmbReadAhead::Kind::Descriptor, path);
        if (answer && !answer->unread && answer->err == 0) {
            text = std::move(answer->descriptor);
            parsed = std::move(answer->parsed);
        } else {
            // Not read ahead, or failed on a reader's connection: a failure there is no proof
            // that the access list cannot be read, so it is read here.
            const QByteArray url = UrlOf(unc.server, unc.elements).toUtf8();
            text = ReadAgain([&] { return ReadDescriptorText(m_context.get(), url, err); }, err);
            if (text) {
                m_readAhead.enable();
                if (answer && !answer->unread)
                    m_readAhead.readerFailed(*answer);
            }
        }
        if (!text) {
            checkLogon(unc.server, err);
            const QString share = shareProblem(unc.server, unc.elements.first());
            throw KrelvanError(err == ENOENT   ? ErrorNumber::FileNotFound
                               : err == EACCES ? ErrorNumber::PermissionDenied
                                               : ErrorNumber::PathFileAccess,
                               QStringLiteral("The access list of \"%1\" cannot be read: %2")
                                   .arg(path, share.isEmpty() ? ErrnoText(err) : share));
        }
        if (m_lookAhead++ % kReadsPerNameLook == 0)
            askNamesAhead();
        SecurityDescriptor sd =
            parsed ? std::move(*parsed) : *ParseDescriptor(*text, false); // never std::nullopt
        prefetchNames(unc.server, sd);
        return sd;
    }

private:
    // Starts asking in the background for the names of the SIDs that the descriptors read ahead
    // since the last call hold, so that the scan seldom waits for a look-up.
    void askNamesAhead() {
        for (const std::shared_ptr<ReadItem>& item : m_readAhead.freshDescriptors()) {
            const QString server = SplitUnc(item->key).server;
            const QSet<QString>& asked = m_prefetched[server.toUpper()];
            if (!item->answer.parsed)
                continue;
            QStringList sids;
            for (const AccessEntry& e : item->answer.parsed->dacl)
                if (e.trustee.startsWith(QLatin1String("S-"), Qt::CaseInsensitive) &&
                    !asked.contains(e.trustee) && !sids.contains(e.trustee))
                    sids.append(e.trustee);
            if (!sids.isEmpty())
                StartBackgroundLookup(server, sids);
        }
    }

    // Asks the server for the names of the SIDs of `sd` in one call, so that the caller's
    // look-ups that follow are answered from the cache. A failure here is left to those. SIDs
    // asked for once on a server are not asked for again by this reader (the cache keeps them).
    void prefetchNames(const QString& server, const SecurityDescriptor& sd) {
        QSet<QString>& asked = m_prefetched[server.toUpper()];
        QStringList sids;
        for (const AccessEntry& e : sd.dacl) {
            if (e.trustee.startsWith(QLatin1String("S-"), Qt::CaseInsensitive) &&
                !asked.contains(e.trustee) && !sids.contains(e.trustee)) {
                sids.append(e.trustee);
            }
        }
        if (sids.isEmpty()) {
            return;
        }
        try {
            LookupSidsOnServer(server, sids);
            for (const QString& sid : sids) {
                asked.insert(sid);
            }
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
    SmbReadAhead m_readAhead; // directories read ahead by reader processes
    unsigned m_lookAhead = 0; // reads taken, for askNamesAhead after every kReadsPerNameLook
    QHash<QString, QSet<QString>> m_prefetched; // per server: the SIDs whose names were asked for
    QSet<QString> m_logonChecked;               // servers where the logon is known to work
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

// Starts one `rpcclient lookupsids` for `sids` (canonical).
std::unique_ptr<SambaClientRun> StartBatch(const QString& host, const QStringList& sids) {
    return StartSambaClient(
        QStringLiteral("rpcclient"),
        {QStringLiteral("-c"), QStringLiteral("lookupsids ") + sids.join(QLatin1Char(' ')), host});
}

// What one `rpcclient lookupsids` came to.
enum class BatchOutcome {
    Kept,     // answered: the names it gave are kept, "\\" for the SIDs the server does not know
    TryAgain, // its connection ended early (the server ended it, or it broke): ask again
    Failed,   // no answer and none to expect at once (a time-out, an unreachable server)
    OneByOne, // refused for a SID the server calls invalid (an AD controller for a Unix id):
              // each SID is to be asked on its own
};

// Keeps what one `rpcclient lookupsids` for `sids` (canonical) answered; `reason` says why
// nothing was kept.
BatchOutcome KeepBatchAnswer(const QString& host, const QStringList& sids,
                             const SambaClientResult& run, QString& reason) {
    if (!run.started) {
        throw KrelvanError(
            ErrorNumber::FileNotFound,
            QStringLiteral("rpcclient cannot be started (package smbclient): %1").arg(run.err));
    }
    if (!run.finished) {
        reason = QStringLiteral("no answer within %1 s").arg(kRpcTimeoutMs / 1000);
        return BatchOutcome::Failed;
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
        if (all.contains(QLatin1String("NT_STATUS_INVALID_SID")) && sids.size() > 1)
            return BatchOutcome::OneByOne;
        // The one SID that the server calls invalid is a SID that it does not know.
        if (!all.contains(QLatin1String("NT_STATUS_NONE_MAPPED")) &&
            !all.contains(QLatin1String("NT_STATUS_INVALID_SID"))) {
            static const QRegularExpression status(QStringLiteral("NT_STATUS_[A-Z_]+"));
            const QRegularExpressionMatch named = status.match(all);
            reason = named.hasMatch() ? named.captured()
                                      : all.trimmed().section(QLatin1Char('\n'), -1).trimmed();
            if (reason.isEmpty())
                reason = QStringLiteral("rpcclient ended with %1").arg(run.exitCode);
            static const QRegularExpression broken(QStringLiteral(
                "NT_STATUS_(CONNECTION_(RESET|DISCONNECTED|ABORTED)|END_OF_FILE|PIPE_BROKEN|"
                "PIPE_DISCONNECTED|IO_DEVICE_ERROR|INVALID_NETWORK_RESPONSE|"
                "NETWORK_NAME_DELETED)"));
            return broken.match(all).hasMatch() ? BatchOutcome::TryAgain : BatchOutcome::Failed;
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
    return BatchOutcome::Kept;
}

// Runs one `rpcclient lookupsids` for `sids` (canonical) and keeps what it answers; asks again
// a few times, after a short pause, when its connection ended under it. Raises KrelvanError
// when no answer came: a name left unasked must not pass for an account the server does not
// know.
void LookupBatch(const QString& host, const QStringList& sids) {
    constexpr int kAttempts = 5;
    QString reason;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1)
            QThread::msleep(static_cast<unsigned long>(50 * attempt * attempt));
        const std::unique_ptr<SambaClientRun> run = StartBatch(host, sids);
        const BatchOutcome outcome =
            KeepBatchAnswer(host, sids, FinishSambaClient(*run, kRpcTimeoutMs), reason);
        if (outcome == BatchOutcome::Kept)
            return;
        if (outcome == BatchOutcome::OneByOne) {
            for (const QString& sid : sids)
                LookupBatch(host, {sid});
            return;
        }
        if (outcome == BatchOutcome::Failed)
            break;
    }
    throw KrelvanError(
        ErrorNumber::PathFileAccess,
        QStringLiteral("The account names could not be asked of \\\\%1: %2").arg(host, reason));
}

// A look-up of names that runs while the scan goes on: the SIDs of directories read ahead, asked
// for before the scan needs them. Only the thread that started one waits for it.
struct BackgroundLookup {
    QString host;
    QStringList sids; // canonical
    std::unique_ptr<SambaClientRun> run;
    QElapsedTimer started;
    QThread* thread = nullptr;
};

// At most this many look-ups run in the background on one server.
constexpr int kBackgroundPerServer = 2;

QMutex g_backgroundMutex;
std::vector<std::unique_ptr<BackgroundLookup>> g_background;

// Waits for the look-ups of this thread in the background on `host` that ask for one of
// `sids` (all of them when `sids` is empty) and keeps their answers. What fails there is left
// to the look-ups that follow, which ask again and raise the error.
void FinishBackgroundLookups(const QString& host, const QStringList& sids) {
    std::vector<std::unique_ptr<BackgroundLookup>> due;
    {
        QMutexLocker lock(&g_backgroundMutex);
        for (auto it = g_background.begin(); it != g_background.end();) {
            const BackgroundLookup& b = **it;
            bool wanted = b.thread == QThread::currentThread() && b.host == host;
            if (wanted && !sids.isEmpty()) {
                wanted = false;
                for (const QString& sid : sids)
                    wanted = wanted || b.sids.contains(sid);
            }
            if (!wanted) {
                ++it;
                continue;
            }
            due.push_back(std::move(*it));
            it = g_background.erase(it);
        }
    }
    for (const auto& b : due) {
        const int left =
            static_cast<int>(std::max<qint64>(0, kRpcTimeoutMs - b->started.elapsed()));
        try {
            QString reason;
            (void)KeepBatchAnswer(b->host, b->sids, FinishSambaClient(*b->run, left), reason);
        } catch (const KrelvanError&) {
        }
    }
}

// Starts a look-up in the background of those of `sids` that are neither known nor asked for,
// unless kBackgroundPerServer already run on `server`. Never raises: what fails here is left to
// the look-ups that follow.
void StartBackgroundLookup(const QString& server, const QStringList& sids) {
    QString host;
    try {
        host = CheckedHostName(server);
    } catch (const KrelvanError&) {
        return;
    }
    QStringList missing;
    {
        QMutexLocker cacheLock(&g_cacheMutex);
        QMutexLocker lock(&g_backgroundMutex);
        int running = 0;
        for (const auto& b : g_background)
            running += b->host == host ? 1 : 0;
        if (running >= kBackgroundPerServer)
            return;
        for (const QString& sid : sids) {
            const QString c = CanonicalSid(sid);
            if (c.isEmpty() || missing.contains(c) || g_sidNames.contains(CacheKey(host, c)))
                continue;
            bool asked = false;
            for (const auto& b : g_background)
                asked = asked || (b->host == host && b->sids.contains(c));
            if (!asked)
                missing.append(c);
            if (missing.size() == kSidsPerCall)
                break;
        }
    }
    if (missing.isEmpty())
        return;
    auto lookup = std::make_unique<BackgroundLookup>();
    lookup->host = host;
    lookup->sids = missing;
    lookup->thread = QThread::currentThread();
    lookup->started.start();
    try {
        lookup->run = StartBatch(host, missing);
    } catch (const KrelvanError&) {
        return;
    }
    QMutexLocker lock(&g_backgroundMutex);
    g_background.push_back(std::move(lookup));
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
    for (const QString& sid : sids) {
        canonical.append(CanonicalSid(sid));
    }
    QStringList missing;
    {
        QMutexLocker lock(&g_cacheMutex);
        for (const QString& c : canonical) {
            if (!c.isEmpty() && !g_sidNames.contains(CacheKey(host, c)) && !missing.contains(c)) {
                missing.append(c);
            }
        }
    }
    if (!missing.isEmpty()) {
        // Those asked for in the background already: their answers first.
        FinishBackgroundLookups(host, missing);
        QMutexLocker lock(&g_cacheMutex);
        missing.erase(std::remove_if(
                          missing.begin(), missing.end(),
                          [&](const QString& c) { return g_sidNames.contains(CacheKey(host, c)); }),
                      missing.end());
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
    std::vector<std::unique_ptr<BackgroundLookup>> dropped; // killed as they go
    {
        QMutexLocker lock(&g_backgroundMutex);
        for (auto it = g_background.begin(); it != g_background.end();) {
            if ((*it)->thread != QThread::currentThread()) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(*it));
            it = g_background.erase(it);
        }
    }
    QMutexLocker lock(&g_cacheMutex);
    g_sidNames.clear();
}

int RunSmbReader(int in, int out) {
    signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<SmbContext> context;
    try {
        context = std::make_unique<SmbContext>(CurrentSmbCredentials());
    } catch (const KrelvanError&) {
        return 1; // the scan reads everything itself
    }
    // Servers that refused this reader's logon: their reads are left to the scan, which reports
    // the refusal, so that refused credentials are not tried again and again.
    QSet<QString> refused;
    QSet<QString> loggedOn;
    Message request;
    for (;;) {
        pollfd waiting{in, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&waiting, 1, kReaderIdleMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return 0; // no work for a while: the connection is given back
        if (!ReadMessage(in, request))
            break;
        Message answer;
        answer.id = request.id;
        const QString url = QString::fromUtf8(request.body);
        const QString server = url.mid(6).section(QLatin1Char('/'), 0, 0); // after "smb://"
        if (refused.contains(server)) {
            answer.code = kUnreadAnswer;
            if (!WriteMessage(out, answer))
                return 1;
            continue;
        }
        int err = 0;
        const std::int64_t start = NowNs();
        if (request.code == kListingRequest) {
            if (auto entries = context->readDirectory(url, err)) {
                for (const SmbEntry& e : *entries) {
                    const QByteArray name = e.name.toUtf8();
                    const std::uint32_t header[2] = {e.type,
                                                     static_cast<std::uint32_t>(name.size())};
                    answer.body.append(reinterpret_cast<const char*>(header), sizeof header);
                    answer.body.append(name);
                }
            }
        } else if (request.code == kDescriptorRequest) {
            if (auto text = ReadDescriptorText(context->get(), request.body, err))
                answer.body = *text;
        } else {
            return 1;
        }
        answer.code = static_cast<std::uint32_t>(err);
        answer.micros = static_cast<std::uint32_t>(
            std::min<std::int64_t>((NowNs() - start) / 1000, 0xFFFFFFFF));
        if (err == 0) {
            loggedOn.insert(server);
        } else if (IsLogonErrno(err) && !loggedOn.contains(server)) {
            QString detail;
            if (LogonFails(*context, QUrl::fromPercentEncoding(server.toUtf8()), detail)) {
                refused.insert(server);
                answer.code = kUnreadAnswer;
                answer.body.clear();
            } else {
                loggedOn.insert(server);
            }
        }
        if (!WriteMessage(out, answer))
            return 1;
    }
    return 0;
}
