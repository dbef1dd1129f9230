// The rights views: pickers, depth, rebuild, toolbar, node click, Explore, reports, layout.
#include "analysis/usrRightsView.h"

#include "analysis/DirectoriesReport.h"
#include "analysis/NodeReport.h"
#include "analysis/ReportTemplate.h"
#include "analysis/clsAnalysis.h"
#include "analysis/frmExport.h"
#include "analysis/frmSelect.h"
#include "analysis/usrRightsTree.h"
#include "analysis/usrViewParts.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "widgets/Decorations.h"
#include "widgets/ProgressWidgets.h"
#include "widgets/Twips.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QTreeWidget>
#include <cmath>
#include <limits>

using Twips::place;
using Twips::px;
using Twips::tw;

namespace {

// Builds one of two rights views, for user groups or for network users, chosen by the RightsView
// passed in: member and directory pickers, seven permission-kind check boxes, a depth box, the
// usrRightsTree of directory rights, a fold-out "Tree nodes" toolbar and a report menu. The
// constructor places each control at design coordinates, fits text controls to their font and
// shifts what follows along each row; resizeEvent then stretches the tree and lines and moves the
// bottom row. Rebuilding the tree and writing the directories report run between setBusy(true) and
// setBusy(false), and most entry points return at once while m_busy is set. An event filter sends
// depth-box keys, mouse moves over the tree and mouse and key events on the six toolbar pictures
// to the matching handlers. Report commands fill an HTML template, open the result on the desktop
// and show failures through ShowReportError.
const QColor kToolbarColour(0xEE, 0xF2, 0xFB);   // &HFBF2EE
const QColor kHighlightColour(0xFF, 0xE0, 0xC0); // &HC0E0FF
// Key field of the report templates: each node report row and each directory row is keyed by it,
// and the "field missing" message names it.
const QString kKeyField = QStringLiteral("[sub-directory]");
const QString kCrLf = QStringLiteral("\r\n");
// The order of these kinds is shared by m_chkKinds, RightsTreeChoices::kinds, the export dialog's
// boxes and the 1-based RightsIcon numbers, so index i means the same kind everywhere.
const std::array<const char*, 7> kKinds = {"List",  "Read",   "Execute", "Modify",
                                           "Write", "Delete", "Full"};

// Both the Window and Base roles are set so the colour shows on labels and frames as well as on
// line edits; auto-fill is needed for a plain label to paint any background at all.
void setBackground(QWidget* w, const QColor& colour) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A depth value as a 16-bit whole number: rounded to the nearest, halves to the even one,
// held within the range of the type.
std::int16_t depthSetting(double value) {
    // Under the default rounding mode this gives 2.5 -> 2, 3.5 -> 4 and 40000.0 -> 32767.
    const double rounded = std::nearbyint(value);
    // Written as a negated comparison so that NaN, which compares false, also ends up at the
    // minimum of -32768.
    if (!(rounded >= std::numeric_limits<std::int16_t>::min()))
        return std::numeric_limits<std::int16_t>::min();
    if (rounded > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(rounded);
}

// A node counts as visible only if it is not hidden and every ancestor is both expanded and not
// hidden; the node's own expanded state does not matter, and a top-level node needs no ancestor at
// all.
bool nodeVisible(const QTreeWidgetItem* item) {
    if (item->isHidden())
        return false;
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        if (!p->isExpanded() || p->isHidden())
            return false;
    return true;
}

} // namespace

// Every child widget gets this view, or the filter frame, as its Qt parent, so all of them are
// deleted with the view; the Groups and Users views differ only in texts, object names and a few
// widths.
usrRightsView::usrRightsView(RightsView view, QWidget* parent)
    : QWidget(parent), m_view(view),
      m_lblHeading(new QLabel(view == RightsView::Groups ? QStringLiteral("User group rights")
                                                         : QStringLiteral("User rights"),
                              this)),
      m_lblMember(boldLabel(view == RightsView::Groups ? QStringLiteral("Select a user group")
                                                       : QStringLiteral("Select a network user"),
                            this)),
      m_txtMember(new QLineEdit(MemberPlaceholder(view), this)),
      m_cmdSelectMember(new QPushButton(QStringLiteral("..."), this)),
      m_lblFilterDir(boldLabel(QStringLiteral("Select one or more directories"), this)),
      m_txtDirectories(new QLineEdit(QStringLiteral("All scanned directories"), this)),
      m_cmdSelectDirectory(new QPushButton(QStringLiteral("..."), this)),
      m_fraFilter(new QFrame(this)),
      m_lblFilter(new QLabel(QStringLiteral("Permission filter:"), m_fraFilter)),
      m_cmdFilter(new QPushButton(QStringLiteral("&Refresh directory list"), this)),
      m_lblSubDirs(new QLabel(view == RightsView::Groups
                                  ? QStringLiteral("Number of sub/directories to show:")
                                  : QStringLiteral("Number of subdirectories to show:"),
                              this)),
      m_txtSubDirs(new QLineEdit(this)),
      m_lblSubDirs2(new QLabel(QStringLiteral("(99 = unlimited)"), this)),
      m_chkRelatedGroups(new QCheckBox(
          QStringLiteral("Show also the rights of the related network groups"), this)),
      m_treeMaps(new usrRightsTree(this)), m_picTreeNodesFrame(new QFrame(this)),
      m_cmdReport(new QPushButton(QStringLiteral("Report"), this)),
      m_lblSelectedRight(boldLabel(QStringLiteral("Selected access right:"), this)),
      m_lblNetworkRight(new QLabel(QStringLiteral("None"), this)),
      m_lblAnalysisProgress(new QLabel(QStringLiteral("Analyze progress"), this)),
      m_prgAnalysisProgress(new QProgressBar(this)),
      m_mnuContext(new QMenu(QStringLiteral("Context"), this)),
      m_mnuReport(new QMenu(QStringLiteral("Report"), this)) {
    const bool groups = view == RightsView::Groups;
    // Only the heading, the member box and its button get view-specific object names; the member
    // label is named lblNetworkGroup in both views.
    m_lblHeading->setObjectName(groups ? QStringLiteral("lblGroupRight")
                                       : QStringLiteral("lblUserRight"));
    m_lblMember->setObjectName(QStringLiteral("lblNetworkGroup"));
    m_txtMember->setObjectName(groups ? QStringLiteral("txtGroup") : QStringLiteral("txtUser"));
    m_cmdSelectMember->setObjectName(groups ? QStringLiteral("cmdSelectGroup")
                                            : QStringLiteral("cmdSelectUser"));
    m_lblFilterDir->setObjectName(QStringLiteral("lblFilterDir"));
    m_txtDirectories->setObjectName(QStringLiteral("txtDirectories"));
    m_cmdSelectDirectory->setObjectName(QStringLiteral("cmdSelectDirectory"));
    m_fraFilter->setObjectName(QStringLiteral("fraFilter"));
    m_lblFilter->setObjectName(QStringLiteral("lblFilter"));
    m_cmdFilter->setObjectName(QStringLiteral("cmdFilter"));
    m_lblSubDirs->setObjectName(QStringLiteral("lblSubDirs"));
    m_txtSubDirs->setObjectName(QStringLiteral("txtSubDirs"));
    m_lblSubDirs2->setObjectName(QStringLiteral("lblSubDirs2"));
    m_chkRelatedGroups->setObjectName(QStringLiteral("chkRelatedGroups"));
    m_treeMaps->setObjectName(QStringLiteral("treeMaps"));
    m_picTreeNodesFrame->setObjectName(QStringLiteral("picTreeNodesFrame"));
    m_cmdReport->setObjectName(QStringLiteral("cmdReport"));
    m_lblSelectedRight->setObjectName(QStringLiteral("lblSelectedRight"));
    m_lblNetworkRight->setObjectName(QStringLiteral("lblNetworkRight"));
    m_lblAnalysisProgress->setObjectName(QStringLiteral("lblAnalysisProgress"));
    m_prgAnalysisProgress->setObjectName(QStringLiteral("prgAnalysisProgress"));

    QFont heading = m_lblHeading->font();
    heading.setBold(true);
    heading.setPointSize(heading.pointSize() + 2);
    m_lblHeading->setFont(heading);

    // The two lines under the heading are stretched to the view's width in resizeEvent.
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        m_lines[i] = SunkenLine(this, QStringLiteral("Line%1").arg(i + 1));
    // The member and directory boxes change only through the pickers, which also keep
    // m_directories in step with the directory text.
    for (QLineEdit* box : {m_txtMember, m_txtDirectories}) {
        box->setReadOnly(true);
        setBackground(box, kToolbarColour);
    }
    m_fraFilter->setFrameShape(QFrame::StyledPanel);
    // The filter limits what may be typed into the depth box; see eventFilter.
    m_txtSubDirs->installEventFilter(this);
    m_chkRelatedGroups->setChecked(true);
    m_prgAnalysisProgress->setTextVisible(false);

    // The Groups view needs a wider heading and member label for its longer texts; fitText below
    // adjusts them to the real font anyway.
    place(m_lblHeading, 120, 120, groups ? 2100 : 1320, 285);
    place(m_lines[0], 120, 472, 10460, 30);
    place(m_lines[1], 120, 487, 10460, 30);
    place(m_lblMember, 240, 600, groups ? 1680 : 1875, 195);
    place(m_txtMember, 240, 840, 4455, 285);
    place(m_cmdSelectMember, 4800, 840, 285, 285);
    place(m_lblFilterDir, 5880, 600, 2565, 195);
    place(m_txtDirectories, 5880, 840, 4455, 285);
    place(m_cmdSelectDirectory, 10440, 840, 285, 285);
    place(m_fraFilter, 240, 1200, 10455, 670);
    place(m_lblFilter, 240, 280, 1455, 255);
    // Texts take the room their font needs; what follows a text on its row moves along.
    for (QWidget* text :
         {static_cast<QWidget*>(m_lblHeading), static_cast<QWidget*>(m_lblMember),
          static_cast<QWidget*>(m_lblFilterDir), static_cast<QWidget*>(m_lblFilter)})
        ViewParts::fitText(text);
    // Design positions of the seven kinds; placeAfter then moves each check box, icon and label
    // after its predecessor, 105 after the previous label and 30 between box, icon and label, so a
    // wider font pushes the row right.
    const std::array<int, 7> lefts = {1560, 2640, 3840, 5280, 6720, 8040, 9240};
    QWidget* previous = m_lblFilter;
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        const QString name = QString::fromLatin1(kKinds[i]);
        auto* box = new QCheckBox(m_fraFilter);
        box->setObjectName(QStringLiteral("chk") + name);
        box->setChecked(true);
        box->setAccessibleName(name);
        place(box, lefts[i], 270, 255, 255);
        ViewParts::fitText(box);
        Twips::placeAfter(box, previous, 105);
        auto* image = new QLabel(m_fraFilter);
        image->setObjectName(QStringLiteral("img") + name);
        // RightsIcon counts from 1, so List takes icon 1 and Full icon 7.
        image->setPixmap(usrRightsTree::RightsIcon(static_cast<int>(i) + 1).pixmap(16, 16));
        place(image, lefts[i] + 285, 270, 255, 255);
        ViewParts::fitText(image);
        Twips::placeAfter(image, box, 30);
        auto* text = new QLabel(name, m_fraFilter);
        text->setObjectName(QStringLiteral("lbl") + name);
        place(text, lefts[i] + 555, 270, 700, 255);
        ViewParts::fitText(text);
        Twips::placeAfter(text, image, 30);
        m_chkKinds[i] = box;
        previous = text;
    }
    // The frame grows to hold the last kind's label plus a margin, but never shrinks below its
    // design width.
    m_fraFilter->resize(std::max(m_fraFilter->width(), previous->x() + previous->width() + px(120)),
                        m_fraFilter->height());
    place(m_cmdFilter, 240, 2040, 1695, 375);
    place(m_lblSubDirs, 2160, 2115, 2655, 255);
    place(m_txtSubDirs, 4800, 2090, 495, 285);
    place(m_lblSubDirs2, 5400, groups ? 2115 : 2120, 1335, 255);
    place(m_chkRelatedGroups, 6840, 2100, 3855, 255);
    // Second row: the depth box keeps its design width, sits 60 after its label, and every other
    // control follows its predecessor with a 105 gap.
    previous = nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{m_cmdFilter, m_lblSubDirs, m_txtSubDirs,
                                                      m_lblSubDirs2, m_chkRelatedGroups}) {
        if (w != m_txtSubDirs)
            ViewParts::fitText(w);
        if (previous)
            Twips::placeAfter(w, previous, w == m_txtSubDirs ? 60 : 105);
        previous = w;
    }
    place(m_treeMaps, 240, 2520, 10455, 3015);
    place(m_cmdReport, 240, 5640, 855, 375);
    place(m_lblSelectedRight, 1440, 5760, 2085, 240);
    place(m_lblNetworkRight, 3600, 5760, 1200, 240);
    place(m_lblAnalysisProgress, 4920, 5640, 5775, 255);
    place(m_prgAnalysisProgress, 4920, 5880, 5775, 195);
    for (QWidget* w :
         {static_cast<QWidget*>(m_cmdReport), static_cast<QWidget*>(m_lblSelectedRight),
          static_cast<QWidget*>(m_lblNetworkRight), static_cast<QWidget*>(m_lblAnalysisProgress)})
        ViewParts::fitText(w);
    // Bottom row placed left to right; the progress label is then aligned to the bar's left edge.
    Twips::placeAfter(m_lblSelectedRight, m_cmdReport, 120);
    Twips::placeAfter(m_lblNetworkRight, m_lblSelectedRight, 75);
    Twips::placeAfter(m_prgAnalysisProgress, m_lblNetworkRight, 120);
    m_lblAnalysisProgress->move(m_prgAnalysisProgress->x(), m_lblAnalysisProgress->y());
    // Remembered as the lowest left edge placeProgress may use, however short the selected-right
    // text becomes.
    m_progressLeft = m_prgAnalysisProgress->x();

    // The "Tree nodes" toolbar: pictures 0 and 1 on top of each other, the panel below them.
    const std::array<QString, 6> toolbarTexts = {
        QStringLiteral("\u25BC Tree nodes"),       QStringLiteral("\u25B2 Tree nodes"),
        QStringLiteral("\u229E Expand one level"), QStringLiteral("\u229F Collapse one level"),
        QStringLiteral("\u229E Expand all"),       QStringLiteral("\u229F Collapse all")};
    // The panel takes the palette's Base colour so it looks like the tree it lies over, while the
    // pictures keep the toolbar colour.
    setBackground(m_picTreeNodesFrame, palette().color(QPalette::Base));
    m_picTreeNodesFrame->setFrameShape(QFrame::Box);
    place(m_picTreeNodesFrame, 8520, 3000, 1815, 1520);
    // Starts at the design width and grows to the widest picture text.
    int toolbarWidth = px(1695);
    for (std::size_t i = 0; i < m_picTreeNodes.size(); ++i) {
        // Pictures 0 and 1 are children of the view and share one spot (open and close buttons);
        // pictures 2 to 5 lie inside the panel, 360 apart.
        auto* picture =
            new QLabel(toolbarTexts[i], i < 2 ? static_cast<QWidget*>(this) : m_picTreeNodesFrame);
        picture->setObjectName(QStringLiteral("picTreeNodes%1").arg(i));
        setBackground(picture, kToolbarColour);
        picture->setMouseTracking(true);
        picture->installEventFilter(this);
        picture->setCursor(Qt::PointingHandCursor);
        // The keyboard reaches the toolbar too: Tab, then Enter or Space.
        picture->setFocusPolicy(Qt::StrongFocus);
        // The accessible name drops the leading symbol and its space, e.g. "Expand all".
        picture->setAccessibleName(toolbarTexts[i].mid(2));
        if (i < 2)
            place(picture, 8520, 2640, 1815, 320);
        else
            place(picture, 50, 50 + 360 * static_cast<int>(i - 2), 1695, 320);
        toolbarWidth = std::max(toolbarWidth, picture->sizeHint().width());
        m_picTreeNodes[i] = picture;
    }
    // The toolbar is as wide as its longest text: the panel holds the pictures with its border
    // around them, the pictures on top are as wide as the panel.
    for (std::size_t i = 2; i < m_picTreeNodes.size(); ++i)
        m_picTreeNodes[i]->resize(toolbarWidth, m_picTreeNodes[i]->height());
    // The panel is the toolbar width plus picture 2's left offset on both sides, so the border
    // margin is the same left and right.
    m_picTreeNodesFrame->resize(toolbarWidth + 2 * m_picTreeNodes[2]->x(),
                                m_picTreeNodesFrame->height());
    for (std::size_t i = 0; i < 2; ++i)
        m_picTreeNodes[i]->resize(m_picTreeNodesFrame->width(), m_picTreeNodes[i]->height());

    // The narrowest the view may be: its controls and the margin on their right.
    for (QWidget* w :
         {static_cast<QWidget*>(m_cmdSelectDirectory), static_cast<QWidget*>(m_fraFilter),
          static_cast<QWidget*>(m_chkRelatedGroups), static_cast<QWidget*>(m_lblNetworkRight)})
        m_contentWidth = std::max(m_contentWidth, w->x() + w->width() + px(300));
    // The progress label's own width counts as well, since it may be wider than the bar's design
    // width.
    m_contentWidth = std::max(m_contentWidth, m_prgAnalysisProgress->x() +
                                                  m_lblAnalysisProgress->width() + px(300));
    // The toolbar starts closed: only picture 0 shows until it is clicked.
    m_picTreeNodes[1]->hide();
    m_picTreeNodesFrame->hide();

    // Tab goes through the controls as they are laid out: row by row, left to right.
    QList<QWidget*> order{m_txtMember, m_cmdSelectMember, m_txtDirectories, m_cmdSelectDirectory};
    for (QCheckBox* box : m_chkKinds)
        order << box;
    order << m_cmdFilter << m_txtSubDirs << m_chkRelatedGroups << m_treeMaps;
    for (QLabel* picture : m_picTreeNodes)
        order << picture;
    order << m_cmdReport;
    // Chains each widget to the next, so Tab follows the list above.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Mouse tracking on the viewport makes MouseMove arrive without a button held, so moving from
    // the toolbar onto the tree clears the highlight.
    m_treeMaps->setMouseTracking(true);
    m_treeMaps->viewport()->setMouseTracking(true);
    m_treeMaps->viewport()->installEventFilter(this);
    // Needed for customContextMenuRequested to be emitted instead of the default menu handling.
    m_treeMaps->setContextMenuPolicy(Qt::CustomContextMenu);

    m_mnuExplore = m_mnuContext->addAction(QStringLiteral("&Explore"));
    m_mnuReportNode = m_mnuReport->addAction(QStringLiteral("Report selected node"));
    m_mnuReportTree = m_mnuReport->addAction(QStringLiteral("Report tree"));
    m_mnuAllDirectories =
        m_mnuReport->addAction(QStringLiteral("Report all access rights per directory"));

    connect(m_cmdSelectMember, &QPushButton::clicked, this, &usrRightsView::cmdSelectMember_Click);
    connect(m_cmdSelectDirectory, &QPushButton::clicked, this,
            &usrRightsView::cmdSelectDirectory_Click);
    // The rebuild's result is not needed here; FilterList also reports it to callers that use it.
    connect(m_cmdFilter, &QPushButton::clicked, this, [this] { FilterList(); });
    connect(m_treeMaps, &QTreeWidget::itemClicked, this, &usrRightsView::treeMaps_NodeClick);
    // The context menu opens where it was asked for: at the mouse, or at the current node
    // for the keyboard's menu key.
    connect(m_treeMaps, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_mnuContext->popup(m_treeMaps->viewport()->mapToGlobal(at));
    });
    connect(m_cmdReport, &QPushButton::clicked, this,
            [this] { m_mnuReport->popup(ViewParts::MenuPosition(m_cmdReport)); });
    connect(m_mnuExplore, &QAction::triggered, this, &usrRightsView::mnuExplore_Click);
    connect(m_mnuReportNode, &QAction::triggered, this, &usrRightsView::mnuReportNode_Click);
    connect(m_mnuReportTree, &QAction::triggered, this, &usrRightsView::mnuReportTree_Click);
    // The lambda calls the overload without arguments, which asks for its choices through the
    // export dialog.
    connect(m_mnuAllDirectories, &QAction::triggered, this, [this] { ReportAllDirectories(); });
}

