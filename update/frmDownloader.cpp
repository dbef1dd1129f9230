// frmDownloader: the modal window that downloads the queued update files in two passes.
#include "update/frmDownloader.h"

#include "core/Settings.h"
#include "platform/UserStore.h"
#include "update/clsDownload.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
const QString kDownloads = QStringLiteral("Downloads");
constexpr int kBarSteps = 1000;

// The store's keys are paths of groups: the local path goes in as one key.
QString markerKey(const QString& localPath) {
    // Percent-encoding turns "/" and ":" into escapes, so a path such as "C:/u/f.zip" becomes one
    // key, "C%3A%2Fu%2Ff.zip", rather than nested groups.
    return QString::fromLatin1(QUrl::toPercentEncoding(localPath));
}
} // namespace

frmDownloader::frmDownloader(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Downloading..."));
    setModal(true);
    prgDownload = new QProgressBar(this);
    prgDownload->setRange(0, kBarSteps);
    prgDownload->setValue(0);
    prgDownload->setTextVisible(false);
    lblBestand = new QLabel(QStringLiteral("File 1 of the 1"), this);
    lblProcent = new QLabel(QStringLiteral("0 %"), this);
    lblProcent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmdAnnuleren = new QPushButton(QStringLiteral("&Cancel"), this);
    tmrDownloadVolgendBestand = new QTimer(this);
    // Single-shot, so each file starts once from the event loop after a short pause rather than
    // from inside the previous download's Completed handler.
    tmrDownloadVolgendBestand->setInterval(200);
    tmrDownloadVolgendBestand->setSingleShot(true);

    auto* labels = new QHBoxLayout;
    labels->addWidget(lblBestand, 1);
    labels->addWidget(lblProcent);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdAnnuleren);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(labels);
    layout->addWidget(prgDownload);
    layout->addLayout(buttons);
    resize(420, sizeHint().height());

    // Form_Load: the downloader and an empty queue.
    moDownload = new clsDownload(this);
    connect(moDownload, &clsDownload::Starting, this, &frmDownloader::moDownload_Starting);
    connect(moDownload, &clsDownload::DataArrival, this, &frmDownloader::moDownload_DataArrival);
    connect(moDownload, &clsDownload::Completed, this, &frmDownloader::moDownload_Completed);
    connect(moDownload, &clsDownload::Error, this, &frmDownloader::moDownload_Error);
    connect(tmrDownloadVolgendBestand, &QTimer::timeout, this,
            &frmDownloader::tmrDownloadVolgendBestand_Timer);
    connect(cmdAnnuleren, &QPushButton::clicked, this, &frmDownloader::cmdAnnuleren_Click);
    // At the end of the desktop session Form_QueryUnload cancels the download and hides the
    // dialog, leaving mblnSuccesvol false.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &frmDownloader::Form_QueryUnload);
}

frmDownloader::~frmDownloader() {
    // Stops any download still running before the child clsDownload is destroyed along with the
    // dialog.
    moDownload->Cancel();
}

QString frmDownloader::Marker(const QString& localPath) {
    return UserStore::GetSetting(kDownloads, markerKey(localPath));
}

void frmDownloader::tmrDownloadVolgendBestand_Timer() {
    tmrDownloadVolgendBestand->stop();
    PrepareNextFile();
}

void frmDownloader::PrepareNextFile() {
    // Only the first pass resets the bar; in the second pass it stays full from the last
    // Completed, since DataArrival ignores that pass.
    if (!m_secondPass) {
        m_progressValue = 0;
        showProgress();
        lblProcent->setText(QStringLiteral("0 %"));
    }
    // m_index is 1-based, counting files started in this pass; from 0 it becomes 1 and picks item
    // 0 of the queue.
    ++m_index;
    DownloadFile();
}

