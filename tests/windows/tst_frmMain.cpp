// The main window's load handler by mode, its timers and their work, with the other windows'
// seams recorded instead of opened.
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/UserStore.h"
#include "scan/ScanDriver.h"
#include "scan/frmScanNetwork.h"
#include "shell/frmMain.h"
#include "support/FileBytes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Stands in for the main window wherever it would ask another instance, check for updates, show
// the splash or quick start, load the automatic scan or build a report. Each of these appends a
// text to calls instead, so a test reads the load handler's path from the list. anotherRuns and
// quickStart hold the answers that the asking calls give.
class RecordingMain : public frmMain {
public:
    explicit RecordingMain(const QString& argumentText) : frmMain(argumentText) {}

    QStringList calls;
    bool anotherRuns = false;
    std::optional<QuickStartChoice> quickStart;
    // Matched with startsWith, so "report" fails the call "report [/a] [] 0"; empty fails nothing.
    QString failIn; // the recorded call that raises an error

    // Records a call; raises when it is the one named in failIn.
    void record(const QString& call) {
        // Appended before the throw, so the failing call itself is in calls; failedLaterStep
        // relies on that when it expects exactly one entry.
        calls << call;
        if (!failIn.isEmpty() && call.startsWith(failIn))
            throw KrelvanError(ErrorNumber::PathFileAccess, "failed: " + call);
    }

    // The three menu handlers append directly rather than through record, so failIn never makes
    // them throw.
    void mnuSettings_Click() override { calls << "settings"; }
    void mnuScanNetwork_Click() override { calls << "scan window"; }
    void mnuViewAnalysis_Click() override { calls << "analysis window"; }

protected:
    // Goes through record so that failIn "ask" can make the hand-over question fail.
    bool AnotherInstanceRuns() override {
        record("ask");
        return anotherRuns;
    }
    // The bools are formatted here the same way as the expected text in
    // updateCheckOffersInstallOnlyWhenAsked, so the two strings compare exactly.
    void CheckUpdate(bool silenceMode, bool askForInstall) override {
        calls << QStringLiteral("update silent=%1 ask=%2").arg(silenceMode).arg(askForInstall);
    }
    void ShowSplash() override { calls << "splash"; }
    // With quickStart left unset this returns an empty optional.
    std::optional<QuickStartChoice> ShowQuickStart() override {
        calls << "quick start";
        return quickStart;
    }
    void LoadAutoScan() override { record("auto scan"); }
    // Root and output file are bracketed so that empty values still show, e.g. "-REPORTx" gives
    // "report [] [] 0" and the full command line of loadHandlerByMode gives "report [/srv/Data]
    // [/tmp/r.html] 1".
    void BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers) override {
        record(QStringLiteral("report [%1] [%2] %3").arg(root, outputFile).arg(includeUsers));
    }
};

// A main window with its own scan windows, whose end of the process is recorded.
class ScanningMain : public frmMain {
public:
    // An empty argument text makes this an interactive start.
    ScanningMain() : frmMain(QString()) {}

    // One entry per call of EndProcessNow, which this class only records, so a close during a run
    // leaves the test process alive.
    std::vector<int> endedNow; // the statuses of EndProcessNow

    // The window of a "-scan" start, loaded as then but with its timer stopped and as an
    // interactive window.
    frmScanNetwork* LoadScanWindowOfAnAutomaticStart() {
        // LoadAutoScan is not overridden here, so the real window is loaded; it is taken as the
        // last sub-window of the workspace. The timer is stopped so no run starts by itself, and
        // AutoScan is cleared so the window acts as one a user opened.
        LoadAutoScan();
        auto* scan = qobject_cast<frmScanNetwork*>(MdiArea()->subWindowList().last()->widget());
        scan->tmrBeginScan->stop();
        scan->AutoScan = false;
        return scan;
    }

protected:
    void EndProcessNow(int status) override { endedNow.push_back(status); }
};

