// The scan run behind the scan window: the five tasks in order, their labels, logs and stops.
#include "scan/ScanDriver.h"

#include "analysis/clsAnalysis.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/Database.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "scan/ExecuteQueries.h"
#include "scan/ScanDirs.h"
#include "scan/ScanInstalledPrograms.h"
#include "scan/ScanUsersGroups.h"
#include "scan/SearchDirs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <array>
#include <cstdio>
#include <exception>

namespace {

// Captions of the five task labels at the start of a run.
const std::array<QString, 5> kStartCaptions = {
    QStringLiteral("Scanning users and networkgroups (0%)"),
    QStringLiteral("Searching directories (0%)"), QStringLiteral("Scanning directories (0%)"),
    QStringLiteral("Scanning installed software (0%)"), QStringLiteral("Finishing (0%)")};

// What the failure of each task is called on stderr.
const std::array<QString, 5> kTaskNames = {QStringLiteral("task 1/5 (users and groups)"),
                                           QStringLiteral("task 2/5 (directory search)"),
                                           QStringLiteral("task 3/5 (directory permissions)"),
                                           QStringLiteral("task 4/5 (installed software)"),
                                           QStringLiteral("task 5/5 (finishing queries)")};

// Writes a line of the program's own to stderr, control characters escaped as in the logs.
void sayOnStderr(const QString& text) {
    const QByteArray bytes =
        (QStringLiteral("Krelvan: ") + LogSafeText(text) + QLatin1Char('\n')).toUtf8();
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
}

const QString kStartCaption = QStringLiteral("&Start scanning");
// The search's line when a directory of the run could not be listed.
const QString kNotEveryDirectoryListed = QStringLiteral("Not every directory could be listed.");
const QString kStopCaption = QStringLiteral("&Stop scanning");
// The line of a ticked task that a Stop kept from starting.
const QString kNotRunAfterStop = QStringLiteral("Not run: the scan was stopped.");
// The finishing queries' line of a run cut short.
const QString kCancelledBeforeItsEnd = QStringLiteral("Scan cancelled before its end.");

// The date and time of now in the fixed text form of the logs and the database.
QString NowText() {
    return DateTimeText(QDateTime::currentDateTime());
}

} // namespace

// The state of a window that went away during a run: what the run still reads, and
// recorders for what it still writes.
class ScanDriver::DetachedWindow : public IScanWindow {
public:
    explicit DetachedWindow(IScanWindow& from) {
        for (int i = 0; i < 5; ++i) {
            m_checks[i] = from.CheckValue(static_cast<ScanCheck>(i));
            ITaskLabel& label = from.ProgressLabel(i);
            m_labels[i].setText(label.text());
            m_labels[i].setBold(label.bold());
            m_labels[i].setColour(label.colour());
        }
        m_subCount = from.SubCountText();
        m_entries = from.DirectoryEntries();
        m_progress.setMaximum(from.ProgressBar().maximum());
        m_progress.setValue(from.ProgressBar().value());
        m_title = from.ProgressTitle();
        m_caption = from.StartCaption();
        m_autoScan = from.IsAutoScan();
    }

    int CheckValue(ScanCheck box) const override { return m_checks[static_cast<int>(box)]; }
    QString SubCountText() const override { return m_subCount; }
    QStringList DirectoryEntries() const override { return m_entries; }
    ITaskLabel& ProgressLabel(int index) override { return m_labels[index]; }
    IProgressBar& ProgressBar() override { return m_progress; }
    void SetProgressTitle(const QString& title) override { m_title = title; }
    QString ProgressTitle() const override { return m_title; }
    void SetStartCaption(const QString& caption) override { m_caption = caption; }
    QString StartCaption() const override { return m_caption; }
    void SetStartEnabled(bool) override {}
    void SetBusyPointer(bool) override {}
    void ShowProgressFrame() override {}
    void EnableControls(bool) override {}
    void ShowMarker(ScanCheck) override {}
    void HideMarker() override {}
    bool IsAutoScan() const override { return m_autoScan; }
    void UnloadWindow() override {} // already unloaded

private:
    std::array<int, 5> m_checks{};
    QString m_subCount;
    QStringList m_entries;
    std::array<TaskLabelRecorder, 5> m_labels;
    ProgressRecorder m_progress;
    QString m_title;
    QString m_caption;
    bool m_autoScan = false;
};

