// frmUpdateService: the "Updating service" window, its update check and the hand-over.
#include "update/frmUpdateService.h"

#include "core/Logs.h"
#include "platform/ProgramFolder.h"
#include "update/UpdateService.h"
#include "update/frmDownloader.h"
#include "update/modInternet.h"
#include "widgets/Decorations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
const QString kFailed = QStringLiteral("Fout tijdens downloaden.");

} // namespace

// Builds the window's widgets, each owned by the dialog through its parent. It stacks the title, a
// line, the status frame, a line and the right-aligned buttons, and sets the width to 420 with the
// height the layout asks for.
frmUpdateService::frmUpdateService(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kTitle);
    lblAnalysisTitle = new QLabel(kTitle, this);
    SetTitleFont(lblAnalysisTitle, 1.4);
    fraStatus = new QGroupBox(QStringLiteral("Update status"), this);
    lblChecking = new QLabel(QStringLiteral("Ready to check for updates."), fraStatus);
    cmdOK = new QPushButton(QStringLiteral("&Check"), this);
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    // Only cmdOK_Click starts this timer, so a check run directly through CheckUpdate, as a hidden
    // instance does, leaves the status text unchanged.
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
    layout->addWidget(SunkenLine(this));
    layout->addWidget(fraStatus);
    layout->addWidget(SunkenLine(this));
    layout->addLayout(buttons);
    resize(420, sizeHint().height());

    connect(cmdOK, &QPushButton::clicked, this, &frmUpdateService::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmUpdateService::cmdCancel_Click);
    connect(tmrAnimation, &QTimer::timeout, this, &frmUpdateService::tmrAnimation_Timer);
}

void frmUpdateService::CheckUpdate(bool silenceMode, bool askForInstall) {
    // Cleared first so that a check that ends early never leaves the previous answer in
    // ServiceReply.
    ServiceReply.clear();
    if (!UpdateService::ServiceConfigured()) {
        // Nothing to ask, and nothing that the internet connection could be blamed for.
        if (!silenceMode)
            QMessageBox::information(
                this, kTitle,
                QStringLiteral("No update service is configured for this installation of "
                               "Krelvan, so it cannot look for a newer version."));
        // Returns before the button is disabled and before m_checking is set, so there is nothing
        // to undo.
        return;
    }
    // One check at a time: "&Check" waits until this one has ended, and "&Cancel" ends it.
    cmdOK->setEnabled(false);
    m_checking = true;
    // Reset here so that a Cancel from an earlier check does not end this one at once.
    m_stopRequested = false;
    // Its destructor runs on every return below, and when an exception passes through, so "&Check"
    // is enabled again and m_checking is cleared however the check ends.
    struct Done {
        frmUpdateService* window;
        ~Done() {
            window->m_checking = false;
            window->cmdOK->setEnabled(true);
        }
    } done{this};
    // The wait lets pending events through (the animation, the main window's timers) and
    // ends with the answer, after the deadline or at Cancel.
    ServiceReply = UpdateService::FetchReply(UpdateService::RequestAddress(), ReplyDeadlineMs,
                                             [this] { return m_stopRequested; });
    // After Cancel the reply is neither read nor reported; cmdOK_Click closes the window when this
    // returns.
    if (m_stopRequested)
        return;

    // A missing tag gives "", so a "-1" network error or a page without tags ends in the "did not
    // answer" message below.
    const QString ack = GetTagValue(ServiceReply, QStringLiteral("ACK"));
    const QString updaterURL = GetTagValue(ServiceReply, QStringLiteral("UPDATER-URL"));
    const QString productURL = GetTagValue(ServiceReply, QStringLiteral("PRODUCT-URL"));
    const QString version = GetTagValue(ServiceReply, QStringLiteral("VERSION"));
    // Kept in members because InstallUpdate reads the signatures and the version later; they are
    // set before any of the checks below can return.
    m_updaterSig = GetTagValue(ServiceReply, QStringLiteral("UPDATER-SIG"));
    m_productSig = GetTagValue(ServiceReply, QStringLiteral("PRODUCT-SIG"));
    m_version = version;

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
    // Any version that differs from the running one is offered, older ones too; only InstallUpdate
    // refuses one that IsNewerVersion does not find newer. A reply with an ACK but no VERSION
    // counts as up to date.
    if (!version.isEmpty() && version != ownVersion) {
        // Without askForInstall, another version ends the check without any message, whatever
        // silenceMode says.
        if (!askForInstall)
            return;
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, kTitle,
            QStringLiteral("Version %1 of Krelvan is available (this is version %2).\n\n"
                           "Do you want to download and install it now?")
                .arg(version, ownVersion),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // Any other answer ends the check without a further message.
        if (answer == QMessageBox::Yes)
            InstallUpdate(updaterURL, productURL);
        return;
    }
    if (!silenceMode)
        QMessageBox::information(this, kTitle,
                                 QStringLiteral("You are using the latest version of Krelvan."));
}