usrRightsView::~usrRightsView() = default;

// Fills the depth box from the stored setting for this view only when it is still empty, so a
// value already shown is kept.
void usrRightsView::LoadControl() {
    if (!m_txtSubDirs->text().isEmpty())
        return;
    m_txtSubDirs->setText(m_view == RightsView::Groups ? Settings::GetNetworkgroupSubdirCount()
                                                       : Settings::GetNetworkuserSubdirCount());
}

// An empty depth box leaves the stored setting unchanged; otherwise the text is turned into a
// number by DepthValue and clamped into 16 bits, e.g. "99" stores 99.
void usrRightsView::SaveSettings() {
    const QString text = m_txtSubDirs->text();
    if (text.isEmpty())
        return;
    const std::int16_t value = depthSetting(DepthValue(text));
    if (m_view == RightsView::Groups)
        Settings::SetNetworkgroupSubdirCount(value);
    else
        Settings::SetNetworkuserSubdirCount(value);
}

// Disabling a button that has the keyboard would move focus elsewhere, so the focused one among
// the four is remembered and given the focus back when busy ends; busyChanged is emitted on every
// call, even when the state does not change.
void usrRightsView::setBusy(bool busy) {
    m_busy = busy;
    const std::initializer_list<QWidget*> buttons{m_cmdFilter, m_cmdSelectMember,
                                                  m_cmdSelectDirectory, m_cmdReport};
    // A button that goes off while it has the keyboard gets it back when the run has ended,
    // rather than leaving it on whatever control came next.
    if (busy) {
        m_focusBeforeBusy = nullptr;
        for (QWidget* w : buttons)
            if (w->hasFocus())
                m_focusBeforeBusy = w;
    }
    for (QWidget* w : buttons)
        w->setEnabled(!busy);
    if (!busy && m_focusBeforeBusy) {
        m_focusBeforeBusy->setFocus(Qt::OtherFocusReason);
        m_focusBeforeBusy = nullptr;
    }
    Q_EMIT busyChanged(busy);
}

