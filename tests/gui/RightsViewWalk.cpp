// The steps of a rights view on the display that several tests walk.
#include "RightsViewWalk.h"

#include "support/QtText.h"

#include <gtest/gtest.h>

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
    const AccessibleNode* ok = tree.find(QStringLiteral("push button"), QStringLiteral("OK"));
    ASSERT_TRUE(ok);
    x.click(ok->centre());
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
    AccessibleTree tree(x);
    const AccessibleNode* depth = nullptr;
    for (const AccessibleNode& n : tree.nodes())
        if (n.role == QLatin1String("text") && n.text == QLatin1String("3"))
            depth = &n;
    ASSERT_TRUE(depth);
    x.click(depth->centre());
    x.key(QStringLiteral("ctrl+a 9 9"));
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

QList<AccessibleNode> ShowWholeTree(const XSession& x, qsizetype minRows) {
    QList<AccessibleNode> rows;
    showWholeTree(x, minRows, rows);
    return rows;
}
