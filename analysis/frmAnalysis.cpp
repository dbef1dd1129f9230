// The analysis window: overview, tab rule, close rule, layout.
#include "analysis/frmAnalysis.h"

#include "analysis/clsAnalysis.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrInstalledSoftware.h"
#include "analysis/usrUserInformation.h"
#include "analysis/usrUserRight.h"
#include "widgets/Decorations.h"
#include "widgets/Twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <cmath>

using Twips::place;
using Twips::px;
using Twips::tw;

namespace {

// Background of an overview entry's picture box while it is not hovered; kHighlightColour marks
// the hovered entry, and lblAnalysis_MouseMove switches between the two.
const QColor kNormalColour(238, 242, 251);
const QColor kHighlightColour(255, 224, 192);

// Design sizes, in twips.
constexpr int kTabLeft = 120;
// Top of the tab control, in twips; layoutControls and the minimum height also use it, since the
// tab height is the window height minus kTabTop minus 700.
constexpr int kTabTop = 600;
constexpr int kFrameWidth = 7200;
constexpr int kMinimumHeight = 6000;

// Without setAutoFillBackground the child widget does not paint its Window colour, so the colour
// set in the palette would not show.
void setBackground(QWidget* w, const QColor& colour) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
}

// One explanation frame: the group box caption, the bold heading above the text, and the
// word-wrapped text itself; each is turned into a QString with fromUtf8.
struct Explanation {
    const char* caption;
    const char* heading;
    const char* text;
};

// The explanation frames 0 to 3 (one per entry) and 4, the hint.
const std::array<Explanation, 5> kExplanations = {{
    {"Explanation ", "User group rights",
     "The component [User group rights] gives an overview of all access rights per user group. "
     "This allows you to select a network group and filter for access rights. After you have "
     "selected a network group, a tree structure will be built with all directories and the "
     "appropriate access rights. In this way, the location of the critical access rights in the "
     "directory structure can be seen at a glance."},
    {"Explanation", "User rights",
     "This overview functions for the most part in exactly the same way as the component  [User "
     "group rights]. In this overview, you can indicate whether you only want to reproduce the "
     "rights of a particular user or also want to reproduce the rights of the user groups that "
     "are related to a particular user. By only reproducing the individual user rights, you keep "
     "control over loose user rights and so prevent pollution of the network."},
    {"Explanation ", "User details",
     "The component [User details] gives an overview of all network users. It shows the last "
     "log-in time of each user and whether a user's password never expires. You are able to keep "
     "control of the password policy and you can see which users have been blocked to prevent "
     "pollution caused by non-active users."},
    {"Explanation", "Installed software",
     "The component [Installed software] reports all installed applications, patches, updates or "
     "adwares on each workstation. You can filter by workstation or by software program. This "
     "gives you a clear view of the location of each application in the network and also which "
     "applications have been installed on each workstation."},
    {"Explanation", "", "Move the mouse over an label to show the explanation . . ."},
}};

} // namespace

