// The steps of a rights view on the display that several tests walk.
#include "RightsViewWalk.h"

#include "support/QtText.h"
#include "support/TempProgram.h"

#include <gtest/gtest.h>

// Each wait rebuilds `tree` because an AccessibleTree is a snapshot taken at construction. A node
// pointer found in one snapshot is used before the next reassignment of `tree`, for example `pick`
// is clicked before the second wait replaces the tree.
void PickMember(const XSession& x, const QString& member) {
    AccessibleTree tree(x);
    const AccessibleNode* pick = nullptr;
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            tree = AccessibleTree(x);
            return (pick = tree.find(QStringLiteral("push button"), QStringLiteral("...")));
        },
        10000));
    x.click(pick->centre());
    const AccessibleNode* item = nullptr;
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            tree = AccessibleTree(x);
            return (item = tree.find(QStringLiteral("list item"), member));
        },
        10000))
        << S(tree.windowTitles().join(QLatin1Char('|')));
    x.click(item->centre());
    // OK is looked up, without a fresh poll, in the last snapshot of the wait above, the one in
    // which the member list already showed.
    const AccessibleNode* ok = tree.find(QStringLiteral("push button"), QStringLiteral("OK"));
    ASSERT_TRUE(ok);
    x.click(ok->centre());
    // The pick counts as done once any "text" node carries exactly `member`, which is the member's
    // box filled in after the dialog closed.
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            tree = AccessibleTree(x);
            for (const AccessibleNode& n : tree.nodes())
                if (n.role == QLatin1String("text") && n.text == member)
                    return true;
            return false;
        },
        10000))
        << S(member);
}

namespace {
// The steps of ShowWholeTree, with the rows handed back through `rows` so that ASSERT can end
// them early.
void showWholeTree(const XSession& x, qsizetype minRows, QList<AccessibleNode>& rows) {
    // The depth box is the "text" node showing "3". If several show it, the last in node order
    // wins, because the loop keeps overwriting.
    AccessibleTree tree(x);
    const AccessibleNode* depth = nullptr;
    for (const AccessibleNode& n : tree.nodes())
        if (n.role == QLatin1String("text") && n.text == QLatin1String("3"))
            depth = &n;
    ASSERT_TRUE(depth);
    x.click(depth->centre());
    // ctrl+a selects the box's contents, so the two 9s replace them and give 99 rather than
    // appending to 3.
    x.key(QStringLiteral("ctrl+a 9 9"));
    // The button's position is taken from the snapshot made before typing, without a new poll.
    const AccessibleNode* refresh =
        tree.find(QStringLiteral("push button"), QStringLiteral("Refresh directory list"));
    ASSERT_TRUE(refresh);
    x.click(refresh->centre());
    const AccessibleNode* root = nullptr;
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            tree = AccessibleTree(x);
            return (root = tree.find(QStringLiteral("table cell"),
                                     QStringLiteral("Scanned directories")));
        },
        30000));
    x.click(root->centre());
    x.key(QStringLiteral("asterisk"));
    // `rows` holds the last poll even when the wait times out, so the failure message reports how
    // many rows were read. A row that can open but is still closed keeps the wait going whatever
    // the count.
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            rows = AccessibleTree(x).all(QStringLiteral("table cell"));
            for (const AccessibleNode& row : rows)
                if (row.has("expandable") && !row.has("expanded"))
                    return false;
            return rows.size() >= minRows;
        },
        10000))
        << rows.size();
}
} // namespace

// When an assertion in the helper fails, it returns early and whatever the last poll put into
// `rows` (possibly nothing) comes back alongside the fatal failure.
QList<AccessibleNode> ShowWholeTree(const XSession& x, qsizetype minRows) {
    QList<AccessibleNode> rows;
    showWholeTree(x, minRows, rows);
    return rows;
}

// Example with left edges: root "Scanned directories" at 10, "/" at 30, "srv" at 50, "data" at 70,
// "tmp" at 50. This gives "", "/", "/srv", "/srv/data", "/tmp". For "tmp", the entries at 70 and
// 50 are popped, so the parent is "/".
QStringList LocalRowPaths(const QList<AccessibleNode>& rows) {
    QStringList paths;
    QList<std::pair<int, QString>> stack; // (left edge, path)
    for (const AccessibleNode& row : rows) {
        // Popping every entry whose left edge is at or right of this row's leaves only the row's
        // ancestors. A sibling shares the edge and is popped too.
        while (!stack.isEmpty() && stack.last().first >= row.box.x())
            stack.removeLast();
        // Directly under the root the row's own name is its path, so "/" stays "/". Deeper rows
        // join the parent's path and the name, and the replace folds the "//" that joining under
        // "/" makes ("//srv" becomes "/srv").
        QString path = stack.size() <= 1 ? row.name : stack.last().second + '/' + row.name;
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
        paths << (stack.isEmpty() ? QString() : path);
        stack.append({row.box.x(), path});
    }
    return paths;
}

