#include "scan/SearchDirs.h"

#include "core/PathText.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "scan/PumpTimer.h"

#include <QStringView>
#include <cerrno>
#include <cstring>
#include <exception>
#include <deque>
#include <memory>
#include <unordered_set>

namespace {

// A depth at or above this takes every level.
constexpr std::int32_t NoDepthLimit = 100;

// A quick hash of a short text (FNV-1a over its UTF-16 units): a search keeps one identity per
// directory, and Qt's own hash of a text costs several times more.
struct IdentityHash {
    std::size_t operator()(const QString& text) const {
        std::uint64_t hash = 14695981039346656037ull;
        for (const QChar c : text) {
            hash ^= c.unicode();
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

} // namespace

QStringList& SearchDirs(QString& root, std::int32_t depth, QStringList& result,
                        const PumpEvents& pumpEvents, StopRequest* stopRequest) {
    const std::unique_ptr<IFileSecurity> reader = CreateFileSecurity();
    return SearchDirs(*reader, root, depth, result, pumpEvents, stopRequest);
}

QStringList& SearchDirs(IFileSecurity& reader, QString& root, std::int32_t depth,
                        QStringList& result, const PumpEvents& pumpEvents,
                        StopRequest* stopRequest) {
    StopRequest unstoppable; // the request of a search that nobody can stop
    StopRequest& stop = stopRequest ? *stopRequest : unstoppable;
    stop.Clear();

    // Only what the user typed is trimmed; names found on disk are kept as they are.
    root = root.trimmed();
    const QChar sep = PathText::Separator(root);
    if (!root.endsWith(sep))
        root += sep;

    std::deque<QString> queue{root};
    result.append(root);

    const qsizetype rootLength = root.length();
    const bool limited = depth < NoDepthLimit;
    std::unordered_set<QString, IdentityHash>
        searched; // identities of the directories listed so far

    PumpTimer pause; // messages pass by time, not before every entry
    // Lets messages pass when the interval has passed; true when a Stop was asked for.
    const auto pauseAndAskStop = [&] {
        if (pumpEvents && pause.Due()) {
            pumpEvents();
            pause.Restart();
        }
        return stop.Requested();
    };
    while (!queue.empty()) {
        // A listing may take long (a big network tree): messages pass between listings too, and
        // a Stop ends the search here.
        if (pauseAndAskStop())
            return result;
        QString dir = queue.front();
        queue.pop_front();
        if (!dir.endsWith(sep))
            dir += sep;

        // A directory reached a second time (a symbolic-link loop, a bind mount) is not
        // searched again.
        const QString identity = reader.DirectoryIdentity(dir);
        if (!identity.isEmpty() && !searched.insert(identity).second)
            continue; // searched already

        const auto entries = reader.ListDirectory(dir);
        if (stop.Requested())
            return result; // a Stop asked for while the directory was listed
        if (!entries)
            continue; // cannot be listed: adds nothing below itself

        bool firstEntry = true;
        for (const DirEntry& entry : *entries) {
            if (!firstEntry && pauseAndAskStop())
                return result;
            firstEntry = false;

            if (!entry.isDirectory || entry.name.startsWith(QLatin1Char('.')))
                continue;

            const QString path = dir + entry.name;
            // In breadth-first order nothing found after the first directory that lies too
            // deep could lie within the depth, so the whole search ends there.
            if (limited && QStringView(path).mid(rootLength).count(sep) >= depth)
                return result;

            queue.push_back(path);
            result.append(path);
        }
    }
    return result;
}

namespace {

// True when the access list of `path` cannot be read because nothing of that name exists.
bool Missing(IFileSecurity& reader, const QString& path) {
    try {
        reader.GetSecurityDescriptor(path);
        return false;
    } catch (const KrelvanError& error) {
        return error.number() == ErrorNumber::FileNotFound;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

QString RootListingProblem(IFileSecurity& reader, const QString& root) {
    const QString problem = reader.ListingProblem(root);
    if (problem.isEmpty())
        return {};
    // Named as the user lists it, without the separator that the search gave it.
    QString shown = VisiblePathText(root);
    const QChar sep = PathText::Separator(root);
    while (shown.size() > 1 && shown.endsWith(sep) && !shown.endsWith(QString(2, sep)))
        shown.chop(1);
    // Only a listing that met "no such file" asks whether the directory is there at all: a
    // server that does not answer is not asked again.
    if (problem.endsWith(QString::fromLocal8Bit(std::strerror(ENOENT))) && Missing(reader, root)) {
        if (!PathText::IsNetworkPath(root))
            return QStringLiteral("Directory %1 does not exist.").arg(shown);
        const QStringList parts = PathText::Split(root);
        if (parts.size() >= 2) {
            const QString share = QStringLiteral("\\\\") + parts[0] + QLatin1Char('\\') + parts[1];
            if (parts.size() == 2 || Missing(reader, share + QLatin1Char('\\')))
                return QStringLiteral("Directory %1 does not exist: the server \\\\%2 has no "
                                      "share \"%3\".")
                    .arg(shown, parts[0], parts[1]);
            return QStringLiteral("Directory %1 does not exist on the share %2.").arg(shown, share);
        }
    }
    return QStringLiteral("Directory %1 could not be listed (%2).").arg(shown, problem);
}
