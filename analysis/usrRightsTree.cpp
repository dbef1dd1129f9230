/*
 * Backs the numbered node interface of the rights tree builder with a one-column tree widget. Each
 * node is an item that keeps its key, icon level, tag and directory in custom data roles. m_items
 * maps node numbers to items in the order they were added, and m_keys maps keys to numbers. Items
 * removed other than through Clear fire model signals that mark both maps stale, and the next
 * query rebuilds them in tree order. The icons of the 15 levels are painted on first use and
 * cached. FilterList wraps the free rebuild function: it refuses re-entry, holds back the root
 * items so the finished tree goes in at once, and drives the progress bar and label through
 * adapters.
 */
#include "analysis/usrRightsTree.h"

#include "platform/KrelvanError.h"
#include "widgets/ProgressWidgets.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QProgressBar>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

// Where a node keeps its properties in its item.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kTagRole = Qt::UserRole + 2;
constexpr int kDirectoryRole = Qt::UserRole + 3;

// A folder of 16 by 16 pixels: yellow for the kinds of right, red for denials.
void drawFolder(QPainter& p, bool deny) {
    // The tab is drawn first in a darker fill and the body is drawn over its lower part; the
    // half-pixel offsets put the one-pixel pen on whole pixels.
    const QColor fill = deny ? QColor(0xD8, 0x3A, 0x2E) : QColor(0xF6, 0xCB, 0x4C);
    const QColor edge = deny ? QColor(0x7A, 0x16, 0x10) : QColor(0x9C, 0x74, 0x12);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill.darker(112));
    p.drawRect(QRectF(0.5, 2.5, 6, 3)); // the tab
    p.setBrush(fill);
    p.drawRect(QRectF(0.5, 4.5, 14, 10)); // the body
}

// Two strokes of `colour` and `width` on a white edge one pixel wide around them, so that the
// sign stands out on the folder.
void drawEdgedStrokes(QPainter& p, const std::array<QLineF, 2>& strokes, const QColor& colour,
                      double width, Qt::PenCapStyle cap) {
    // The white pen, two wider, is drawn first under both strokes, and the coloured pen is drawn
    // over it, leaving a one-pixel white rim on each side.
    for (const QPen& pen : {QPen(Qt::white, width + 2, Qt::SolidLine, cap),
                            QPen(colour, width, Qt::SolidLine, cap)}) {
        p.setPen(pen);
        for (const QLineF& stroke : strokes)
            p.drawLine(stroke);
    }
}

// The sign of a kind of right (1 to 7), or the red sign of a text that names no kind (8), in
// the lower right part of the icon.
void drawSign(QPainter& p, int kind) {
    const QColor blue(0x1E, 0x4F, 0xC8);
    const QColor red(0xD0, 0x10, 0x10);
    const QColor green(0x1C, 0x9A, 0x2A);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 2: { // Read: a magnifying glass
        p.setPen(QPen(Qt::black, 1.6));
        p.setBrush(QColor(0xDD, 0xEE, 0xFF));
        p.drawEllipse(QPointF(10, 9.5), 3, 3);
        p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12.3, 11.8), QPointF(15, 14.5));
        break;
    }
    case 3: { // Execute: a blue star
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten points alternate between the outer radius 5 and the inner radius 2.2, 36 degrees
            // apart, starting straight up; this gives a five-pointed star centred at (11, 10.5).
            const double r = i % 2 == 0 ? 5.0 : 2.2;
            const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            star << QPointF(11 + r * std::cos(a), 10.5 + r * std::sin(a));
        }
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(blue);
        p.drawPolygon(star);
        break;
    }
    case 4: { // Modify: a green bent arrow
        QPainterPath bend;
        bend.moveTo(7.5, 15);
        bend.lineTo(7.5, 10);
        bend.quadTo(7.5, 8, 9.5, 8);
        bend.lineTo(12, 8);
        p.setPen(QPen(green, 2.2, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(bend);
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawPolygon(QPolygonF({QPointF(11.5, 4.5), QPointF(15.5, 8), QPointF(11.5, 11.5)}));
        break;
    }
    case 5: // Write: a blue plus
        drawEdgedStrokes(p, {QLineF(11, 7, 11, 14), QLineF(7.5, 10.5, 14.5, 10.5)}, blue, 2.4,
                         Qt::SquareCap);
        break;
    case 6: // Delete: a red cross
        drawEdgedStrokes(p, {QLineF(8, 7.5, 14, 13.5), QLineF(14, 7.5, 8, 13.5)}, red, 2.2,
                         Qt::RoundCap);
        break;
    case 7: // Full: a red exclamation mark
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(9, 5, 5, 11), 1.5, 1.5);
        p.setBrush(red);
        p.drawRect(QRectF(10.5, 6, 2, 6));
        p.drawRect(QRectF(10.5, 13, 2, 2));
        break;
    case 8: // no kind named: a red circular sign
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(red);
        p.drawEllipse(QPointF(11, 10.5), 4.5, 4.5);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(8.5, 10.5), QPointF(13.5, 10.5));
        break;
    default: // List: the plain folder
        break;
    }
}

