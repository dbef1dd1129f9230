// usrRightsTree: the directory tree `treeMaps` of a rights view, with the icons of the rights.
#pragma once

#include "analysis/RightsTree.h"
#include "analysis/TreeNodes.h"

#include <QHash>
#include <QIcon>
#include <QTreeWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;

// A tree widget that the tree builder fills: every node is an item of one column whose text is
// the node's text and whose icon is the image of its icon level (the image list `imgListMaps`:
// levels 1 to 15, 16 by 16 pixels). Nodes are numbered in the order they were added; key,
// level, tag and directory of a node are kept in the item's data. Nodes should be removed with
// Clear(); the numbering is rebuilt (in tree order) if items are removed otherwise.
class usrRightsTree : public QTreeWidget, public ITreeNodes {
    Q_OBJECT

public:
    explicit usrRightsTree(QWidget* parent = nullptr);
    ~usrRightsTree() override;

    // ITreeNodes (see TreeNodes.h). Add raises KrelvanError for an unknown relative key or a
    // key that is taken.
    int Count() const override;
    int Find(const QString& key) const override;
    int Add(const QString& relativeKey, const QString& key, const QString& text, int image,
            const QString& directory) override;
    int AddChild(int parent, const QString& key, const QString& text, int image,
                 const QString& directory) override;
    void Clear() override;
    QString Key(int node) const override;
    QString Text(int node) const override;
    int Image(int node) const override;
    QVariant Tag(int node) const override;
    void SetTag(int node, const QVariant& tag) override;
    int Parent(int node) const override;
    QString Directory(int node) const override;

    // The item of node number `node`, or nullptr when there is no such node.
    QTreeWidgetItem* NodeItem(int node) const;
    // The number of the node shown by `item`, or -1 when it is none of this tree's nodes.
    int NodeOf(const QTreeWidgetItem* item) const;

    // Expands (or collapses) the nodes numbered `first` to `last` with one layout of the tree
    // afterwards, not one per node: a level of a large tree opens at once.
    void SetNodesExpanded(int first, int last, bool expanded);

    // The image of icon level 1 to 15 (a yellow folder for the kinds, a red one for denials,
    // a folder with a red sign for 8); a null icon for any other level. Needs a
    // QGuiApplication. The same level always gives the same icon (same cacheKey()).
    static QIcon RightsIcon(int level);

    // The rebuild behind a view's "&Refresh directory list": FilterList of RightsTree.h on this
    // tree with the view's progress bar (repainted at most every 50 ms, and with its last value
    // at the end) and status label, pending events let through where the rebuild allows. When
    // the member box still holds its placeholder, shows the view's information message ("Select
    // networkgroup" / "Select user"), then gives `memberBox` the focus with its whole text
    // selected, and leaves everything else alone. A call while a rebuild of this tree is still
    // running returns Refused and does nothing.
    RebuildResult FilterList(RightsView view, const RightsTreeChoices& choices,
                             QLineEdit* memberBox, QStringList& colRights, QProgressBar* bar,
                             QLabel* label);

private:
    void forgetNodes();
    int addItem(QTreeWidgetItem* parentItem, const QString& key, const QString& text, int image,
                const QString& directory);
    void renumberIfNeeded() const;

    // Node numbers in the order of adding, and keys to numbers; rebuilt lazily after items
    // were removed by other means than Clear().
    mutable std::vector<QTreeWidgetItem*> m_items;
    mutable QHash<QString, int> m_keys;
    mutable bool m_stale = false;
    bool m_clearing = false;
    bool m_busy = false;
    // During a rebuild the root nodes (and all below them) are built off the view and shown
    // in one step at its end: a large tree is not laid out once per node.
    bool m_deferRoots = false;
    QList<QTreeWidgetItem*> m_pendingRoots;
};