QStringList usrRightsView::GetMemberList() {
    // The scope guard restores the cursor on every return, including the early ones.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    ProgressBarAdapter bar(m_prgAnalysisProgress);
    StatusLabelAdapter label(m_lblAnalysisProgress);
    const PumpEvents pump = ViewParts::ThrottledPump();
    clsAnalysis analysis;
    QStringList list;
    if (m_view == RightsView::Groups) {
        // A zero result gives an empty list and leaves the progress bar and text as the analysis
        // left them.
        if (analysis.GetUsedGroups(Settings::GetDatabasePath(), list, &bar, &label, pump) == 0)
            return {};
        m_prgAnalysisProgress->setValue(m_prgAnalysisProgress->maximum());
        m_lblAnalysisProgress->setText(QStringLiteral("List of available user groups loaded."));
        return list;
    }
    QList<clsUser> users;
    if (analysis.GetUsers(Settings::GetDatabasePath(), users, &bar, &label, pump) == 0)
        return {};
    m_prgAnalysisProgress->setValue(m_prgAnalysisProgress->maximum());
    m_lblAnalysisProgress->setText(QStringLiteral("List of available users loaded."));
    list.reserve(users.size());
    // Network users are offered by their UserPath.
    for (const clsUser& user : std::as_const(users))
        list << user.UserPath();
    return list;
}