QIcon drawRightsIcon(int level) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Levels 9 to 15 are the denials of kinds 1 to 7: level 12, for example, gives a red folder
    // with sign 4, the green arrow. Level 8 is not above 8, so it keeps the yellow folder and gets
    // the red circular sign.
    const bool deny = level > 8;
    drawFolder(p, deny);
    drawSign(p, deny ? level - 8 : level);
    p.end();
    return QIcon(pixmap);
}

QString memberMessage(RightsView view) {
    return view == RightsView::Groups
               ? QStringLiteral(
                     "Please select first a user group to view the access rights of that group.")
               : QStringLiteral(
                     "Please select first an user to view the access rights of that user.");
}

QString memberMessageTitle(RightsView view) {
    return view == RightsView::Groups ? QStringLiteral("Select networkgroup")
                                      : QStringLiteral("Select user");
}

} // namespace

usrRightsTree::usrRightsTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setIconSize(QSize(16, 16));
    setUniformRowHeights(true);
    // Items removed by other means than Clear() make the numbering stale.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] {
        if (!m_clearing)
            forgetNodes();
    });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (!m_clearing)
            forgetNodes();
    });
}

usrRightsTree::~usrRightsTree() {
    // The tree widget resets its model after this object's members are gone.
    disconnect(model(), nullptr, this, nullptr);
}

void usrRightsTree::forgetNodes() {
    m_items.clear();
    m_keys.clear();
    m_stale = true;
}

void usrRightsTree::renumberIfNeeded() const {
    if (!m_stale)
        return;
    m_stale = false;
    m_items.clear();
    m_keys.clear();
    // The iterator needs a non-const tree; the walk visits items parent before children, so after
    // a rebuild the numbers follow tree order, not the order of adding.
    for (QTreeWidgetItemIterator it(const_cast<usrRightsTree*>(this)); *it; ++it) {
        const QString key = (*it)->data(0, kKeyRole).toString();
        m_keys.insert(key, static_cast<int>(m_items.size()));
        m_items.push_back(*it);
    }
}

int usrRightsTree::Count() const {
    renumberIfNeeded();
    return static_cast<int>(m_items.size());
}

int usrRightsTree::Find(const QString& key) const {
    renumberIfNeeded();
    return m_keys.value(key, -1);
}

int usrRightsTree::Add(const QString& relativeKey, const QString& key, const QString& text,
                       int image, const QString& directory) {
    renumberIfNeeded();
    QTreeWidgetItem* parentItem = nullptr;
    // An empty relative key adds a root node; otherwise an unknown key makes Find return -1,
    // NodeItem return null, and the call throw.
    if (!relativeKey.isEmpty()) {
        parentItem = NodeItem(Find(relativeKey));
        if (!parentItem)
            throw KrelvanError(TreeError::NotFound, QStringLiteral("Element not found"));
    }
    return addItem(parentItem, key, text, image, directory);
}

int usrRightsTree::AddChild(int parent, const QString& key, const QString& text, int image,
                            const QString& directory) {
    QTreeWidgetItem* parentItem = NodeItem(parent);
    if (!parentItem)
        throw KrelvanError(TreeError::NotFound, QStringLiteral("Element not found"));
    return addItem(parentItem, key, text, image, directory);
}

int usrRightsTree::addItem(QTreeWidgetItem* parentItem, const QString& key, const QString& text,
                           int image, const QString& directory) {
    // operator[] inserts the key when it is new; an unchanged size means the key was already
    // taken, and the throw comes before any item is made, so the tree and maps stay as they were.
    const qsizetype keysBefore = m_keys.size();
    int& slot = m_keys[key];
    if (m_keys.size() == keysBefore)
        throw KrelvanError(TreeError::KeyNotUnique,
                           QStringLiteral("Key is not unique in collection"));
    // The new node's number is the current count: with three nodes the new one becomes number 3,
    // and the call returns 3.
    slot = static_cast<int>(m_items.size());

    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setIcon(0, RightsIcon(image));
    // No tag is stored here, so Tag gives an invalid QVariant until SetTag is called.
    item->setData(0, kKeyRole, key);
    item->setData(0, kImageRole, image);
    item->setData(0, kDirectoryRole, directory);
    if (parentItem)
        parentItem->addChild(item);
    else if (m_deferRoots)
        m_pendingRoots << item;
    else
        addTopLevelItem(item);
    m_items.push_back(item);
    return static_cast<int>(m_items.size()) - 1;
}