// Engines that only record which task ran (as "<name> <engine>"); `duringDirs` runs inside
// the directory task.
void RecordEngines(ScanDriver& driver, const QString& name, QStringList& calls,
                   std::function<void()> duringDirs = {}) {
    // Every task of the driver is replaced; each recording task returns 1 and appends "<name>
    // users", "<name> dirs", "<name> programs" or "<name> queries". calls is captured by
    // reference, so it must outlive every run of the driver.
    ScanTasks& t = driver.Tasks();
    t.ScanUsersGroups = [&calls, name](IProgressBar&, IStatusLabel&, const QString&,
                                       const QString&, const QString&, const QString&,
                                       const QString&, bool, const PumpEvents&) {
        calls << name + " users";
        return 1;
    };
    // Leaves the directory list as given, so the directory task runs on no search result.
    t.SearchDirs = [](QString&, std::int32_t, QStringList&, const PumpEvents&) {};
    t.ScanDirs = [&calls, name, duringDirs](const QStringList&, const QStringList&, IProgressBar&,
                                            IStatusLabel&, const QString&, const QString&, bool,
                                            const PumpEvents&) {
        calls << name + " dirs";
        // Runs inside the directory task, after the users task and before programs, so the test
        // can act while a run is under way.
        if (duringDirs)
            duringDirs();
        return 1;
    };
    t.ScanInstalledPrograms = [&calls, name](IProgressBar&, IStatusLabel&, const QString&,
                                             const QString&, const QString&, const PumpEvents&) {
        calls << name + " programs";
        return 1;
    };
    t.ExecuteQueries = [&calls, name](IProgressBar&, IStatusLabel&, const QString&,
                                      const QString&, const QString&, const PumpEvents&) {
        calls << name + " queries";
        return 1;
    };
    // Stores no scan date.
    t.SetLastScanDate = [](const QString&, const QString&) {};
}

// "<absent>" as default tells a missing key apart from one stored empty.
QString userValue(const QString& key) {
    return UserStore::GetSetting("Options", key, "<absent>");
}

} // namespace