// The member list is loaded while busy, before the dialog opens; busy is cleared before the modal
// dialog runs, so only the load blocks the other commands.
void usrRightsView::cmdSelectMember_Click() {
    if (m_busy)
        return;
    const bool groups = m_view == RightsView::Groups;
    frmSelect dialog(this);
    dialog.setWindowTitle(groups ? QStringLiteral("User groups") : QStringLiteral("Network users"));
    setBusy(true);
    QStringList list = GetMemberList();
    setBusy(false);
    dialog.SetCollection(
        list, groups ? QStringLiteral("Select a user group") : QStringLiteral("Select an user"),
        true);
    dialog.exec();
    if (!dialog.OKPressed())
        return;
    // Reset first, so that OK with nothing selected leaves the placeholder text; otherwise the
    // first selected row wins.
    m_txtMember->setText(MemberPlaceholder(m_view));
    QListWidget* items = dialog.lstItems();
    for (int i = 0; i < items->count(); ++i) {
        if (items->item(i)->isSelected()) {
            m_txtMember->setText(items->item(i)->text());
            break;
        }
    }
}

// Lets the user pick directories from those stored in the settings; the result goes to
// m_txtDirectories and m_directories, which FilterList passes on.
void usrRightsView::cmdSelectDirectory_Click() {
    if (m_busy)
        return;
    frmSelect dialog(this);
    dialog.setWindowTitle(QStringLiteral("Directories"));
    QStringList list = Settings::GetDirectories();
    dialog.SetCollection(list, QStringLiteral("Select the directorie(s)"), false);
    dialog.exec();
    if (!dialog.OKPressed())
        return;
    QListWidget* items = dialog.lstItems();
    QStringList chosen;
    // A selected first row stands for all directories and overrides any other selection, clearing
    // m_directories.
    if (items->count() > 0 && items->item(0)->isSelected()) {
        m_txtDirectories->setText(QStringLiteral("All scanned directories"));
        m_directories.clear();
        return;
    }
    // The other rows are collected from row 1 on; with no row selected the box text becomes empty
    // while m_directories is empty, as it is for all directories.
    for (int i = 1; i < items->count(); ++i)
        if (items->item(i)->isSelected())
            chosen << items->item(i)->text();
    m_directories = chosen;
    m_txtDirectories->setText(chosen.join(QStringLiteral(", ")));
}

