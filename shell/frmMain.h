// The main window: the frame of every working window, its start-up and its start-up timers.
#pragma once

#include <QMainWindow>
#include <QString>
#include <optional>

class QMdiArea;
class QTimer;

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

    // Menu handlers the start-up calls. The settings dialog, the scan window and the analysis
    // window open here once they exist; until then they do nothing.
    virtual void mnuSettings_Click();
    virtual void mnuScanNetwork_Click();
    virtual void mnuViewAnalysis_Click();

protected:
    // Tells whether another instance runs; the process becomes the running instance when not.
    virtual bool AnotherInstanceRuns();
    // The quiet update check on a hidden update window. Does nothing until the update window
    // exists.
    virtual void CheckUpdate(bool silenceMode, bool askForInstall);
    // Shows the splash modally. Does nothing until the splash exists.
    virtual void ShowSplash();
    // Shows the quick-start window modally and returns its choice; no value while that window
    // does not exist (then nothing is opened and nothing is stored).
    virtual std::optional<QuickStartChoice> ShowQuickStart();
    // "-scan": loads the scan window as a child, sets its AutoScan and starts its tmrBeginScan;
    // the scan window ends the process after the scan (status 1 when an error ended it).
    virtual void LoadAutoScan();
    // "-report": writes the per-directory report; a failed report makes the exit status 1.
    virtual void BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers);

    // Ends the process with `status`: before the window opens (load handler) the caller
    // exits, later the event loop (and every modal loop inside it) ends.
    void EndProcess(int status);

private:
    // Deletes "Updates/Krelvan.exe", "Updates/KrelvanSetup.exe", "Updates/Updater.exe" and the
    // same names without ".exe", then the folder "Updates" when it is empty. Ignores errors.
    void DeleteUpdateFiles();
    // The three start-up steps. Raises what they raise.
    void RunStartupSteps();

    QString m_argumentText;
    QMdiArea* m_mdiArea = nullptr;
    bool m_inLoad = false; // true while MDIForm_Load runs
    bool m_endsBeforeShow = false;
    int m_exitStatus = 0;
};
