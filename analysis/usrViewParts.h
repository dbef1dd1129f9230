// usrViewParts: small pieces the analysis views share (list sorting, event pump, menus, desktop).
#pragma once

#include "core/Progress.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ViewParts {

// Makes `w` as wide and as high as its text needs with the font in use; never smaller.
void fitText(QWidget* w);

// Sorts the rows of a report-mode list by the shown text of `column`, compared without regard
// to letter case; equal texts keep their order.
void SortRows(QTreeWidget* list, int column, Qt::SortOrder order);
// The same rule on rows that are not in a list yet.
void SortItems(QList<QTreeWidgetItem*>& items, int column, Qt::SortOrder order);

// Lets pending window messages through, at most once every `intervalMs` milliseconds, so that
// a long run over many rows stays live without spending its time repainting.
PumpEvents ThrottledPump(int intervalMs = 50);

// Where the pop-up menu of `button` opens: at the mouse when the mouse is over the button
// (it was clicked), else under the button (it was pressed with the keyboard).
QPoint MenuPosition(const QWidget* button);

// Opens a document, a folder or a network location with the desktop's handler
// (QDesktopServices). Never runs a shell. Returns what the handler returned.
bool OpenOnDesktop(const QUrl& url);
// Replaces the handler of OpenOnDesktop (tests); an empty handler restores the desktop's.
void SetDesktopOpener(std::function<bool(const QUrl&)> opener);

// The location a stored directory opens at: a network path "\\SRV\SHARE\DIR" gives
// smb://SRV/SHARE/DIR (each element percent-encoded), a local path the folder itself (its
// names as on disk, ShownPathText).
// An empty text gives an empty URL.
QUrl DirectoryUrl(const QString& directory);

} // namespace ViewParts

// The sort rule of the report-mode lists: a click on the column clicked last flips the order
// between ascending and descending, and the clicked column becomes the sort key; the first
// click on another column keeps the order.
class ListSortRule {
public:
    // Applies a click on `column` (0-based) to `list` and sorts it.
    void ColumnClick(QTreeWidget* list, int column);
    // Sorts `list` again by the current key and order (after the list was refilled).
    void Apply(QTreeWidget* list) const;
    // Puts rows that are about to fill a list in the current order.
    void Apply(QList<QTreeWidgetItem*>& items) const;

    int LastSortColumn() const { return m_lastSortColumn; }
    Qt::SortOrder Order() const { return m_order; }

private:
    int m_lastSortColumn = 0; // 1-based, 0 before any click
    int m_key = 0;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};