// The views are created without a parent and are placed into their tab pages further down; the
// overview widget gets its parent when it is added as tab 0.
frmAnalysis::frmAnalysis(QWidget* parent)
    : QWidget(parent), m_lblAnalysisTitle(new QLabel(QStringLiteral("Analyses"), this)),
      m_line3(SunkenLine(this, QStringLiteral("Line3"))),
      m_line4(SunkenLine(this, QStringLiteral("Line4"))), m_tabs(new QTabWidget(this)),
      m_overview(new QWidget), m_fraAnalysis(new QFrame(m_overview)),
      m_lblAnalysisOverview(new QLabel(QStringLiteral("Analyses overview"), m_overview)),
      m_line1(SunkenLine(m_overview, QStringLiteral("Line1"))),
      m_line2(SunkenLine(m_overview, QStringLiteral("Line2"))),
      m_usrGroupsRight(new usrGroupsRight), m_usrUserRight(new usrUserRight),
      m_usrUserInformation(new usrUserInformation),
      m_usrInstalledSoftware(new usrInstalledSoftware) {
    setObjectName(QStringLiteral("frmAnalysis"));
    setWindowTitle(QStringLiteral("Analyses"));
    m_lblAnalysisTitle->setObjectName(QStringLiteral("lblAnalysisTitle"));
    m_tabs->setObjectName(QStringLiteral("AnalysisTabPage"));
    m_fraAnalysis->setObjectName(QStringLiteral("fraAnalysis"));
    m_lblAnalysisOverview->setObjectName(QStringLiteral("lblAnalysisOverview"));

    // The title is bold and 4 points larger than the default font; the overview heading below is
    // bold and 2 points larger.
    QFont title = m_lblAnalysisTitle->font();
    title.setBold(true);
    title.setPointSize(title.pointSize() + 4);
    m_lblAnalysisTitle->setFont(title);
    QFont overview = m_lblAnalysisOverview->font();
    overview.setBold(true);
    overview.setPointSize(overview.pointSize() + 2);
    m_lblAnalysisOverview->setFont(overview);

    // The overview: four entries, each a label on a picture box, and the explanations.
    const std::array<QString, 4> entries = {
        QStringLiteral("User group rights"), QStringLiteral("User rights"),
        QStringLiteral("User details"), QStringLiteral("Installed software")};
    m_fraAnalysis->setFrameShape(QFrame::StyledPanel);
    // The frame is placed at x 0 here; layoutControls later centres it in the tab and keeps its y.
    place(m_fraAnalysis, 0, 840, kFrameWidth, 2280);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* picture = new QFrame(m_fraAnalysis);
        picture->setObjectName(QStringLiteral("picAnalysis%1").arg(i));
        setBackground(picture, kNormalColour);
        picture->setMouseTracking(true);
        // The picture box and its label both get mouse tracking and this filter, so a MouseMove
        // arrives over either one without a pressed button.
        picture->installEventFilter(this);
        // Entry i sits at y 180 + 510·i, i.e. 180, 690, 1200 and 1710; at 420 high, the last one
        // ends at 2130, inside the frame's height of 2280. Its width of 6720 leaves 240 twips on
        // each side.
        place(picture, 240, 180 + 510 * static_cast<int>(i), kFrameWidth - 480, 420);
        auto* label = new QLabel(entries[i], picture);
        label->setObjectName(QStringLiteral("lblAnalysis%1").arg(i));
        QFont font = label->font();
        font.setBold(true);
        font.setUnderline(true);
        label->setFont(font);
        label->setCursor(Qt::PointingHandCursor);
        label->setMouseTracking(true);
        label->installEventFilter(this);
        // The label lies at (120, 75) inside its picture box and is 270 high, so it ends at 345,
        // within the box's 420.
        place(label, 120, 75, kFrameWidth - 720, 270);
        m_picAnalysis[i] = picture;
        m_lblAnalysis[i] = label;
    }
    for (std::size_t i = 0; i < kExplanations.size(); ++i) {
        const Explanation& e = kExplanations[i];
        auto* frame = new QGroupBox(QString::fromUtf8(e.caption), m_overview);
        frame->setObjectName(QStringLiteral("fraExplanation%1").arg(i));
        // All five frames share the same place; only one of them is visible at a time.
        place(frame, 0, 3240, kFrameWidth, 2520);
        auto* heading = new QLabel(QString::fromUtf8(e.heading), frame);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        place(heading, 240, 360, kFrameWidth - 480, 270);
        auto* text = new QLabel(QString::fromUtf8(e.text), frame);
        text->setObjectName(QStringLiteral("lblExplanation%1").arg(i));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(text, 240, 720, kFrameWidth - 480, 1680);
        // At the start only frame 4, the hint, shows; the first hover hides it and shows the frame
        // of the hovered entry.
        frame->setVisible(i == 4);
        m_fraExplanation[i] = frame;
    }
    place(m_lblAnalysisOverview, 240, 180, 6000, 375);

    // The overview is tab 0 and the views follow in entry order, so each tab index is its entry
    // index + 1; eventFilter and AnalysisTabPage_Click both rely on this.
    m_tabs->addTab(m_overview, QStringLiteral("Analyses"));
    // Each view sits in a page of its own, at a fixed place, sized by the layout.
    const std::array<std::pair<QWidget*, QString>, 4> views = {{
        {m_usrGroupsRight, QStringLiteral("User group rights")},
        {m_usrUserRight, QStringLiteral("User rights")},
        {m_usrUserInformation, QStringLiteral("User details")},
        {m_usrInstalledSoftware, QStringLiteral("Installed software")},
    }};
    for (const auto& [view, caption] : views) {
        auto* page = new QWidget;
        view->setParent(page);
        // Each view is placed 120 twips into its page; layoutControls sets its size to the tab
        // size less 465 by 720 twips.
        view->move(px(120), px(120));
        m_tabs->addTab(page, caption);
    }
    // The current tab is set before currentChanged is connected, so building the window loads no
    // view; m_previousTab also starts at 0 to match.
    m_tabs->setCurrentIndex(0);

    place(m_lblAnalysisTitle, 120, 60, 6000, 420);
    // Beside the title, while the database holds no scan: why every view is empty.
    m_lblNoScan = new QLabel(QStringLiteral("There is nothing to show until a scan has run: "
                                            "choose Program > Scan network (F2) first."),
                             this);
    m_lblNoScan->setObjectName(QStringLiteral("lblNoScan"));
    QFont hint = m_lblNoScan->font();
    hint.setBold(true);
    m_lblNoScan->setFont(hint);
    QPalette hintColour = m_lblNoScan->palette();
    hintColour.setColor(QPalette::WindowText, QColor(192, 0, 0));
    m_lblNoScan->setPalette(hintColour);
    // The hint label starts 360 twips to the right of the title's preferred width, with the
    // title's y and height and the width of its own text.
    m_lblNoScan->setGeometry(m_lblAnalysisTitle->x() + m_lblAnalysisTitle->sizeHint().width() +
                                 px(360),
                             m_lblAnalysisTitle->y(), m_lblNoScan->sizeHint().width(),
                             m_lblAnalysisTitle->height());
    m_lblNoScan->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lblNoScan->hide();
    // 11460 × 7020 twips is only the first size; layoutControls sets the tab size again on every
    // resize.
    place(m_tabs, kTabLeft, kTabTop, 11460, 7020);

    // This is connected only after all tabs have been added, so adding them loads nothing.
    connect(m_tabs, &QTabWidget::currentChanged, this, &frmAnalysis::AnalysisTabPage_Click);
    connect(m_usrGroupsRight, &usrRightsView::busyChanged, this, &frmAnalysis::viewBusyChanged);
    connect(m_usrUserRight, &usrRightsView::busyChanged, this, &frmAnalysis::viewBusyChanged);
    connect(m_usrUserInformation, &usrUserInformation::busyChanged, this,
            &frmAnalysis::viewBusyChanged);
    connect(m_usrInstalledSoftware, &usrInstalledSoftware::busyChanged, this,
            &frmAnalysis::viewBusyChanged);

    // The window is never narrower than the views' texts need, nor lower than 6000 twips or
    // than the rights views need to show the open "Tree nodes" panel whole.
    int viewWidth = 0;
    int viewHeight = 0;
    for (QWidget* view :
         {static_cast<QWidget*>(m_usrGroupsRight), static_cast<QWidget*>(m_usrUserRight),
          static_cast<QWidget*>(m_usrUserInformation),
          static_cast<QWidget*>(m_usrInstalledSoftware)}) {
        viewWidth = std::max(viewWidth, view->minimumSizeHint().width());
        viewHeight = std::max(viewHeight, view->minimumSizeHint().height());
    }
    // Example: if a view needs 5000 twips, then 5000 + 720 + 600 + 700 = 7020, which is more than
    // 6000, so the result is 7020. The 720 and the 700 are the same margins layoutControls takes
    // from the tab and page heights.
    m_minimumHeight = std::max(kMinimumHeight, tw(viewHeight) + 720 + kTabTop + 700);
    // The extra 705 twips are the two 120-twip tab margins plus the 465 twips that layoutControls
    // takes from the tab width for each view.
    setMinimumSize(viewWidth + px(2 * kTabLeft + 465), px(m_minimumHeight));
    resize(sizeHint());
}

