// The scan run: gates, titles, labels, event-log and scan-log lines, Stop, errors, scan date.
#include "core/DatabaseSetup.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/ScanLock.h"
#include "scan/PumpTimer.h"
#include "scan/ScanDriver.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The window as the run sees it. Once `gone` is set, every use of it is a fault.
class FakeWindow : public IScanWindow {
public:
    int checks[5] = {1, 1, 1, 1, 0}; // Users, Directories, Programs, OverwriteData, All
    QString subCount = QStringLiteral("2");
    QStringList entries;
    TaskLabelRecorder labels[5];
    ProgressRecorder bar;
    QString title = QStringLiteral("Progress");
    QStringList titles;
    QString caption = QStringLiteral("&Start scanning");
    bool busy = false;
    bool frameShown = false;
    std::vector<bool> enableCalls;
    std::optional<ScanCheck> marker;
    bool markerEverShown = false;
    bool autoScan = false;
    int unloads = 0;
    bool gone = false;

    FakeWindow() {
        // The labels start in a state that no run leaves, so that a run is seen to set each.
        for (TaskLabelRecorder& label : labels) {
            label.setText(QStringLiteral("design caption"));
            label.setBold(true);
            label.setColour(0x123456);
        }
    }

    int CheckValue(ScanCheck box) const override {
        use();
        return checks[static_cast<int>(box)];
    }
    QString SubCountText() const override {
        use();
        return subCount;
    }
    QStringList DirectoryEntries() const override {
        use();
        return entries;
    }
    ITaskLabel& ProgressLabel(int index) override {
        use();
        return labels[index];
    }
    IProgressBar& ProgressBar() override {
        use();
        return bar;
    }
    void SetProgressTitle(const QString& t) override {
        use();
        title = t;
        titles << t;
    }
    QString ProgressTitle() const override {
        use();
        return title;
    }
    void SetStartCaption(const QString& c) override {
        use();
        caption = c;
    }
    QString StartCaption() const override {
        use();
        return caption;
    }
    void SetStartEnabled(bool) override { use(); }
    void SetBusyPointer(bool b) override {
        use();
        busy = b;
    }
    void ShowProgressFrame() override {
        use();
        frameShown = true;
    }
    void EnableControls(bool enable) override {
        use();
        enableCalls.push_back(enable);
    }
    void ShowMarker(ScanCheck besides) override {
        use();
        marker = besides;
        markerEverShown = true;
    }
    void HideMarker() override {
        use();
        marker.reset();
    }
    bool IsAutoScan() const override {
        use();
        return autoScan;
    }
    void UnloadWindow() override {
        use();
        ++unloads;
    }
    void ShowScanRefused(const QString& text) override {
        use();
        refusals << text;
    }
    QStringList refusals;

private:
    void use() const {
        if (gone)
            ADD_FAILURE() << "the run used a window that is gone";
    }
};

// What an engine saw when it was called.
struct Call {
    QString what;
    QString title;
    bool labelBold = false;
    std::optional<ScanCheck> marker;
};

class ScanDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(db.folder());
        gConnectionString = db.connectionString();
        window.entries = {QStringLiteral("/srv/a"), QStringLiteral("/srv/b")};
        tasks = DefaultScanTasks();
        tasks.GetDomain = [] { return QStringLiteral("DOM"); };
        tasks.ScanUsersGroups = [this](IProgressBar&, IStatusLabel& label, const QString&,
                                       const QString& users, const QString& groups,
                                       const QString& userGroup, const QString& domain,
                                       bool overwrite, const PumpEvents&) {
            record(QStringLiteral("users %1 %2 %3 %4 %5")
                       .arg(users, groups, userGroup, domain)
                       .arg(overwrite),
                   0);
            label.setText(QStringLiteral("Users and groups scanned successfully."));
            return 1;
        };
        tasks.SearchDirs = [this](QString& root, std::int32_t depth, QStringList& result,
                                  const PumpEvents&) {
            record(QStringLiteral("search %1 %2").arg(root).arg(depth), 1);
            root += QLatin1Char('/');
            result << root;
            for (int i = 0; i < subdirsPerRoot; ++i)
                result << root + QStringLiteral("d") + QString::number(i);
        };
        tasks.ScanDirs = [this](const QStringList& dirs, const QStringList& skipped, IProgressBar&,
                                IStatusLabel& label, const QString&, const QString& table,
                                bool overwrite, const PumpEvents&) {
            skippedRoots = skipped;
            record(QStringLiteral("scandirs %1 %2 %3").arg(table).arg(overwrite).arg(dirs.size()),
                   2);
            seenDirectories = dirs;
            if (duringScanDirs)
                duringScanDirs(label);
            else
                label.setText(QStringLiteral("Directories scanned successfully."));
            return scanDirsResult;
        };
        tasks.CancelScanDirs = [this] { ++dirCancels; };
        tasks.ScanInstalledPrograms = [this](IProgressBar&, IStatusLabel& label, const QString&,
                                             const QString& table, const QString& domain,
                                             const PumpEvents&) {
            record(QStringLiteral("programs %1 %2").arg(table, domain), 3);
            label.setText(QStringLiteral("Programs scanned successfully."));
            return 1;
        };
        tasks.CancelProgramScan = [this] { ++programCancels; };
        tasks.ExecuteQueries = [this](IProgressBar&, IStatusLabel& label, const QString&,
                                      const QString& first, const QString& second,
                                      const PumpEvents&) {
            record(QStringLiteral("queries %1 %2").arg(first, second), 4);
            label.setText(QStringLiteral("Scan finished successfully."));
            return 1;
        };
    }

    void record(const QString& what, int labelIndex) {
        calls.push_back({what, window.gone ? QString() : window.title,
                         window.gone ? false : window.labels[labelIndex].bold(),
                         window.gone ? std::nullopt : window.marker});
    }

    QStringList calledWhat() const {
        QStringList out;
        for (const Call& c : calls)
            out << c.what;
        return out;
    }

    // The lines of a log file of the program folder.
    QStringList logLines(const QString& name) const {
        QFile f(db.folder() + name);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.isEmpty() || text.endsWith(QStringLiteral("\r\n")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // The scan-log lines with their date and time checked and cut off.
    QStringList scanLogTexts() const {
        static const QRegularExpression form(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\(\\d\\d:\\d\\d:\\d\\d\\)  -  (.*)$"));
        QStringList texts;
        for (const QString& line : logLines(QStringLiteral("ScanLog.log"))) {
            const auto m = form.match(line);
            EXPECT_TRUE(m.hasMatch()) << line.toStdString();
            texts << m.captured(1);
        }
        return texts;
    }

    // The event-log lines after the four header lines (which are checked).
    QStringList eventLogBody() const {
        const QStringList lines = logLines(QStringLiteral("EventLog.txt"));
        EXPECT_GE(lines.size(), 4);
        if (lines.size() < 4)
            return {};
        const QString rule(39, QLatin1Char('-'));
        EXPECT_EQ(lines[0], rule);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^PROGRAM VERSION: \\d+\\.\\d+\\.\\d+$"))
                        .match(lines[1])
                        .hasMatch())
            << lines[1].toStdString();
        EXPECT_EQ(lines[2], rule);
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^Start scanning\\.\\.\\. \\(\\d\\d/\\d\\d/\\d{4} "
                                              "\\d\\d:\\d\\d:\\d\\d\\)$"))
                .match(lines[3])
                .hasMatch())
            << lines[3].toStdString();
        return lines.mid(4);
    }

    QStringList storedScanDates() const {
        return TestDatabase::Query(db.path(), QStringLiteral("SELECT LastScanDate FROM settings"));
    }

    TestDatabase db;
    FakeWindow window;
    ScanTasks tasks;
    std::vector<Call> calls;
    QStringList seenDirectories;
    std::function<void(IStatusLabel&)> duringScanDirs;
    QStringList skippedRoots; // what the last run handed to task 3 as skipped
    int subdirsPerRoot = 2;
    std::int32_t scanDirsResult = 1; // what the permission task returns
    int dirCancels = 0;
    int programCancels = 0;
    std::vector<int> endStatuses;

    std::unique_ptr<ScanDriver> makeDriver() {
        auto d = std::make_unique<ScanDriver>(window, PumpEvents{}, tasks);
        d->SetEndProcess([this](int status) { endStatuses.push_back(status); });
        return d;
    }
};

const QRegularExpression kDateForm(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"));

TEST_F(ScanDriverTest, FullRunGoesThroughTheTableInOrder) {
    window.entries = {QStringLiteral("/srv/a"), QStringLiteral("/srv/b")};
    auto driver = makeDriver();
    driver->StartScan();

    EXPECT_EQ(calledWhat(),
              (QStringList{"users Users Groups UserGroup DOM 1", "search /srv/a 2",
                           "search /srv/b 2", "scandirs Permissions 1 6",
                           "programs InstalledSoftware DOM", "queries UsedGroups UnusedGroups"}));
    // The title, the bold label and the marker of each engine while it runs.
    const QString expectTitles[] = {"Progress  (task 1/5)", "Progress  (task 2/5)",
                                    "Progress  (task 2/5)", "Progress  (task 3/5)",
                                    "Progress  (task 4/5)", "Progress  (task 5/5)"};
    const std::optional<ScanCheck> expectMarkers[] = {
        ScanCheck::Users,       ScanCheck::Directories, ScanCheck::Directories,
        ScanCheck::Directories, ScanCheck::Programs,    std::nullopt};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].title, expectTitles[i]) << i;
        EXPECT_TRUE(calls[i].labelBold) << i;
        EXPECT_EQ(calls[i].marker, expectMarkers[i]) << i;
    }
    EXPECT_EQ(window.titles,
              (QStringList{"Progress  (task 1/5)", "Progress  (task 2/5)", "Progress  (task 3/5)",
                           "Progress  (task 4/5)", "Progress  (task 5/5)", "Progress  (done)"}));

    // The collection: each root with its separator, then what was found below it.
    EXPECT_EQ(seenDirectories, (QStringList{"/srv/a/", "/srv/a/d0", "/srv/a/d1", "/srv/b/",
                                            "/srv/b/d0", "/srv/b/d1"}));
    EXPECT_EQ(driver->colDirectories(), seenDirectories);

    EXPECT_EQ(
        eventLogBody(),
        (QStringList{"Scanning users and groups...", "Searching dirs...",
                     "Read dir /srv/a (subdirs: 2)", "Result (number of directories found): 3",
                     "Read dir /srv/b (subdirs: 2)", "Result (number of directories found): 6",
                     "Scanning directories...", "Scanning installed software..."}));
    EXPECT_EQ(
        scanLogTexts(),
        (QStringList{"Users and groups scanned successfully.", "Directories scanned successfully.",
                     "Programs scanned successfully.", "Scan finished successfully."}));

    // Every label in the done style; the search label with its own closing text.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(window.labels[i].bold()) << i;
        EXPECT_EQ(window.labels[i].colour(), 0xC00000u) << i;
    }
    EXPECT_EQ(window.labels[1].text(), QStringLiteral("Directories listed successfully."));

    // The idle look again, and the date of the run stored.
    EXPECT_EQ(window.caption, QStringLiteral("&Start scanning"));
    EXPECT_FALSE(window.busy);
    EXPECT_TRUE(window.frameShown);
    EXPECT_EQ(window.enableCalls, (std::vector<bool>{false, true}));
    EXPECT_FALSE(window.markerEverShown && window.marker.has_value());
    const QStringList dates = storedScanDates();
    ASSERT_EQ(dates.size(), 1);
    EXPECT_TRUE(kDateForm.match(dates[0]).hasMatch()) << dates[0].toStdString();
    EXPECT_FALSE(driver->Running());
    EXPECT_TRUE(endStatuses.empty());
    EXPECT_EQ(window.unloads, 0);
}

