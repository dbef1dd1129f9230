// The frame of the list views: creating the shared controls, busy state, export dialogs, layout.
#include "analysis/usrListPage.h"

#include "analysis/SoftwareCsv.h"
#include "platform/KrelvanError.h"
#include "widgets/Decorations.h"
#include "widgets/Twips.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <algorithm>

using Twips::place;
using Twips::px;
using Twips::tw;

usrListPage::usrListPage(QWidget* parent) : QWidget(parent) {}

// The name is set as the object name so the label can be looked up by name; the size is taken from
// the label's current font, so a 9 point font gives an 11 point heading.
QLabel* usrListPage::addHeading(const QString& name, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    QFont heading = label->font();
    heading.setBold(true);
    heading.setPointSize(heading.pointSize() + 2);
    label->setFont(heading);
    return label;
}

// The page keeps only one list: a second call replaces the pointer that showRows, shownRows and
// resizeEvent use.
QTreeWidget* usrListPage::addList(const QString& name, const QStringList& titles) {
    m_list = new QTreeWidget(this);
    m_list->setObjectName(name);
    m_list->setColumnCount(static_cast<int>(titles.size()));
    m_list->setHeaderLabels(titles);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    // Qt's own sorting stays off, so items keep the order m_sort gives them; sorting happens only
    // through the header click handler and in showRows.
    m_list->setSortingEnabled(false);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    // Before any click the header shows column 0 as ascending.
    m_list->header()->setSortIndicator(0, Qt::AscendingOrder);
    m_list->setIconSize(QSize(16, 16));
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_sort.ColumnClick(m_list, column);
        // The header counts columns from 0, so the indicator is placed at the rule's last column
        // less one; the arrow follows the order the rule now holds.
        m_list->header()->setSortIndicator(m_sort.LastSortColumn() - 1, m_sort.Order());
    });
    return m_list;
}

void usrListPage::addExportButton(const QString& text) {
    m_cmdExport = new QPushButton(text, this);
    m_cmdExport->setObjectName(QStringLiteral("cmdExport"));
}

// The three controls are created in this order, which is also the order they take the focus in.
void usrListPage::addProgress() {
    m_prgAnalysisProgress = new QProgressBar(this);
    m_lblAnalysisProgress = new QLabel(QStringLiteral("Analyze progress"), this);
    m_lblSort = new QLabel(QStringLiteral("Tip: Click on the column you want to sort"), this);
    m_prgAnalysisProgress->setObjectName(QStringLiteral("prgAnalysisProgress"));
    m_lblAnalysisProgress->setObjectName(QStringLiteral("lblAnalysisProgress"));
    m_lblSort->setObjectName(QStringLiteral("lblSort"));
    // The bar shows no percentage text; lblAnalysisProgress above it carries the message instead.
    m_prgAnalysisProgress->setTextVisible(false);
    m_lblAnalysisProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void usrListPage::showRows(const QList<QStringList>& rows, QStyle::StandardPixmap icon,
                           const QString& doneText) {
    // Old rows are dropped before the new ones are built, so a call with no rows leaves an empty
    // list that still shows the load as done.
    m_list->clear();
    // One icon is fetched from the style and shared by every row.
    const QIcon rowIcon = style()->standardIcon(icon);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const QStringList& row : rows) {
        auto* item = new QTreeWidgetItem(row);
        item->setIcon(0, rowIcon);
        items << item;
    }
    // The rows are put in order first and go into the list in one step.
    m_sort.Apply(items);
    m_list->addTopLevelItems(items);
    // Every column as wide as its title and the texts it shows; the last one takes the room
    // that is left, but never less than its texts need (the list then scrolls sideways).
    for (int column = 0; column < m_list->columnCount(); ++column)
        m_list->resizeColumnToContents(column);
    // Setting the value to the maximum fills the bar, whatever range the load used.
    m_prgAnalysisProgress->setValue(m_prgAnalysisProgress->maximum());
    m_lblAnalysisProgress->setText(doneText);
}