// The wait cursor and the animation frame the whole check, message boxes included. The window
// closes afterwards whatever the outcome, including a cancelled or failed check.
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
    if (m_checking) {
        m_stopRequested = true; // the check ends at once; its button handler closes the window
        return;
    }
    // Outside a check, Cancel just closes the window.
    close();
}

void frmUpdateService::tmrAnimation_Timer() {
    ++m_animation;
    static const char* const texts[] = {"Contacting update service", "Contacting update service .",
                                        "Contacting update service . .",
                                        "Contacting update service . . ."};
    // The counter is reset to 0 at each start and raised before use, so the texts run with one,
    // two, three dots, then none, then one again.
    lblChecking->setText(QString::fromLatin1(texts[m_animation % 4]));
}

// The steps run in this order: version, file names and folder, download of both files, both
// signatures, start of the updater. Each failing step returns with the updater not started.
void frmUpdateService::InstallUpdate(const QString& updaterURL, const QString& productURL) {
    // Only a newer version replaces this one: an older one could bring back its faults.
    const QString ownVersion = UpdateService::VersionText();
    if (!UpdateService::IsNewerVersion(m_version, ownVersion)) {
        WriteEventLogQuietly(
            QStringLiteral("Update refused: version %1 is not newer than version %2.")
                .arg(m_version, ownVersion));
        QMessageBox::warning(this, kTitle,
                             QStringLiteral("Version %1 is not newer than this version %2 of "
                                            "Krelvan: it is not installed.")
                                 .arg(m_version, ownVersion));
        return;
    }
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

    // Parented to this window so that it shows over it. reset deletes it before the checks below,
    // and a deleted child leaves its parent's list, so it is not deleted twice.
    auto downloader = std::make_unique<frmDownloader>(this);
    // Each entry is the URL and the target path joined by a comma, with the setup program first.
    downloader->addBestand(productURL + QLatin1Char(',') + setup);
    downloader->addBestand(updaterURL + QLatin1Char(',') + updater);
    // Started before exec() so that the downloader's work begins inside its modal loop, which
    // returns when that window closes.
    downloader->tmrDownloadVolgendBestand->start();
    downloader->exec();
    // Read before reset, which destroys the object.
    const bool downloaded = downloader->mblnSuccesvol;
    downloader.reset();

    if (!downloaded) {
        downloadFailed();
        return;
    }
    // Code from the network runs only when the service's signatures show it is the
    // publisher's: otherwise both files go.
    // Each signature binds its file to its role and to the offered version, so that neither an
    // older version's files nor the two files swapped pass.
    const QString key = UpdateService::PublicKey();
    // Names the first file whose check fails; the updater is checked only after the setup file has
    // passed.
    QString failedFile;
    if (!UpdateService::VerifyFileSignature(setup, QStringLiteral("product"), m_version,
                                            m_productSig, key))
        failedFile = setup;
    else if (!UpdateService::VerifyFileSignature(updater, QStringLiteral("updater"), m_version,
                                                 m_updaterSig, key))
        failedFile = updater;
    if (!failedFile.isEmpty()) {
        // Both files go even when only one failed, so no part of a rejected update stays in the
        // folder.
        QFile::remove(setup);
        QFile::remove(updater);
        WriteEventLogQuietly(
            QStringLiteral("Update refused: the signature of %1 (version %2) does not "
                           "check out.")
                .arg(failedFile, m_version));
        downloadFailed(QStringLiteral("The signature of the downloaded file %1 does not check "
                                      "out: the update is not installed.")
                           .arg(failedFile));
        return;
    }
    // StartUpdater has already shown why; the verified files stay in the folder and the program
    // keeps running.
    if (!StartUpdater(updater, setup))
        return;
    // The window closes before the program's end is asked for.
    close();
    if (m_endProgram)
        m_endProgram();
    else
        QCoreApplication::exit(0);
}

bool frmUpdateService::StartUpdater(const QString& updater, const QString& setup) {
    // Adds the owner's execute right, so that the downloaded updater can be run, and keeps its
    // other rights.
    QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner);
    // The single argument is the setup path and this program's path joined by "|", e.g.
    // "/opt/app/Updates/setup|/opt/app/app". startDetached lets the updater keep running after
    // this program ends.
    if (QProcess::startDetached(
            updater, {setup + QLatin1Char('|') + QCoreApplication::applicationFilePath()}))
        return true;
    QMessageBox::critical(this, kTitle,
                          QStringLiteral("The updater could not be started:\n\n%1\n\nKrelvan "
                                         "keeps running with its present version.")
                              .arg(updater));
    return false;
}

void frmUpdateService::downloadFailed(const QString& reason) {
    // The box has no icon; a reason follows after an empty line written as "\r\n\r\n".
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Krelvan"),
                    reason.isEmpty() ? kFailed : kFailed + QStringLiteral("\r\n\r\n") + reason,
                    QMessageBox::Ok, this);
    box.exec();
}
