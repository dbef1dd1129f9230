// frmScanNetwork: the scan window, where the directories to scan are listed and a scan runs.
#pragma once

#include "core/Progress.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class ScanDriver;

// The scan window, a child window of the main window. It lists the directories to scan, holds
// the scan options, loads them from the settings file when it is created and writes them back
// at every click on Start or Stop and when it closes; its scan run is a ScanDriver. The
// controls are public, as the main window and the tests reach them by name.
class frmScanNetwork : public QWidget {
    Q_OBJECT

public:
    // Creates and loads the window (Form_Load): the program folder, GetSettings, and the date
    // of the last scan in `lblLastScanDate`.
    explicit frmScanNetwork(QWidget* parent = nullptr);
    // Unloads the window first when that has not happened (Form_Unload).
    ~frmScanNetwork() override;

    // True for the automatic run of "-scan": at the end of the run the window unloads itself
    // and the process ends.
    bool AutoScan = false;

    // Writes the settings file, then starts a run when the button reads "&Start scanning" (and
    // no run is under way), else stops the running one.
    void cmdStart_Click();
    // Loads the directory list and the scan options from the settings file, skipping every
    // value that cannot be read or that a control refuses.
    void GetSettings();

    // The scan run behind this window (tests replace its engines).
    ScanDriver& Driver();
    // The same, for a holder that must learn about the run after this window has gone (a run
    // goes on when its window closes, and its driver lives until the run's end).
    std::weak_ptr<ScanDriver> DriverHandle();
    // Replaces how the shares of a computer are listed (default: GetShares).
    void SetShareLister(std::function<QStringList(const QString&)> lister);
    // Replaces how the process ends after an automatic run (default: QCoreApplication::exit).
    void SetEndProcess(std::function<void(int)> endProcess);
    // The program is ending (its main window closes): closing this window then stops its run
    // without asking.
    void ProgramEnding();

    // Controls, named as in the window's design.
    QLabel* lblScanNetwork;
    QLabel* imgScan;
    QFrame* Line3;
    QFrame* Line4;
    QGroupBox* fraDirs;
    QLabel* picDirs;
    QLabel* lblDirlist;
    QLineEdit* txtDir;
    QPushButton* cmdBrowse;
    QPushButton* cmdAdd;
    QListWidget* lstDirs;
    QPushButton* cmdRemove;
    QGroupBox* fraDetails;
    QLabel* picDetails;
    QCheckBox* chkAll;
    QLabel* lblScan1;
    QLineEdit* txtSubCount;
    QLabel* lblScan2;
    QGroupBox* fraScan;
    QLabel* picScan;
    QCheckBox* chkUsers;
    QCheckBox* chkDirectories;
    QCheckBox* chkPrograms;
    QWidget* shpBlueCircle;
    QCheckBox* chkOverwriteData;
    QPushButton* cmdStart;
    QGroupBox* fraProgress;
    QLabel* lblProgressTitle;
    QLabel* lblStatus;
    std::array<QLabel*, 5> lblProgress;
    QProgressBar* ProgressBar1;
    QLabel* lblLastScanDate;
    QTimer* tmrBeginScan;

    // Value of a check box as the window system gives it: 0 unticked, 1 ticked, 2 greyed.
    static int CheckValue(const QCheckBox* box);
    // Sets a check box to 0, 1 or 2; any other value leaves it as it was (returns false).
    static bool SetCheckValue(QCheckBox* box, int value);

    // The size the content needs: the centred content with its margins.
    QSize sizeHint() const override;

public Q_SLOTS:
    // The first tick of `tmrBeginScan`: switches the timer off and runs one scan.
    void tmrBeginScan_Timer();
    void cmdAdd_Click();
    void cmdBrowse_Click();
    void cmdRemove_Click();
    void chkAll_Click();
    void chkPrograms_Click();
    void chkOverwriteData_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Adapter;
    class LabelAdapter;
    friend class Adapter;

    void buildControls();
    void StartScan();
    void StopScan();
    // Shows the stored date of the last scan in lblLastScanDate ("None" without one).
    void ShowLastScanDate();
    // Enables or disables the controls for a run; the Start button and the progress labels
    // stay enabled.
    void EnableControls(bool enable);
    // Rewrites the whole settings file with the store's values and the window's options.
    void WriteSettingsFile();
    // Sets both stop requests, lets messages through and writes the settings file.
    void Form_Unload();
    // Closing the window during a run of its own asks whether to stop the run: true when the
    // window may close (no such run, or the user chose to stop it, which is then done), false
    // when the run goes on and the window stays.
    bool AgreeToStopRun();
    // Lays the content out centred in the window.
    void Form_Resize();
    std::shared_ptr<ScanDriver> driver();

    std::unique_ptr<Adapter> m_adapter;
    std::shared_ptr<ScanDriver> m_driver;
    std::function<QStringList(const QString&)> m_shareLister;
    std::function<void(int)> m_endProcess;
    QString m_programFolder;
    bool m_unloaded = false;
    bool m_programEnding = false;
    bool m_askingToStop = false;
};
