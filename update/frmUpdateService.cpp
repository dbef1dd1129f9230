// frmUpdateService: the "Updating service" window, its update check and the hand-over.
#include "update/frmUpdateService.h"

#include "platform/ProgramFolder.h"
#include "update/UpdateService.h"
#include "update/frmDownloader.h"
#include "update/modInternet.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {
const QString kTitle = QStringLiteral("Updating service");

QFrame* line(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}
} // namespace

frmUpdateService::frmUpdateService(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kTitle);
    lblAnalysisTitle = new QLabel(kTitle, this);
    QFont titleFont = lblAnalysisTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    lblAnalysisTitle->setFont(titleFont);
    fraStatus = new QGroupBox(QStringLiteral("Update status"), this);
    lblChecking = new QLabel(QStringLiteral("Ready to check for updates."), fraStatus);
    cmdOK = new QPushButton(QStringLiteral("&Check"), this);
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    tmrAnimation = new QTimer(this);
    tmrAnimation->setInterval(350);

    auto* status = new QVBoxLayout(fraStatus);
    status->addWidget(lblChecking);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblAnalysisTitle);
    layout->addWidget(line(this));
    layout->addWidget(fraStatus);
    layout->addWidget(line(this));
    layout->addLayout(buttons);
    resize(420, sizeHint().height());

    connect(cmdOK, &QPushButton::clicked, this, &frmUpdateService::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmUpdateService::cmdCancel_Click);
    connect(tmrAnimation, &QTimer::timeout, this, &frmUpdateService::tmrAnimation_Timer);
}

void frmUpdateService::CheckUpdate(bool silenceMode, bool askForInstall) {
    ServiceReply.clear();
    // The wait lets pending events through (the animation, the main window's timers) and
    // ends with the answer or after the deadline.
    ServiceReply = UpdateService::FetchReply(UpdateService::RequestAddress(), ReplyDeadlineMs);

    const QString ack = GetTagValue(ServiceReply, QStringLiteral("ACK"));
    const QString updaterURL = GetTagValue(ServiceReply, QStringLiteral("UPDATER-URL"));
    const QString productURL = GetTagValue(ServiceReply, QStringLiteral("PRODUCT-URL"));
    const QString version = GetTagValue(ServiceReply, QStringLiteral("VERSION"));
    m_updaterSig = GetTagValue(ServiceReply, QStringLiteral("UPDATER-SIG"));
    m_productSig = GetTagValue(ServiceReply, QStringLiteral("PRODUCT-SIG"));

    if (ack.isEmpty()) {
        if (!silenceMode)
            QMessageBox::warning(this, kTitle,
                                 QStringLiteral("The update service did not answer. Please check "
                                                "your internet connection and try again later."));
        return;
    }
    if (ack == QLatin1String("Unknown")) {
        if (!silenceMode)
            QMessageBox::warning(this, kTitle,
                                 QStringLiteral("The update service does not know this version "
                                                "of Krelvan. Please try again later."));
        return;
    }
    const QString ownVersion = UpdateService::VersionText();
    if (!version.isEmpty() && version != ownVersion) {
        if (!askForInstall)
            return;
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, kTitle,
            QStringLiteral("Version %1 of Krelvan is available (this is version %2).\n\n"
                           "Do you want to download and install it now?")
                .arg(version, ownVersion),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes)
            InstallUpdate(updaterURL, productURL);
        return;
    }
    if (!silenceMode)
        QMessageBox::information(this, kTitle,
                                 QStringLiteral("You are using the latest version of Krelvan."));
}

void frmUpdateService::cmdOK_Click() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_animation = 0;
    tmrAnimation->start();
    CheckUpdate(false, true);
    tmrAnimation->stop();
    QApplication::restoreOverrideCursor();
    close();
}

void frmUpdateService::cmdCancel_Click() {
    close();
}

void frmUpdateService::tmrAnimation_Timer() {
    ++m_animation;
    static const char* const texts[] = {"Contacting update service", "Contacting update service .",
                                        "Contacting update service . .",
                                        "Contacting update service . . ."};
    lblChecking->setText(QString::fromLatin1(texts[m_animation % 4]));
}

void frmUpdateService::InstallUpdate(const QString& updaterURL, const QString& productURL) {
    const QString productName = UpdateService::DownloadFileName(productURL);
    const QString updaterName = UpdateService::DownloadFileName(updaterURL);
    const QString updates = ProgramFolder() + QStringLiteral("Updates");
    // A name that would leave the folder, or none at all, is never downloaded.
    if (productName.isEmpty() || updaterName.isEmpty() || !QDir().mkpath(updates)) {
        downloadFailed();
        return;
    }
    const QString setup = updates + QLatin1Char('/') + productName;
    const QString updater = updates + QLatin1Char('/') + updaterName;

    auto downloader = std::make_unique<frmDownloader>(this);
    downloader->addBestand(productURL + QLatin1Char(',') + setup);
    downloader->addBestand(updaterURL + QLatin1Char(',') + updater);
    downloader->tmrDownloadVolgendBestand->start();
    downloader->exec();
    const bool downloaded = downloader->mblnSuccesvol;
    downloader.reset();

    if (!downloaded) {
        downloadFailed();
        return;
    }
    // Code from the network runs only when the service's signatures show it is the
    // publisher's: otherwise both files go.
    const QString key = UpdateService::PublicKey();
    if (!UpdateService::VerifyFileSignature(setup, m_productSig, key) ||
        !UpdateService::VerifyFileSignature(updater, m_updaterSig, key)) {
        QFile::remove(setup);
        QFile::remove(updater);
        downloadFailed();
        return;
    }
    if (!StartUpdater(updater, setup))
        return;
    close();
    if (m_endProgram)
        m_endProgram();
    else
        QCoreApplication::exit(0);
}

bool frmUpdateService::StartUpdater(const QString& updater, const QString& setup) {
    QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner);
    if (QProcess::startDetached(
            updater, {setup + QLatin1Char('|') + QCoreApplication::applicationFilePath()}))
        return true;
    QMessageBox::critical(this, kTitle,
                          QStringLiteral("The updater could not be started:\n\n%1\n\nKrelvan "
                                         "keeps running with its present version.")
                              .arg(updater));
    return false;
}

void frmUpdateService::downloadFailed() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Krelvan"),
                    QStringLiteral("Fout tijdens downloaden."), QMessageBox::Ok, this);
    box.exec();
}
