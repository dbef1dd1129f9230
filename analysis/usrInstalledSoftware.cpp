// The installed-software view: loading, the two filters, sorting, the CSV export, the layout.
#include "analysis/usrInstalledSoftware.h"

#include "analysis/SoftwareCsv.h"
#include "analysis/frmSelect.h"
#include "core/Settings.h"
#include "widgets/ProgressWidgets.h"
#include "widgets/Twips.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>

using Twips::place;
using Twips::px;
using Twips::tw;
using ViewParts::fitText;

namespace {

// These are the same texts frmSelect puts first in LoadComputers and LoadPrograms, so picking that
// entry writes exactly this text into the box, and FilterList then reads it as "no filter".
const QString kAllComputers = QStringLiteral("All computers");
const QString kAllPrograms = QStringLiteral("All programs");

// The five shown texts of a record.
QStringList rowTexts(const clsProgram& p) {
    // The order matches the five columns given to addList in the constructor.
    return {p.Computer(), p.Program(), p.version(), p.Publisher(), p.InstallSource()};
}

} // namespace

usrInstalledSoftware::usrInstalledSoftware(QWidget* parent)
    : usrListPage(parent), m_lblInstalledSoftware(addHeading(QStringLiteral("lblInstalledSoftware"),
                                                             QStringLiteral("Installed software"))),
      m_lblComputer(new QLabel(QStringLiteral("Computer"), this)),
      m_txtComputer(new QLineEdit(kAllComputers, this)),
      m_cmdSelectComputer(new QPushButton(QStringLiteral("..."), this)),
      m_lblProgram(new QLabel(QStringLiteral("Program"), this)),
      m_txtProgram(new QLineEdit(kAllPrograms, this)),
      m_cmdSelectProgram(new QPushButton(QStringLiteral("..."), this)),
      m_lstViewSoftware(
          addList(QStringLiteral("lstViewSoftware"),
                  {QStringLiteral("Computer"), QStringLiteral("Program"), QStringLiteral("Version"),
                   QStringLiteral("Publisher"), QStringLiteral("Install source")})) {
    // These create the export button, the progress controls and the four lines m_lines[0] to
    // m_lines[3], so they must come before the place calls and the connect below that use them.
    addExportButton(QStringLiteral("&Export list"));
    addProgress();
    addLines(4);
    m_lblComputer->setObjectName(QStringLiteral("lblComputer"));
    m_txtComputer->setObjectName(QStringLiteral("txtComputer"));
    m_cmdSelectComputer->setObjectName(QStringLiteral("cmdSelectComputer"));
    m_lblProgram->setObjectName(QStringLiteral("lblProgram"));
    m_txtProgram->setObjectName(QStringLiteral("txtProgram"));
    m_cmdSelectProgram->setObjectName(QStringLiteral("cmdSelectProgram"));
    // The filters are chosen with "...": the boxes only show them.
    for (QLineEdit* box : {m_txtComputer, m_txtProgram}) {
        // The boxes cannot be typed into, so their text is always "All …" or an entry picked in
        // the dialog, which is what FilterList compares against.
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
    }
    m_cmdSelectComputer->setAccessibleName(QStringLiteral("Select a computer"));
    m_cmdSelectProgram->setAccessibleName(QStringLiteral("Select a program"));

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
        fitText(label);
    // The labels sit at 120 twips: if the wider label needs 1000 twips, the boxes start at 120 +
    // 1000 + 90 = 1210 twips instead of 1200; a narrower label never moves them left.
    const int boxLeft =
        std::max(m_txtComputer->x(), std::max(m_lblComputer->width(), m_lblProgram->width()) +
                                         m_lblComputer->x() + px(90));
    for (QWidget* w : {static_cast<QWidget*>(m_txtComputer), static_cast<QWidget*>(m_txtProgram)})
        w->move(boxLeft, w->y());
    // The computer button sits 60 twips right of its box, and the program button lines up under
    // it.
    m_cmdSelectComputer->move(m_txtComputer->x() + m_txtComputer->width() + px(60),
                              m_cmdSelectComputer->y());
    m_cmdSelectProgram->move(m_cmdSelectComputer->x(), m_cmdSelectProgram->y());
    place(m_lines[1], 120, 1500, 9000, 30);
    place(m_lblSort, 120, 1620, 6000, 255);
    place(m_lines[2], 120, 1950, 9000, 30);
    place(m_lstViewSoftware, 120, 2040, 9000, 4000);
    place(m_lines[3], 120, 6120, 9000, 30);
    placeControls(1575);

    connect(m_cmdSelectComputer, &QPushButton::clicked, this, [this] { SelectFilter(true); });
    connect(m_cmdSelectProgram, &QPushButton::clicked, this, [this] { SelectFilter(false); });
    connect(m_cmdExport, &QPushButton::clicked, this, &usrInstalledSoftware::cmdExport_Click);
}