// The label handed to an engine: it forwards to whatever window the driver has at the
// moment, so an engine that outlives its window never reaches the window's controls.
class ScanDriver::LabelProxy : public ITaskLabel {
public:
    LabelProxy(ScanDriver& driver, int index) : m_driver(driver), m_index(index) {}
    void setText(const QString& text) override { target().setText(text); }
    QString text() const override { return target().text(); }
    void setBold(bool bold) override { target().setBold(bold); }
    bool bold() const override { return target().bold(); }
    void setColour(unsigned colour) override { target().setColour(colour); }
    unsigned colour() const override { return target().colour(); }

private:
    ITaskLabel& target() const { return m_driver.window().ProgressLabel(m_index); }
    ScanDriver& m_driver;
    int m_index;
};

// The progress bar handed to the engines, forwarding as LabelProxy does.
class ScanDriver::ProgressProxy : public IProgressBar {
public:
    explicit ProgressProxy(ScanDriver& driver) : m_driver(driver) {}
    void setMaximum(int maximum) override { m_driver.window().ProgressBar().setMaximum(maximum); }
    int maximum() const override { return m_driver.window().ProgressBar().maximum(); }
    void setValue(int value) override { m_driver.window().ProgressBar().setValue(value); }
    int value() const override { return m_driver.window().ProgressBar().value(); }

private:
    ScanDriver& m_driver;
};

ScanTasks DefaultScanTasks() {
    ScanTasks t;
    const auto usersStop = std::make_shared<StopRequest>();
    t.ScanUsersGroups = [usersStop](IProgressBar& bar, IStatusLabel& label, const QString& dbPath,
                                    const QString& users, const QString& groups,
                                    const QString& userGroup, const QString& domain, bool overwrite,
                                    const PumpEvents& pump) {
        return ::ScanUsersGroups(bar, label, dbPath, users, groups, userGroup, domain, overwrite,
                                 pump, usersStop.get());
    };
    t.CancelUsersScan = [usersStop] { usersStop->Request(); };
    const auto searchStop = std::make_shared<StopRequest>();
    const auto rootProblem = std::make_shared<QString>();
    t.SearchDirs = [searchStop, rootProblem](QString& root, std::int32_t depth,
                                             QStringList& result, const PumpEvents& pump) {
        rootProblem->clear();
        const std::unique_ptr<IFileSecurity> reader = CreateFileSecurity();
        ::SearchDirs(*reader, root, depth, result, pump, searchStop.get());
        if (!searchStop->Requested())
            *rootProblem = RootListingProblem(*reader, root);
    };
    t.RootListingProblem = [rootProblem] { return *rootProblem; };
    t.CancelSearchDirs = [searchStop] { searchStop->Request(); };
    const auto dirsStop = std::make_shared<StopRequest>();
    t.ScanDirs = [dirsStop](const QStringList& dirs, const QStringList& skipped, IProgressBar& bar,
                            IStatusLabel& label, const QString& dbPath, const QString& table,
                            bool overwrite, const PumpEvents& pump) {
        return ::ScanDirs(dirs, bar, label, dbPath, table, overwrite, pump, dirsStop.get(),
                          skipped);
    };
    t.CancelScanDirs = [dirsStop] { dirsStop->Request(); };
    const auto programsStop = std::make_shared<StopRequest>();
    t.ScanInstalledPrograms = [programsStop](IProgressBar& bar, IStatusLabel& label,
                                             const QString& dbPath, const QString& table,
                                             const QString& domain, const PumpEvents& pump) {
        return ::ScanInstalledPrograms(bar, label, dbPath, table, domain, pump, programsStop.get());
    };
    t.CancelProgramScan = [programsStop] { programsStop->Request(); };
    t.ExecuteQueries = [](IProgressBar& bar, IStatusLabel& label, const QString& dbPath,
                          const QString& collectionTable, const QString& secondTable,
                          const PumpEvents& pump) {
        return ::ExecuteQueries(bar, label, dbPath, collectionTable, secondTable, pump);
    };
    t.SetLastScanDate = [](const QString& dbPath, const QString& date) {
        clsAnalysis analysis;
        analysis.SetLastScanDate(dbPath, date);
    };
    t.GetDatabasePath = [] { return Settings::GetDatabasePath(); };
    t.GetDomain = [] { return Settings::GetDomain(); };
    t.WriteEventLog = [](const QString& line) { ::WriteEventLog(line); };
    t.WriteScanLog = [](const QString& line) { ::WriteScanLog(line); };
    return t;
}