TEST_F(ScanDriverTest, NoOptionTickedRunsOnlyTheFinishingQueries) {
    window.checks[0] = 0;
    window.checks[1] = 2; // greyed counts as not ticked
    window.checks[2] = 0;
    window.checks[3] = 0;
    auto driver = makeDriver();
    driver->StartScan();

    EXPECT_EQ(calledWhat(), (QStringList{"queries UsedGroups UnusedGroups"}));
    EXPECT_EQ(window.titles,
              (QStringList{"Progress  (task 1/5)", "Progress  (task 5/5)", "Progress  (done)"}));
    EXPECT_FALSE(window.markerEverShown);
    EXPECT_EQ(scanLogTexts(), (QStringList{"Scan finished successfully."}));
    EXPECT_TRUE(eventLogBody().isEmpty());
    // The labels of the tasks that did not run keep the captions and look of the start.
    const QString startCaptions[4] = {"Scanning users and networkgroups (0%)",
                                      "Searching directories (0%)", "Scanning directories (0%)",
                                      "Scanning installed software (0%)"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(window.labels[i].text(), startCaptions[i]);
        EXPECT_FALSE(window.labels[i].bold());
        EXPECT_EQ(window.labels[i].colour(), 0u);
    }
    EXPECT_EQ(storedScanDates().size(), 1);
}

TEST_F(ScanDriverTest, SecondRunReplacesTheStoredDate) {
    auto driver = makeDriver();
    TestDatabase::Exec(db.path(), QStringLiteral("INSERT INTO settings VALUES('old')"));
    driver->StartScan();
    driver->StartScan();
    const QStringList dates = storedScanDates();
    ASSERT_EQ(dates.size(), 1);
    EXPECT_TRUE(kDateForm.match(dates[0]).hasMatch());
    EXPECT_EQ(scanLogTexts().size(), 8);
}

TEST_F(ScanDriverTest, SearchDepthRule) {
    struct Case {
        int all;
        const char* text;
        int depth;
    } cases[] = {{1, "3", 100}, {1, "abc", 100}, {0, "abc", 0}, {0, "", 0},      {0, "2.5", 2},
                 {0, "3.5", 4}, {0, "7", 7},     {2, "5", 5},   {0, "12ab", 12}, {0, " 4", 4}};
    for (const Case& c : cases)
        EXPECT_EQ(ScanDriver::SearchDepth(c.all, QString::fromLatin1(c.text)), c.depth)
            << c.all << " '" << c.text << "'";
}

TEST_F(ScanDriverTest, EveryLevelAndOddDepthTextsReachTheSearch) {
    window.checks[4] = 1;
    window.subCount = QStringLiteral("abc");
    window.entries = {QStringLiteral("/x")};
    makeDriver()->StartScan();
    EXPECT_TRUE(eventLogBody().contains(QStringLiteral("Read dir /x (subdirs: 100)")));

    calls.clear();
    window.checks[4] = 0;
    makeDriver()->StartScan();
    EXPECT_TRUE(calledWhat().contains(QStringLiteral("search /x 0")));
}

TEST_F(ScanDriverTest, EmptyDirectoryListStillRunsThePermissionTask) {
    window.entries.clear();
    makeDriver()->StartScan();
    EXPECT_TRUE(calledWhat().contains(QStringLiteral("scandirs Permissions 1 0")));
    const QStringList body = eventLogBody();
    EXPECT_EQ(body.mid(1, 2), (QStringList{"Searching dirs...", "Scanning directories..."}));
}

