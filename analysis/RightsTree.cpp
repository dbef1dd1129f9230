/*
 * Builds the directory tree of the group and user rights views from the rows of a rights query.
 * FilterList turns the chosen member and ticked kinds into an SQL filter, runs the view's query on
 * a clsAnalysis, and gathers the local directories that scans listed. It then passes the paths and
 * rights texts to AddRightsToTree, which clears the tree and adds one node per directory shown at
 * the chosen depth. The helpers above it work out a node's icon level from its rights texts, a
 * path's depth from the depth box, and the listed directory that a local path hangs below.
 * AddRightsToTree fills RightsTreeWalkState as it goes, so the catch block of FilterList can log
 * where a failure happened.
 */
#include "analysis/RightsTree.h"

#include "analysis/HandledFailure.h"
#include "analysis/clsAnalysis.h"
#include "analysis/modTree.h"
#include "core/Logs.h"
#include "core/PathText.h"
#include "core/Settings.h"
#include "platform/KrelvanError.h"

#include <QSet>
#include <QVarLengthArray>
#include <cstdint>
#include <exception>
#include <string_view>

namespace {

// The kinds of right in their fixed order; an icon level is a position in this list.
const std::array<const char*, 7> kKinds = {"List",  "Read",   "Execute", "Modify",
                                           "Write", "Delete", "Full"};
// The same names in lower case, searched in the lowered copy of an ASCII text; the order must
// match kKinds, since a level is an index into both.
const std::array<std::string_view, 7> kLowerKinds = {"list",  "read",   "execute", "modify",
                                                     "write", "delete", "full"};

// The level of a text that names no kind; NodeRightsText shows a node with this image as "Unknown
// (...)".
constexpr int kNoKind = 8;
// Added to the level of a "Deny:" text, so denials take 9 to 15 and outrank every allow level when
// a directory's icon is chosen.
constexpr int kDenyOffset = 8;

// The level of a directory and the position of the entry that gave it.
struct DirectoryIcon {
    // Stays 8 until an entry with a kind is seen; AddRightsToTree sets position to the directory's
    // first entry, so a directory whose entries name no kind points at that one.
    int level = kNoKind;
    int position = 0;
};

QString emptyResultText(RightsView view) {
    return view == RightsView::Groups
               ? QStringLiteral("The selected group has no rights in the scanned directories.")
               : QStringLiteral("The selected user has no rights in the scanned directories.");
}

// The message of a tree whose member has entries, none of a kind that is ticked.
QString filteredOutText(RightsView view) {
    return view == RightsView::Groups
               ? QStringLiteral(
                     "No right of the selected group matches the chosen kinds of rights.")
               : QStringLiteral(
                     "No right of the selected user matches the chosen kinds of rights.");
}

// The message of a tree whose member has entries, all below the depth shown.
QString deeperResultText(RightsView view) {
    return view == RightsView::Groups
               ? QStringLiteral("The selected group has rights only in directories deeper than "
                                "the number of subdirectories shown.")
               : QStringLiteral("The selected user has rights only in directories deeper than "
                                "the number of subdirectories shown.");
}

// Both callers may pass a null label, so it is skipped then.
void setLabel(IStatusLabel* label, const QString& text) {
    if (label)
        label->setText(text);
}

} // namespace

int TreeIconLevel(const QString& rightsText) {
    int level = kNoKind;
    // An ASCII text (every stored right) is searched in lower case; any other through Qt's
    // case folding.
    QVarLengthArray<char, 64> lower(rightsText.size());
    // The loop stops at the first non-ASCII character; the lowered copy is then incomplete and
    // goes unused, and the other branch searches the original text.
    bool ascii = true;
    for (qsizetype i = 0; ascii && i < rightsText.size(); ++i) {
        const char16_t c = rightsText.at(i).unicode();
        ascii = c < 0x80;
        lower[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
    }
    if (ascii) {
        const std::string_view text(lower.data(), static_cast<std::size_t>(lower.size()));
        // Every kind is tested and a later match overwrites an earlier one, so the level is the
        // highest position found, not the kind that comes last in the text: "Write, Read" and
        // "Read, Write" both give 5.
        for (std::size_t k = 0; k < kLowerKinds.size(); ++k)
            if (text.find(kLowerKinds[k]) != std::string_view::npos)
                level = static_cast<int>(k) + 1;
    } else {
        for (std::size_t k = 0; k < kKinds.size(); ++k)
            if (rightsText.contains(QLatin1String(kKinds[k]), Qt::CaseInsensitive))
                level = static_cast<int>(k) + 1;
    }
    // The prefix test is case-sensitive and runs on the original text; a Deny text that names no
    // kind stays 8, while "Deny: Full" gives 7 + 8 = 15.
    if (rightsText.startsWith(QStringLiteral("Deny:")) && level != kNoKind)
        level += kDenyOffset;
    return level;
}

QString RightsFilter(const RightKindTicks& ticked) {
    QString filter;
    for (std::size_t k = 0; k < kKinds.size(); ++k)
        if (ticked[k])
            filter += QStringLiteral("Right LIKE '%") + QLatin1String(kKinds[k]) +
                      QStringLiteral("%' OR ");
    // With Read and Write ticked the loop builds "Right LIKE '%Read%' OR Right LIKE '%Write%' OR
    // ", and the trailing " OR " (4 characters) is cut off.
    if (!filter.isEmpty())
        filter.chop(4);
    return filter;
}

// Copies the leading number character by character so that trailing text is ignored: " 3.5 levels"
// reads 3.5, "+2" reads 2, ".5" reads 0.5, and "-" or "abc" read 0 because no digit was copied.
// Only ASCII digits extend the number.
double DepthValue(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    QString number;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        number += text.at(i++);
    bool digits = false;
    while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        number += text.at(i++);
        digits = true;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        number += text.at(i++);
        while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) {
            number += text.at(i++);
            digits = true;
        }
    }
    return digits ? number.toDouble() : 0.0;
}

