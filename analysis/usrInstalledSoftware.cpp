// The installed-software view: loading, the two filters, sorting, the CSV export, the layout.
#include "analysis/usrInstalledSoftware.h"

#include "core/ProgressWidgets.h"

#include "analysis/SoftwareCsv.h"
#include "analysis/frmSelect.h"
#include "core/Settings.h"
#include "platform/KrelvanError.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>

namespace {

// Sizes are kept in twips as the layout rules give them; 15 twips make one pixel.
constexpr int kTwips = 15;
int px(int twips) {
    return twips / kTwips;
}
int tw(int pixels) {
    return pixels * kTwips;
}

void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(px(left), px(top), px(width), px(height));
}

const QString kAllComputers = QStringLiteral("All computers");
const QString kAllPrograms = QStringLiteral("All programs");

// The five shown texts of a record.
QStringList rowTexts(const clsProgram& p) {
    return {p.Computer(), p.Program(), p.version(), p.Publisher(), p.InstallSource()};
}

// Orders rows by one column's text in any letter case; equal texts keep their order.
void sortRows(QList<QStringList>& rows, int column, Qt::SortOrder order) {
    std::stable_sort(rows.begin(), rows.end(), [&](const QStringList& a, const QStringList& b) {
        const int c = QString::compare(a.at(column), b.at(column), Qt::CaseInsensitive);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
}

} // namespace

usrInstalledSoftware::usrInstalledSoftware(QWidget* parent)
    : QWidget(parent),
      m_lblInstalledSoftware(new QLabel(QStringLiteral("Installed software"), this)),
      m_lblComputer(new QLabel(QStringLiteral("Computer"), this)),
      m_txtComputer(new QLineEdit(kAllComputers, this)),
      m_cmdSelectComputer(new QPushButton(QStringLiteral("..."), this)),
      m_lblProgram(new QLabel(QStringLiteral("Program"), this)),
      m_txtProgram(new QLineEdit(kAllPrograms, this)),
      m_cmdSelectProgram(new QPushButton(QStringLiteral("..."), this)),
      m_lstViewSoftware(new QTreeWidget(this)),
      m_cmdExport(new QPushButton(QStringLiteral("&Export list"), this)),
      m_prgAnalysisProgress(new QProgressBar(this)),
      m_lblAnalysisProgress(new QLabel(QStringLiteral("Analyze progress"), this)),
      m_lblSort(new QLabel(QStringLiteral("Tip: Click on the column you want to sort"), this)) {
    m_lblInstalledSoftware->setObjectName(QStringLiteral("lblInstalledSoftware"));
    m_lblComputer->setObjectName(QStringLiteral("lblComputer"));
    m_txtComputer->setObjectName(QStringLiteral("txtComputer"));
    m_cmdSelectComputer->setObjectName(QStringLiteral("cmdSelectComputer"));
    m_lblProgram->setObjectName(QStringLiteral("lblProgram"));
    m_txtProgram->setObjectName(QStringLiteral("txtProgram"));
    m_cmdSelectProgram->setObjectName(QStringLiteral("cmdSelectProgram"));
    m_lstViewSoftware->setObjectName(QStringLiteral("lstViewSoftware"));
    m_cmdExport->setObjectName(QStringLiteral("cmdExport"));
    m_prgAnalysisProgress->setObjectName(QStringLiteral("prgAnalysisProgress"));
    m_lblAnalysisProgress->setObjectName(QStringLiteral("lblAnalysisProgress"));
    m_lblSort->setObjectName(QStringLiteral("lblSort"));

    QFont heading = m_lblInstalledSoftware->font();
    heading.setBold(true);
    heading.setPointSize(heading.pointSize() + 2);
    m_lblInstalledSoftware->setFont(heading);

    m_lstViewSoftware->setColumnCount(5);
    m_lstViewSoftware->setHeaderLabels({QStringLiteral("Computer"), QStringLiteral("Program"),
                                        QStringLiteral("Version"), QStringLiteral("Publisher"),
                                        QStringLiteral("Install source")});
    m_lstViewSoftware->setRootIsDecorated(false);
    m_lstViewSoftware->setUniformRowHeights(true);
    m_lstViewSoftware->setSortingEnabled(false);
    m_lstViewSoftware->header()->setSectionsClickable(true);
    m_lstViewSoftware->header()->setSortIndicatorShown(true);
    m_lstViewSoftware->header()->setSortIndicator(0, Qt::AscendingOrder);
    m_lstViewSoftware->setIconSize(QSize(16, 16));
    m_prgAnalysisProgress->setTextVisible(false);

    for (int i = 1; i <= 4; ++i) {
        auto* line = new QFrame(this);
        line->setObjectName(QStringLiteral("Line%1").arg(i));
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        m_lines << line;
    }

    place(m_lblInstalledSoftware, 120, 120, 6000, 375);
    place(m_lines[0], 120, 540, 9000, 30);
    place(m_lblComputer, 120, 720, 1000, 255);
    place(m_txtComputer, 1200, 690, 3600, 315);
    place(m_cmdSelectComputer, 4860, 690, 375, 315);
    place(m_lblProgram, 120, 1110, 1000, 255);
    place(m_txtProgram, 1200, 1080, 3600, 315);
    place(m_cmdSelectProgram, 4860, 1080, 375, 315);
    // The boxes of both rows start after the wider of the two texts their font needs.
    for (QLabel* label : {m_lblComputer, m_lblProgram})
        label->resize(std::max(label->width(), label->sizeHint().width()),
                      std::max(label->height(), label->sizeHint().height()));
    const int boxLeft =
        std::max(m_txtComputer->x(), std::max(m_lblComputer->width(), m_lblProgram->width()) +
                                         m_lblComputer->x() + px(90));
    for (QWidget* w : {static_cast<QWidget*>(m_txtComputer), static_cast<QWidget*>(m_txtProgram)})
        w->move(boxLeft, w->y());
    m_cmdSelectComputer->move(m_txtComputer->x() + m_txtComputer->width() + px(60),
                              m_cmdSelectComputer->y());
    m_cmdSelectProgram->move(m_cmdSelectComputer->x(), m_cmdSelectProgram->y());
    place(m_lines[1], 120, 1500, 9000, 30);
    place(m_lblSort, 120, 1620, 6000, 255);
    place(m_lines[2], 120, 1950, 9000, 30);
    place(m_lstViewSoftware, 120, 2040, 9000, 4000);
    place(m_lines[3], 120, 6120, 9000, 30);
    place(m_cmdExport, 120, 6300, 1575, 345);
    place(m_prgAnalysisProgress, 6000, 6420, 3000, 225);
    place(m_lblAnalysisProgress, 6000, 6180, 3000, 225);
    m_lblAnalysisProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lblAnalysisProgress->resize(
        m_lblAnalysisProgress->width(),
        std::max(m_lblAnalysisProgress->height(), m_lblAnalysisProgress->sizeHint().height()));

    m_saveDialog = [this] { return askSaveFile(); };

    connect(m_cmdSelectComputer, &QPushButton::clicked, this, [this] { SelectFilter(true); });
    connect(m_cmdSelectProgram, &QPushButton::clicked, this, [this] { SelectFilter(false); });
    connect(m_lstViewSoftware->header(), &QHeaderView::sectionClicked, this,
            &usrInstalledSoftware::lstViewSoftware_ColumnClick);
    connect(m_cmdExport, &QPushButton::clicked, this, &usrInstalledSoftware::cmdExport_Click);
}

usrInstalledSoftware::~usrInstalledSoftware() = default;

void usrInstalledSoftware::LoadControl() {
    if (m_busy)
        return;
    m_analysis = std::make_unique<clsAnalysis>();
    m_txtComputer->setText(kAllComputers);
    m_txtProgram->setText(kAllPrograms);
    LoadSoftwareList();
}

void usrInstalledSoftware::LoadSoftwareList() {
    m_busy = true;
    m_cmdExport->setEnabled(false);
    Q_EMIT busyChanged(true);
    const auto idle = qScopeGuard([this] {
        m_busy = false;
        m_cmdExport->setEnabled(true);
        Q_EMIT busyChanged(false);
    });
    ProgressBarAdapter bar(m_prgAnalysisProgress);
    StatusLabelAdapter label(m_lblAnalysisProgress);
    // A failed query leaves every collection as it was, not half-filled.
    QList<clsProgram> loaded;
    if (m_analysis->GetInstalledSoftware(Settings::GetDatabasePath(), loaded, &bar, &label, [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }) == 0)
        return;
    m_allPrograms = loaded;
    m_shownPrograms = m_allPrograms;
    AddProgramsToList();
}

void usrInstalledSoftware::FilterList() {
    if (!m_shownPrograms)
        return;
    m_shownPrograms->clear();
    const QString computer = m_txtComputer->text();
    const QString program = m_txtProgram->text();
    for (const clsProgram& p : std::as_const(m_allPrograms)) {
        if ((p.Computer() == computer || computer == kAllComputers) &&
            (p.Program() == program || program == kAllPrograms))
            m_shownPrograms->append(p);
    }
    AddProgramsToList();
}

void usrInstalledSoftware::AddProgramsToList() {
    m_lstViewSoftware->clear();
    QList<QStringList> rows;
    if (m_shownPrograms) {
        for (const clsProgram& p : std::as_const(*m_shownPrograms))
            rows << rowTexts(p);
    }
    // The list keeps its sort order while it is filled.
    sortRows(rows, m_sortKey, m_sortOrder);
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const QStringList& row : std::as_const(rows)) {
        auto* item = new QTreeWidgetItem(row);
        item->setIcon(0, icon);
        items << item;
    }
    m_lstViewSoftware->addTopLevelItems(items);
    m_prgAnalysisProgress->setValue(m_prgAnalysisProgress->maximum());
    m_lblAnalysisProgress->setText(QStringLiteral("List of installed programs loaded."));
}