TEST_F(ScanDriverTest, OverwriteFlagFollowsItsBox) {
    window.checks[3] = 0;
    window.checks[2] = 0;
    makeDriver()->StartScan();
    EXPECT_EQ(calledWhat().mid(0, 1), (QStringList{"users Users Groups UserGroup DOM 0"}));
    EXPECT_TRUE(calledWhat().contains(QStringLiteral("scandirs Permissions 0 6")));
}

TEST_F(ScanDriverTest, StopDuringTaskThreeEndsTheRunAndIgnoresASecondStart) {
    auto driver = makeDriver();
    ScanDriver* d = driver.get();
    duringScanDirs = [&](IStatusLabel& label) {
        // The user clicks Stop while the permissions are read.
        EXPECT_EQ(window.caption, QStringLiteral("&Stop scanning"));
        EXPECT_TRUE(window.busy);
        d->StopScan();
        EXPECT_EQ(dirCancels, 1);
        EXPECT_EQ(programCancels, 1);
        EXPECT_EQ(window.title, QStringLiteral("Progress  (cancelled)"));
        EXPECT_EQ(window.caption, QStringLiteral("&Start scanning"));
        // The button reads Start again: a click on it must not start a run inside this one.
        const size_t before = calls.size();
        d->StartScan();
        EXPECT_EQ(calls.size(), before);
        EXPECT_TRUE(d->Running());
        label.setText(QStringLiteral("Scan cancelled."));
        scanDirsResult = 0;
    };
    driver->StartScan();

    // The installed software is not read after the Stop; the finishing queries still run.
    EXPECT_EQ(calledWhat().mid(3),
              (QStringList{"scandirs Permissions 1 6", "queries UsedGroups UnusedGroups"}));
    EXPECT_EQ(window.titles.last(), QStringLiteral("Progress  (done)"));
    // The run that a Stop cut short never says that it finished successfully, and the stored
    // date stays that of the data kept.
    EXPECT_EQ(scanLogTexts(), (QStringList{"Users and groups scanned successfully.",
                                           "Scan cancelled.", "Scan cancelled before its end."}));
    EXPECT_EQ(window.labels[4].text(), QStringLiteral("Scan cancelled before its end."));
    EXPECT_TRUE(storedScanDates().isEmpty());
    EXPECT_TRUE(driver->Failures().isEmpty());
    EXPECT_FALSE(driver->Running());
}

