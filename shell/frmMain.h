// The main window: the frame of every working window, its start-up and its start-up timers.
#pragma once

#include "shell/KeptChildWindow.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class clsSystray;
class frmAnalysis;
class ScanDriver;
class frmScanNetwork;

// What the quick-start window reports after it has closed.
struct QuickStartChoice {
    int selectedAction = -1; // 0 scan window, 1 analysis window, anything else neither
    int showOnStartup = 0;   // value of its check box: 0, 1 (ticked) or 2
};

// The program's frame window. `MDIForm_Load` runs the start-up sequence and decides the
// process's mode from the argument text; the four timers, all started when the window is
// created, do the rest of the start-up once the event loop runs.
//
// The windows of the other subsystems are reached through the virtual hooks below, so that the
// window tests can record them; the ones whose window does not exist yet do nothing.
class frmMain : public QMainWindow {
    Q_OBJECT

public:
    // `argumentText`: the command line after the program's path, as ArgumentText builds it.
    explicit frmMain(const QString& argumentText, QWidget* parent = nullptr);
    // The arguments as the process received them (after the program's path), from which
    // "-report" reads its values one per argument; without them, from the argument text.
    void SetArguments(const QStringList& arguments) { m_arguments = arguments; }
    ~frmMain() override;

    // The start-up sequence: connection string, structure check and event-log trim; the
    // single-instance hand-over; "-scan"; "-report". Raises nothing. Afterwards
    // EndsBeforeShow() tells whether the process ends without opening the window (report,
    // hand-over, or a failed start-up step of "-scan" or "-report").
    void MDIForm_Load();

    // True when the load handler has ended the process's work: the caller exits with
    // ExitStatus() and never shows the window.
    bool EndsBeforeShow() const { return m_endsBeforeShow; }
    // The exit status chosen by the load handler or by a later end of the process.
    int ExitStatus() const { return m_exitStatus; }
    // False for a run that nobody sees ("-scan" without a display, as cron starts it): it
    // neither holds the single-instance lock nor answers the "Maximize" poll, so that the
    // user's own start during such a run opens its window.
    bool AnswersLaterStarts() const;
    // The argument text the window was created with.
    const QString& ArgumentText() const { return m_argumentText; }
    // The area that holds the child windows (scan window, analysis window).
    QMdiArea* MdiArea() const { return m_mdiArea; }

    // The start-up timers, named as the handlers that they run.
    QTimer* tmrCheckUpdate;       // 50 ms, once: quiet update check
    QTimer* tmrMaximize;          // 500 ms, always: single-instance poll
    QTimer* tmrLoadSplash;        // 1000 ms, once: splash, first-run settings, quick start
    QTimer* trmDeleteUpdateFiles; // 6000 ms, once: removes what an update left behind

public Q_SLOTS:
    // Quiet update check; the install offer only with CheckForUpdates "1" and not "-scan".
    void tmrCheckUpdate_Timer();
    // Brings the window to the front maximized when another start asked for it ("Maximize").
    void tmrMaximize_Timer();
    // Splash, then the settings dialog at the first start, then the quick-start window.
    void tmrLoadSplash_Timer();
    // Deletes the files that an update downloaded into "Updates", then the folder.
    void trmDeleteUpdateFiles_Timer();

    // Menu handlers the start-up calls: the settings dialog (modal), the menu's own scan
    // window (a child window, created on first use and kept) and the analysis window, which
    // opens here once it exists and until then does nothing.
    virtual void mnuSettings_Click();
    virtual void mnuScanNetwork_Click();
    virtual void mnuViewAnalysis_Click();

    // The other menu handlers. The update window, modal.
    virtual void mnuUpdateService_Click();
    // The about box, modal.
    void mnuInfo_Click();
    // The three demo movies of the "Help" folder; a missing file says "Help file not found:".
    void mnuCompleteDemo_Click();
    void mnuScan_Click();
    void mnuViewAndReport_Click();
    // Opens the product web site.
    void mnuHelpContents_Click();
    // Opens a prepared bug-report mail to the support address.
    void mnuBugReport_Click();
    // Closes the main window, which ends the program.
    void mnuExit_Click();

public:
    // The menu bar's items, named as their handlers.
    QMenu* mnuProgram;
    QAction* mnuScanNetwork;
    QAction* mnuViewAnalysis;
    QAction* mnuSettings;
    QAction* mnuExit;
    QMenu* mnuHelp;
    QMenu* mnuDemoMovies;
    QAction* mnuCompleteDemo;
    QAction* mnuScan;
    QAction* mnuViewAndReport;
    QAction* mnuHelpContents;
    QAction* mnuUpdateService;
    QAction* mnuBugReport;
    QAction* mnuInfo;

