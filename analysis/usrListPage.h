// usrListPage: the frame of the list views: heading, lines, sortable list, export button, progress.
#pragma once

#include "analysis/usrViewParts.h"

#include <QList>
#include <QStringList>
#include <QStyle>
#include <QWidget>
#include <functional>

class KrelvanError;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

// What the list views of the analysis have in common: a bold heading, separator lines, a
// report-mode list sorted by clicks on its column titles, an export button at the bottom left,
// and the progress bar with its text at the bottom right. A view creates its controls through
// the add* calls in the order they are to take the focus, places them with placeControls, and
// is busy (refusing a second load or export) between setBusy(true) and setBusy(false). An
// export asks for its file, writes it and says what it wrote and where.
// On a resize the lines and the list stretch to the window and the controls below the list
// stay at its bottom.
class usrListPage : public QWidget {
    Q_OBJECT

Q_SIGNALS:
    // A load or an export started (true) or ended (false).
    void busyChanged(bool busy);

public:
    // Asks for the export file with `filter`: returns the chosen path, or an empty text when
    // cancelled.
    using SaveDialog = std::function<QString(const QString& filter)>;

    // True while a load or an export runs.
    bool IsBusy() const { return m_busy; }

    // Replaces the save dialog of the exports (a QFileDialog by default); for tests.
    void SetSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }

    QPushButton* cmdExport() const { return m_cmdExport; }
    QProgressBar* prgAnalysisProgress() const { return m_prgAnalysisProgress; }
    QLabel* lblAnalysisProgress() const { return m_lblAnalysisProgress; }

protected:
    explicit usrListPage(QWidget* parent);

    // A heading label: the font in use, bold and two points larger.
    QLabel* addHeading(const QString& name, const QString& text);
    // The list, with these column titles; a click on a title sorts by that column (m_sort).
    QTreeWidget* addList(const QString& name, const QStringList& titles);
    void addExportButton(const QString& text);
    // The progress bar, its text and the sort tip.
    void addProgress();
    // `count` separator lines, m_lines, named Line1, Line2...
    void addLines(int count);
    // Places the export button (its width in twips) and the progress bar and its text at their
    // design places; the text is never lower than its font needs.
    void placeControls(int exportWidth);

    // Fills the list with `rows`, each with `icon` before its first text, in the current sort
    // order, sizes the columns to their titles and texts, and shows the load as done with
    // `doneText`.
    void showRows(const QList<QStringList>& rows, QStyle::StandardPixmap icon,
                  const QString& doneText);

    // The texts of every row as the list shows them, in its order.
    QList<QStringList> shownRows() const;

    // Marks the view busy or idle: the export button is disabled while busy.
    void setBusy(bool busy);
    // Asks for the export file with `filter` (the save dialog): the chosen path, or an empty
    // text when cancelled.
    QString askSaveFile(const QString& filter);
    // Asks for the export file with `filter` and writes `text` to it; then says that `what` (a
    // sentence) was written, and the file's full path. A cancelled dialog writes and says
    // nothing; a failure is shown.
    void exportFile(const QString& filter, const QString& text, const QString& what);
    // Shows an export that failed.
    void showExportError(const KrelvanError& error);

    void resizeEvent(QResizeEvent* event) override;

    QPushButton* m_cmdExport = nullptr;
    QProgressBar* m_prgAnalysisProgress = nullptr;
    QLabel* m_lblAnalysisProgress = nullptr;
    QLabel* m_lblSort = nullptr;
    QList<QWidget*> m_lines;
    ListSortRule m_sort;

private:
    QTreeWidget* m_list = nullptr;
    bool m_busy = false;
    SaveDialog m_saveDialog;
};
