// The rows of the report of one node of a rights tree.
#include "analysis/NodeReport.h"

#include "analysis/RightsTree.h"
#include "core/PathText.h"
#include "platform/FileSecurity.h"

namespace {

// A stored directory without its trailing separator; the local root stays "/".
QString withoutTrailingSeparator(const QString& directory) {
    // The loop stops at one character, so "/" stays, and at a lone "\\" prefix; "/srv/data//"
    // becomes "/srv/data".
    QString d = directory;
    while (d.size() > 1 && (d.endsWith(QLatin1Char('/')) || d.endsWith(QLatin1Char('\\'))) &&
           d != QStringLiteral("\\\\"))
        d.chop(1);
    return d;
}

// Follows parent links up from `candidate`, so a node counts as below itself; the walk ends when
// Parent gives a negative index.
bool isBelow(const ITreeNodes& tree, int candidate, int node) {
    for (int n = candidate; n >= 0; n = tree.Parent(n))
        if (n == node)
            return true;
    return false;
}

} // namespace

std::vector<NodeReportRow> NodeReportRows(const ITreeNodes& tree, int node,
                                          const QStringList& colRights) {
    std::vector<NodeReportRow> rows;
    if (node < 0 || node >= tree.Count())
        return rows;
    const QString chosenDirectory = tree.Directory(node);
    // The number of path elements of the chosen directory; a lower node's elements past this count
    // form its relative path.
    const qsizetype chosenDepth = PathText::Split(chosenDirectory).size();
    const int count = tree.Count();
    // Every node is tested against the chosen one, which keeps the rows in the order the nodes
    // were added.
    for (int i = 0; i < count; ++i) {
        if (!isBelow(tree, i, node))
            continue;
        const QString directory = tree.Directory(i);
        QString subDirectory;
        if (i == node) {
            subDirectory =
                directory.isEmpty() ? tree.Text(i) : withoutTrailingSeparator(directory);
            if (subDirectory == RightsTreeRootText())
                continue;
        } else if (chosenDirectory.isEmpty()) {
            subDirectory = withoutTrailingSeparator(directory);
        } else {
            const QStringList elements = PathText::Split(directory);
            const QString separator = PathText::Separator(directory);
            // Drops the chosen directory's elements and puts the node's own separator in front.
            subDirectory = separator + elements.mid(chosenDepth).join(separator);
        }
        rows.push_back({ShownPathText(subDirectory), NodeRightsText(tree.Tag(i), tree.Image(i), colRights)});
    }
    return rows;
}
