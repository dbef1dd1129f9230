// The scan run behind the scan window: the five tasks in order, their labels, logs and stops.
#pragma once

#include "core/Progress.h"
#include "platform/ScanLock.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

// Colour values of a task label, as 0xBBGGRR.
constexpr unsigned kLabelColourBlack = 0x000000u;
constexpr unsigned kLabelColourDone = 0xC00000u; // blue 192, green 0, red 0

// A task's status label with the styling the run gives it: bold while its task runs, blue
// once it has ended.
class ITaskLabel : public IStatusLabel {
public:
    virtual void setBold(bool bold) = 0;
    virtual bool bold() const = 0;
    // Text colour as 0xBBGGRR.
    virtual void setColour(unsigned colour) = 0;
    virtual unsigned colour() const = 0;
};

// A task label that only remembers its state (the label of a window that has gone, a test's).
class TaskLabelRecorder : public ITaskLabel {
public:
    void setText(const QString& text) override { m_text = text; }
    QString text() const override { return m_text; }
    void setBold(bool bold) override { m_bold = bold; }
    bool bold() const override { return m_bold; }
    void setColour(unsigned colour) override { m_colour = colour; }
    unsigned colour() const override { return m_colour; }

private:
    QString m_text;
    bool m_bold = false;
    unsigned m_colour = kLabelColourBlack;
};

// The check boxes of the scan window that a run reads.
enum class ScanCheck { Users, Directories, Programs, OverwriteData, All };

// What a run needs of its window. The window implements it over its controls; once the
// window goes away during a run, the run carries on against a detached copy instead.
class IScanWindow {
public:
    virtual ~IScanWindow() = default;

    // Value of a check box: 0 unticked, 1 ticked, 2 greyed.
    virtual int CheckValue(ScanCheck box) const = 0;
    // Text of the depth box `txtSubCount`.
    virtual QString SubCountText() const = 0;
    // The entries of the directory list `lstDirs`, in list order.
    virtual QStringList DirectoryEntries() const = 0;

    // The status labels `lblProgress`(0) to (4) and the progress bar `ProgressBar1`.
    virtual ITaskLabel& ProgressLabel(int index) = 0;
    virtual IProgressBar& ProgressBar() = 0;

    // Caption of `lblProgressTitle`.
    virtual void SetProgressTitle(const QString& title) = 0;
    virtual QString ProgressTitle() const = 0;
    // Caption and enabled state of `cmdStart`.
    virtual void SetStartCaption(const QString& caption) = 0;
    virtual QString StartCaption() const = 0;
    virtual void SetStartEnabled(bool enabled) = 0;
    // Busy (hourglass) or default mouse pointer over the window.
    virtual void SetBusyPointer(bool busy) = 0;
    // Makes the progress frame `fraProgress` visible.
    virtual void ShowProgressFrame() = 0;
    // The window's EnableControls.
    virtual void EnableControls(bool enable) = 0;
    // Shows the marker `shpBlueCircle` 40 twips below the top of `besides`, or hides it.
    virtual void ShowMarker(ScanCheck besides) = 0;
    virtual void HideMarker() = 0;

    // The window's public AutoScan flag.
    virtual bool IsAutoScan() const = 0;
    // Tells the user why a Start did nothing (another scan of the program folder runs). Only
    // interactive runs call it; the default shows nothing.
    virtual void ShowScanRefused(const QString& /*text*/) {}
    // Unloads the window (its unload handler writes the settings file).
    virtual void UnloadWindow() = 0;
};

