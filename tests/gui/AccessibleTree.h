// What the accessibility bus shows of the program on an XSession: every widget that shows, with
// its role, name, text, place on the screen and states (tests/gui/atspi_tree.py).
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class XSession;

struct AccessibleNode {
    int depth = 0; // the windows have depth 1
    QString role;  // "push button", "label", "dialog", "alert", "tree item", ...
    QString name;  // a label's or button's text, a window's title
    QString text;  // what a text box holds
    QRect box;     // on the screen
    QStringList states;

    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
    QPoint centre() const { return box.center(); }
};

class AccessibleTree {
public:
    // Reads the tree now; empty when the program is not on the bus (yet).
    explicit AccessibleTree(const XSession& session);

    const QList<AccessibleNode>& nodes() const { return m_nodes; }
    // The first node with this role whose name is `name` (any name when `name` is null), or
    // nullptr.
    const AccessibleNode* find(const QString& role, const QString& name = QString()) const;
    // Every node with this role, in tree order.
    QList<AccessibleNode> all(const QString& role) const;
    // The names of the labels of the window (depth 1) titled `title`, in tree order; empty
    // when no such window shows.
    QStringList labelsOfWindow(const QString& title) const;
    // The titles of the windows that show.
    QStringList windowTitles() const;

private:
    QList<AccessibleNode> m_nodes;
};