void usrInstalledSoftware::SelectFilter(bool computer) {
    frmSelect dialog(this);
    dialog.setWindowTitle(computer ? QStringLiteral("Computers")
                                   : QStringLiteral("Installed programs"));
    if (computer)
        dialog.LoadComputers();
    else
        dialog.LoadPrograms();
    dialog.exec();
    const int index = dialog.lstItems()->currentRow();
    if (dialog.OKPressed() && index != -1 && dialog.lstItems()->item(index)->isSelected()) {
        (computer ? m_txtComputer : m_txtProgram)->setText(dialog.lstItems()->item(index)->text());
        FilterList();
    }
}

void usrInstalledSoftware::lstViewSoftware_ColumnClick(int column) {
    // A second click on the same column flips the order; the first keeps it.
    if (column + 1 == m_lastSortColumn)
        m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortKey = column;
    m_lastSortColumn = column + 1;
    m_lstViewSoftware->header()->setSortIndicator(m_sortKey, m_sortOrder);

    QList<QStringList> rows;
    QList<QTreeWidgetItem*> items;
    while (m_lstViewSoftware->topLevelItemCount() > 0)
        items << m_lstViewSoftware->takeTopLevelItem(0);
    QList<int> order;
    for (int i = 0; i < items.size(); ++i)
        order << i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c =
            QString::compare(items[a]->text(column), items[b]->text(column), Qt::CaseInsensitive);
        return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    QList<QTreeWidgetItem*> sorted;
    for (int i : std::as_const(order))
        sorted << items[i];
    m_lstViewSoftware->addTopLevelItems(sorted);
}