// A Stop ends the task that runs, whichever it is, and starts no gated task after it: the data
// and the date stay those of the last complete scan.
TEST_F(ScanDriverTest, AStopInAnyTaskEndsItAndStartsNoFurtherTask) {
    struct Case {
        int task; // the task during which Stop is clicked
        QStringList called;
        QStringList scanLog;
        std::vector<int> notRun; // the ticked tasks that the Stop kept from starting
    };
    const Case cases[] = {
        {0,
         {"users Users Groups UserGroup DOM 1", "queries UsedGroups UnusedGroups"},
         {"Scan cancelled.", "Scan cancelled before its end."},
         {1, 2, 3}},
        {1,
         {"users Users Groups UserGroup DOM 1", "search /srv/a 2",
          "queries UsedGroups UnusedGroups"},
         {"Users and groups scanned successfully.", "Scan cancelled before its end."},
         {2, 3}},
        {3,
         {"users Users Groups UserGroup DOM 1", "search /srv/a 2", "search /srv/b 2",
          "scandirs Permissions 1 6", "programs InstalledSoftware DOM",
          "queries UsedGroups UnusedGroups"},
         {"Users and groups scanned successfully.", "Directories scanned successfully.",
          "Scan cancelled.", "Scan cancelled before its end."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        calls.clear();
        QFile::remove(db.folder() + QStringLiteral("ScanLog.log"));
        int usersCancels = 0;
        int searchCancels = 0;
        ScanTasks stopping = tasks;
        ScanDriver* running = nullptr;
        // The engine of the task sees the Stop through its pump and ends with its cancel text.
        const auto stopHere = [&](IStatusLabel& label) {
            running->StopScan();
            label.setText(QStringLiteral("Scan cancelled."));
            return 0;
        };
        stopping.CancelUsersScan = [&] { ++usersCancels; };
        stopping.CancelSearchDirs = [&] { ++searchCancels; };
        if (c.task == 0)
            stopping.ScanUsersGroups = [&](IProgressBar& b, IStatusLabel& l, const QString& p,
                                           const QString& u, const QString& g, const QString& ug,
                                           const QString& d, bool o, const PumpEvents& e) {
                tasks.ScanUsersGroups(b, l, p, u, g, ug, d, o, e);
                return stopHere(l);
            };
        if (c.task == 1)
            stopping.SearchDirs = [&](QString& root, std::int32_t depth, QStringList& result,
                                      const PumpEvents& e) {
                tasks.SearchDirs(root, depth, result, e);
                running->StopScan(); // the search has no text of its own to leave
            };
        if (c.task == 3)
            stopping.ScanInstalledPrograms = [&](IProgressBar& b, IStatusLabel& l, const QString& p,
                                                 const QString& t, const QString& d,
                                                 const PumpEvents& e) {
                tasks.ScanInstalledPrograms(b, l, p, t, d, e);
                return stopHere(l);
            };
        ScanDriver driver(window, PumpEvents{}, stopping);
        running = &driver;
        driver.StartScan();

        EXPECT_EQ(calledWhat(), c.called);
        EXPECT_EQ(scanLogTexts(), c.scanLog);
        EXPECT_EQ(usersCancels, 1);
        EXPECT_EQ(searchCancels, 1);
        EXPECT_EQ(window.labels[c.task].text(), QStringLiteral("Scan cancelled."));
        for (int i = 0; i < 4; ++i) {
            const bool notRun = std::find(c.notRun.begin(), c.notRun.end(), i) != c.notRun.end();
            EXPECT_EQ(window.labels[i].text() == QStringLiteral("Not run: the scan was stopped."),
                      notRun)
                << i << " " << window.labels[i].text().toStdString();
        }
        EXPECT_EQ(window.labels[4].text(), QStringLiteral("Scan cancelled before its end."));
        EXPECT_EQ(window.titles.last(), QStringLiteral("Progress  (done)"));
        EXPECT_TRUE(storedScanDates().isEmpty());
        EXPECT_TRUE(driver.Failures().isEmpty());
        // The next run is whole again.
        calls.clear();
        driver.Tasks() = tasks;
        driver.StartScan();
        EXPECT_EQ(calledWhat().size(), 6);
        EXPECT_EQ(storedScanDates().size(), 1);
        TestDatabase::Exec(db.path(), QStringLiteral("delete from settings"));
    }
}

// Each set of the program's engines has stop requests of its own: a Stop of one scan window
// never ends the directory task of another.
TEST_F(ScanDriverTest, AStopReachesTheDirectoryTaskOfItsOwnEnginesAlone) {
    QStringList dirs;
    for (const char* name : {"a", "b", "c"}) {
        dirs << db.folder() + QString::fromLatin1(name);
        ASSERT_TRUE(QDir().mkpath(dirs.last()));
    }
    {
        // This computer is the domain: no domain is looked for on the network.
        QFile ini(db.folder() + QStringLiteral("Krelvan.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Options]\r\nDomain=" + ComputerName().toUtf8() + "\r\n");
    }
    PumpTimer::SetInterval(std::chrono::milliseconds(0)); // messages pass after each directory
    const ScanTasks mine = DefaultScanTasks();
    const ScanTasks other = DefaultScanTasks();
    ProgressRecorder bar;
    StatusRecorder label;
    const auto scan = [&](const ScanTasks& engines, const ScanTasks& stopped) {
        int pauses = 0;
        return engines.ScanDirs(dirs, {}, bar, label, QString(), QStringLiteral("Permissions"),
                                true, [&] {
                                    if (++pauses == 1)
                                        stopped.CancelScanDirs();
                                });
    };
    EXPECT_EQ(scan(mine, other), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Directories scanned successfully."));
    EXPECT_EQ(scan(mine, mine), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Scan cancelled."));
    EXPECT_EQ(bar.value(), 1);
    PumpTimer::SetInterval(std::chrono::milliseconds(100));
}

// The program's search takes the Stop of its own engines: it ends before the next directory, and
// the next search runs in full.
TEST_F(ScanDriverTest, AStopReachesTheSearchOfItsOwnEnginesAlone) {
    const QString root = db.folder() + QStringLiteral("tree");
    for (const char* name : {"a/a1", "b/b1", "c"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QString::fromLatin1(name)));
    PumpTimer::SetInterval(std::chrono::milliseconds(0)); // every pause is due
    const ScanTasks mine = DefaultScanTasks();
    const ScanTasks other = DefaultScanTasks();
    const auto search = [&](const ScanTasks& stopped) {
        QString typed = root;
        QStringList result;
        int pauses = 0;
        mine.SearchDirs(typed, 100, result, [&] {
            if (++pauses == 4) // before the root's listing, its 2nd and 3rd entry, the next
                stopped.CancelSearchDirs();
        });
        return result.size();
    };
    EXPECT_EQ(search(other), 6);
    EXPECT_EQ(search(mine), 4); // the root and its three sub-directories
    EXPECT_EQ(search(other), 6);
    PumpTimer::SetInterval(std::chrono::milliseconds(100));
}

TEST_F(ScanDriverTest, EngineErrorTextReachesTheScanLogInTheDoneStyle) {
    tasks.ScanInstalledPrograms = [](IProgressBar&, IStatusLabel& label, const QString&,
                                     const QString&, const QString&, const PumpEvents&) {
        label.setText(QStringLiteral("Could not write to database!"));
        return 0;
    };
    makeDriver()->StartScan();
    EXPECT_EQ(scanLogTexts()[2], QStringLiteral("Could not write to database!"));
    EXPECT_EQ(scanLogTexts()[3], QStringLiteral("Scan finished with errors."));
    EXPECT_TRUE(storedScanDates().isEmpty());
    EXPECT_EQ(window.labels[3].text(), QStringLiteral("Could not write to database!"));
    EXPECT_FALSE(window.labels[3].bold());
    EXPECT_EQ(window.labels[3].colour(), 0xC00000u);
    EXPECT_EQ(window.titles.last(), QStringLiteral("Progress  (done)"));
}

TEST_F(ScanDriverTest, ErrorEndsTheRunAndRestoresTheWindow) {
    tasks.SearchDirs = [this](QString& root, std::int32_t, QStringList& result, const PumpEvents&) {
        record(QStringLiteral("search ") + root, 1);
        if (root == QStringLiteral("/srv/b"))
            throw KrelvanError(ErrorNumber::InvalidArgument,
                               QStringLiteral("Invalid procedure call or argument"));
        result << root + QLatin1Char('/');
    };
    auto driver = makeDriver();
    driver->StartScan();

    EXPECT_EQ(calledWhat(), (QStringList{"users Users Groups UserGroup DOM 1", "search /srv/a",
                                         "search /srv/b"}));
    EXPECT_EQ(window.labels[4].text(),
              QStringLiteral("Unknown error: Invalid procedure call or argument"));
    // No further task, no further scan-log line, no stored date.
    EXPECT_EQ(scanLogTexts(), (QStringList{"Users and groups scanned successfully."}));
    EXPECT_TRUE(storedScanDates().isEmpty());
    EXPECT_EQ(eventLogBody().last(), QStringLiteral("Read dir /srv/b (subdirs: 2)"));
    // The window is usable again.
    EXPECT_EQ(window.caption, QStringLiteral("&Start scanning"));
    EXPECT_FALSE(window.busy);
    ASSERT_FALSE(window.enableCalls.empty());
    EXPECT_TRUE(window.enableCalls.back());
    EXPECT_FALSE(driver->Running());
    EXPECT_TRUE(endStatuses.empty());
    EXPECT_EQ(window.unloads, 0);

    // A new run can start.
    calls.clear();
    window.entries = {QStringLiteral("/srv/a")};
    driver->StartScan();
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(ScanDriverTest, MissingDatabaseEveryDatabaseTaskShowsItsTextAndTheRunEnds) {
    // The program's own engines; the software task stays unticked (it would ask the network
    // for the domain's computers before it opens the database).
    ScanTasks own = DefaultScanTasks();
    own.GetDomain = [] { return QStringLiteral("DOM"); };
    tasks = own;
    window.checks[2] = 0;
    window.entries = {db.folder() + QStringLiteral("missing")};
    ASSERT_TRUE(QFile::remove(db.path()));
    makeDriver()->StartScan();

    for (int i : {0, 2, 4}) {
        EXPECT_EQ(window.labels[i].text(), QStringLiteral("Database file not found!")) << i;
        EXPECT_FALSE(window.labels[i].bold()) << i;
        EXPECT_EQ(window.labels[i].colour(), 0xC00000u) << i;
    }
    EXPECT_EQ(scanLogTexts(), (QStringList{"Database file not found!", "Database file not found!",
                                           "Database file not found!"}));
    EXPECT_EQ(window.titles.last(), QStringLiteral("Progress  (done)"));
    EXPECT_EQ(window.caption, QStringLiteral("&Start scanning"));
    // Storing the date was tried and failed quietly: the database is still missing.
    EXPECT_FALSE(QFile::exists(db.path()));
}

TEST_F(ScanDriverTest, AutomaticRunEndsTheProcess) {
    window.autoScan = true;
    makeDriver()->StartScan();
    EXPECT_EQ(window.unloads, 1);
    EXPECT_EQ(endStatuses, (std::vector<int>{0}));
    EXPECT_EQ(storedScanDates().size(), 1);
}

TEST_F(ScanDriverTest, AutomaticRunEndingInAnErrorEndsTheProcessWithFailure) {
    window.autoScan = true;
    tasks.GetDomain = []() -> QString {
        throw KrelvanError(0x80005000u, QStringLiteral("The domain cannot be listed"));
    };
    makeDriver()->StartScan();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(window.labels[4].text(),
              QStringLiteral("Unknown error: The domain cannot be listed"));
    EXPECT_EQ(window.unloads, 1);
    EXPECT_EQ(endStatuses, (std::vector<int>{1}));
    EXPECT_TRUE(storedScanDates().isEmpty());
}

// An automatic run ends with status 1 when a task ended with an error; a task that a Stop ended
// is no error.
TEST_F(ScanDriverTest, AutomaticRunFailsWhenATaskEndsWithAnError) {
    struct Case {
        int task;
        const char* text;
        bool stopped;
        const char* failure; // empty: the run succeeds
    };
    const Case cases[] = {
        {0, "Domain not found!", false,
         "task 1/5 (users and groups) ended with an error: Domain not found!"},
        {2, "Database file not found!", false,
         "task 3/5 (directory permissions) ended with an error: Database file not found!"},
        {3, "Could not write to database!", false,
         "task 4/5 (installed software) ended with an error: Could not write to database!"},
        {4, "Unrecognized database format!", false,
         "task 5/5 (finishing queries) ended with an error: Unrecognized database format!"},
        {2, "Scan cancelled.", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        endStatuses.clear();
        window.autoScan = true;
        ScanTasks failing = tasks;
        ScanDriver* running = nullptr;
        auto fail = [&](IStatusLabel& label) {
            if (c.stopped)
                running->RequestStop();
            label.setText(QString::fromUtf8(c.text));
            return 0;
        };
        if (c.task == 0)
            failing.ScanUsersGroups =
                [&](IProgressBar&, IStatusLabel& l, const QString&, const QString&, const QString&,
                    const QString&, const QString&, bool, const PumpEvents&) { return fail(l); };
        if (c.task == 2)
            failing.ScanDirs = [&](const QStringList&, const QStringList&, IProgressBar&,
                                   IStatusLabel& l, const QString&, const QString&, bool,
                                   const PumpEvents&) { return fail(l); };
        if (c.task == 3)
            failing.ScanInstalledPrograms = [&](IProgressBar&, IStatusLabel& l, const QString&,
                                                const QString&, const QString&,
                                                const PumpEvents&) { return fail(l); };
        if (c.task == 4)
            failing.ExecuteQueries = [&](IProgressBar&, IStatusLabel& l, const QString&,
                                         const QString&, const QString&,
                                         const PumpEvents&) { return fail(l); };
        ScanDriver driver(window, PumpEvents{}, failing);
        driver.SetEndProcess([this](int status) { endStatuses.push_back(status); });
        running = &driver;
        driver.StartScan();
        const bool fails = *c.failure != 0;
        EXPECT_EQ(endStatuses, (std::vector<int>{fails ? 1 : 0}));
        EXPECT_EQ(driver.Failures(),
                  fails ? QStringList{QString::fromUtf8(c.failure)} : QStringList());
        // The run itself went to its end all the same.
        EXPECT_EQ(window.titles.last(), QStringLiteral("Progress  (done)"));
    }
}

// A network root whose server refuses the logon adds nothing; the roots after it are searched.
TEST_F(ScanDriverTest, RefusedLogonSkipsThatRootOnly) {
    const QString refused = QStringLiteral("\\\\srv\\share");
    const QString reason =
        QStringLiteral("Logon to \\\\srv failed for DOM\\jdoe (Permission denied).");
    window.entries = {refused, QStringLiteral("/srv/b")};
    window.autoScan = true;
    tasks.SearchDirs = [&](QString& root, std::int32_t, QStringList& result, const PumpEvents&) {
        record(QStringLiteral("search ") + root, 1);
        if (root == refused) {
            result << root + QLatin1Char('\\');
            throw KrelvanError(ErrorNumber::LogonFailure, reason);
        }
        result << root + QLatin1Char('/') << root + QStringLiteral("/d0");
    };
    auto driver = makeDriver();
    driver->StartScan();

    EXPECT_EQ(seenDirectories, (QStringList{"/srv/b/", "/srv/b/d0"}));
    const QString skipped =
        QStringLiteral("Directory ") + refused + QStringLiteral(" skipped: ") + reason;
    EXPECT_TRUE(eventLogBody().contains(skipped));
    EXPECT_EQ(scanLogTexts().value(1), skipped);
    EXPECT_EQ(driver->Failures(), QStringList{skipped});
    EXPECT_EQ(endStatuses, (std::vector<int>{1}));
    EXPECT_EQ(scanLogTexts().last(), QStringLiteral("Scan finished with errors."));
    EXPECT_EQ(window.labels[1].text(), QStringLiteral("Not every directory could be listed."));
    // The permission task is told of the root, whose stored rows stay: the date stays too.
    EXPECT_EQ(skippedRoots, QStringList{refused});
    EXPECT_TRUE(storedScanDates().isEmpty());

    // Any other error of the search still ends the run.
    tasks.SearchDirs = [](QString&, std::int32_t, QStringList&, const PumpEvents&) {
        throw KrelvanError(ErrorNumber::PermissionDenied, QStringLiteral("Permission denied"));
    };
    endStatuses.clear();
    makeDriver()->StartScan();
    EXPECT_EQ(window.labels[4].text(), QStringLiteral("Unknown error: Permission denied"));
    EXPECT_EQ(endStatuses, (std::vector<int>{1}));
}

// Directories that the directory task found could not be listed: the search's line does not
// call the listing successful, and the task's text reaches the scan log on one line whatever
// the names hold.
TEST_F(ScanDriverTest, AListingThatFailedIsNotCalledSuccessful) {
    const QString failed = QStringLiteral(
        "1 directories could not be listed: /srv/a/x\r\n01/02/2024 (10:00:00)  -  Scan finished "
        "successfully. (each in EventLog.txt)");
    duringScanDirs = [&](IStatusLabel& label) { label.setText(failed); };
    scanDirsResult = 0;
    auto driver = makeDriver();
    driver->StartScan();
    EXPECT_EQ(window.labels[1].text(), QStringLiteral("Not every directory could be listed."));
    EXPECT_EQ(window.labels[2].text(), failed);
    EXPECT_EQ(
        scanLogTexts(),
        (QStringList{"Users and groups scanned successfully.",
                     QString(failed).replace(QStringLiteral("\r\n"), QStringLiteral("\\x0D\\x0A")),
                     "Programs scanned successfully.", "Scan finished with errors."}));
}

// A listed directory that could not be listed is named in the search's line and the event log
// before the permissions are read: no line calls the listing successful.
TEST_F(ScanDriverTest, AListedDirectoryThatCouldNotBeListedIsNamedBeforeThePermissions) {
    QString lastRoot;
    const auto search = tasks.SearchDirs;
    tasks.SearchDirs = [&](QString& root, std::int32_t depth, QStringList& result,
                           const PumpEvents& pump) {
        search(root, depth, result, pump);
        lastRoot = root;
    };
    tasks.RootListingProblem = [&] {
        return lastRoot == QStringLiteral("/srv/b/")
                   ? QStringLiteral("Directory /srv/b does not exist.")
                   : QString();
    };
    const QString said =
        QStringLiteral("Not every directory could be listed: Directory /srv/b does not exist.");
    QString duringPermissions;
    duringScanDirs = [&](IStatusLabel& label) {
        duringPermissions = window.labels[1].text();
        label.setText(QStringLiteral("1 directories could not be listed: /srv/b/"));
    };
    scanDirsResult = 0;
    makeDriver()->StartScan();
    EXPECT_EQ(duringPermissions, said);
    EXPECT_EQ(window.labels[1].text(), said);
    const QStringList body = eventLogBody();
    const qsizetype named = body.indexOf(QStringLiteral("Directory /srv/b does not exist."));
    EXPECT_GT(named, body.indexOf(QStringLiteral("Result (number of directories found): 6")));
    EXPECT_EQ(body.value(named + 1), QStringLiteral("Scanning directories..."));

    // Two of them: each is named.
    tasks.RootListingProblem = [&] { return QStringLiteral("Directory ") + lastRoot; };
    makeDriver()->StartScan();
    EXPECT_EQ(window.labels[1].text(), QStringLiteral("Not every directory could be listed: "
                                                      "Directory /srv/a/; Directory /srv/b/"));
}

// The program ends in the middle of a run (its main window was closed): the logs say that the
// run was cut short, once, as a Stop's run ends; with no run under way nothing is written.
TEST_F(ScanDriverTest, AProgramClosedDuringARunLogsTheRunAsCutShort) {
    auto driver = makeDriver();
    ScanDriver* d = driver.get();
    d->LogRunCutOff();
    EXPECT_TRUE(logLines(QStringLiteral("ScanLog.log")).isEmpty());
    QStringList atTheEnd;
    duringScanDirs = [&](IStatusLabel& label) {
        d->LogRunCutOff();
        d->LogRunCutOff();
        atTheEnd = scanLogTexts();
        label.setText(QStringLiteral("Directories scanned successfully."));
    };
    driver->StartScan();
    EXPECT_EQ(atTheEnd, (QStringList{"Users and groups scanned successfully.",
                                     "Scan cancelled before its end."}));
    EXPECT_TRUE(logLines(QStringLiteral("EventLog.txt"))
                    .contains(QStringLiteral("Scan cancelled before its end: the program was "
                                             "closed during the scan.")));
}

// A run of another process on the same program folder holds its lock: no second run beside it.
TEST_F(ScanDriverTest, RunOfTheSameFolderElsewhereRefusesTheStart) {
    ScanLock other;
    ASSERT_TRUE(other.TryLock(db.folder()));
    ASSERT_TRUE(other.Held());

    auto driver = makeDriver();
    driver->StartScan();
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(window.refusals.size(), 1);
    EXPECT_TRUE(
        window.refusals[0].startsWith(QStringLiteral("Another scan of the program folder ")))
        << window.refusals[0].toStdString();
    EXPECT_TRUE(endStatuses.empty());

    window.autoScan = true;
    driver->StartScan();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(window.unloads, 1);
    EXPECT_EQ(endStatuses, (std::vector<int>{1}));
    EXPECT_TRUE(storedScanDates().isEmpty());

    // Once the other run has ended, the next start runs and lets the lock go at its end.
    other.Unlock();
    endStatuses.clear();
    driver->StartScan();
    EXPECT_EQ(endStatuses, (std::vector<int>{0}));
    EXPECT_TRUE(other.TryLock(db.folder()));
}

TEST_F(ScanDriverTest, WindowGoingAwayDuringARunIsNeverTouchedAgain) {
    window.autoScan = true;
    auto driver = makeDriver();
    ScanDriver* d = driver.get();
    duringScanDirs = [&](IStatusLabel& label) {
        // The window closes while the permissions are read: it asks for a stop and goes.
        d->RequestStop();
        d->DetachWindow();
        window.gone = true;
        label.setText(QStringLiteral("Scan cancelled."));
    };
    driver->StartScan();
    window.gone = false;

    // The stop that the closing window asked for ends the run as a Stop does.
    EXPECT_EQ(calledWhat().mid(3),
              (QStringList{"scandirs Permissions 1 6", "queries UsedGroups UnusedGroups"}));
    EXPECT_EQ(scanLogTexts(), (QStringList{"Users and groups scanned successfully.",
                                           "Scan cancelled.", "Scan cancelled before its end."}));
    EXPECT_TRUE(storedScanDates().isEmpty());
    // The automatic run still ends the process; the window was already unloaded.
    EXPECT_EQ(endStatuses, (std::vector<int>{0}));
    EXPECT_EQ(window.unloads, 0);
    EXPECT_EQ(window.labels[2].text(), QStringLiteral("Scanning directories (0%)"));
}

} // namespace