ScanDriver::ScanDriver(IScanWindow& window, PumpEvents pumpEvents, ScanTasks tasks)
    : m_window(&window), m_pumpEvents(std::move(pumpEvents)), m_tasks(std::move(tasks)),
      m_endProcess([](int status) { QCoreApplication::exit(status); }) {
    for (int i = 0; i < 5; ++i)
        m_labels[i] = std::make_unique<LabelProxy>(*this, i);
    m_progress = std::make_unique<ProgressProxy>(*this);
}

ScanDriver::~ScanDriver() = default;

void ScanDriver::SetOtherRunUnderWay(std::function<bool()> underWay) {
    m_otherRunUnderWay = std::move(underWay);
}

void ScanDriver::SetEndProcess(std::function<void(int)> endProcess) {
    m_endProcess = std::move(endProcess);
}

void ScanDriver::pump() const {
    if (m_pumpEvents)
        m_pumpEvents();
}

std::int32_t ScanDriver::SearchDepth(int chkAllValue, const QString& subCountText) {
    if (chkAllValue == 1)
        return 100;
    return LeadingWholeNumber(subCountText, 32);
}

void ScanDriver::taskStarted(int index) {
    m_labels[index]->setBold(true);
}

void ScanDriver::taskDone(int index) {
    m_labels[index]->setBold(false);
    m_labels[index]->setColour(kLabelColourDone);
}

void ScanDriver::writeScanLogLine(int index) {
    // A status text is one line; a line break in it came with a name read from a disk or a
    // server.
    m_tasks.WriteScanLog(ScanLogLine(LogSafeText(m_labels[index]->text())));
}

void ScanDriver::StartScan() {
    // One run at a time: a Start while a run is under way (the button reads "&Start scanning"
    // again after a Stop, or another scan window of the program runs) waits for nothing and
    // does nothing.
    if (m_running || (m_otherRunUnderWay && m_otherRunUnderWay()))
        return;
    // Nor beside a run of another process on the same program folder or the same database:
    // both would write the same tables, and every row would be stored twice.
    const QString folder = ProgramFolder();
    QString databaseFile = AccessDatabaseFile(gConnectionString);
    if (!databaseFile.isEmpty() && !QFileInfo::exists(databaseFile))
        databaseFile.clear(); // the tasks say that it is missing; nothing to share
    QString refusal;
    if (!m_lock.TryLock(folder, databaseFile, &refusal)) {
        try {
            m_tasks.WriteEventLog(refusal);
        } catch (const std::exception&) {
        }
        if (window().IsAutoScan()) {
            m_failures = QStringList{refusal};
            endAutomaticRun(true);
        } else {
            window().ShowScanRefused(refusal);
        }
        return;
    }
    m_running = true;
    m_failures.clear();
    m_stopRequested = false;
    m_cutOffLogged = false;
    m_cancelled = false;
    m_taskFailed = false;
    QString failure;
    bool failed = false;
    try {
        runTasks();
    } catch (const KrelvanError& e) {
        failed = true;
        failure = e.description();
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromLocal8Bit(e.what());
    }
    m_running = false;
    m_lock.Unlock();
    if (failed) {
        // The run ends here: no further task, no scan-log line, no stored date; the window
        // gets its idle look back so that it can be used (and closed) again.
        m_labels[4]->setText(QStringLiteral("Unknown error: ") + failure);
        m_failures.append(QStringLiteral("the scan ended with an error: ") + failure);
        window().SetStartCaption(kStartCaption);
        window().SetBusyPointer(false);
        window().EnableControls(true);
    }
    if (window().IsAutoScan())
        endAutomaticRun(failed);
}

