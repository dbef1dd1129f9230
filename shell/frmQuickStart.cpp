/*
 * Builds the quick-start dialog and turns pointer and keyboard actions on its two bold titles into
 * a choice. The dialog filters the events of its four labels: a left-button release, or Return,
 * Enter or Space, on a title calls Choose with 0 for the scan or 1 for the analyses, which stores
 * SelectedAction and ends the modal display as accepted. Hover and keyboard focus underline the
 * title concerned, and other pointer moves clear the underline. The underline lives only in the
 * two titles' fonts.
 */
#include "shell/frmQuickStart.h"

#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

frmQuickStart::frmQuickStart(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quickstart"));
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);

    Label1 = new QLabel(QStringLiteral("I want to ..."), this);
    lblScanNetwork = new QLabel(QStringLiteral("Scan my network"), this);
    lblScan = new QLabel(QStringLiteral("Your network will be scanned and the information will "
                                        "be saved in the database. This step is necessary to "
                                        "view the analyses.") +
                             QString(59, QLatin1Char(' ')) +
                             QStringLiteral("After the scan the database will be up-to-date."),
                         this);
    lblAnalysisTitle = new QLabel(QStringLiteral("View the analyses"), this);
    lblAnalysis = new QLabel(QStringLiteral("View the results of the network scan."), this);
    chkShowOnStartup = new QCheckBox(QStringLiteral("Show quickstart on startup"), this);
    chkShowOnStartup->setChecked(true);

    for (QLabel* title : {lblScanNetwork, lblAnalysisTitle}) {
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        title->setCursor(Qt::PointingHandCursor);
        // The keyboard reaches the two choices: Tab, then Enter or Space.
        title->setFocusPolicy(Qt::StrongFocus);
    }
    setTabOrder(lblScanNetwork, lblAnalysisTitle);
    setTabOrder(lblAnalysisTitle, chkShowOnStartup);
    for (QLabel* label : {lblScanNetwork, lblScan, lblAnalysisTitle, lblAnalysis}) {
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }
    lblScan->setWordWrap(true);
    lblAnalysis->setWordWrap(true);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             Label1, lblScanNetwork, lblScan, lblAnalysisTitle, lblAnalysis, chkShowOnStartup})
        layout->addWidget(widget);
    // The fixed size set below is this 460 by 300 grown to the size hint in each direction: a hint
    // of 480 by 280 gives 480 by 300.
    resize(460, 300);
    // A dialog of fixed size: window managers offer it no maximize button.
    setFixedSize(size().expandedTo(sizeHint()));
}

bool frmQuickStart::eventFilter(QObject* watched, QEvent* event) {
    // Null for the two description labels, so on them no key or click chooses anything; they only
    // take part in clearing the underline.
    QLabel* const title = watched == lblScanNetwork     ? lblScanNetwork
                          : watched == lblAnalysisTitle ? lblAnalysisTitle
                                                        : nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (title && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Choose(title == lblScanNetwork ? 0 : 1);
            return true;
        }
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (title && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            Choose(title == lblScanNetwork ? 0 : 1);
            return true;
        }
        break;
    }
    // On a description label `title` is null, so entering it or focusing it clears both
    // underlines.
    case QEvent::Enter:
    case QEvent::FocusIn:
        Underline(title);
        break;
    case QEvent::MouseMove:
        Underline(title);
        // Handled here: passed on, the window's own handler would take the underline away.
        return true;
    case QEvent::Leave:
    case QEvent::FocusOut:
        // Leaving a description label changes nothing; the underline goes only when a title is
        // left.
        if (title)
            Underline(nullptr);
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void frmQuickStart::mouseMoveEvent(QMouseEvent* event) {
    Underline(nullptr);
    QDialog::mouseMoveEvent(event);
}

void frmQuickStart::Choose(std::int16_t action) {
    // Escape or the close box never reach this, so after them SelectedAction stays -1.
    SelectedAction = action;
    hide();
    done(QDialog::Accepted);
}

void frmQuickStart::Underline(QLabel* hovered) {
    // Every call sets both titles, so at most one title is underlined at a time.
    for (QLabel* title : {lblScanNetwork, lblAnalysisTitle}) {
        QFont font = title->font();
        font.setUnderline(title == hovered);
        title->setFont(font);
    }
}
