#include "scan/SearchDirs.h"

#include "core/PathText.h"
#include "platform/FileSecurity.h"

#include <QSet>
#include <QStringView>
#include <deque>
#include <memory>

namespace {

// A depth at or above this takes every level.
constexpr std::int32_t NoDepthLimit = 100;

} // namespace

QStringList& SearchDirs(QString& root, std::int32_t depth, QStringList& result,
                        const PumpEvents& pumpEvents) {
    const std::unique_ptr<IFileSecurity> reader = CreateFileSecurity();
    return SearchDirs(*reader, root, depth, result, pumpEvents);
}

QStringList& SearchDirs(IFileSecurity& reader, QString& root, std::int32_t depth,
                        QStringList& result, const PumpEvents& pumpEvents) {
    // Only what the user typed is trimmed; names found on disk are kept as they are.
    root = root.trimmed();
    const QChar sep = PathText::Separator(root);
    if (!root.endsWith(sep))
        root += sep;

    std::deque<QString> queue{root};
    result.append(root);

    const qsizetype rootLength = root.length();
    const bool limited = depth < NoDepthLimit;
    QSet<QString> searched; // identities of the directories listed so far

    while (!queue.empty()) {
        QString dir = queue.front();
        queue.pop_front();
        if (!dir.endsWith(sep))
            dir += sep;

        // A directory reached a second time (a symbolic-link loop, a bind mount) is not
        // searched again.
        const QString identity = reader.DirectoryIdentity(dir);
        if (!identity.isEmpty()) {
            if (searched.contains(identity))
                continue;
            searched.insert(identity);
        }

        const auto entries = reader.ListDirectory(dir);
        if (!entries)
            continue; // cannot be listed: adds nothing below itself

        bool firstEntry = true;
        for (const DirEntry& entry : *entries) {
            if (!firstEntry && pumpEvents)
                pumpEvents();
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
