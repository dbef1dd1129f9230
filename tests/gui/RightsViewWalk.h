// The steps of a rights view on the display that several tests walk: choosing the member and
// opening the whole tree, and reading the right shown for each local directory.
#pragma once

#include "AccessibleTree.h"
#include "XSession.h"
#include "support/TempProgram.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>

// Picks `member` in the open rights view: "..." beside the member's box, the member in the
// list, OK; returns when the box shows the member. Fails the test (fatally) when a step is not
// reached in time.
void PickMember(const XSession& x, const QString& member);

// Shows every level of the view's tree ("99 = unlimited", then "&Refresh directory list") and
// opens every node ("*" on the root). Returns the tree's rows, top to bottom, once every row is
// open and there are at least `minRows` of them; fails the test (fatally) otherwise.
QList<AccessibleNode> ShowWholeTree(const XSession& x, qsizetype minRows);

// The path of each row of a local tree (from the indentation of its row: the root is "Scanned
// directories", the node "/" below it; the root's own path is empty), in the order of `rows`.
QStringList LocalRowPaths(const QList<AccessibleNode>& rows);

// Clicks the node of each directory of `truth` (by its path, as LocalRowPaths gives it) and
// reads what "Selected access right:" shows there. A directory whose expected right is "None"
// may have no node at all: it reads "None" then. `paths` receives the paths of every row.
std::map<QString, QString> ShownLocalRights(const XSession& x, const QList<AccessibleNode>& rows,
                                            const std::map<QString, QString>& truth,
                                            QStringList& paths);

// The word the view gives for what access(2) allows a user on a local directory ("r", "w" and
// "x" in `rwx`): "Full", "Write&Delete", "List&Read", "List", "Execute" or "None".
QString RightsOf(const QString& rwx);

// Scans the local tree `tree` with "-scan" (users and directories, domain PC7) in `env`, in the
// program folder `scanned` (kept while the program runs: its settings name that database), then
// starts the program of `x` on that database and settings and opens the analysis window at
// "User rights". Fails the test (fatally) when a step is not reached.
void OpenUserRightsOfScannedTree(XSession& x, TempProgram& scanned, const QString& tree,
                                 const QProcessEnvironment& env);