// Returns Refused while busy; otherwise it snapshots the check boxes, member and directories into
// choices and lets the tree rebuild itself.
RebuildResult usrRightsView::FilterList() {
    if (m_busy)
        return RebuildResult::Refused;
    setBusy(true);
    RightsTreeChoices choices;
    choices.member = m_txtMember->text();
    for (std::size_t i = 0; i < m_chkKinds.size(); ++i)
        choices.kinds[i] = m_chkKinds[i]->checkState() == Qt::Checked;
    choices.directories = m_directories;
    choices.relatedGroups = m_chkRelatedGroups->checkState() == Qt::Checked;
    // The depth text is read through a callback, so the tree gets the box's text at the moment it
    // asks for it.
    choices.depthText = [box = m_txtSubDirs] { return box->text(); };
    const RebuildResult result = m_treeMaps->FilterList(
        m_view, choices, m_txtMember, m_colRights, m_prgAnalysisProgress, m_lblAnalysisProgress);
    // The right of a node of the previous tree no longer belongs to any node.
    if (result == RebuildResult::Built || result == RebuildResult::Failed)
        ShowSelectedRight(QStringLiteral("None"));
    setBusy(false);
    return result;
}

// Picture 0 opens the panel and picture 1 closes it; pictures 2 to 5 expand or collapse the tree.
void usrRightsView::picTreeNodes_Click(int index) {
    switch (index) {
    case 0: {
        const bool hadFocus = m_picTreeNodes[0]->hasFocus();
        m_picTreeNodesFrame->show();
        m_picTreeNodesFrame->raise();
        m_picTreeNodes[1]->show();
        m_picTreeNodes[1]->raise();
        // Picture 1 covers picture 0, for the keyboard too.
        m_picTreeNodes[0]->setFocusPolicy(Qt::NoFocus);
        if (hadFocus)
            m_picTreeNodes[1]->setFocus(Qt::TabFocusReason);
        break;
    }
    case 1: {
        // Focus on any panel picture, or on the close picture, is handed back to picture 0 when
        // the panel closes.
        const bool hadFocus = m_picTreeNodesFrame->isAncestorOf(QApplication::focusWidget()) ||
                              m_picTreeNodes[1]->hasFocus();
        m_picTreeNodesFrame->hide();
        m_picTreeNodes[1]->hide();
        m_picTreeNodes[0]->setFocusPolicy(Qt::StrongFocus);
        if (hadFocus)
            m_picTreeNodes[0]->setFocus(Qt::TabFocusReason);
        break;
    }
    case 2:
        ExpandOneLevel();
        break;
    case 3:
        CollapseOneLevel();
        break;
    case 4:
        ExpandAll();
        break;
    case 5:
        CollapseAll();
        break;
    default:
        break;
    }
}

