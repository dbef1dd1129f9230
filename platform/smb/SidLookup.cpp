// The names of the SIDs that a server gives, asked for with rpcclient and kept for the process.
#include "platform/smb/SidLookup.h"

#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"
#include "platform/SmbClient.h"
#include "platform/smb/SmbContext.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kSidsPerCall = 64;
constexpr int kRpcTimeoutMs = 30000;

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
                               smb::LogonFailedText(host, credentials,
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
    QSet<QString> answered; // the SIDs that a line of the answer names
    auto it = line.globalMatch(run.out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        answered.insert(m.captured(1));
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
    // An answer names every SID it was asked for, by name or as unknown (type 8); a client that
    // ended well but printed nothing, something else, or a cut list gave no answer for the rest.
    // (A refusal that says none of them is known, NT_STATUS_NONE_MAPPED, answers them all.)
    if (run.exitCode == 0) {
        QStringList unnamed;
        for (const QString& sid : sids)
            if (!answered.contains(sid))
                unnamed.append(sid);
        if (!unnamed.isEmpty()) {
            reason = QStringLiteral("rpcclient named %1 of the %2 identifiers asked for (none "
                                    "for %3)")
                         .arg(sids.size() - unnamed.size())
                         .arg(sids.size())
                         .arg(unnamed.first());
            return BatchOutcome::Failed;
        }
    }
    QMutexLocker lock(&g_cacheMutex);
    for (const QString& sid : sids) {
        g_sidNames.insert(CacheKey(host, sid), found.value(sid, QStringLiteral("\\")));
    }
    return BatchOutcome::Kept;
}

// A server whose look-ups got no answer this many times in a row (a time-out, no reply, an
// answer that named nothing) is not asked again in this run: its last error stands for every
// name not yet known. Otherwise a client that hangs would cost its whole time-out again at
// every directory.
constexpr int kUnansweredBeforeGivingUp = 3;

struct Silence {
    int inARow = 0;
    QString error; // set once the server is given up
};
QMutex g_silenceMutex;
QHash<QString, Silence> g_silence; // per host

// The error that a server given up stands for, or an empty text.
QString GivenUp(const QString& host) {
    QMutexLocker lock(&g_silenceMutex);
    return g_silence.value(host).error;
}

// Counts a look-up on `host` that got no answer (`error` says so); true once the server is
// given up.
bool CountUnanswered(const QString& host, const QString& error) {
    QMutexLocker lock(&g_silenceMutex);
    Silence& s = g_silence[host];
    if (++s.inARow >= kUnansweredBeforeGivingUp && s.error.isEmpty())
        s.error = error + QStringLiteral(" (no answer %1 times in a row: not asked again in this "
                                         "run)")
                              .arg(s.inARow);
    return !s.error.isEmpty();
}

void CountAnswered(const QString& host) {
    QMutexLocker lock(&g_silenceMutex);
    auto found = g_silence.find(host);
    if (found != g_silence.end() && found->error.isEmpty())
        found->inARow = 0;
}

QString UnansweredText(const QString& host, const QString& reason) {
    return QStringLiteral("The account names could not be asked of \\\\%1: %2").arg(host, reason);
}

// Runs one `rpcclient lookupsids` for `sids` (canonical) and keeps what it answers; asks again
// a few times, after a short pause, when its connection ended under it. Raises KrelvanError
// when no answer came: a name left unasked must not pass for an account the server does not
// know.
void LookupBatch(const QString& host, const QStringList& sids) {
    constexpr int kAttempts = 5;
    QString reason;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (const QString error = GivenUp(host); !error.isEmpty())
            throw KrelvanError(ErrorNumber::PathFileAccess, error);
        if (attempt > 1)
            QThread::msleep(static_cast<unsigned long>(50 * attempt * attempt));
        const std::unique_ptr<SambaClientRun> run = StartBatch(host, sids);
        const BatchOutcome outcome =
            KeepBatchAnswer(host, sids, FinishSambaClient(*run, kRpcTimeoutMs), reason);
        if (outcome == BatchOutcome::Kept) {
            CountAnswered(host);
            return;
        }
        if (outcome == BatchOutcome::OneByOne) {
            for (const QString& sid : sids)
                LookupBatch(host, {sid});
            return;
        }
        if (outcome == BatchOutcome::Failed)
            break;
    }
    const QString error = UnansweredText(host, reason);
    CountUnanswered(host, error);
    throw KrelvanError(ErrorNumber::PathFileAccess,
                       GivenUp(host).isEmpty() ? error : GivenUp(host));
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
            const BatchOutcome outcome =
                KeepBatchAnswer(b->host, b->sids, FinishSambaClient(*b->run, left), reason);
            // A look-up that got no answer counts as the ones in the foreground do; one whose
            // connection broke is asked again there.
            if (outcome == BatchOutcome::Kept)
                CountAnswered(b->host);
            else if (outcome == BatchOutcome::Failed)
                CountUnanswered(b->host, UnansweredText(b->host, reason));
        } catch (const KrelvanError&) {
        }
    }
}

} // namespace

void smb::StartBackgroundLookup(const QString& server, const QStringList& sids) {
    QString host;
    try {
        host = CheckedHostName(server);
    } catch (const KrelvanError&) {
        return;
    }
    if (!GivenUp(host).isEmpty())
        return;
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

void smb::ForgetUnansweredServers() {
    QMutexLocker lock(&g_silenceMutex);
    g_silence.clear();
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
    smb::ForgetUnansweredServers();
    QMutexLocker lock(&g_cacheMutex);
    g_sidNames.clear();
}