// The engines a run calls. Every member is set by DefaultScanTasks(); tests and tasks still
// to come replace them.
struct ScanTasks {
    // Task 1: progress bar, label, database path, "Users", "Groups", "UserGroup", domain,
    // overwrite flag, pump.
    std::function<std::int32_t(IProgressBar&, IStatusLabel&, const QString&, const QString&,
                               const QString&, const QString&, const QString&, bool,
                               const PumpEvents&)>
        ScanUsersGroups;
    // Asks the running task 1 of these engines to stop after its user or group.
    std::function<void()> CancelUsersScan;
    // Task 2, once per listed directory: root (gains its separator), depth, the result
    // collection, pump. Raises what the search raises.
    std::function<void(QString&, std::int32_t, QStringList&, const PumpEvents&)> SearchDirs;
    // Asks the running task 2 of these engines to end its search (none: the search runs on to
    // the end of its listed directory).
    std::function<void()> CancelSearchDirs;
    // After SearchDirs of a listed directory: why that directory could not be listed, in words
    // for the user that name it (RootListingProblem of scan/SearchDirs.h), or empty when it was
    // listed. None: nothing is known against any root.
    std::function<QString()> RootListingProblem;
    // Task 3: directories, the listed directories that the search skipped (their rows stay),
    // progress bar, label, database path, "Permissions", overwrite, pump.
    std::function<std::int32_t(const QStringList&, const QStringList&, IProgressBar&, IStatusLabel&,
                               const QString&, const QString&, bool, const PumpEvents&)>
        ScanDirs;
    // Asks the running task 3 of these engines to stop after its directory.
    std::function<void()> CancelScanDirs;
    // Task 4: progress bar, label, database path, "InstalledSoftware", domain, pump.
    std::function<std::int32_t(IProgressBar&, IStatusLabel&, const QString&, const QString&,
                               const QString&, const PumpEvents&)>
        ScanInstalledPrograms;
    // Asks the running task 4 of these engines to stop after its computer.
    std::function<void()> CancelProgramScan;
    // Task 5: progress bar, label, database path, "UsedGroups", "UnusedGroups", pump.
    std::function<std::int32_t(IProgressBar&, IStatusLabel&, const QString&, const QString&,
                               const QString&, const PumpEvents&)>
        ExecuteQueries;
    // Stores the date of the run: database path, date text (clsAnalysis::SetLastScanDate).
    std::function<void(const QString&, const QString&)> SetLastScanDate;
    // The settings a run reads once at its start.
    std::function<QString()> GetDatabasePath;
    std::function<QString()> GetDomain;
    // The event log and the scan log.
    std::function<void(const QString&)> WriteEventLog;
    std::function<void(const QString&)> WriteScanLog;
};

// The program's own engines. Tasks 1 to 4 each get a stop request of their own that their
// cancel member sets: a stop reaches the tasks of this set (and of its copies) alone.
ScanTasks DefaultScanTasks();

// Runs scans for one scan window. A run happens inside the click or timer event that started
// it and lets window messages through while its tasks work; one driver has one run under way at
// a time, and the drivers of one program start none beside each other (SetOtherRunUnderWay).
class ScanDriver {
public:
    // `window` must stay valid until DetachWindow() is called. `pumpEvents` lets pending window
    // messages through (it must not depend on the window).
    ScanDriver(IScanWindow& window, PumpEvents pumpEvents, ScanTasks tasks = DefaultScanTasks());
    ~ScanDriver();
    ScanDriver(const ScanDriver&) = delete;
    ScanDriver& operator=(const ScanDriver&) = delete;

    // One scan run: the event-log header, the five gated tasks with their titles, labels,
    // marker, event-log and scan-log lines, the end of the run, the stored scan date (only for a
    // run that no Stop cut short and in which no task failed: the date stays that of the data
    // kept), and for
    // an automatic run the unload of the window and the end of the process. An error that
    // reaches the run ends it: `lblProgress`(4) shows "Unknown error: " and the description,
    // and the window gets back its idle look ("&Start scanning", default pointer, controls
    // enabled).
    // A network root whose server refuses the logon (ErrorNumber::LogonFailure from the search)
    // adds nothing, not even itself; the event log, the scan log and the run's failures say so,
    // the next root is searched, and the permission task keeps the root's stored rows and fails.
    // A listed directory that could not be listed (RootListingProblem) is named in the event log
    // and in the search's line, which then never calls the listing successful.
    // A Stop ends the task that runs (after its current item) and starts none of the gated
    // tasks after it, whose lines say "Not run: the scan was stopped."; the finishing queries
    // still run, so that the stored names stay tied together. A run that a Stop cut short, or that has a failure, ends with "Scan cancelled
    // before its end." or "Scan finished with errors." in place of the finishing queries'
    // success text.
    // An automatic run ends the process with status 0 only when every task ran to its end
    // without an error, no root was skipped for a refused logon and the settings file was
    // saved at the unload; otherwise each reason goes to stderr and the status is 1.
    // Does nothing while a run of this driver, or one that SetOtherRunUnderWay tells of, is
    // under way. Refuses to start while another run holds the scan lock of the program folder
    // or of the database file (another process, maybe another user's or another folder's), or
    // when a lock cannot be taken: an automatic run then says why on stderr and ends with
    // status 1, an interactive one tells the window.
    void StartScan();
    // Sets the stop requests of tasks 1 to 4, lets messages through, shows
    // "Progress  (cancelled)" and "&Start scanning". The run ends its task and goes on with the
    // finishing queries alone.
    void StopScan();
    // Sets the stop requests of tasks 1 to 4 and lets messages through (the window unloads).
    void RequestStop();
    // The program ends in the middle of the run under way (its main window was closed): the
    // event log says why and the scan log gets "Scan cancelled before its end.", as a run that
    // a Stop cut short ends. Once per run; nothing when no run is under way.
    void LogRunCutOff();
    // The window is going away: from now on the run (if any) works on a detached copy of its
    // state and never touches the window again. Ends the process at the end of an automatic
    // run all the same.
    void DetachWindow();