// The texts are read back from the items, so the rows come in the order the list currently shows,
// including any reordering by a header click.
QList<QStringList> usrListPage::shownRows() const {
    QList<QStringList> rows;
    rows.reserve(m_list->topLevelItemCount());
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        QStringList row;
        for (int column = 0; column < m_list->columnCount(); ++column)
            row << item->text(column);
        rows << row;
    }
    return rows;
}

void usrListPage::addLines(int count) {
    // Numbering starts at 1, so addLines(2) makes Line1 and Line2; each call appends to m_lines,
    // and all of them are stretched on a resize.
    for (int i = 1; i <= count; ++i)
        m_lines << SunkenLine(this, QStringLiteral("Line%1").arg(i));
}

void usrListPage::placeControls(int exportWidth) {
    // All positions and sizes are given in twips; the button's top at 6300 is only its design
    // place, since resizeEvent moves it to the bottom.
    place(m_cmdExport, 120, 6300, exportWidth, 345);
    place(m_prgAnalysisProgress, 6000, 6420, 3000, 225);
    place(m_lblAnalysisProgress, 6000, 6180, 3000, 225);
    m_lblAnalysisProgress->resize(
        m_lblAnalysisProgress->width(),
        std::max(m_lblAnalysisProgress->height(), m_lblAnalysisProgress->sizeHint().height()));
}

void usrListPage::setBusy(bool busy) {
    m_busy = busy;
    m_cmdExport->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

// An injected dialog takes precedence and gets the filter unchanged.
QString usrListPage::askSaveFile(const QString& filter) {
    if (m_saveDialog)
        return m_saveDialog(filter);
    QFileDialog dialog(this, QStringLiteral("Save export file..."), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets ".csv" added.
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setFileMode(QFileDialog::AnyFile);
    // Both a cancelled dialog and an accepted one with no file give the empty text that exportFile
    // treats as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void usrListPage::exportFile(const QString& filter, const QString& text, const QString& what) {
    const QString path = askSaveFile(filter);
    if (path.isEmpty())
        return;
    try {
        // A KrelvanError from writing ends the export with the error box and no success message;
        // other exception types are not caught here.
        WriteCsvFile(path, text);
    } catch (const KrelvanError& error) {
        showExportError(error);
        return;
    }
    // The message shows the full path in the platform's separators, so a relative choice still
    // shows where the file went.
    QMessageBox::information(this, QStringLiteral("Export"),
                             what + QStringLiteral("\r\n\r\n") +
                                 QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

void usrListPage::showExportError(const KrelvanError& error) {
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Error while exporting the list of users. \r\n\r\n") +
                              error.description());
}

void usrListPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The sizes are worked out in twips and turned back to pixels; for example, a window 9000
    // twips wide with the list's left edge at 120 twips gives a list 9000 - 120 - 300 = 8580 twips
    // wide.
    const int w = tw(width());
    const int h = tw(height());
    for (QWidget* line : std::as_const(m_lines))
        line->resize(std::max(0, px(w - 70) - line->x()), line->height());
    m_list->resize(std::max(0, px(w - tw(m_list->x()) - 300)),
                   std::max(0, px(h - tw(m_list->y()) - 600)));
    // The button keeps its x and sits 375 twips above the window's bottom edge.
    m_cmdExport->move(m_cmdExport->x(), px(h - 375));
    // The bar's right edge is aligned with the list's right edge, 255 twips above the bottom.
    m_prgAnalysisProgress->move(m_list->x() + m_list->width() - m_prgAnalysisProgress->width(),
                                px(h - 255));
    // The progress text sits right above its bar and ends where the bar ends; a long message
    // reaches to the left, up to the button beside it.
    const int textLeft = m_cmdExport->x() + m_cmdExport->width() + px(120);
    m_lblAnalysisProgress->setGeometry(
        textLeft,
        std::min(px(h - 495), m_prgAnalysisProgress->y() - m_lblAnalysisProgress->height()),
        std::max(0, m_prgAnalysisProgress->x() + m_prgAnalysisProgress->width() - textLeft),
        m_lblAnalysisProgress->height());
}