frmAnalysis::~frmAnalysis() = default;

// The hint is checked anew every time the window is shown.
void frmAnalysis::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ShowScanHint();
}

bool frmAnalysis::event(QEvent* event) {
    // In the main window's workspace the window is brought back by activating its frame,
    // which shows nothing anew: the frame's activation asks again.
    if (event->type() == QEvent::ParentChange) {
        // The link to the previous frame is dropped first, so a window that moves to another frame
        // reacts only to the frame it now sits in.
        disconnect(m_frameActivation);
        if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
            m_frameActivation = connect(frame, &QMdiSubWindow::aboutToActivate, this,
                                        &frmAnalysis::HideScanHintAfterAScan);
    }
    return QWidget::event(event);
}

void frmAnalysis::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The window only reacts when it has become the active window and is visible; losing
    // activation asks nothing.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        HideScanHintAfterAScan();
}

void frmAnalysis::ShowScanHint() {
    // The hint is visible exactly when clsAnalysis::HoldsScanDataOfSettings() returns false.
    m_lblNoScan->setVisible(!clsAnalysis::HoldsScanDataOfSettings());
}

void frmAnalysis::HideScanHintAfterAScan() {
    // Only while the hint shows is the database asked.
    if (m_lblNoScan && !m_lblNoScan->isHidden())
        ShowScanHint();
}