    // True once DetachWindow() was called: the driver no longer serves a window.
    bool Detached() const { return m_detached != nullptr; }
    // True while this driver's run is under way (until its end or its error exit).
    bool Running() const { return m_running; }
    // True when a Stop was asked for during the run under way.
    bool StopRequested() const { return m_running && m_stopRequested; }
    // How StartScan learns that a run of another driver of this program is under way (the
    // other scan windows of the main window); by default there is none.
    void SetOtherRunUnderWay(std::function<bool()> underWay);
    // Why the last run failed, one reason per task that ended with an error, refused logon or
    // unsaved settings file (empty when it did not); kept until the next run.
    const QStringList& Failures() const { return m_failures; }

    // The directory collection `colDirectories`: emptied and filled by task 2, read by task 3;
    // kept until the next run.
    const QStringList& colDirectories() const { return m_colDirectories; }
    // The engines in use; replace members before a run.
    ScanTasks& Tasks() { return m_tasks; }
    // Ends the process with a status (default: QCoreApplication::exit).
    void SetEndProcess(std::function<void(int)> endProcess);

    // The search depth of task 2: 100 when `chkAllValue` is 1, else the number that
    // `subCountText` begins with, rounded (halves to the even neighbour), 0 when it begins
    // with no number. Raises KrelvanError(Overflow) when that number does not fit 32 bits.
    static std::int32_t SearchDepth(int chkAllValue, const QString& subCountText);

private:
    class LabelProxy;
    class ProgressProxy;
    class DetachedWindow;

    IScanWindow& window() const { return *m_window; }
    void runTasks();
    void taskStarted(int index);
    void taskDone(int index);
    void writeScanLogLine(int index);
    // Records the task's failure when its engine returned 0 and no stop was asked for.
    void checkTask(int index, std::int32_t result);
    // True when a Stop was asked for: the gated task about to start is skipped (and the run
    // counts as cancelled).
    bool skipAfterStop();
    // The end of a gated task whose engine returned `result`: its scan-log line, its failure,
    // no marker, the done style.
    void finishTask(int index, std::int32_t result);
    // Searches one list entry; a refused logon skips it (see StartScan).
    void searchEntry(const QString& entry, std::int32_t depth, const PumpEvents& pumpEvents);
    // The end of an automatic run: unload, the reasons on stderr, the exit status.
    void endAutomaticRun(bool failedRun);
    void pump() const;

    IScanWindow* m_window;
    std::unique_ptr<DetachedWindow> m_detached;
    PumpEvents m_pumpEvents;
    ScanTasks m_tasks;
    std::function<void(int)> m_endProcess;
    std::function<bool()> m_otherRunUnderWay;
    std::unique_ptr<LabelProxy> m_labels[5];
    std::unique_ptr<ProgressProxy> m_progress;
    QStringList m_colDirectories;
    QStringList m_skippedRoots; // list entries that the search of this run skipped
    QStringList m_unlistedRoots; // why each listed directory that could not be listed was not
    QStringList m_failures;
    ScanLock m_lock;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_cutOffLogged = false; // LogRunCutOff wrote its lines for the run under way
    bool m_cancelled = false;  // a Stop ended or skipped a task of this run
    bool m_taskFailed = false; // a task of this run ended with an error
};
