// The nodes of a directory tree as the tree builder sees them, and a plain in-memory tree.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <vector>

// What the tree builder and the rights tree rebuild need of a tree view. Nodes are numbered
// 0, 1, 2, ... in the order they were added (the tree view's node indexes); -1 stands for no
// node. Every node has a unique key (compared exactly, letter case included), a text, an
// image (the icon level), a tag (an invalid QVariant when empty, else a whole number), the
// node above it (-1 for a root) and the directory it stands for, in the letter case of the
// path that created it (empty for a root).
class ITreeNodes {
public:
    virtual ~ITreeNodes() = default;

    // The number of nodes.
    virtual int Count() const = 0;
    // The node whose key equals `key` exactly, or -1.
    virtual int Find(const QString& key) const = 0;
    // Adds a node below the node with the key `relativeKey` (a root when `relativeKey` is
    // empty) and returns its number. The new node has no tag. Raises KrelvanError when
    // `relativeKey` names no node or `key` is already taken.
    virtual int Add(const QString& relativeKey, const QString& key, const QString& text, int image,
                    const QString& directory) = 0;
    // Adds a node below the node numbered `parent` and returns its number: as Add with that
    // node's key as the relative key, without looking it up again. Raises KrelvanError when
    // `parent` is no node or `key` is already taken.
    virtual int AddChild(int parent, const QString& key, const QString& text, int image,
                         const QString& directory) = 0;
    // Removes every node.
    virtual void Clear() = 0;

    // Properties of an existing node (0 <= node < Count()).
    virtual QString Key(int node) const = 0;
    virtual QString Text(int node) const = 0;
    virtual int Image(int node) const = 0;
    virtual QVariant Tag(int node) const = 0;
    virtual void SetTag(int node, const QVariant& tag) = 0;
    virtual int Parent(int node) const = 0;
    virtual QString Directory(int node) const = 0;
};

// Error numbers that a tree raises, as a tree view control reports them.
namespace TreeError {
constexpr unsigned NoObject = 91;        // a node that is not there was used
constexpr unsigned NotFound = 35601;     // the relative key names no node
constexpr unsigned KeyNotUnique = 35602; // the key is already taken
} // namespace TreeError

// A tree that lives in memory only: for the engines that need no window, and for tests.
class MemoryTreeNodes : public ITreeNodes {
public:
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

private:
    struct Node {
        QString key;
        QString text;
        int image = 0;
        QVariant tag;
        int parent = -1;
        QString directory;
    };
    const Node& node(int index) const;
    int addNode(int parent, const QString& key, const QString& text, int image,
                const QString& directory);

    std::vector<Node> m_nodes;
    QHash<QString, int> m_byKey;
};
