// The pieces the analysis views share.
#include "analysis/usrViewParts.h"

#include "core/PathText.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QProgressBar>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace {

std::function<bool(const QUrl&)>& opener() {
    static std::function<bool(const QUrl&)> handler;
    return handler;
}

constexpr qint64 kRepaintMs = 50;

} // namespace

namespace ViewParts {

void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(px(left), px(top), px(width), px(height));
}

void fitText(QWidget* w) {
    const QSize hint = w->sizeHint();
    w->resize(std::max(w->width(), hint.width()), std::max(w->height(), hint.height()));
}

void placeAfter(QWidget* w, const QWidget* before, int gap) {
    w->move(std::max(w->x(), before->x() + before->width() + px(gap)), w->y());
}

void SortItems(QList<QTreeWidgetItem*>& items, int column, Qt::SortOrder order) {
    const qsizetype count = items.size();
    if (count < 2)
        return;
    // Each key is taken once; the items are then put in order by position.
    QList<QString> keys;
    keys.reserve(count);
    for (const QTreeWidgetItem* item : std::as_const(items))
        keys << item->text(column);
    QList<qsizetype> positions(count);
    for (qsizetype i = 0; i < count; ++i)
        positions[i] = i;
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) {
        const int c = QString::compare(keys.at(a), keys.at(b), Qt::CaseInsensitive);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(count);
    for (qsizetype i : std::as_const(positions))
        sorted << items.at(i);
    items.swap(sorted);
}

void SortRows(QTreeWidget* list, int column, Qt::SortOrder order) {
    if (list->topLevelItemCount() < 2)
        return;
    // All rows leave the list in one step and come back in one step.
    QList<QTreeWidgetItem*> items = list->invisibleRootItem()->takeChildren();
    SortItems(items, column, order);
    list->addTopLevelItems(items);
}

PumpEvents ThrottledPump(int intervalMs) {
    auto clock = std::make_shared<QElapsedTimer>();
    return [clock, intervalMs] {
        if (clock->isValid() && clock->elapsed() < intervalMs)
            return;
        clock->start();
        QCoreApplication::processEvents();
    };
}

QPoint MenuPosition(const QWidget* button) {
    const QPoint mouse = QCursor::pos();
    if (button->rect().contains(button->mapFromGlobal(mouse)))
        return mouse;
    return button->mapToGlobal(QPoint(0, button->height()));
}

bool OpenOnDesktop(const QUrl& url) {
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void SetDesktopOpener(std::function<bool(const QUrl&)> handler) {
    opener() = std::move(handler);
}

QUrl DirectoryUrl(const QString& directory) {
    if (directory.isEmpty())
        return QUrl();
    if (PathText::IsNetworkPath(directory)) {
        QStringList elements = PathText::Split(directory);
        QUrl url;
        url.setScheme(QStringLiteral("smb"));
        if (!elements.isEmpty())
            url.setHost(elements.takeFirst());
        url.setPath(QLatin1Char('/') + elements.join(QLatin1Char('/')), QUrl::DecodedMode);
        return url;
    }
    return QUrl::fromLocalFile(directory);
}

} // namespace ViewParts

void ListSortRule::ColumnClick(QTreeWidget* list, int column) {
    if (column + 1 == m_lastSortColumn)
        m_order = m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_key = column;
    m_lastSortColumn = column + 1;
    Apply(list);
}

void ListSortRule::Apply(QTreeWidget* list) const {
    ViewParts::SortRows(list, m_key, m_order);
}

void ListSortRule::Apply(QList<QTreeWidgetItem*>& items) const {
    ViewParts::SortItems(items, m_key, m_order);
}

ThrottledProgressBar::ThrottledProgressBar(QProgressBar* bar)
    : m_bar(bar), m_maximum(bar->maximum()), m_value(bar->value()) {
    m_sinceShown.start();
}

ThrottledProgressBar::~ThrottledProgressBar() {
    // The bar ends showing where the run left it.
    m_bar->setMaximum(m_maximum);
    m_bar->setValue(m_value);
}

void ThrottledProgressBar::setMaximum(int maximum) {
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    m_bar->setMaximum(maximum);
    m_bar->setValue(std::min(m_value, maximum));
    m_sinceShown.start();
}

void ThrottledProgressBar::setValue(int value) {
    m_value = value;
    if (value == 0 || value >= m_maximum || m_sinceShown.elapsed() >= kRepaintMs) {
        m_bar->setValue(std::min(value, m_maximum));
        m_sinceShown.start();
    }
}