usrInstalledSoftware::~usrInstalledSoftware() = default;

void usrInstalledSoftware::LoadControl() {
    // A load already running (its progress pumps events) is not restarted.
    if (IsBusy())
        return;
    // Both filters go back to "All", so a reload always shows the whole list.
    m_txtComputer->setText(kAllComputers);
    m_txtProgram->setText(kAllPrograms);
    LoadSoftwareList();
}

void usrInstalledSoftware::LoadSoftwareList() {
    setBusy(true);
    // The guard clears the busy state on every return, the failed query included.
    const auto idle = qScopeGuard([this] { setBusy(false); });
    ProgressBarAdapter bar(m_prgAnalysisProgress);
    StatusLabelAdapter label(m_lblAnalysisProgress);
    // A failed query leaves every collection as it was, not half-filled.
    QList<clsProgram> loaded;
    clsAnalysis analysis;
    // Only non-user events are handled during the query: painting goes on while clicks and keys
    // wait. A result of 0 counts as failure, and the early return keeps both collections and the
    // list as they were.
    if (analysis.GetInstalledSoftware(Settings::GetDatabasePath(), loaded, &bar, &label, [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }) == 0)
        return;
    m_allPrograms = loaded;
    // The shown collection starts as the full one; FilterList later rebuilds it from
    // m_allPrograms.
    m_shownPrograms = m_allPrograms;
    AddProgramsToList();
}

void usrInstalledSoftware::FilterList() {
    // Before the first successful load there is nothing to filter.
    if (!m_shownPrograms)
        return;
    m_shownPrograms->clear();
    const QString computer = m_txtComputer->text();
    const QString program = m_txtProgram->text();
    // Both filters must match, exactly and with letter case. For example, computer "PC1" with "All
    // programs" keeps every record of PC1.
    for (const clsProgram& p : std::as_const(m_allPrograms)) {
        if ((p.Computer() == computer || computer == kAllComputers) &&
            (p.Program() == program || program == kAllPrograms))
            m_shownPrograms->append(p);
    }
    AddProgramsToList();
}

void usrInstalledSoftware::AddProgramsToList() {
    QList<QStringList> rows;
    if (m_shownPrograms) {
        for (const clsProgram& p : std::as_const(*m_shownPrograms))
            rows << rowTexts(p);
    }
    // The list keeps its sort order while it is filled.
    showRows(rows, QStyle::SP_FileIcon, QStringLiteral("List of installed programs loaded."));
}

void usrInstalledSoftware::SelectFilter(bool computer) {
    // The dialog lives on the stack for one choice only, as frmSelect expects.
    frmSelect dialog(this);
    dialog.setWindowTitle(computer ? QStringLiteral("Computers")
                                   : QStringLiteral("Installed programs"));
    if (computer)
        dialog.LoadComputers();
    else
        dialog.LoadPrograms();
    dialog.exec();
    const int index = dialog.lstItems()->currentRow();
    // Cancel, the close box, or OK with no entry selected leave the filter as it was. Choosing the
    // "All …" entry clears that filter.
    if (dialog.OKPressed() && index != -1 && dialog.lstItems()->item(index)->isSelected()) {
        (computer ? m_txtComputer : m_txtProgram)->setText(dialog.lstItems()->item(index)->text());
        // The whole collection is filtered again with both boxes, so the other filter still holds.
        FilterList();
    }
}

void usrInstalledSoftware::cmdExport_Click() {
    // Only the rows the list shows go to the file, not every loaded record.
    exportFile(QStringLiteral("CSV files (*.csv)"), SoftwareCsvText(shownRows()),
               QStringLiteral("The list of installed programs has been exported to:"));
}

void usrInstalledSoftware::resizeEvent(QResizeEvent* event) {
    usrListPage::resizeEvent(event);
    // The line under the list runs between the list and the controls below it.
    const int h = tw(height());
    const int listBottom = m_lstViewSoftware->y() + m_lstViewSoftware->height();
    // The line aims for the middle of the gap between the list's bottom and the higher of the
    // export button and the progress area. For example, with the list ending at 500 px, the gap
    // ending at 560 px and a 2 px line: 500 + (560 − 500 − 2) / 2 = 529. When that gap is
    // negative, max keeps the line at the list's bottom.
    const int below = std::min(
        m_cmdExport->y(), std::min(px(h - 495), px(h - 255) - m_lblAnalysisProgress->height()));
    m_lines[3]->move(
        m_lines[3]->x(),
        std::max(listBottom, listBottom + (below - listBottom - m_lines[3]->height()) / 2));
}