// Highlights one picture and paints the others in the toolbar colour; m_highlightedPicture is -1
// when none is highlighted, and an unchanged index skips the repaint.
void usrRightsView::picTreeNodes_MouseMove(int index) {
    if (index == m_highlightedPicture)
        return;
    for (std::size_t i = 0; i < m_picTreeNodes.size(); ++i)
        setBackground(m_picTreeNodes[i],
                      static_cast<int>(i) == index ? kHighlightColour : kToolbarColour);
    m_highlightedPicture = index;
}

// Moving onto the tree clears any toolbar highlight.
void usrRightsView::treeMaps_MouseMove() {
    if (m_highlightedPicture == -1)
        return;
    for (QLabel* picture : m_picTreeNodes)
        setBackground(picture, kToolbarColour);
    m_highlightedPicture = -1;
}

void usrRightsView::ExpandAll() {
    m_treeMaps->expandAll();
}

void usrRightsView::CollapseAll() {
    m_treeMaps->collapseAll();
}

// Scans from the last node backwards for the first visible node that is collapsed; does nothing if
// there is none.
void usrRightsView::ExpandOneLevel() {
    const int count = m_treeMaps->Count();
    for (int i = count - 1; i >= 0; --i) {
        QTreeWidgetItem* item = m_treeMaps->NodeItem(i);
        if (!nodeVisible(item) || item->isExpanded())
            continue;
        const int parent = m_treeMaps->Parent(i);
        // A node without parent is treated as the root, and node 0 is expanded.
        if (parent < 0) {
            m_treeMaps->NodeItem(0)->setExpanded(true);
            return;
        }
        // Otherwise the range from just after its parent up to the found node is expanded, e.g.
        // node 5 with parent 2 gives nodes 3 to 5.
        m_treeMaps->SetNodesExpanded(parent + 1, i, true);
        return;
    }
}

// Mirrors ExpandOneLevel: the last visible expanded node is found, and either node 0 or the range
// from just after its parent to it is collapsed.
void usrRightsView::CollapseOneLevel() {
    const int count = m_treeMaps->Count();
    for (int i = count - 1; i >= 0; --i) {
        QTreeWidgetItem* item = m_treeMaps->NodeItem(i);
        if (!nodeVisible(item) || !item->isExpanded())
            continue;
        const int parent = m_treeMaps->Parent(i);
        if (parent < 0) {
            m_treeMaps->NodeItem(0)->setExpanded(false);
            return;
        }
        m_treeMaps->SetNodesExpanded(parent + 1, i, false);
        return;
    }
}

void usrRightsView::treeMaps_NodeClick(QTreeWidgetItem* item) {
    // Items that the tree does not map to a node give -1 and are ignored.
    const int node = m_treeMaps->NodeOf(item);
    if (node < 0)
        return;
    ShowSelectedRight(NodeRightsText(m_treeMaps->Tag(node), m_treeMaps->Image(node), m_colRights));
}

// The label is resized to its text, then the progress bar is moved so that it starts after the
// label.
void usrRightsView::ShowSelectedRight(const QString& text) {
    m_lblNetworkRight->setText(text);
    m_lblNetworkRight->adjustSize();
    placeProgress(tw(height()));
}

// The bar starts at the remembered left edge or just after the selected-right text, whichever is
// further right, and reaches to the tree's right edge, with width at least 0; its label sits above
// it, raised further if the bar's top is higher than the design position.
void usrRightsView::placeProgress(int bottom) {
    const int left =
        std::max(m_progressLeft, m_lblNetworkRight->x() + m_lblNetworkRight->width() + px(120));
    m_prgAnalysisProgress->setGeometry(
        left, px(bottom - 255), std::max(0, m_treeMaps->x() + m_treeMaps->width() - left),
        m_prgAnalysisProgress->height());
    // The progress text sits right above its bar.
    m_lblAnalysisProgress->setGeometry(
        left, std::min(px(bottom - 495), m_prgAnalysisProgress->y() - m_lblAnalysisProgress->height()),
        m_prgAnalysisProgress->width(), m_lblAnalysisProgress->height());
}