void ScanDriver::endAutomaticRun(bool failedRun) {
    // The window writes the settings file as it unloads; nobody watches an automatic run, so
    // a file that could not be saved is one more reason on stderr.
    Settings::TakeWriteFailure();
    window().UnloadWindow();
    const QString settingsFailure = Settings::TakeWriteFailure();
    if (!settingsFailure.isEmpty())
        m_failures.append(settingsFailure);
    for (const QString& reason : m_failures)
        sayOnStderr(reason);
    m_endProcess(failedRun || !m_failures.isEmpty() ? 1 : 0);
}

void ScanDriver::finishTask(int index, std::int32_t result) {
    writeScanLogLine(index);
    checkTask(index, result);
    window().HideMarker();
    taskDone(index);
}

void ScanDriver::checkTask(int index, std::int32_t result) {
    // A task that returns 0 ended with an error, unless a Stop ended it.
    if (result != 0)
        return;
    if (m_stopRequested) {
        m_cancelled = true;
        return;
    }
    m_taskFailed = true;
    m_failures.append(kTaskNames[index] + QStringLiteral(" ended with an error: ") +
                      m_labels[index]->text());
}

bool ScanDriver::skipAfterStop() {
    if (!m_stopRequested)
        return false;
    m_cancelled = true;
    return true;
}

void ScanDriver::searchEntry(const QString& entry, std::int32_t depth,
                             const PumpEvents& pumpEvents) {
    QString root = entry; // the search appends its separator to the copy only
    const qsizetype before = m_colDirectories.size();
    try {
        m_tasks.SearchDirs(root, depth, m_colDirectories, pumpEvents);
        if (m_tasks.RootListingProblem && !m_stopRequested) {
            const QString problem = m_tasks.RootListingProblem();
            if (!problem.isEmpty())
                m_unlistedRoots.append(problem);
        }
    } catch (const KrelvanError& e) {
        if (e.number() != ErrorNumber::LogonFailure)
            throw;
        // As with a server that cannot be reached, the root adds nothing; unlike it, not even
        // itself, so that the permission task does not try the logon again. Never anonymous.
        m_colDirectories.resize(before);
        m_skippedRoots.append(entry);
        const QString reason =
            QStringLiteral("Directory ") + entry + QStringLiteral(" skipped: ") + e.description();
        m_tasks.WriteEventLog(reason);
        m_tasks.WriteScanLog(ScanLogLine(LogSafeText(reason)));
        m_failures.append(reason);
    }
}

