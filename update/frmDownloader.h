// frmDownloader: the modal window that downloads the queued update files in two passes.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class clsDownload;

// Works through the queue `Bestanden` (each item: the file's URL, ",", its local path) twice
// with one clsDownload. The first pass downloads each file, or resumes one whose per-user
// marker ("Downloads", named by the local path) an interrupted run left; the second pass
// ("Finishing...") resumes every file again and deletes its marker once it is complete. After
// the second pass `mblnSuccesvol` is true and the window hides itself, which ends its exec().
// A download error shows its message and closes the window; Cancel and the end of the desktop
// session cancel the download and hide it. In every case but success the markers of the
// unfinished files stay, so that the next update resumes them.
class frmDownloader : public QDialog {
    Q_OBJECT

public:
    explicit frmDownloader(QWidget* parent = nullptr);
    ~frmDownloader() override;

    // Both passes completed.
    bool mblnSuccesvol = false;

    // The queue.
    const QStringList& Bestanden() const { return m_bestanden; }
    void setBestanden(const QStringList& colBestanden) { m_bestanden = colBestanden; }
    void addBestand(const QString& item) { m_bestanden << item; }

    // The progress bar's maximum and value as the download counts them (floating point; the
    // bar shows them in thousandths).
    double ProgressMaximum() const { return m_progressMax; }
    double ProgressValue() const { return m_progressValue; }

    QProgressBar* prgDownload;
    QLabel* lblBestand;
    QLabel* lblProcent;
    QPushButton* cmdAnnuleren;
    QTimer* tmrDownloadVolgendBestand; // 200 ms, started by the caller for the first file

    // The per-user marker of a started download of `localPath`: "1", or "" when none.
    static QString Marker(const QString& localPath);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void tmrDownloadVolgendBestand_Timer();
    void PrepareNextFile();
    void DownloadFile();
    void cmdAnnuleren_Click();
    // The desktop session is ending: cancel and hide instead of being closed.
    void Form_QueryUnload();
    void moDownload_Starting(qint64 FileSize, const QByteArray& Header);
    void moDownload_DataArrival(std::int32_t bytesTotal);
    void moDownload_Completed();
    void moDownload_Error(std::int32_t Number, const QString& Description);

    void showProgress();
    QString currentPath() const;

    QStringList m_bestanden;
    int m_index = 0;
    bool m_secondPass = false;
    clsDownload* moDownload;
    double m_progressMax = 0;
    double m_progressValue = 0;
};