QSize frmAnalysis::sizeHint() const {
    // Each dimension is the design size (11700 × 8340 twips) or the minimum size, whichever is
    // larger.
    return QSize(std::max(px(11700), minimumWidth()), std::max(px(8340), minimumHeight()));
}

bool frmAnalysis::IsBusy() const {
    return m_usrGroupsRight->IsBusy() || m_usrUserRight->IsBusy() ||
           m_usrUserInformation->IsBusy() || m_usrInstalledSoftware->IsBusy();
}

void frmAnalysis::AnalysisTabPage_Click(int index) {
    // Choosing the tab that is already current loads nothing again.
    if (index == m_previousTab)
        return;
    m_previousTab = index;
    HideScanHintAfterAScan();
    // The wait cursor is pushed onto the override stack and is removed below once the view has
    // loaded.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    switch (index) {
    // Each rights view saves its settings before it loads; the two list views only load.
    case 1:
        m_usrGroupsRight->SaveSettings();
        m_usrGroupsRight->LoadControl();
        break;
    case 2:
        m_usrUserRight->SaveSettings();
        m_usrUserRight->LoadControl();
        break;
    case 3:
        m_usrUserInformation->LoadControl();
        break;
    case 4:
        m_usrInstalledSoftware->LoadControl();
        break;
    // Index 0 is the overview, which has nothing to load.
    default:
        break;
    }
    QApplication::restoreOverrideCursor();
}

void frmAnalysis::lblAnalysis_MouseMove(int i) {
    // The hint frame is hidden on every hover, even when the same entry stays highlighted.
    m_fraExplanation[4]->hide();
    // Moves within the entry that is already highlighted change nothing, so nothing is repainted
    // for them.
    if (i == m_highlighted)
        return;
    // Only the chosen entry gets the highlight colour and its explanation frame (frames 0 to 3
    // match entries 0 to 3); every other entry goes back to normal.
    for (std::size_t j = 0; j < m_picAnalysis.size(); ++j) {
        const bool chosen = static_cast<int>(j) == i;
        setBackground(m_picAnalysis[j], chosen ? kHighlightColour : kNormalColour);
        m_fraExplanation[j]->setVisible(chosen);
    }
    m_highlighted = i;
}