void ScanDriver::runTasks() {
    const PumpEvents pumpEvents = [this] { pump(); };

    // 1. The header of the run in the event log.
    const QString rule(39, QLatin1Char('-'));
    m_tasks.WriteEventLog(rule);
    m_tasks.WriteEventLog(QStringLiteral("PROGRAM VERSION: ") + QStringLiteral(KRELVAN_VERSION));
    m_tasks.WriteEventLog(rule);
    m_tasks.WriteEventLog(QStringLiteral("Start scanning... (") + NowText() + QLatin1Char(')'));

    // 2. Values fixed for the whole run.
    const QString databasePath = m_tasks.GetDatabasePath();
    const QString domain = m_tasks.GetDomain();

    // 3. The running look.
    window().SetBusyPointer(true);
    window().HideMarker();
    window().ShowProgressFrame();
    window().EnableControls(false);
    window().SetStartCaption(kStopCaption);
    window().SetStartEnabled(true);

    // 4.-6. Labels, bar and title at the start.
    for (int i = 0; i < 5; ++i) {
        m_labels[i]->setBold(false);
        m_labels[i]->setColour(kLabelColourBlack);
        m_labels[i]->setText(kStartCaptions[i]);
    }
    m_progress->setValue(0);
    window().SetProgressTitle(QStringLiteral("Progress  (task 1/5)"));

    // 7. Users and groups.
    if (window().CheckValue(ScanCheck::Users) == 1) {
        taskStarted(0);
        window().ShowMarker(ScanCheck::Users);
        m_tasks.WriteEventLog(QStringLiteral("Scanning users and groups..."));
        const bool overwrite = window().CheckValue(ScanCheck::OverwriteData) == 1;
        const std::int32_t result = m_tasks.ScanUsersGroups(
            *m_progress, *m_labels[0], databasePath, QStringLiteral("Users"),
            QStringLiteral("Groups"), QStringLiteral("UserGroup"), domain, overwrite, pumpEvents);
        finishTask(0, result);
    }

    // 8. Directory search, then the permissions of every directory found.
    if (window().CheckValue(ScanCheck::Directories) == 1 && !skipAfterStop()) {
        window().SetProgressTitle(QStringLiteral("Progress  (task 2/5)"));
        taskStarted(1);
        window().ShowMarker(ScanCheck::Directories);
        m_labels[1]->setText(QStringLiteral("Searching directories..."));

        m_colDirectories.clear();
        m_skippedRoots.clear();
        m_unlistedRoots.clear();
        const std::int32_t depth =
            SearchDepth(window().CheckValue(ScanCheck::All), window().SubCountText());
        m_tasks.WriteEventLog(QStringLiteral("Searching dirs..."));
        const QStringList entries = window().DirectoryEntries();
        const qsizetype failuresBefore = m_failures.size();
        for (const QString& entry : entries) {
            if (m_stopRequested)
                break;
            m_tasks.WriteEventLog(QStringLiteral("Read dir ") + entry +
                                  QStringLiteral(" (subdirs: ") + QString::number(depth) +
                                  QLatin1Char(')'));
            searchEntry(entry, depth, pumpEvents);
            m_tasks.WriteEventLog(QStringLiteral("Result (number of directories found): ") +
                                  QString::number(m_colDirectories.size()));
        }

        if (skipAfterStop()) {
            // A Stop during the search: the directories found are not read, and the stored
            // permissions stay.
            m_labels[1]->setText(QStringLiteral("Scan cancelled."));
            m_labels[2]->setText(kNotRunAfterStop);
            window().HideMarker();
            taskDone(1);
        } else {
            window().SetProgressTitle(QStringLiteral("Progress  (task 3/5)"));
            taskDone(1);
            // A listed directory that could not be listed is named, each in the event log; a
            // root skipped for a refused logon was not listed either.
            for (const QString& problem : m_unlistedRoots)
                m_tasks.WriteEventLog(problem);
            if (!m_unlistedRoots.isEmpty())
                m_labels[1]->setText(kNotEveryDirectoryListed.chopped(1) +
                                     QStringLiteral(": ") +
                                     m_unlistedRoots.join(QStringLiteral("; ")));
            else
                m_labels[1]->setText(m_failures.size() > failuresBefore
                                         ? kNotEveryDirectoryListed
                                         : QStringLiteral("Directories listed successfully."));
            taskStarted(2);

            m_tasks.WriteEventLog(QStringLiteral("Scanning directories..."));
            const bool overwrite = window().CheckValue(ScanCheck::OverwriteData) == 1;
            const QStringList directories = m_colDirectories;
            const std::int32_t result = m_tasks.ScanDirs(
                directories, m_skippedRoots, *m_progress, *m_labels[2], databasePath,
                QStringLiteral("Permissions"), overwrite, pumpEvents);
            finishTask(2, result);
            // The directory task learns which directories could not be listed (it names them in
            // its text): the search's line no longer calls the listing successful.
            if (m_unlistedRoots.isEmpty() &&
                m_labels[2]->text().contains(QStringLiteral(" directories could not be listed: ")))
                m_labels[1]->setText(kNotEveryDirectoryListed);
        }
    }

    // A ticked task that a Stop kept from starting says so, rather than keep its start caption.
    if (window().CheckValue(ScanCheck::Directories) == 1 && m_stopRequested &&
        m_labels[1]->text() == kStartCaptions[1]) {
        m_cancelled = true;
        m_labels[1]->setText(kNotRunAfterStop);
        m_labels[2]->setText(kNotRunAfterStop);
    }

    // 9. Installed software.
    if (window().CheckValue(ScanCheck::Programs) == 1 && m_stopRequested) {
        m_cancelled = true;
        m_labels[3]->setText(kNotRunAfterStop);
    }
    if (window().CheckValue(ScanCheck::Programs) == 1 && !skipAfterStop()) {
        window().SetProgressTitle(QStringLiteral("Progress  (task 4/5)"));
        taskStarted(3);
        window().ShowMarker(ScanCheck::Programs);
        m_tasks.WriteEventLog(QStringLiteral("Scanning installed software..."));
        const std::int32_t result =
            m_tasks.ScanInstalledPrograms(*m_progress, *m_labels[3], databasePath,
                                          QStringLiteral("InstalledSoftware"), domain, pumpEvents);
        finishTask(3, result);
    }

    // 10. Finishing queries, always.
    window().SetProgressTitle(QStringLiteral("Progress  (task 5/5)"));
    taskStarted(4);
    const std::int32_t finished = m_tasks.ExecuteQueries(
        *m_progress, *m_labels[4], databasePath, QStringLiteral("UsedGroups"),
        QStringLiteral("UnusedGroups"), pumpEvents);
    // The finishing queries speak for the whole run: a run that a Stop cut short, or in which
    // a task failed, did not finish successfully, whatever its last task did.
    const bool complete = !m_cancelled && m_failures.isEmpty();
    if (finished != 0 && !complete)
        m_labels[4]->setText(m_cancelled ? kCancelledBeforeItsEnd
                                         : QStringLiteral("Scan finished with errors."));
    writeScanLogLine(4);
    checkTask(4, finished);

    // 11. The idle look again.
    window().SetStartCaption(kStartCaption);
    window().SetBusyPointer(false);
    window().EnableControls(true);
    taskDone(4);
    window().SetProgressTitle(QStringLiteral("Progress  (done)"));

    // 12. The date of the run, when every task completed and no root was skipped: otherwise the
    // stored date stays that of the data kept.
    if (!m_cancelled && !m_taskFailed && m_failures.isEmpty())
        m_tasks.SetLastScanDate(m_tasks.GetDatabasePath(), NowText());
}