// Uses the first selected item only; -1 when nothing is selected or the item is not a node.
int usrRightsView::SelectedNode() const {
    const QList<QTreeWidgetItem*> selected = m_treeMaps->selectedItems();
    return selected.isEmpty() ? -1 : m_treeMaps->NodeOf(selected.first());
}

void usrRightsView::mnuExplore_Click() {
    const int node = SelectedNode();
    if (node < 0)
        return;
    // The root stands for no directory: there is nothing to open.
    const QString directory = m_treeMaps->Directory(node);
    if (directory.isEmpty())
        return;
    // On failure the message shows the path in its displayed form.
    if (!ViewParts::OpenOnDesktop(ViewParts::DirectoryUrl(directory)))
        QMessageBox::warning(this, QStringLiteral("Explore"),
                             QStringLiteral("The desktop could not open the directory:") + kCrLf +
                                 kCrLf + ShownPathText(directory));
}

void usrRightsView::mnuReportNode_Click() {
    ReportNode(SelectedNode());
}

// The tree report starts at node 0 and is skipped for an empty tree.
void usrRightsView::mnuReportTree_Click() {
    if (m_treeMaps->Count() > 0)
        ReportNode(0);
}

// Three messages: a missing template, a missing key field in the template, or any other error with
// its number and description.
void usrRightsView::ShowReportError(const KrelvanError& error, const QString& keyField) {
    if (error.number() == ReportTemplateError::TemplateNotFound) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Krelvan"),
                        QStringLiteral("Export template not found:") + kCrLf + error.source(),
                        QMessageBox::Ok, this);
        box.exec();
    } else if (error.number() == ReportTemplateError::KeyFieldMissing) {
        QMessageBox::warning(this, QStringLiteral("Error export"),
                             QStringLiteral("Could not find the field ") + keyField +
                                 QStringLiteral(" in the export template.") + kCrLf + kCrLf +
                                 error.source());
    } else {
        QMessageBox::warning(this, QStringLiteral("Error export permissions"),
                             QStringLiteral("Error while exporting the permissions.") + kCrLf +
                                 kCrLf + QStringLiteral("Error number: ") +
                                 QString::number(static_cast<std::int32_t>(error.number())) +
                                 kCrLf + QStringLiteral("Description: ") + error.description());
    }
}

// Always writes to Report.html in the program folder, replacing the previous report.
void usrRightsView::WriteAndOpen(const ReportTemplate& report) {
    const QString output = ProgramFolder() + QStringLiteral("Report.html");
    report.write(output);
    OpenReport(output);
}

void usrRightsView::OpenReport(const QString& output) {
    if (ViewParts::OpenOnDesktop(QUrl::fromLocalFile(output)))
        return;
    // Nothing on this desktop opens the report: the user learns where it is.
    QMessageBox::information(this, QStringLiteral("Report"),
                             QStringLiteral("The desktop could not open the report. It has been "
                                            "written to:") +
                                 kCrLf + kCrLf + output);
}

// The inner catch throws again with the template's full path as source, so ShowReportError can
// name it; the outer catch shows the message.
void usrRightsView::ReportNode(int node) {
    const QString templateName = QStringLiteral("Permissions.html");
    try {
        try {
            ReportTemplate report(templateName);
            QString member;
            const QString text = m_txtMember->text();
            // The member box still shows its "<Select ..." placeholder, so the report says None.
            if (text.startsWith(QStringLiteral("<Select"))) {
                member = QStringLiteral("None");
            } else if (m_view == RightsView::Groups) {
                member = text;
            } else {
                // A user is shown by the full name looked up through a database connection opened
                // for this report.
                Connection conn;
                conn.Open(gConnectionString);
                member = GetFullUsername(text, conn);
                conn.Close();
            }
            // The header fields are filled once; each row of the selected node's subtree then
            // becomes a template row keyed by kKeyField.
            report.fillPage({{QStringLiteral("[date]"), DateTimeText(QDateTime::currentDateTime())},
                             {QStringLiteral("[member]"), member},
                             {QStringLiteral("[directory]"), m_txtDirectories->text()}},
                            kKeyField);
            for (const NodeReportRow& row : NodeReportRows(*m_treeMaps, node, m_colRights))
                report.addRow({{kKeyField, row.subDirectory},
                               {QStringLiteral("[permission]"), row.permission}});
            WriteAndOpen(report);
        } catch (const KrelvanError& error) {
            // The messages name the template's full path.
            throw KrelvanError(error.number(), error.description(),
                               ReportTemplate::PathOf(templateName));
        }
    } catch (const KrelvanError& error) {
        ShowReportError(error, kKeyField);
    }
}

// The export dialog lives in its own scope and is destroyed before the long run begins; its seven
// boxes follow the kKinds order when turned into a rights filter.
void usrRightsView::ReportAllDirectories() {
    if (m_busy)
        return;
    QString root;
    QString filter;
    bool includeUsers = false;
    {
        frmExport dialog(this);
        dialog.exec();
        if (dialog.Cancelled())
            return;
        root = dialog.txtDir()->text();
        includeUsers = dialog.chkIncludeUsers()->checkState() == Qt::Checked;
        const std::array<QCheckBox*, 7> boxes = {
            dialog.chkList(),  dialog.chkRead(),   dialog.chkExecute(), dialog.chkModify(),
            dialog.chkWrite(), dialog.chkDelete(), dialog.chkFull()};
        RightKindTicks ticks{};
        for (std::size_t i = 0; i < boxes.size(); ++i)
            ticks[i] = boxes[i]->checkState() == Qt::Checked;
        filter = RightsFilter(ticks);
    }
    ReportAllDirectories(root, filter, includeUsers);
}

