/*
 * Builds the "Info" dialog from labels stacked in a vertical layout, with the version, web and
 * mail labels in a grid inside a framed panel. The dialog watches the two address labels through
 * its own event filter. A left-button release on one of them opens the label's own text through
 * ProductLinks::Open, as a web address or as a mailto address.
 */
#include "shell/frmAbout.h"

#include "shell/ProductLinks.h"
#include "widgets/Decorations.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The cast to QMouseEvent runs only after the type test has passed, because && stops at the first
// false test.
bool isLeftRelease(QEvent* event) {
    return event->type() == QEvent::MouseButtonRelease &&
           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}
} // namespace

frmInfo::frmInfo(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Info"));
    auto* layout = new QVBoxLayout(this);

    lblNaam = new QLabel(QStringLiteral("Krelvan"), this);
    SetTitleFont(lblNaam, 2);
    lblNaam2 = new QLabel(QStringLiteral("Krelvan"), this);
    layout->addWidget(lblNaam);
    layout->addWidget(lblNaam2);

    Label1 = new QLabel(
        QStringLiteral(
            "Krelvan scans directories for their user permissions (access rights). After the "
            "scan you can monitor the permissions per user or per network group. Krelvan gives "
            "you also an overview of all installed software on the workstations in your "
            "network. Use the scheduled task setting to scan and close automatically on a "
            "given day and time. Check the log file to see if the scanning has been completed "
            "successfully."),
        this);
    Label1->setWordWrap(true);
    layout->addWidget(Label1);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(frame);
    lblVersion2 = new QLabel(QStringLiteral("Version:"), frame);
    lblVersion = new QLabel(frame);
    lblWebsite2 = new QLabel(QStringLiteral("Website"), frame);
    lblWebsite = new QLabel(ProductLinks::WebSiteAddress(), frame);
    lblEmail2 = new QLabel(QStringLiteral("E-mail"), frame);
    lblEmail = new QLabel(ProductLinks::SupportEmailAddress(), frame);
    grid->addWidget(lblVersion2, 0, 0);
    grid->addWidget(lblVersion, 0, 1);
    grid->addWidget(lblWebsite2, 1, 0);
    grid->addWidget(lblWebsite, 1, 1);
    grid->addWidget(lblEmail2, 2, 0);
    grid->addWidget(lblEmail, 2, 1);
    // Plain text keeps an address from being read as rich text. The event filter passes these
    // labels' clicks to eventFilter.
    for (QLabel* link : {lblWebsite, lblEmail}) {
        link->setTextFormat(Qt::PlainText);
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }
    layout->addWidget(frame);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);
    // 460 × 320 is only a start: the fixed size below grows to the size hint when the contents
    // need more.
    resize(460, 320);
    // A dialog of fixed size: window managers offer it no maximize button.
    setFixedSize(size().expandedTo(sizeHint()));

    // The load: the version text. Escape closes the box (QDialog's own key handling).
    lblVersion->setText(ProductLinks::VersionText());
}

// Returning true consumes the release on an address label; every other event and object goes on to
// QDialog.
bool frmInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblWebsite && isLeftRelease(event)) {
        OpenWebsiteLink();
        return true;
    }
    if (watched == lblEmail && isLeftRelease(event)) {
        OpenEmailLink();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmInfo::OpenWebsiteLink() {
    ProductLinks::Open(QUrl(lblWebsite->text()));
}

void frmInfo::OpenEmailLink() {
    // The label shows the bare address, so the "mailto:" scheme is added here.
    ProductLinks::Open(QUrl(QStringLiteral("mailto:") + lblEmail->text()));
}