void ScanDriver::RequestStop() {
    if (m_running)
        m_stopRequested = true;
    if (m_tasks.CancelUsersScan)
        m_tasks.CancelUsersScan();
    if (m_tasks.CancelSearchDirs)
        m_tasks.CancelSearchDirs();
    m_tasks.CancelScanDirs();
    m_tasks.CancelProgramScan();
    pump();
}

void ScanDriver::LogRunCutOff() {
    if (!m_running || m_cutOffLogged)
        return;
    m_cutOffLogged = true;
    // Each line stands alone: a log that cannot be written loses it, and the program ends all
    // the same.
    try {
        m_tasks.WriteEventLog(QStringLiteral("Scan cancelled before its end: the program was "
                                             "closed during the scan."));
    } catch (const std::exception&) {
    }
    try {
        m_tasks.WriteScanLog(ScanLogLine(kCancelledBeforeItsEnd));
    } catch (const std::exception&) {
    }
}

void ScanDriver::StopScan() {
    RequestStop();
    window().SetProgressTitle(QStringLiteral("Progress  (cancelled)"));
    window().SetStartCaption(kStartCaption);
}

void ScanDriver::DetachWindow() {
    if (m_detached)
        return;
    m_detached = std::make_unique<DetachedWindow>(*m_window);
    m_window = m_detached.get();
}