QString WithSeparator(const QString& path) {
    // The first character alone decides the kind of path: "/srv/data" becomes "/srv/data/",
    // "C:\Data" becomes "C:\Data\".
    const QChar sep = path.startsWith(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    return path.endsWith(sep) ? path : path + sep;
}

QString ListedRootOf(const QString& path, const QStringList& listed) {
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QString* best = nullptr;
    // A root must end in "/" so that "/srv/data/" begins "/srv/data/sub/" but not
    // "/srv/database/". The shortest match wins: with "/srv/data/" and "/srv/data/sub/" both
    // listed, "/srv/data/sub/x/" hangs below "/srv/data/".
    for (const QString& root : listed)
        if (root.endsWith(QLatin1Char('/')) && path.startsWith(root) &&
            (!best || root.size() < best->size()))
            best = &root;
    return best ? *best : QStringLiteral("/");
}

bool IsShownAtDepth(const QString& directory, double depth, const QString& localRoot) {
    // The test is exact, so 99 means every depth while 99.5 is compared like any other depth.
    if (depth == 99)
        return true;
    if (directory.startsWith(QLatin1Char('/'))) {
        // The listed directory has depth 1, each name below it one more.
        const qsizetype rootLength =
            localRoot.endsWith(QLatin1Char('/')) && directory.startsWith(localRoot)
                ? localRoot.size()
                : 1;
        return depth >= 1 + QStringView(directory).mid(rootLength).count(QLatin1Char('/'));
    }
    const double separators = directory.count(QLatin1Char('\\'));
    // A drive path counts from its root: "C:\Data\" has 2 backslashes and is shown from depth 1,
    // "C:\" from depth 0.
    if (directory.size() >= 2 && directory.at(1) == QLatin1Char(':'))
        return depth + 1 >= separators;
    // A network path has three more backslashes from its "\\srv\share\" prefix: "\\srv\share\" (4)
    // is shown from depth 1, "\\srv\share\dir\" (5) from depth 2.
    return depth + 3 >= separators;
}

QString MemberPlaceholder(RightsView view) {
    return view == RightsView::Groups ? QStringLiteral("<Select a user group>")
                                      : QStringLiteral("<Select an user>");
}

QString RightsTreeRootText() {
    return QStringLiteral("Scanned directories");
}

QString NodeRightsText(const QVariant& tag, int image, const QStringList& colRights) {
    if (!tag.isValid() || tag.isNull())
        return QStringLiteral("None");
    bool ok = false;
    // The tag is the 1-based position that AddRightsToTree stored. A tag outside the current list
    // falls back to "None" instead of being used as an index.
    const qlonglong position = tag.toLongLong(&ok);
    if (!ok || position < 1 || position > colRights.size())
        return QStringLiteral("None");
    const QString& text = colRights.at(static_cast<qsizetype>(position - 1));
    return image == kNoKind ? QStringLiteral("Unknown (") + text + QLatin1Char(')') : text;
}

void AddRightsToTree(RightsView view, const QStringList& paths, const QStringList& colRights,
                     const std::function<QString()>& depthText, ITreeNodes& treeMaps,
                     IProgressBar* bar, IStatusLabel* label, const PumpEvents& pumpEvents,
                     RightsTreeWalkState& state, const QStringList& listed, bool filteredOut) {
    const bool group = view == RightsView::Groups;
    const QString rootText = RightsTreeRootText();
    const int n = static_cast<int>(paths.size());

    setLabel(label, QStringLiteral("Adding the directories to the tree..."));
    // With no paths the bar shows full, 1 of 1, instead of 0 of 0.
    if (bar) {
        bar->setValue(0);
        if (n != 0) {
            bar->setMaximum(n);
        } else {
            bar->setMaximum(1);
            bar->setValue(1);
        }
    }
    if (pumpEvents)
        pumpEvents();
    treeMaps.Clear();

    // The reset clears the trace of any earlier walk, and inWalk lets FilterList's error trace
    // tell a failure in the walk from one before it.
    state = RightsTreeWalkState();
    state.inWalk = true;
    // The depth text is read at every directory; its value is worked out again only when the
    // text changed.
    QString depthShown;
    double depth = DepthValue(depthShown);
    // The directory key of the position that ended the previous directory's entries.
    int keyPosition = 0;
    QString nextKey;
    int i = 1;
    while (i <= n) {
        state.itemIndex = i;
        state.directory = paths.at(i - 1);
        if (group && i == 1)
            WriteEventLog(QStringLiteral("Add to tree: ") + paths.at(0));

        QString p = WithSeparator(paths.at(i - 1));
        state.treeItem = p;
        const QString depthNow = depthText ? depthText() : QString();
        if (depthNow != depthShown) {
            depth = DepthValue(depthNow);
            depthShown = depthNow;
        }
        const QString localRoot = ListedRootOf(p, listed);
        // A hidden directory is skipped one position at a time, so each of its entries is tested
        // again, and no key is computed for them.
        if (!IsShownAtDepth(p, depth, localRoot)) {
            if (bar)
                bar->setValue(i);
            ++i;
            continue;
        }

        // The directory's entries: the following positions with the same path (a network path
        // in any letter case).
        const QString key = keyPosition == i ? nextKey : PathText::DirectoryKey(paths.at(i - 1));
        int last = i;
        // Extends the run while the next path has the same key. Example: positions 3 to 5 hold one
        // directory and 6 another; then last = 5, and nextKey holds the key of position 6 for the
        // next pass.
        while (last < n) {
            nextKey = PathText::DirectoryKey(paths.at(last));
            keyPosition = last + 1;
            if (nextKey != key)
                break;
            ++last;
        }
        DirectoryIcon icon;
        icon.position = i;
        for (int k = i; k <= last; ++k) {
            // colRights needs an entry for every path position; a shorter list raises here, with
            // state naming the directory and position.
            if (k > colRights.size())
                throw KrelvanError(ErrorNumber::OutOfRange,
                                   QStringLiteral("Subscript out of range"));
            const int level = TreeIconLevel(colRights.at(k - 1));
            state.image = level;
            // "Strictly greater" keeps the first entry on ties, and level 8 never wins, so icon
            // keeps 8 and the first position only when no entry names a kind.
            if (level != kNoKind && (icon.level == kNoKind || level > icon.level)) {
                icon.level = level;
                icon.position = k;
            }
        }

        const int node = AddToTree(p, treeMaps, rootText, icon.level, localRoot);
        state.treeItem = p;
        // Only a non-negative node number receives the tag.
        if (node >= 0)
            treeMaps.SetTag(node, icon.position);
        if (group && i == 1)
            WriteEventLog(QStringLiteral("Added successfull: ") +
                          (node >= 0 ? QStringLiteral("Yes") : QStringLiteral("No")));

        if (bar)
            bar->setValue(last);
        i = last + 1;
    }
    state.inWalk = false;

    // The tree is empty after the walk. n != 0 means the depth hid every path; otherwise
    // filteredOut tells "only unticked kinds" from "no rights". The message becomes the root text
    // of a node named "No items found." with image 1.
    if (treeMaps.Count() == 0) {
        QString message = QStringLiteral("No items found.");
        const QString text = n != 0        ? deeperResultText(view)
                             : filteredOut ? filteredOutText(view)
                                           : emptyResultText(view);
        AddToTree(message, treeMaps, text, 1);
    }
    setLabel(label, QStringLiteral("Analyses has been created successfully."));
}

RebuildResult FilterList(RightsView view, const RightsTreeChoices& choices, ITreeNodes& treeMaps,
                         QStringList& colRights, IProgressBar* bar, IStatusLabel* label,
                         const PumpEvents& pumpEvents) {
    const bool group = view == RightsView::Groups;
    RightsTreeWalkState state;
    try {
        // The member box still holds its placeholder, so the tree and colRights are left
        // untouched.
        if (choices.member == MemberPlaceholder(view))
            return RebuildResult::NoMember;

        // A line of 54 "=" framing the heading of the group trace.
        const QString rule(54, QLatin1Char('='));
        if (group) {
            WriteEventLog(rule);
            WriteEventLog(QStringLiteral("Building overview..."));
            WriteEventLog(rule);
        }
        const QString filter = RightsFilter(choices.kinds);
        if (group)
            WriteEventLog(QStringLiteral("Filter: ") + filter);

        QStringList paths;
        clsAnalysis analysis;
        const std::int16_t result = static_cast<std::int16_t>(
            group ? analysis.GetDirectoryRights(Settings::GetDatabasePath(), filter, choices.member,
                                                paths, colRights, bar, label, choices.directories,
                                                choices.relatedGroups, pumpEvents)
                  : analysis.GetUserRights(Settings::GetDatabasePath(), filter, choices.member,
                                           paths, colRights, bar, label, choices.directories,
                                           choices.relatedGroups, pumpEvents));
        if (group) {
            WriteEventLog(QStringLiteral("Result: ") + QString::number(result));
            WriteEventLog(QStringLiteral("Number of dirs: ") + QString::number(paths.size()));
            WriteEventLog(QStringLiteral("Number of rights: ") + QString::number(colRights.size()));
        }
        // A result of 0 from the query means it failed; the tree has not been cleared yet.
        if (result == 0)
            return RebuildResult::QueryFailed;

        // Nothing of the ticked kinds: whether the member has rights of other kinds decides
        // what the empty tree says.
        bool filteredOut = false;
        // Without a filter an empty result already means no rights. The second query therefore
        // runs only when a filter could have removed entries, and it passes no bar or label.
        if (paths.isEmpty() && !filter.isEmpty()) {
            QStringList allPaths;
            QStringList allRights;
            const std::int32_t unfiltered =
                group ? analysis.GetDirectoryRights(Settings::GetDatabasePath(), QString(),
                                                    choices.member, allPaths, allRights, nullptr,
                                                    nullptr, choices.directories,
                                                    choices.relatedGroups, pumpEvents)
                      : analysis.GetUserRights(Settings::GetDatabasePath(), QString(),
                                               choices.member, allPaths, allRights, nullptr,
                                               nullptr, choices.directories, choices.relatedGroups,
                                               pumpEvents);
            // A failed second query counts as no rights.
            filteredOut = unfiltered != 0 && !allPaths.isEmpty();
        }

        // The local directories that scans listed, the tops of the local trees: the paths
        // stored with their "/" among the ones shown and the directories above them.
        QStringList listed;
        QStringList candidates;
        QSet<QString> seen;
        for (const QString& path : paths) {
            if (!path.startsWith(QLatin1Char('/')))
                continue;
            if (path.endsWith(QLatin1Char('/')))
                listed << path;
            // Collects each ancestor of a local path, every prefix that ends in "/":
            // "/srv/data/sub/" gives "/srv/" and "/srv/data/". The size test leaves out the path
            // itself, and seen keeps each candidate once across all paths.
            for (qsizetype slash = path.indexOf(QLatin1Char('/'), 1); slash > 0;
                 slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                const QString above = path.left(slash + 1);
                if (above.size() < path.size() && !seen.contains(above)) {
                    seen.insert(above);
                    candidates << above;
                }
            }
        }
        QStringList found;
        // Only the candidates that GetListedDirectories returns are added; when it fails, listed
        // holds just the query's paths that end in "/".
        if (!candidates.isEmpty() &&
            analysis.GetListedDirectories(Settings::GetDatabasePath(), candidates, found))
            listed += found;
        AddRightsToTree(view, paths, colRights, choices.depthText, treeMaps, bar, label, pumpEvents,
                        state, listed, filteredOut);
        return RebuildResult::Built;
    } catch (...) {
        const Failure f = CurrentFailure();
        const QString number = QString::number(static_cast<std::uint32_t>(f.code));
        if (group) {
            WriteEventLogQuietly(QStringLiteral("Error in FilterList Groups (") + number +
                                 QStringLiteral("): ") + f.description);
            // Walk details are logged only when the failure came from the loop of AddRightsToTree;
            // "Parent" is always the fixed root text.
            if (state.inWalk) {
                WriteEventLogQuietly(QStringLiteral("Dir: ") + state.directory);
                WriteEventLogQuietly(QStringLiteral("ItemIndex: ") +
                                     QString::number(state.itemIndex));
                WriteEventLogQuietly(QStringLiteral("TreeItem: ") + state.treeItem);
                WriteEventLogQuietly(QStringLiteral("Parent: ") + RightsTreeRootText());
                WriteEventLogQuietly(QStringLiteral("Image: ") + QString::number(state.image));
            }
        } else {
            // Only the user view shows the error in the label; the group view reports only to the
            // event log.
            setLabel(label,
                     QStringLiteral("Error (") + number + QStringLiteral("):") + f.description);
            WriteEventLogQuietly(QStringLiteral("Error while showing user rights (") + number +
                                 QStringLiteral("):") + f.description);
        }
        return RebuildResult::Failed;
    }
}