QString usrInstalledSoftware::askSaveFile() {
    QFileDialog dialog(this, QStringLiteral("Save export file..."), QString(),
                       QStringLiteral("CSV files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void usrInstalledSoftware::cmdExport_Click() {
    QList<QStringList> rows;
    for (int i = 0; i < m_lstViewSoftware->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_lstViewSoftware->topLevelItem(i);
        QStringList row;
        for (int c = 0; c < 5; ++c)
            row << item->text(c);
        rows << row;
    }
    const QString text = SoftwareCsvText(rows);
    const QString path = m_saveDialog();
    if (path.isEmpty())
        return;
    try {
        WriteCsvFile(path, text);
    } catch (const KrelvanError& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error while exporting the list of users. \r\n\r\n") +
                                  e.description());
    }
}

void usrInstalledSoftware::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = tw(width());
    const int h = tw(height());
    for (QWidget* line : std::as_const(m_lines))
        line->resize(std::max(0, px(w - 70) - line->x()), line->height());
    m_lstViewSoftware->resize(std::max(0, px(w - tw(m_lstViewSoftware->x()) - 300)),
                              std::max(0, px(h - tw(m_lstViewSoftware->y()) - 600)));
    m_cmdExport->move(m_cmdExport->x(), px(h - 375));
    // The line under the list runs between the list and the controls below it.
    const int listBottom = m_lstViewSoftware->y() + m_lstViewSoftware->height();
    const int below = std::min(
        m_cmdExport->y(), std::min(px(h - 495), px(h - 255) - m_lblAnalysisProgress->height()));
    m_lines[3]->move(
        m_lines[3]->x(),
        std::max(listBottom, listBottom + (below - listBottom - m_lines[3]->height()) / 2));
    m_prgAnalysisProgress->move(m_lstViewSoftware->x() + m_lstViewSoftware->width() -
                                    m_prgAnalysisProgress->width(),
                                px(h - 255));
    // The progress text sits right above its bar.
    // The progress text sits right above its bar and ends where the bar ends; a long message
    // reaches to the left, up to the button beside it.
    const int textLeft = m_cmdExport->x() + m_cmdExport->width() + px(120);
    m_lblAnalysisProgress->setGeometry(
        textLeft,
        std::min(px(h - 495), m_prgAnalysisProgress->y() - m_lblAnalysisProgress->height()),
        std::max(0, m_prgAnalysisProgress->x() + m_prgAnalysisProgress->width() - textLeft),
        m_lblAnalysisProgress->height());
}
