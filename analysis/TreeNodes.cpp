/*
 * Keeps the nodes in a vector in the order they were added, with a hash from each exact key to its
 * index. Add finds the parent by key and AddChild by index; both then go through addNode, which
 * refuses a key that is already taken. Every property read goes through node(), which raises
 * NoObject for an index outside 0..Count()-1. Clear empties both containers together so the hash
 * never points past the vector.
 */
#include "analysis/TreeNodes.h"

#include "platform/KrelvanError.h"

int MemoryTreeNodes::Count() const {
    return static_cast<int>(m_nodes.size());
}

int MemoryTreeNodes::Find(const QString& key) const {
    return m_byKey.value(key, -1);
}

int MemoryTreeNodes::Add(const QString& relativeKey, const QString& key, const QString& text,
                         int image, const QString& directory) {
    int parent = -1;
    // An empty relative key makes a root (parent -1); a non-empty key that names no node raises
    // NotFound.
    if (!relativeKey.isEmpty()) {
        parent = Find(relativeKey);
        if (parent < 0)
            throw KrelvanError(TreeError::NotFound, QStringLiteral("Element not found"));
    }
    return addNode(parent, key, text, image, directory);
}

int MemoryTreeNodes::AddChild(int parent, const QString& key, const QString& text, int image,
                              const QString& directory) {
    if (parent < 0 || parent >= Count())
        throw KrelvanError(TreeError::NotFound, QStringLiteral("Element not found"));
    return addNode(parent, key, text, image, directory);
}

int MemoryTreeNodes::addNode(int parent, const QString& key, const QString& text, int image,
                             const QString& directory) {
    // operator[] inserts a new key with a default value, so an unchanged hash size means the key
    // was already there.
    const qsizetype keysBefore = m_byKey.size();
    int& slot = m_byKey[key];
    if (m_byKey.size() == keysBefore)
        throw KrelvanError(TreeError::KeyNotUnique,
                           QStringLiteral("Key is not unique in collection"));
    // The index is taken before push_back: with 3 nodes the new key maps to 3, the position it
    // then takes.
    slot = Count();
    m_nodes.push_back(Node{key, text, image, QVariant(), parent, directory});
    return slot;
}

void MemoryTreeNodes::Clear() {
    m_nodes.clear();
    m_byKey.clear();
}

const MemoryTreeNodes::Node& MemoryTreeNodes::node(int index) const {
    if (index < 0 || index >= Count())
        throw KrelvanError(TreeError::NoObject, QStringLiteral("Object variable not set"));
    return m_nodes[static_cast<std::size_t>(index)];
}

QString MemoryTreeNodes::Key(int index) const {
    return node(index).key;
}

QString MemoryTreeNodes::Text(int index) const {
    return node(index).text;
}

int MemoryTreeNodes::Image(int index) const {
    return node(index).image;
}

QVariant MemoryTreeNodes::Tag(int index) const {
    return node(index).tag;
}

void MemoryTreeNodes::SetTag(int index, const QVariant& tag) {
    // Checks the index first, because the const accessor cannot be used to write the tag.
    node(index); // raises for a missing node
    m_nodes[static_cast<std::size_t>(index)].tag = tag;
}

int MemoryTreeNodes::Parent(int index) const {
    return node(index).parent;
}

QString MemoryTreeNodes::Directory(int index) const {
    return node(index).directory;
}
