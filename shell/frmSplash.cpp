/*
 * Builds a frameless splash dialog that shows the product name, the version and the web address
 * inside a boxed frame, and closes itself when a single-shot timer fires. The timer starts in the
 * constructor, so its 2000 ms count from creation, not from showing. CloseSplash ends a modal exec
 * with Accepted. The dialog filters the address label's own events and opens the address on a
 * left-button release.
 */
#include "shell/frmSplash.h"

#include "shell/ProductLinks.h"
#include "widgets/Decorations.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

frmSplash::frmSplash(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(frame);
    lblProductName = new QLabel(QStringLiteral("Krelvan"), frame);
    SetTitleFont(lblProductName, 2);
    lblVersion = new QLabel(frame);
    lblWebsite = new QLabel(ProductLinks::WebSiteAddress(), frame);
    // Plain text, so OpenWebsiteLink reads back exactly the address that was set.
    lblWebsite->setTextFormat(Qt::PlainText);
    lblWebsite->setCursor(Qt::PointingHandCursor);
    // The dialog receives the label's events first, through eventFilter.
    lblWebsite->installEventFilter(this);
    lblCompanyProduct = new QLabel(frame);
    for (QLabel* label : {lblProductName, lblVersion, lblWebsite, lblCompanyProduct}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    resize(420, 220);

    // The load: version text and the self-closing timer.
    lblVersion->setText(QStringLiteral("v ") + ProductLinks::VersionText());
    tmrUnload = new QTimer(this);
    tmrUnload->setInterval(2000);
    tmrUnload->setSingleShot(true);
    connect(tmrUnload, &QTimer::timeout, this, &frmSplash::CloseSplash);
    tmrUnload->start();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblWebsite && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        OpenWebsiteLink();
        // Returning true keeps the label from handling the release itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmSplash::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmSplash::CloseSplash() {
    tmrUnload->stop();
    hide();
    done(QDialog::Accepted);
}

void frmSplash::OpenWebsiteLink() {
    ProductLinks::Open(QUrl(lblWebsite->text()));
}