void frmAnalysis::viewBusyChanged(bool busy) {
    // A view has loaded or rebuilt again: a scan may have run since the hint was shown.
    if (!busy && !IsBusy())
        HideScanHintAfterAScan();
    // Only when this signal ends a run, a close is pending and no other view is still busy does
    // the code go on.
    if (busy || !m_closePending || IsBusy())
        return;
    // The close asked for during the run goes ahead once the run has returned.
    m_closePending = false;
    // The zero-delay timer lets the emitting view return before the window closes. Inside a
    // workspace frame, the frame itself is closed.
    QTimer::singleShot(0, this, [this] {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
            frame->close();
        else
            close();
    });
}

void frmAnalysis::closeEvent(QCloseEvent* event) {
    // The ignored close is remembered, and viewBusyChanged repeats it once every view is idle.
    if (IsBusy()) {
        // Nothing may go away under a running query or report: the close waits for its end.
        m_closePending = true;
        event->ignore();
        return;
    }
    // Only the two rights views hold settings that need saving when the window closes.
    m_usrGroupsRight->SaveSettings();
    m_usrUserRight->SaveSettings();
    event->accept();
}

void frmAnalysis::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void frmAnalysis::layoutControls() {
    // Nothing is laid out while this window or the main window is minimized.
    if (isMinimized() || window()->isMinimized() ||
        (parentWidget() && parentWidget()->isMinimized()))
        return;
    const int w = tw(width());
    // Example: a window of 12000 × 9000 twips gives tabWidth = 11760 and tabHeight = 9000 − 600 −
    // 700 = 7700, so each view becomes 11295 × 6980. A window lower than m_minimumHeight is laid
    // out as if it had that height.
    const int h = std::max(tw(height()), m_minimumHeight);
    const int tabWidth = std::max(0, w - 2 * kTabLeft);
    const int tabHeight = std::max(0, h - kTabTop - 700);
    m_tabs->resize(px(tabWidth), px(tabHeight));
    for (QFrame* l : {m_line3, m_line4})
        l->setGeometry(px(120), l == m_line3 ? px(480) : px(495),
                       std::max(0, px(kTabLeft + tabWidth - 120)), 2);
    for (QFrame* l : {m_line1, m_line2})
        l->setGeometry(px(240), l == m_line1 ? px(600) : px(615), std::max(0, px(tabWidth - 540)),
                       2);
    // Pages 1 to 4 each hold one view as their only direct child, and it is resized to fill the
    // page.
    for (int i = 1; i <= 4; ++i) {
        QWidget* page = m_tabs->widget(i);
        const QList<QWidget*> views = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* view : views)
            view->resize(px(std::max(0, tabWidth - 465)), px(std::max(0, tabHeight - 720)));
    }
    // Example: tabWidth 11760 gives (11760 − 7200) / 2 = 2280. A tab narrower than 7200 twips
    // gives a negative left, so the frames overlap its left edge.
    const int left = static_cast<int>(std::lround((tabWidth - kFrameWidth) / 2.0));
    m_fraAnalysis->move(px(left), m_fraAnalysis->y());
    for (QGroupBox* frame : m_fraExplanation)
        frame->move(px(left), frame->y());
}

// The watched object is matched with its entry index. Enter or MouseMove highlights that entry,
// and a left-button release on the label alone chooses tab i + 1. The event always goes on to the
// base class and is never consumed.
bool frmAnalysis::eventFilter(QObject* watched, QEvent* event) {
    for (std::size_t i = 0; i < m_lblAnalysis.size(); ++i) {
        if (watched != m_lblAnalysis[i] && watched != m_picAnalysis[i])
            continue;
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
            lblAnalysis_MouseMove(static_cast<int>(i));
        else if (watched == m_lblAnalysis[i] && event->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_tabs->setCurrentIndex(static_cast<int>(i) + 1);
        break;
    }
    return QWidget::eventFilter(watched, event);
}