void usrRightsTree::Clear() {
    // Pending roots were never handed to the widget, so clear() does not delete them and they are
    // deleted here.
    m_clearing = true;
    clear();
    qDeleteAll(m_pendingRoots);
    m_pendingRoots.clear();
    m_clearing = false;
    m_items.clear();
    m_keys.clear();
    m_stale = false;
}

QTreeWidgetItem* usrRightsTree::NodeItem(int node) const {
    renumberIfNeeded();
    if (node < 0 || node >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[static_cast<std::size_t>(node)];
}

int usrRightsTree::NodeOf(const QTreeWidgetItem* item) const {
    // An item of another tree, or one not in any tree, gives -1; otherwise the number is found
    // through the item's key.
    if (!item || item->treeWidget() != this)
        return -1;
    return Find(item->data(0, kKeyRole).toString());
}

namespace {
// Accessors throw NoObject for a number outside the nodes instead of returning a default value.
QTreeWidgetItem* existing(const usrRightsTree& tree, int node) {
    QTreeWidgetItem* item = tree.NodeItem(node);
    if (!item)
        throw KrelvanError(TreeError::NoObject, QStringLiteral("Object variable not set"));
    return item;
}
} // namespace

QString usrRightsTree::Key(int node) const {
    return existing(*this, node)->data(0, kKeyRole).toString();
}

QString usrRightsTree::Text(int node) const {
    return existing(*this, node)->text(0);
}

int usrRightsTree::Image(int node) const {
    return existing(*this, node)->data(0, kImageRole).toInt();
}

QVariant usrRightsTree::Tag(int node) const {
    return existing(*this, node)->data(0, kTagRole);
}

void usrRightsTree::SetTag(int node, const QVariant& tag) {
    existing(*this, node)->setData(0, kTagRole, tag);
}

int usrRightsTree::Parent(int node) const {
    QTreeWidgetItem* parentItem = existing(*this, node)->parent();
    // A root node has no parent item and gives -1.
    return parentItem ? NodeOf(parentItem) : -1;
}

QString usrRightsTree::Directory(int node) const {
    return existing(*this, node)->data(0, kDirectoryRole).toString();
}

void usrRightsTree::SetNodesExpanded(int first, int last, bool expanded) {
    // With a layout pending, the view only records each node's state.
    scheduleDelayedItemsLayout();
    // A negative first is raised to 0, and a last beyond the nodes stops at Count().
    for (int node = std::max(0, first); node <= last && node < Count(); ++node)
        m_items[static_cast<std::size_t>(node)]->setExpanded(expanded);
}

QIcon usrRightsTree::RightsIcon(int level) {
    // The cache is shared by every tree: each level is drawn once, and the same QIcon is returned
    // afterwards, so its cacheKey stays the same.
    static std::array<QIcon, 15> icons;
    if (level < 1 || level > 15)
        return QIcon();
    QIcon& icon = icons[static_cast<std::size_t>(level - 1)];
    if (icon.isNull())
        icon = drawRightsIcon(level);
    return icon;
}

RebuildResult usrRightsTree::FilterList(RightsView view, const RightsTreeChoices& choices,
                                        QLineEdit* memberBox, QStringList& colRights,
                                        QProgressBar* bar, QLabel* label) {
    // The rebuild lets events through, so a second click on refresh could arrive while it runs;
    // that call is refused.
    if (m_busy)
        return RebuildResult::Refused;
    m_busy = true;
    std::optional<ThrottledProgressBar> barAdapter;
    if (bar)
        barAdapter.emplace(bar);
    StatusLabelAdapter labelAdapter(label);
    m_deferRoots = true;
    // A missing bar or label is passed on as a null pointer, so the rebuild skips that kind of
    // report.
    const RebuildResult result =
        ::FilterList(view, choices, *this, colRights, barAdapter ? &*barAdapter : nullptr,
                     label ? &labelAdapter : nullptr, [] { QCoreApplication::processEvents(); });
    m_deferRoots = false;
    // The throttled bar may have held back its last value; flush shows it before the tree appears.
    if (barAdapter)
        barAdapter->flush();
    // All held-back roots, with everything below them, are added to the widget in one call.
    addTopLevelItems(m_pendingRoots);
    m_pendingRoots.clear();
    m_busy = false;
    // The message comes after m_busy is reset, so its modal dialog does not keep the tree refusing
    // rebuilds.
    if (result == RebuildResult::NoMember) {
        QMessageBox::information(window(), memberMessageTitle(view), memberMessage(view),
                                 QMessageBox::Ok);
        if (memberBox) {
            memberBox->setFocus();
            memberBox->setSelection(0, static_cast<int>(memberBox->text().size()));
        }
    }
    return result;
}