class TestFrmMain : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    QString file(const QString& name) const { return m_folder.path() + '/' + name; }
    void writeIni(const QByteArray& text) { QVERIFY(WriteWholeFile(file("Krelvan.ini"), text)); }
    QByteArray readIni() const { return ReadWholeFile(file("Krelvan.ini")); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        // Every test below reads and writes its ini file and event log in this one folder.
        SetProgramFolder(m_folder.path());
    }

    // Each test starts with no ini file and no Options section in the user store. The event log is
    // removed both as a folder, which failedStartupStep leaves, and as a file.
    void init() {
        QFile::remove(file("Krelvan.ini"));
        UserStore::DeleteSection("Options");
        QDir(file("EventLog.txt")).removeRecursively();
        QFile::remove(file("EventLog.txt"));
    }

    // The timers run as soon as the window is built, before any call of the load handler.
    void timersStartWithTheWindow() {
        RecordingMain w("");
        const struct {
            QTimer* timer;
            int interval;
            bool once;
        } expected[] = {{w.tmrCheckUpdate, 50, true},
                        {w.tmrMaximize, 500, false},
                        {w.tmrLoadSplash, 1000, true},
                        {w.trmDeleteUpdateFiles, 6000, true}};
        for (const auto& e : expected) {
            QCOMPARE(e.timer->interval(), e.interval);
            QCOMPARE(e.timer->isSingleShot(), e.once);
            QVERIFY(e.timer->isActive());
        }
        QCOMPARE(w.windowTitle(), QString("Krelvan"));
    }

    // text is the command line, anotherRuns the answer to the hand-over question, calls the
    // expected record, ends whether the start ends before showing, splashTimer whether the splash
    // timer runs unless the start ends, and maximize the stored Maximize value.
    void loadHandlerByMode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anotherRuns");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("splashTimer");
        QTest::addColumn<QString>("maximize");

        QTest::newRow("interactive, alone")
            << "" << false << QStringList{"ask"} << false << true << "<absent>";
        QTest::newRow("interactive, hands over")
            << "-settings" << true << QStringList{"ask"} << true << true << "1";
        // Mode words match case-insensitively: "-SCAN" beside a running instance loads the scan
        // without asking.
        QTest::newRow("scan beside an instance")
            << "-SCAN" << true << QStringList{"auto scan"} << false << false << "<absent>";
        // The trailing blank makes "-scan " no scan start, so it asks and hands over like an
        // interactive one.
        QTest::newRow("scan with a blank hands over")
            << "-scan " << true << QStringList{"ask"} << true << true << "1";
        QTest::newRow("report beside an instance")
            << R"(-report -Output "/tmp/r.html" -Dir "/srv/Data" -usersincluded)" << true
            << QStringList{"report [/srv/Data] [/tmp/r.html] 1"} << true << false << "<absent>";
        QTest::newRow("report without values")
            << "-REPORTx" << false << QStringList{"report [] [] 0"} << true << false << "<absent>";
    }

    void loadHandlerByMode() {
        QFETCH(QString, text);
        QFETCH(bool, anotherRuns);
        QFETCH(QStringList, calls);
        QFETCH(bool, ends);
        QFETCH(bool, splashTimer);
        QFETCH(QString, maximize);

        RecordingMain w(text);
        w.anotherRuns = anotherRuns;
        w.MDIForm_Load();
        QCOMPARE(w.calls, calls);
        QCOMPARE(w.EndsBeforeShow(), ends);
        QCOMPARE(w.ExitStatus(), 0);
        // A start that ends never leaves the splash timer running.
        QCOMPARE(w.tmrLoadSplash->isActive(), splashTimer && !ends);
        // A "-scan" that nobody sees (no display: here the offscreen platform) answers no later
        // start; every other start that goes on does.
        const bool unseenScan =
            text.trimmed().compare(QLatin1String("-scan"), Qt::CaseInsensitive) == 0 && !ends;
        QCOMPARE(w.AnswersLaterStarts(), !unseenScan);
        QCOMPARE(w.tmrMaximize->isActive(), !ends && !unseenScan);
        QCOMPARE(w.tmrCheckUpdate->isActive(), !ends);
        QCOMPARE(w.trmDeleteUpdateFiles->isActive(), !ends);
        QCOMPARE(userValue("Maximize"), maximize);
        // The log is created on every path, even those that end before showing.
        QVERIFY(QFile::exists(file("EventLog.txt")));
    }

    // An event log that cannot be opened stops the start-up: silently for a user at the
    // screen, with exit status 1 for an unattended run.
    void failedStartupStep() {
        // A folder under the log's name keeps the log from being opened as a file.
        QVERIFY(QDir().mkpath(file("EventLog.txt")));
        RecordingMain interactive("");
        interactive.anotherRuns = true;
        interactive.MDIForm_Load();
        // Nothing is recorded, not even the hand-over question, yet the window still opens and its
        // splash timer runs.
        QCOMPARE(interactive.calls, QStringList());
        QVERIFY(!interactive.EndsBeforeShow());
        QVERIFY(interactive.tmrLoadSplash->isActive());

        for (const char* text : {"-scan", "-report -Dir \"/a\" -Output \"/b\""}) {
            RecordingMain unattended(text);
            unattended.MDIForm_Load();
            QCOMPARE(unattended.calls, QStringList());
            QVERIFY(unattended.EndsBeforeShow());
            QCOMPARE(unattended.ExitStatus(), 1);
        }
    }

    // An error in a later step of the load handler ends it there as well: the window of an
    // interactive start still opens, an unattended run ends with status 1.
    void failedLaterStep_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failIn");
        QTest::addColumn<bool>("ends");
        // The prefixes match "ask", "auto scan" and "report [/a] [] 0" in turn.
        QTest::newRow("hand-over question") << ""
                                            << "ask" << false;
        QTest::newRow("scan window") << "-scan"
                                     << "auto scan" << true;
        QTest::newRow("report") << "-report -Dir \"/a\""
                                << "report" << true;
    }

    void failedLaterStep() {
        QFETCH(QString, text);
        QFETCH(QString, failIn);
        QFETCH(bool, ends);
        RecordingMain w(text);
        w.anotherRuns = true;
        w.failIn = failIn;
        w.MDIForm_Load();
        QCOMPARE(w.calls.size(), 1);
        QCOMPARE(w.EndsBeforeShow(), ends);
        QCOMPARE(w.ExitStatus(), ends ? 1 : 0);
        QCOMPARE(w.tmrMaximize->isActive(), !ends);
        // No hand-over got as far as storing Maximize.
        QCOMPARE(userValue("Maximize"), QString("<absent>"));
    }

    void updateCheckOffersInstallOnlyWhenAsked_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ask");
        // The install offer is made for an interactive start, "-scan " with a blank and "-report",
        // never for an exact "-scan" in any case; the check itself always runs silently, even when
        // off or with no file.
        const QByteArray on = "[Options]\r\nCheckForUpdates=1\r\n";
        QTest::newRow("on, interactive") << on << "" << true;
        QTest::newRow("on, scan") << on << "-scan" << false;
        QTest::newRow("on, SCAN") << on << "-Scan" << false;
        QTest::newRow("on, scan with blank") << on << "-scan " << true;
        QTest::newRow("on, report") << on << "-report" << true;
        QTest::newRow("off") << QByteArray("[Options]\r\nCheckForUpdates=0\r\n") << "" << false;
        QTest::newRow("no file") << QByteArray() << "" << false;
    }

    void updateCheckOffersInstallOnlyWhenAsked() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, text);
        QFETCH(bool, ask);
        // An empty ini row leaves no file, since init removed it.
        if (!ini.isEmpty())
            writeIni(ini);
        RecordingMain w(text);
        w.tmrCheckUpdate_Timer();
        QCOMPARE(w.calls, QStringList{QStringLiteral("update silent=1 ask=%1").arg(ask)});
        // Called directly, the handler still stops its own timer.
        QVERIFY(!w.tmrCheckUpdate->isActive());
    }

    void splashSettingsAndQuickStart() {
        RecordingMain w("");
        // First start: settings offered once, the quick start's choice and check box taken.
        w.quickStart = QuickStartChoice{0, 1};
        w.tmrLoadSplash_Timer();
        QCOMPARE(w.calls, (QStringList{"splash", "settings", "quick start", "scan window"}));
        QCOMPARE(userValue("AskForSettings"), QString("1"));
        QVERIFY(readIni().contains("ShowQuickStart=1"));
        QVERIFY(!w.tmrLoadSplash->isActive());

        // Closed without a choice, greyed box: neither window, "0" stored.
        w.calls.clear();
        // Choice -1 opens no window, and the greyed state 2 is stored as 0. The settings are not
        // offered again, since AskForSettings is now "1".
        w.quickStart = QuickStartChoice{-1, 2};
        w.tmrLoadSplash_Timer();
        QCOMPARE(w.calls, (QStringList{"splash", "quick start"}));
        QVERIFY(readIni().contains("ShowQuickStart=0"));

        // ShowQuickStart "0": the splash only.
        w.calls.clear();
        w.tmrLoadSplash_Timer();
        QCOMPARE(w.calls, QStringList{"splash"});

        // The analysis choice.
        writeIni("[Options]\r\nShowQuickStart=1\r\n");
        w.calls.clear();
        w.quickStart = QuickStartChoice{1, 0};
        w.tmrLoadSplash_Timer();
        QCOMPARE(w.calls, (QStringList{"splash", "quick start", "analysis window"}));
        QVERIFY(readIni().contains("ShowQuickStart=0"));
    }

    // Only "1" shows the window maximized and resets the value to "0"; absent leaves the window
    // hidden and stores nothing, "2" is kept as is.
    void maximizePoll() {
        RecordingMain w("");
        w.tmrMaximize_Timer();
        QVERIFY(!w.isVisible());
        QCOMPARE(userValue("Maximize"), QString("<absent>"));

        UserStore::SaveSetting("Options", "Maximize", "2");
        w.tmrMaximize_Timer();
        QVERIFY(!w.isVisible());
        QCOMPARE(userValue("Maximize"), QString("2"));

        UserStore::SaveSetting("Options", "Maximize", "1");
        w.tmrMaximize_Timer();
        QVERIFY(w.isVisible());
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        QCOMPARE(userValue("Maximize"), QString("0"));
    }

    // The main window knows the runs of the scan windows it opened: one of them starts none
    // beside another's, and a close while a run is under way, even one whose window has gone,
    // ends the process at once.
    void scanRunsOfItsScanWindows() {
        writeIni("[Options]\r\nShowQuickStart=0\r\n");
        ScanningMain w;
        QStringList calls;
        // The real menu handler opens a scan window that ScanWindow returns.
        w.mnuScanNetwork_Click();
        frmScanNetwork* menuScan = w.ScanWindow();
        QVERIFY(menuScan);
        frmScanNetwork* autoScan = w.LoadScanWindowOfAnAutomaticStart();
        RecordEngines(autoScan->Driver(), "auto", calls);
        bool underWay = false;
        bool underWayWithoutItsWindow = false;
        QString secondCaption;
        // During the menu window's directory task the main window reports a run under way, and the
        // other window's start button leaves its caption unchanged. Deleting the sub-window that
        // holds the menu window leaves the run going and still counted, and the close then goes to
        // EndProcessNow(0).
        RecordEngines(menuScan->Driver(), "menu", calls, [&] {
            underWay = w.ScanRunUnderWay();
            autoScan->cmdStart_Click(); // does nothing while the menu window's run is under way
            secondCaption = autoScan->cmdStart->text();
            delete menuScan->parentWidget(); // the window goes, its run goes on
            underWayWithoutItsWindow = w.ScanRunUnderWay();
            w.close();
        });
        QVERIFY(!w.ScanRunUnderWay());
        menuScan->cmdStart_Click();

        QVERIFY(underWay);
        QCOMPARE(secondCaption, QStringLiteral("&Start scanning"));
        QVERIFY(underWayWithoutItsWindow);
        QCOMPARE(w.endedNow, std::vector<int>{0});
        // The menu run finishes all four tasks, and the other window ran none of them.
        QCOMPARE(calls, (QStringList{"menu users", "menu dirs", "menu programs", "menu queries"}));
        QVERIFY(!w.ScanRunUnderWay());

        // Once that run is over, the other window runs.
        calls.clear();
        // No run is under way any more, so this start goes ahead.
        autoScan->cmdStart_Click();
        QCOMPARE(calls, (QStringList{"auto users", "auto dirs", "auto programs", "auto queries"}));
    }

    void deleteUpdateFiles() {
        // Both the ".exe" names and the bare ones are deleted.
        const QStringList names = {"Krelvan.exe", "KrelvanSetup.exe", "Updater.exe",
                                   "Krelvan",     "KrelvanSetup",     "Updater"};
        for (bool extra : {false, true}) {
            QVERIFY(QDir().mkpath(file("Updates")));
            for (const QString& name : names) {
                QFile f(file("Updates/" + name));
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
            if (extra) {
                QFile f(file("Updates/notes.txt"));
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
            RecordingMain w("");
            w.trmDeleteUpdateFiles_Timer();
            QVERIFY(!w.trmDeleteUpdateFiles->isActive());
            for (const QString& name : names)
                QVERIFY(!QFile::exists(file("Updates/" + name)));
            // The Updates folder goes only when it is left empty; an unknown file like notes.txt
            // keeps it and stays.
            QCOMPARE(QFileInfo::exists(file("Updates")), extra);
            QCOMPARE(QFileInfo::exists(file("Updates/notes.txt")), extra);
        }
        // Nothing left to delete is no error.
        RecordingMain w("");
        QDir(file("Updates")).removeRecursively();
        // Must not raise when there is no Updates folder.
        w.trmDeleteUpdateFiles_Timer();
    }
};

int main(int argc, char** argv) {
    // A per-user store and runtime folder of the test's own.
    QTemporaryDir home;
    // Set before the QApplication is built, so the per-user store and the runtime folder of every
    // test point into the temporary home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Krelvan");
    QApplication::setApplicationName("Krelvan");
    TestFrmMain test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_frmMain.moc"