// Writes the report for all directories below root that match the rights filter and opens it;
// returns at once while busy.
void usrRightsView::ReportAllDirectories(const QString& root, const QString& rightsFilter,
                                         bool includeUsers) {
    if (m_busy)
        return;
    setBusy(true);
    // The guard clears busy on every exit, including a false result from WriteDirectoriesReport
    // and errors that are thrown.
    const auto idle = qScopeGuard([this] { setBusy(false); });
    const PumpEvents pump = ViewParts::ThrottledPump();
    const QString templateName = QStringLiteral("Directories.html");
    try {
        const QString output = ProgramFolder() + QStringLiteral("Report.html");
        try {
            // The report is written while the entries are read, so that its size is no limit;
            // it replaces an earlier one only when it is complete.
            ThrottledProgressBar bar(m_prgAnalysisProgress);
            StatusLabelAdapter label(m_lblAnalysisProgress);
            // A false result returns without any message, leaving the progress bar and text as
            // they were.
            if (!WriteDirectoriesReport(root, rightsFilter, includeUsers, output, &bar, &label,
                                        pump))
                return;
        } catch (const KrelvanError& error) {
            // The template's full path replaces the error's source, as in ReportNode.
            throw KrelvanError(error.number(), error.description(),
                               ReportTemplate::PathOf(templateName));
        }
        m_lblAnalysisProgress->setText(QStringLiteral("Report has been created successfully."));
        m_prgAnalysisProgress->setValue(m_prgAnalysisProgress->maximum());
        OpenReport(output);
    } catch (const KrelvanError& error) {
        ShowReportError(error, kKeyField);
    }
}

QSize usrRightsView::minimumSizeHint() const {
    // Low enough for small screens, high enough that the open "Tree nodes" panel lies inside
    // the tree, above the report button and the progress bar.
    const int panelBottom = m_picTreeNodesFrame->y() + m_picTreeNodesFrame->height();
    // The width is the controls' right edge plus margin, found in the constructor.
    return {m_contentWidth, panelBottom + px(600)};
}

void usrRightsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size is turned into design units so the margins below can be given in the same units as
    // the layout.
    const int w = tw(width());
    const int h = tw(height());
    for (QFrame* line : m_lines)
        line->resize(std::max(0, px(w - 70) - line->x()), line->height());
    // The tree keeps a 300 margin on the right and 600 at the bottom, room for the report button
    // and the progress bar.
    m_treeMaps->resize(std::max(0, px(w - tw(m_treeMaps->x()) - 300)),
                       std::max(0, px(h - tw(m_treeMaps->y()) - 600)));
    m_lblSelectedRight->move(m_lblSelectedRight->x(), px(h - 375));
    m_lblNetworkRight->move(m_lblNetworkRight->x(), px(h - 375));
    m_cmdReport->move(m_cmdReport->x(), px(h - 450));
    placeProgress(h);
    // The toolbar stays 120 inside the tree's right edge; its pictures and panel keep their tops.
    const int toolbarLeft =
        m_treeMaps->x() + m_treeMaps->width() - m_picTreeNodesFrame->width() - px(120);
    m_picTreeNodes[0]->move(toolbarLeft, m_picTreeNodes[0]->y());
    m_picTreeNodes[1]->move(toolbarLeft, m_picTreeNodes[1]->y());
    m_picTreeNodesFrame->move(toolbarLeft, m_picTreeNodesFrame->y());
}

bool usrRightsView::eventFilter(QObject* watched, QEvent* event) {
    // Printable keys are limited: the user view accepts ASCII digits and the decimal point only,
    // the group view any printable character, and both at most two characters after the selection
    // is replaced.
    if (watched == m_txtSubDirs && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        if (!typed.isEmpty() && typed.at(0).isPrint()) {
            // The user view takes digits and the decimal point only; both take two characters.
            if (m_view == RightsView::Users &&
                !(typed.at(0).isDigit() && typed.at(0).unicode() < 128) &&
                typed != QStringLiteral("."))
                return true;
            // E.g. with "99" and one "9" selected, 2 - 1 = 1, so the key goes through and replaces
            // it; with nothing selected it is swallowed.
            if (m_txtSubDirs->text().size() - m_txtSubDirs->selectedText().size() >= 2)
                return true;
        }
        // Keys that type nothing printable, such as Backspace or the arrows, always pass.
        return false;
    }
    // Returning false lets the tree handle its own mouse moves as usual.
    if (watched == m_treeMaps->viewport() && event->type() == QEvent::MouseMove) {
        treeMaps_MouseMove();
        return false;
    }
    for (std::size_t i = 0; i < m_picTreeNodes.size(); ++i) {
        if (watched != m_picTreeNodes[i])
            continue;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Return, Enter and Space act like a click on the focused picture.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                picTreeNodes_Click(static_cast<int>(i));
                return true;
            }
            // Escape closes the panel from the close picture or any panel picture; on picture 0 it
            // passes on.
            if (key == Qt::Key_Escape && i > 0) {
                picTreeNodes_Click(1); // closes the panel
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            // The picture with the keyboard is shown as the one under the mouse is.
            picTreeNodes_MouseMove(static_cast<int>(i));
        }
        // Hovering and entering highlight, a left-button release clicks; the event is then still
        // passed to QWidget::eventFilter.
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
            picTreeNodes_MouseMove(static_cast<int>(i));
        else if (event->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            picTreeNodes_Click(static_cast<int>(i));
        break;
    }
    return QWidget::eventFilter(watched, event);
}
