// The pieces the analysis views share.
#include "analysis/usrViewParts.h"

#include "core/PathText.h"
#include "platform/FileSecurity.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace {

std::function<bool(const QUrl&)>& opener() {
    // Empty until SetDesktopOpener sets a handler; OpenOnDesktop then uses the desktop services.
    static std::function<bool(const QUrl&)> handler;
    return handler;
}

} // namespace

namespace ViewParts {

void fitText(QWidget* w) {
    const QSize hint = w->sizeHint();
    // Each side takes the larger of its current size and the hint, so a widget is never made
    // smaller.
    w->resize(std::max(w->width(), hint.width()), std::max(w->height(), hint.height()));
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
    // Positions, not items, are sorted; e.g. keys "b", "A", "a" ascending give positions 1, 2, 0,
    // the two equal keys keeping their order.
    QList<qsizetype> positions(count);
    for (qsizetype i = 0; i < count; ++i)
        positions[i] = i;
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) {
        const int c = QString::compare(keys.at(a), keys.at(b), Qt::CaseInsensitive);
        // Descending swaps the test, not the result, so equal keys still keep their first order.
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
    // The timer is shared by every copy of the returned function; it starts invalid, so the first
    // call always pumps.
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
    // The mouse is tested in the button's own coordinates against its rect.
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
        // The first element becomes the host and the rest the path; with no elements the URL has
        // no host and the path "/".
        QStringList elements = PathText::Split(directory);
        QUrl url;
        url.setScheme(QStringLiteral("smb"));
        if (!elements.isEmpty())
            url.setHost(elements.takeFirst());
        url.setPath(QLatin1Char('/') + elements.join(QLatin1Char('/')), QUrl::DecodedMode);
        return url;
    }
    return QUrl::fromLocalFile(ShownPathText(directory));
}

} // namespace ViewParts

void ListSortRule::ColumnClick(QTreeWidget* list, int column) {
    // Column is stored 1-based so that 0 means no click yet: a first click on column 0 keeps
    // ascending, a second flips it.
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