void frmDownloader::DownloadFile() {
    const QString proxy = Settings::GetProxyName();
    // Without a proxy name, the downloader's access type and proxy are left unchanged.
    if (!proxy.isEmpty()) {
        moDownload->setAccessType(1);
        moDownload->setProxy(proxy);
        moDownload->setProxyPort(Settings::GetProxyPort());
    }
    lblBestand->setText(
        m_secondPass ? QStringLiteral("Finishing...")
                     : QStringLiteral("File %1 of the %2").arg(m_index).arg(m_bestanden.size()));
    // value() gives an empty string past the end, so an empty queue yields an empty URL and path.
    const QString item = m_bestanden.value(m_index - 1);
    const qsizetype comma = item.indexOf(QLatin1Char(','));
    const QString url = comma < 0 ? item : item.left(comma);
    const QString path = comma < 0 ? QString() : item.mid(comma + 1);
    // A marker means an earlier attempt started this file, so it is resumed; otherwise the marker
    // is written before downloading, so an interruption leaves it for the next run.
    if (!Marker(path).isEmpty()) {
        moDownload->ResumeDownload(url, path);
    } else {
        UserStore::SaveSetting(kDownloads, markerKey(path), QStringLiteral("1"));
        moDownload->Download(url, path);
    }
}

QString frmDownloader::currentPath() const {
    const QString item = m_bestanden.value(m_index - 1);
    const qsizetype comma = item.indexOf(QLatin1Char(','));
    return comma < 0 ? QString() : item.mid(comma + 1);
}

void frmDownloader::moDownload_Starting(qint64 FileSize, const QByteArray&) {
    // A size of 0 leaves the maximum unchanged, and DataArrival then ignores the data because
    // FileSize() is 0.
    if (FileSize != 0) {
        m_progressMax = static_cast<double>(FileSize);
        showProgress();
    }
}

void frmDownloader::moDownload_DataArrival(std::int32_t bytesTotal) {
    if (m_secondPass || moDownload->FileSize() == 0 || m_progressMax <= 0)
        return;
    // The value stays within the maximum, whatever the server sends.
    m_progressValue = std::min(m_progressValue + bytesTotal, m_progressMax);
    showProgress();
    // The percentage is rounded down, e.g. 1500 of 2000 bytes gives floor(75.0) and "75%".
    lblProcent->setText(
        QString::number(static_cast<qint64>(std::floor(m_progressValue / m_progressMax * 100))) +
        QLatin1Char('%'));
}

void frmDownloader::moDownload_Completed() {
    lblProcent->setText(QStringLiteral("100 %"));
    // Setting both to 100 fills the bar even when the size was unknown.
    m_progressMax = 100;
    m_progressValue = 100;
    showProgress();
    if (m_secondPass)
        UserStore::DeleteSetting(kDownloads, markerKey(currentPath()));
    // When m_index equals the queue length, this pass has handled every item.
    if (m_index < m_bestanden.size()) {
        tmrDownloadVolgendBestand->start();
    } else if (m_secondPass) {
        lblBestand->setText(QStringLiteral("Download finished."));
        mblnSuccesvol = true;
        hide();
    } else {
        // The second pass runs through the whole queue again from index 0, resuming each file.
        m_secondPass = true;
        m_index = 0;
        tmrDownloadVolgendBestand->start();
    }
}

void frmDownloader::moDownload_Error(std::int32_t, const QString& Description) {
    QMessageBox::critical(this, QStringLiteral("Error while downloading files"),
                          QStringLiteral("An error occured while downloading the update files.") +
                              QStringLiteral("\r\n\r\nDescription: ") + Description +
                              QStringLiteral("\r\n\r\nPlease try again later."));
    // close() reaches closeEvent, which cancels the download; mblnSuccesvol stays false and the
    // markers stay.
    close();
}

void frmDownloader::cmdAnnuleren_Click() {
    moDownload->Cancel();
    tmrDownloadVolgendBestand->stop();
    hide();
}

void frmDownloader::Form_QueryUnload() {
    // A dialog that is already hidden ignores the session's end.
    if (!isVisible())
        return;
    moDownload->Cancel();
    tmrDownloadVolgendBestand->stop();
    hide();
}

void frmDownloader::closeEvent(QCloseEvent* event) {
    // Closed by other means than Cancel (the close box, Escape): the download under way stops
    // as with Cancel, so nothing goes on writing after the window is gone.
    moDownload->Cancel();
    tmrDownloadVolgendBestand->stop();
    QDialog::closeEvent(event);
}

void frmDownloader::showProgress() {
    // A maximum of 0 (before any size is known) shows an empty bar instead of dividing by zero; a
    // ratio of 0.3456 gives 346.
    const double ratio = m_progressMax > 0 ? m_progressValue / m_progressMax : 0;
    prgDownload->setValue(static_cast<int>(std::lround(ratio * kBarSteps)));
}