    // The menu's own scan window, null until "&Scan network" first opens it.
    frmScanNetwork* ScanWindow() const;
    // True while a run of a scan window that this window opened is under way, also when that
    // scan window has gone since (its run goes on to its end).
    bool ScanRunUnderWay() const;
    // The analysis window, null until "&View analyses" first opens it.
    frmAnalysis* AnalysisWindow() const;
    // The notification-area icon, null until the window is first minimized to the tray.
    clsSystray* Tray() const { return m_tray; }

protected:
    // Tells whether another instance runs; the process becomes the running instance when not.
    virtual bool AnotherInstanceRuns();
    // The quiet update check on a new hidden update window that stays until the end; sends
    // nothing when it may not offer the update (`askForInstall` false).
    virtual void CheckUpdate(bool silenceMode, bool askForInstall);
    // Shows the splash modally until it closes itself.
    virtual void ShowSplash();
    // Shows the quick-start window modally and returns its choice and check box. An override
    // may return no value: then nothing is opened and nothing is stored.
    virtual std::optional<QuickStartChoice> ShowQuickStart();
    // "-scan": loads the scan window as a child, sets its AutoScan and starts its tmrBeginScan;
    // the scan window ends the process after the scan (status 1 when an error ended it).
    virtual void LoadAutoScan();
    // "-report": writes the per-directory report; a failed report makes the exit status 1.
    virtual void BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers);

    // Ends the process with `status`: before the window opens (load handler) the caller
    // exits, later the event loop (and every modal loop inside it) ends.
    void EndProcess(int status);
    // Ends the process at once, from wherever it is called (a scan below in the call stack
    // included): stdout and stderr are flushed, nothing else runs. Tests override it.
    virtual void EndProcessNow(int status);

    // Whether the desktop has a notification area. Without one the window is never hidden
    // on minimizing, since nothing could bring it back.
    virtual bool SystemTrayAvailable() const;
    // Tray and shut-down: a window state change and the close of the window.
    void changeEvent(QEvent* event) override;
    // Ctrl+F4 anywhere in the window closes the child window in front.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // With MinimizeToTray "1": minimized, the window hides behind the tray icon; in any other
    // state the icon is removed.
    void MDIForm_Resize();
    // Closes every open child window (the scan window stops its scan and saves its settings),
    // removes the tray icon and ends the event loop.
    void MDIForm_Unload();
    // A left-button release on the tray icon: the window comes back maximized.
    void picSystray_MouseUp();
    // Opens one demo movie of the program folder, or says that it is missing.
    void OpenMovie(const QString& fileName);
    // Opens the product web site.
    void OpenWebSite();
    void buildMenus();
    // Deletes "Updates/Krelvan.exe", "Updates/KrelvanSetup.exe", "Updates/Updater.exe" and the
    // same names without ".exe", then the folder "Updates" when it is empty. Ignores errors.
    void DeleteUpdateFiles();
    // The three start-up steps. Raises what they raise.
    void RunStartupSteps();
    // Keeps the run of a new scan window within reach (ScanRunUnderWay), and lets its Start do
    // nothing while another scan window's run is under way.
    void AdoptScanWindow(frmScanNetwork* scan);

    QString m_argumentText;
    QStringList m_arguments;
    QMdiArea* m_mdiArea = nullptr;
    bool m_inLoad = false; // true while MDIForm_Load runs
    bool m_endsBeforeShow = false;
    int m_exitStatus = 0;
    clsSystray* m_tray = nullptr;
    // The working windows of the menu, each created on first use and kept (closing hides).
    KeptChildWindow m_frmScanNetwork;
    KeptChildWindow m_frmAnalysis;
    // The runs of the scan windows opened here; a driver goes once its window and run have.
    std::vector<std::weak_ptr<ScanDriver>> m_scanRuns;
    bool m_unloading = false;
};