std::map<QString, QString> ShownLocalRights(const XSession& x, const QList<AccessibleNode>& rows,
                                            const std::map<QString, QString>& truth,
                                            QStringList& paths) {
    paths = LocalRowPaths(rows);
    // Returns the label that follows "Selected access right:" in label order. It gives an empty
    // text when that label is missing or comes last.
    const auto selectedRight = [](const AccessibleTree& now) {
        bool next = false;
        for (const AccessibleNode& label : now.all(QStringLiteral("label"))) {
            if (next)
                return label.name;
            next = label.name == QLatin1String("Selected access right:");
        }
        return QString();
    };
    std::map<QString, QString> shown;
    // Starts at 1 to skip the root, whose path is empty. `paths` has one entry per row, so
    // `paths[i]` matches `rows[i]`.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (!truth.count(paths[i]))
            continue;
        x.click(rows[i].centre());
        QString right;
        // The cell is recognised as selected by its box as recorded in `rows`. The wait's result
        // is not checked: after 5 s the right read in the last poll is stored anyway.
        XSession::waitFor(
            [&] {
                const AccessibleTree now(x);
                bool selected = false;
                for (const AccessibleNode& n : now.all(QStringLiteral("table cell")))
                    selected = selected || (n.box == rows[i].box && n.has("selected"));
                right = selectedRight(now);
                return selected;
            },
            5000);
        shown[paths[i]] = right;
    }
    // Directories of `truth` that never appeared as a row are filled in only when "None" is
    // expected. The others stay absent, so comparing with `truth` shows them as missing.
    for (const auto& [d, right] : truth)
        if (!shown.count(d) && right == QLatin1String("None"))
            shown[d] = right;
    return shown;
}

// Letters count wherever they appear, and the full set is tested first. For example, "rwx" gives
// Full, "-wx" Write&Delete, "r-x" List&Read, "rw-" List, "--x" Execute and "-w-" None.
QString RightsOf(const QString& rwx) {
    const bool r = rwx.contains(QLatin1Char('r'));
    const bool w = rwx.contains(QLatin1Char('w'));
    const bool x = rwx.contains(QLatin1Char('x'));
    if (r && w && x)
        return QStringLiteral("Full");
    if (w && x)
        return QStringLiteral("Write&Delete");
    if (r && x)
        return QStringLiteral("List&Read");
    if (r)
        return QStringLiteral("List");
    if (x)
        return QStringLiteral("Execute");
    return QStringLiteral("None");
}

void OpenUserRightsOfScannedTree(XSession& x, TempProgram& scanned, const QString& tree,
                                 const QProcessEnvironment& env) {
    // The scan.
    scanned.writeFile(QStringLiteral("Krelvan.ini"),
                      QStringLiteral("[Options]\r\nDomain=PC7\r\nScanUsers=1\r\n"
                                     "ScanDirectories=1\r\nScanPrograms=0\r\n"
                                     "OverwriteData=1\r\nAllSubdirectories=1\r\n"
                                     "ShowQuickStart=0\r\nCheckForUpdates=0\r\n"
                                     "[Directories]\r\nDirectoryCount=1\r\nDirectory1=%1\r\n")
                          .arg(tree)
                          .toUtf8());
    // The scan runs without the display, with up to 120 s, and must exit with 0.
    const RunResult scan = scanned.run({QStringLiteral("-scan")}, 120000, env);
    ASSERT_EQ(scan.exitCode, 0) << S(scan.err);

    // The program on the display, on that database.
    x.program().writeFile(QStringLiteral("NetworkInfo.mdb"),
                          scanned.readFile(QStringLiteral("NetworkInfo.mdb")));
    x.program().writeFile(QStringLiteral("Krelvan.ini"),
                          scanned.readFile(QStringLiteral("Krelvan.ini")));
    x.startProgram({});
    // Two windows must be seen at once, the splash beside the main window, before the second wait
    // requires the splash to have gone. mainWindow() is then the only window left.
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() >= 2; }, 20000)) << "no splash";
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() == 1; }, 20000));
    x.activate(x.mainWindow());
    x.key(QStringLiteral("F3")); // "&View analyses"
    const AccessibleNode* tab = nullptr;
    AccessibleTree accessible(x);
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            accessible = AccessibleTree(x);
            return (tab =
                        accessible.find(QStringLiteral("page tab"), QStringLiteral("User rights")));
        },
        20000));
    // Returns right after the click, without waiting for the page's contents.
    x.click(tab->centre());
}
