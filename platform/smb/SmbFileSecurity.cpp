// The reader of network paths: listings and access lists of SMB shares, read ahead where it can.
#include "platform/SmbClient.h"

#include "platform/KrelvanError.h"
#include "platform/SmbAuth.h"
#include "platform/smb/DescriptorText.h"
#include "platform/smb/ReadAhead.h"
#include "platform/smb/SidLookup.h"
#include "platform/smb/SmbContext.h"
#include "platform/smb/SmbUrl.h"

#include <QHash>
#include <QSet>
#include <QThread>

#include <cerrno>

namespace smb {
namespace {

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

// The directories whose last listing in this process failed (key: the path without trailing
// "\"), with what it met at the last attempt. A search and the permission task that follows it
// use readers of their own; this tells the second what the first could not list.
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

// True when `err` says that the server gave no answer: a request or a new connection timed out,
// or the server can no longer be reached.
bool IsNoAnswer(int err) {
    switch (err) {
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

// True when `err` says that the connection to the server ended under the read or broke: a read
// that still fails so after its attempts (each on a connection opened again) got no answer
// either. A server whose file service stays up while the services it waits for hang ends every
// connection so, at once, directory after directory.
bool IsBrokenConnection(int err) {
    switch (err) {
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENETRESET:
    case EPIPE:
    case ENODATA: // the library's word for a connection that ended under a request
        return true;
    default:
        return false;
    }
}

// A server whose reads got no answer this many times in a row is not asked again by this
// reader: each read of a server that stopped answering would otherwise wait for the library's
// time-outs again (minutes per directory), and a scan of thousands of directories would never
// end. Its directories fail at once, as not read, naming the server.
constexpr int kUnansweredBeforeGivingUp = 3;

// The pauses before the listing of a directory that the server called missing is made again. A
// share refuses the tree connect for a moment (while its service reloads, say) with the same
// answer as for a path that does not exist; a directory that was just found (by the user or in
// its parent's listing) is not taken as empty for that.
constexpr unsigned long kMissingPausesMs[] = {100, 200, 400};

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
        if (const QString silent = givenUp(unc.server); !silent.isEmpty()) {
            ListingFaults().insert(ReadAheadKey(path), silent);
            return std::nullopt;
        }
        int err = 0;
        const auto readHere = [&] {
            return m_context.readDirectory(UrlOf(unc.server, unc.elements), err);
        };
        std::optional<std::vector<SmbEntry>> entries = readPath(
            SmbReadAhead::Kind::Listing, path,
            [](SmbReadAhead::Answer& answer) { return std::move(answer.entries); }, readHere, err);
        for (const unsigned long pause : kMissingPausesMs) {
            if (entries || err != ENOENT)
                break;
            QThread::msleep(pause);
            err = 0;
            entries = ReadAgain(readHere, err);
        }
        if (!entries && countUnanswered(unc.server, err)) {
            ListingFaults().insert(ReadAheadKey(path), givenUp(unc.server));
            return std::nullopt;
        }
        if (!entries) {
            checkLogon(unc.server, err);
            // The directory itself may be whole: what lies below it is not known. A directory
            // that was found but stays missing for its listing is named too: when its access
            // list can be read after all, it was no empty directory. So is one whose listing the
            // server refuses while its access list may be read.
            QString fault = ErrnoText(err);
            if (MayWorkAgain(err))
                fault = QStringLiteral("the connection failed at every attempt: ") + fault;
            else if (err == ENOENT)
                fault = QStringLiteral("the listing failed at every attempt: ") + fault;
            ListingFaults().insert(ReadAheadKey(path), fault);
            return std::nullopt;
        }
        ListingFaults().remove(ReadAheadKey(path));
        m_unanswered.remove(unc.server.toUpper());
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

    QString ListingProblem(const QString& path) override { return ListingFault(path); }

    QString ListingFault(const QString& path) override {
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
        if (const QString silent = givenUp(unc.server); !silent.isEmpty())
            throw KrelvanError(
                ErrorNumber::PathFileAccess,
                QStringLiteral("The access list of \"%1\" cannot be read: %2").arg(path, silent));
        int err = 0;
        std::optional<SecurityDescriptor> sd = readPath(
            SmbReadAhead::Kind::Descriptor, path,
            [](SmbReadAhead::Answer& answer) {
                return answer.parsed ? std::move(*answer.parsed)
                                     : *ParseDescriptor(answer.descriptor, false);
            },
            [&]() -> std::optional<SecurityDescriptor> {
                const std::optional<QByteArray> text = ReadDescriptorText(
                    m_context.get(), UrlOf(unc.server, unc.elements).toUtf8(), err);
                if (!text)
                    return std::nullopt;
                return ParseDescriptor(*text, false); // never std::nullopt
            },
            err);
        if (!sd && countUnanswered(unc.server, err))
            throw KrelvanError(ErrorNumber::PathFileAccess,
                               QStringLiteral("The access list of \"%1\" cannot be read: %2")
                                   .arg(path, givenUp(unc.server)));
        if (!sd) {
            checkLogon(unc.server, err);
            QString share = shareProblem(unc.server, unc.elements.first());
            if (share.isEmpty())
                share = MayWorkAgain(err) ? QStringLiteral("the connection failed at every "
                                                           "attempt: ") +
                                                ErrnoText(err)
                                          : ErrnoText(err);
            throw KrelvanError(
                err == ENOENT   ? ErrorNumber::FileNotFound
                : err == EACCES ? ErrorNumber::PermissionDenied
                                : ErrorNumber::PathFileAccess,
                QStringLiteral("The access list of \"%1\" cannot be read: %2").arg(path, share));
        }
        m_unanswered.remove(unc.server.toUpper());
        if (m_lookAhead++ % kReadsPerNameLook == 0)
            askNamesAhead();
        prefetchNames(unc.server, *sd);
        return std::move(*sd);
    }

private:
    // `path` as a reader process read it (`fromAnswer` takes that from its answer), or else as
    // `readHere` reads it on this reader's own connection (`err` set when that fails), made
    // again while the failure may go at the next attempt. A failure on a reader's connection is
    // no proof that the path cannot be read, so it is read here then. Once this connection has
    // read something, the reader processes get work.
    template <typename FromAnswer, typename ReadHere>
    auto readPath(SmbReadAhead::Kind kind, const QString& path, FromAnswer&& fromAnswer,
                  ReadHere&& readHere, int& err) -> decltype(readHere()) {
        auto answer = m_readAhead.take(kind, path);
        if (!answer)
            answer = m_readAhead.readNow(kind, path);
        if (answer && !answer->unread && answer->err == 0)
            return fromAnswer(*answer);
        auto result = ReadAgain(readHere, err);
        if (result) {
            m_readAhead.enable();
            if (answer && !answer->unread)
                m_readAhead.readerFailed(*answer);
        }
        return result;
    }

    // Starts asking in the background for the names of the SIDs that the descriptors read ahead
    // since the last call hold, so that the scan seldom waits for a look-up.
    void askNamesAhead() {
        for (const std::shared_ptr<ReadItem>& item : m_readAhead.freshDescriptors()) {
            const QString server = SplitUnc(item->key).server;
            if (!item->answer.parsed)
                continue;
            const QStringList sids = unaskedSids(server, *item->answer.parsed);
            if (!sids.isEmpty())
                StartBackgroundLookup(server, sids);
        }
    }

    // The SIDs among the trustees of `sd` (each once) whose names this reader has not asked
    // `server` for.
    QStringList unaskedSids(const QString& server, const SecurityDescriptor& sd) {
        const QSet<QString>& asked = m_prefetched[server.toUpper()];
        QStringList sids;
        for (const AccessEntry& e : sd.dacl) {
            if (e.trustee.startsWith(QLatin1String("S-"), Qt::CaseInsensitive) &&
                !asked.contains(e.trustee) && !sids.contains(e.trustee)) {
                sids.append(e.trustee);
            }
        }
        return sids;
    }

    // Asks the server for the names of the SIDs of `sd` in one call, so that the caller's
    // look-ups that follow are answered from the cache. A failure here is left to those. SIDs
    // asked for once on a server are not asked for again by this reader (the cache keeps them).
    void prefetchNames(const QString& server, const SecurityDescriptor& sd) {
        const QStringList sids = unaskedSids(server, sd);
        if (sids.isEmpty()) {
            return;
        }
        try {
            LookupSidsOnServer(server, sids);
            QSet<QString>& asked = m_prefetched[server.toUpper()];
            for (const QString& sid : sids) {
                asked.insert(sid);
            }
        } catch (const KrelvanError&) {
        }
    }

    // Counts a read of `server` that failed with `err` after its attempts: true once the server
    // has given no answer kUnansweredBeforeGivingUp times in a row (see givenUp), a time-out or
    // a connection that ended at every attempt alike. Any other failure breaks the row.
    bool countUnanswered(const QString& server, int err) {
        Unanswered& u = m_unanswered[server.toUpper()];
        const bool broken = IsBrokenConnection(err);
        if (!IsNoAnswer(err) && !broken) {
            if (u.error.isEmpty())
                u.inARow = 0;
            return false;
        }
        if (++u.inARow >= kUnansweredBeforeGivingUp && u.error.isEmpty())
            u.error =
                QStringLiteral("the server \\\\%1 stopped answering (%2%3 times in a row: "
                               "%4); its other directories are not read in this run. "
                               "Check that the server is running and reachable.")
                    .arg(server, broken ? QStringLiteral("the connection ended at every attempt, ")
                                        : QString())
                    .arg(u.inARow)
                    .arg(ErrnoText(err));
        return !u.error.isEmpty();
    }

    // Why `server` is not asked again (see countUnanswered), or an empty text.
    QString givenUp(const QString& server) const {
        return m_unanswered.value(server.toUpper()).error;
    }

    // Raises the logon error when `err` comes from a failed logon to `server` rather than from
    // the one path: a logon that fails also fails to list the server's shares.
    void checkLogon(const QString& server, int err) {
        if (!IsLogonErrno(err, m_context.credentials()) ||
            m_logonChecked.contains(server.toUpper())) {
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
    struct Unanswered {
        int inARow = 0; // reads in a row that got no answer
        QString error;  // set once the server is given up
    };
    QHash<QString, Unanswered> m_unanswered;                              // per server (upper case)
    QHash<QString, std::optional<QHash<QString, unsigned>>> m_shareTypes; // per server
};

} // namespace
} // namespace smb

std::unique_ptr<IFileSecurity> CreateSmbFileSecurity() {
    SmbCredentials credentials;
    try {
        credentials = CurrentSmbCredentials();
    } catch (const KrelvanError& e) {
        // Refused credentials are a logon that cannot be made: no network path can be read.
        throw KrelvanError(ErrorNumber::LogonFailure, e.description());
    }
    smb::ForgetUnansweredServers(); // a new scan asks every server again
    return std::make_unique<smb::SmbFileSecurity>(std::move(credentials));
}
