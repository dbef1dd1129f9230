// What the accessibility bus shows of the program on an XSession.
#include "AccessibleTree.h"

#include "XSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

AccessibleTree::AccessibleTree(const XSession& session) {
    const QString out = session.runScript(QStringLiteral("atspi_tree.py"));
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.isEmpty())
            continue;
        AccessibleNode node;
        node.depth = o.value(QStringLiteral("depth")).toInt();
        node.role = o.value(QStringLiteral("role")).toString();
        node.name = o.value(QStringLiteral("name")).toString();
        node.text = o.value(QStringLiteral("text")).toString();
        const QJsonArray box = o.value(QStringLiteral("box")).toArray();
        node.box =
            QRect(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt());
        for (const QJsonValue& state : o.value(QStringLiteral("states")).toArray())
            node.states << state.toString();
        m_nodes << node;
    }
}

const AccessibleNode* AccessibleTree::find(const QString& role, const QString& name) const {
    for (const AccessibleNode& node : m_nodes)
        if (node.role == role && (name.isNull() || node.name == name))
            return &node;
    return nullptr;
}

QList<AccessibleNode> AccessibleTree::all(const QString& role) const {
    QList<AccessibleNode> found;
    for (const AccessibleNode& node : m_nodes)
        if (node.role == role)
            found << node;
    return found;
}

QStringList AccessibleTree::labelsOfWindow(const QString& title) const {
    QStringList labels;
    bool inside = false;
    for (const AccessibleNode& node : m_nodes) {
        if (node.depth == 1)
            inside = node.name == title;
        else if (inside && node.role == QLatin1String("label"))
            labels << node.name;
    }
    return labels;
}

QStringList AccessibleTree::windowTitles() const {
    QStringList titles;
    for (const AccessibleNode& node : m_nodes)
        if (node.depth == 1)
            titles << node.name;
    return titles;
}
