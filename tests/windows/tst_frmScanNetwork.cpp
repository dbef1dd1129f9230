// The scan window: loading and writing the settings file, option rules, the directory list,
// Start and Stop, the automatic run, closing during a run, layout.
#include "core/DatabaseSetup.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/ScanLock.h"
#include "scan/ScanDriver.h"
#include "scan/frmScanNetwork.h"
#include "support/OnModal.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

// Collects the item texts from top to bottom, so a comparison checks the order as well as the
// entries; an empty list gives an empty QStringList.
QStringList ListEntries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Engines that only record what they were asked, for runs without disk or network.
struct FakeRun {
    // One entry per engine call, in call order, such as "search /srv/a 2" or "scandirs 1". The
    // tests compare whole sequences, so both the order and the exact wording matter.
    QStringList calls;
    // Runs inside ScanDirs while the window is still in its run, so a test can click Stop or close
    // the window mid-run. When it is null, ScanDirs sets its own success text instead.
    std::function<void(IStatusLabel&)> duringScanDirs;
    // Runs inside ScanUsersGroups before that engine sets its label, which is the earliest point
    // at which a test can act during a run.
    std::function<void()> duringUsers;

    // Replaces the driver's task functions with recording lambdas that capture this, so the
    // FakeRun must outlive every call the driver makes. That includes the calls made when the
    // window unloads. Install it before a run starts. A task replaced afterwards on the same
    // driver overrides only that one task.
    void install(ScanDriver& driver) {
        ScanTasks& t = driver.Tasks();
        t.GetDomain = [] { return QStringLiteral("WORKGROUP"); };
        // Returns 1 after the hook has run and the label is set.
        t.ScanUsersGroups = [this](IProgressBar&, IStatusLabel& label, const QString&,
                                   const QString&, const QString&, const QString&, const QString&,
                                   bool, const PumpEvents&) {
            calls << QStringLiteral("users");
            if (duringUsers)
                duringUsers();
            label.setText(QStringLiteral("Users and groups scanned successfully."));
            return 1;
        };
        // The root is taken by reference. Appending '/' changes the caller's string, and the
        // changed root is what goes into the result: "/srv/a" is recorded as "search /srv/a 2" but
        // listed as "/srv/a/". The depth is recorded as the window passes it.
        t.SearchDirs = [this](QString& root, std::int32_t depth, QStringList& result,
                              const PumpEvents&) {
            calls << QStringLiteral("search %1 %2").arg(root).arg(depth);
            root += QLatin1Char('/');
            result << root;
        };
        t.ScanDirs = [this](const QStringList& dirs, const QStringList&, IProgressBar&,
                            IStatusLabel& label, const QString&, const QString&, bool,
                            const PumpEvents&) {
            // Records only the number of directories, which is the number of SearchDirs results,
            // not the paths.
            calls << QStringLiteral("scandirs %1").arg(dirs.size());
            if (duringScanDirs)
                duringScanDirs(label);
            else
                label.setText(QStringLiteral("Directories scanned successfully."));
            return 1;
        };
        // Each Stop or unload of a running window is expected to call both cancel tasks, so the
        // tests look for them in pairs.
        t.CancelScanDirs = [this] { calls << QStringLiteral("cancel dirs"); };
        t.ScanInstalledPrograms = [this](IProgressBar&, IStatusLabel& label, const QString&,
                                         const QString&, const QString&, const PumpEvents&) {
            calls << QStringLiteral("programs");
            label.setText(QStringLiteral("Programs scanned."));
            return 1;
        };
        t.CancelProgramScan = [this] { calls << QStringLiteral("cancel programs"); };
        // The text set here is what a whole run later shows in the last progress label.
        t.ExecuteQueries = [this](IProgressBar&, IStatusLabel& label, const QString&,
                                  const QString&, const QString&, const PumpEvents&) {
            calls << QStringLiteral("queries");
            label.setText(QStringLiteral("Scan finished successfully."));
            return 1;
        };
    }
};

} // namespace

// QTest runs every private slot with init before it and cleanup after it, so each test gets a
// fresh database and settings file.
class tst_frmScanNetwork : public QObject {
    Q_OBJECT

private:
    // Recreated for each test. Its folder is the program folder, which holds the settings file and
    // the log.
    std::unique_ptr<TestDatabase> m_db;

    // The file name is appended to folder() with no separator, as with the other names the tests
    // build from that folder.
    QString iniPath() const { return m_db->folder() + QStringLiteral("Krelvan.ini"); }
    // Truncates the file, then writes the text as UTF-8. If the open fails, QVERIFY records the
    // failure and returns from this helper only; the calling test goes on.
    void writeIni(const QString& text) {
        QFile f(iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // A missing or unreadable file gives an empty string, so comparisons fail rather than stop the
    // test.
    QString readIni() const {
        QFile f(iniPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

private Q_SLOTS:
    // The program folder and the global connection string must be set before any window is built,
    // because the constructor reads this folder's settings file and database.
    void init() {
        m_db = std::make_unique<TestDatabase>();
        SetProgramFolder(m_db->folder());
        gConnectionString = m_db->connectionString();
        // A set domain keeps the directory service out of every settings rewrite.
        writeIni(QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\n"));
    }

    // Drops the database after each test so no settings row or file carries over to the next one.
    void cleanup() { m_db.reset(); }

    // With no settings file at all, the constructor falls back to its defaults.
    void firstStartShowsTheDefaults() {
        QFile::remove(iniPath());
        frmScanNetwork w;
        QCOMPARE(w.lstDirs->count(), 0);
        QCOMPARE(w.txtSubCount->text(), QStringLiteral("2"));
        QCOMPARE(frmScanNetwork::CheckValue(w.chkAll), 0);
        QVERIFY(w.txtSubCount->isEnabled());
        for (QCheckBox* c : {w.chkUsers, w.chkDirectories, w.chkPrograms, w.chkOverwriteData})
            QCOMPARE(frmScanNetwork::CheckValue(c), 1);
        QCOMPARE(w.lblLastScanDate->text(), QStringLiteral("Last scan date: None"));
        QCOMPARE(w.cmdStart->text(), QStringLiteral("&Start scanning"));
        QCOMPARE(w.lblProgress[0]->text(),
                 QStringLiteral("Scanning users and network groups (0%)"));
        QCOMPARE(w.fraDirs->title(), QStringLiteral("          Directories"));
        QCOMPARE(w.lblProgressTitle->text(), QStringLiteral("Progress"));
        QVERIFY(!w.AutoScan);
        QVERIFY(!w.tmrBeginScan->isActive());
        QCOMPARE(w.tmrBeginScan->interval(), 50);
        writeIni(QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\n")); // for the unload
    }

    // A row in the settings table is shown exactly as stored, with no date parsing or
    // reformatting.
    void lastScanDateIsShown() {
        TestDatabase::Exec(m_db->path(),
                           QStringLiteral("INSERT INTO settings VALUES('05/06/2024 10:00:00')"));
        frmScanNetwork w;
        QCOMPARE(w.lblLastScanDate->text(), QStringLiteral("Last scan date: 05/06/2024 10:00:00"));
    }

    // Traced from the file: the empty Directory2 is skipped, and "2.5" is kept as text.
    // AllSubdirectories=1 greys the depth box and both its labels. ScanDirectories=2 gives the box
    // value 2.
    void settingsAreLoadedWithTheirRules() {
        writeIni(QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nSubdirectoryCount=2.5\r\n"
                                "AllSubdirectories=1\r\nScanUsers=0\r\nScanDirectories=2\r\n"
                                "ScanPrograms=1\r\nOverwriteData=0\r\n"
                                "[Directories]\r\nDirectoryCount=3\r\nDirectory1=/srv/a\r\n"
                                "Directory2=\r\nDirectory3=\\\\srv\\share\r\n"));
        // Used to check which message boxes the window showed and with what titles and texts.
        MessageBoxCatcher boxes;
        frmScanNetwork w;
        QCOMPARE(ListEntries(w.lstDirs), (QStringList{"/srv/a", "\\\\srv\\share"}));
        QCOMPARE(w.txtSubCount->text(), QStringLiteral("2.5"));
        QCOMPARE(frmScanNetwork::CheckValue(w.chkAll), 1);
        QVERIFY(!w.txtSubCount->isEnabled());
        QVERIFY(!w.lblScan1->isEnabled());
        QVERIFY(!w.lblScan2->isEnabled());
        QCOMPARE(frmScanNetwork::CheckValue(w.chkUsers), 0);
        QCOMPARE(frmScanNetwork::CheckValue(w.chkDirectories), 2);
        // Programs ticked but no overwrite: unticked by the overwrite rule, silently.
        QCOMPARE(frmScanNetwork::CheckValue(w.chkPrograms), 0);
        QCOMPARE(frmScanNetwork::CheckValue(w.chkOverwriteData), 0);
        // Lets any message that was only posted appear before the check that none was shown.
        QCoreApplication::processEvents();
        QCOMPARE(boxes.titles, QStringList());

        // Values a box refuses leave it as it was; a second load appends to the list.
        writeIni(QStringLiteral("[Options]\r\nScanUsers=7\r\nScanDirectories=abc\r\n"
                                "[Directories]\r\nDirectoryCount=1.5\r\nDirectory1=/x\r\n"
                                "Directory2=/y\r\n"));
        // A second load: ScanDirectories "abc" ends as 0, and DirectoryCount 1.5 still reads both
        // Directory1 and Directory2. They are appended after the two entries already listed,
        // giving four.
        w.GetSettings();
        QCOMPARE(frmScanNetwork::CheckValue(w.chkUsers), 0);
        QCOMPARE(frmScanNetwork::CheckValue(w.chkDirectories), 0);
        QCOMPARE(ListEntries(w.lstDirs), (QStringList{"/srv/a", "\\\\srv\\share", "/x", "/y"}));
    }

    // A click at x 8, mid-height, lands on the check box's own indicator area, as a user's click
    // would, so the window's click rules run.
    void optionRules() {
        MessageBoxCatcher boxes;
        frmScanNetwork w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Unticking overwrite unticks programs without a word.
        QTest::mouseClick(w.chkOverwriteData, Qt::LeftButton, {},
                          QPoint(8, w.chkOverwriteData->height() / 2));
        QCOMPARE(frmScanNetwork::CheckValue(w.chkOverwriteData), 0);
        QCOMPARE(frmScanNetwork::CheckValue(w.chkPrograms), 0);
        QCOMPARE(boxes.titles.size(), 0);

        // Ticking programs then: the message, and the box unticks itself.
        QTest::mouseClick(w.chkPrograms, Qt::LeftButton, {},
                          QPoint(8, w.chkPrograms->height() / 2));
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Scan programs")});
        QCOMPARE(boxes.texts.first(),
                 QStringLiteral("The programs can not be scanned if the current data in de "
                                "database is not being overwritten.\r\nPlease check the option "
                                "'Overwrite current data' to enable the scan for programs."));
        QCOMPARE(frmScanNetwork::CheckValue(w.chkPrograms), 0);

        // With overwrite ticked programs can be ticked.
        w.chkOverwriteData->click();
        w.chkPrograms->click();
        QCOMPARE(frmScanNetwork::CheckValue(w.chkPrograms), 1);
        // Still one message: ticking programs while overwrite is ticked raises nothing.
        QCOMPARE(boxes.titles.size(), 1);

        // Every level greys the depth box and its labels out, and back.
        w.chkAll->click();
        QVERIFY(!w.txtSubCount->isEnabled() && !w.lblScan1->isEnabled() &&
                !w.lblScan2->isEnabled());
        w.chkAll->click();
        QVERIFY(w.txtSubCount->isEnabled() && w.lblScan1->isEnabled() && w.lblScan2->isEnabled());
    }

    // Typed keys are filtered: from "a2x.5 -b" only the digits and the point remain, giving "2.5".
    // Backspace still edits the text.
    void depthBoxTakesDigitsAndPoint() {
        frmScanNetwork w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.txtSubCount->clear();
        w.txtSubCount->setFocus();
        QTest::keyClicks(w.txtSubCount, QStringLiteral("a2x.5 -b"));
        QCOMPARE(w.txtSubCount->text(), QStringLiteral("2.5"));
        QTest::keyClick(w.txtSubCount, Qt::Key_Backspace);
        QCOMPARE(w.txtSubCount->text(), QStringLiteral("2."));
        // Pasted text is not filtered.
        w.txtSubCount->setText(QStringLiteral("7a"));
        QCOMPARE(w.txtSubCount->text(), QStringLiteral("7a"));
    }

    void directoryList() {
        MessageBoxCatcher boxes;
        frmScanNetwork w;
        QStringList asked;
        // Replaces the window's share listing. It records each name it is asked about, returns
        // three shares for SERVER1 and none for any other name.
        w.SetShareLister([&](const QString& server) {
            asked << server;
            if (server == QStringLiteral("SERVER1"))
                return QStringList{"\\\\SERVER1\\ADMIN$", "\\\\SERVER1\\Data", "\\\\SERVER1\\IPC$"};
            return QStringList();
        });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QTemporaryDir tmp;
        const QString data = tmp.path() + QStringLiteral("/data");
        const QString other = tmp.path() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(other));
        // Traced below: the existing folder, the UNC path and the drive root are listed without a
        // message. The blank entry is not listed. The second copy of data is listed again, so
        // duplicates are allowed. Each press of Add empties the text box, even for the blank
        // entry.
        const QString typed[] = {data, "   ", "\\\\server\\share", "Z:\\", data};
        for (const QString& t : typed) {
            w.txtDir->setText(t);
            w.cmdAdd->click();
            QCOMPARE(w.txtDir->text(), QString());
        }
        // Enter in the text box adds too.
        w.txtDir->setText(other);
        w.txtDir->setFocus();
        // Return in the text box takes the same path as the Add button.
        QTest::keyClick(w.txtDir, Qt::Key_Return);
        QCOMPARE(ListEntries(w.lstDirs),
                 (QStringList{data, "\\\\server\\share", "Z:\\", data, other}));

        // A computer name: every share, in the order given.
        w.txtDir->setText(QStringLiteral("SERVER1"));
        w.cmdAdd->click();
        QCOMPARE(ListEntries(w.lstDirs).mid(5),
                 (QStringList{"\\\\SERVER1\\ADMIN$", "\\\\SERVER1\\Data", "\\\\SERVER1\\IPC$"}));
        QCOMPARE(boxes.titles.size(), 0);

        // A computer without shares.
        w.txtDir->setText(QStringLiteral("NOSHARES"));
        w.cmdAdd->click();
        QCOMPARE(w.lstDirs->count(), 8);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("No shares found")});
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("No shares found on the computer: NOSHARES")});
        QCOMPARE(w.txtDir->text(), QString());
        QCOMPARE(asked, (QStringList{"SERVER1", "NOSHARES"}));

        // Remove the selected entries; the others keep their order.
        w.lstDirs->clearSelection();
        w.cmdRemove->click();
        QCOMPARE(w.lstDirs->count(), 8);
        // Entries 0 and 3 are the two copies of data. After they are removed, the UNC path, the
        // drive root and other move to the top.
        w.lstDirs->item(0)->setSelected(true);
        w.lstDirs->item(3)->setSelected(true);
        w.cmdRemove->click();
        QCOMPARE(ListEntries(w.lstDirs).mid(0, 3),
                 (QStringList{"\\\\server\\share", "Z:\\", other}));
        // The Delete key in the list removes the selected entries like the Remove button; here
        // that is the drive root at index 1.
        w.lstDirs->item(1)->setSelected(true);
        w.lstDirs->setFocus();
        QTest::keyClick(w.lstDirs, Qt::Key_Delete);
        QCOMPARE(ListEntries(w.lstDirs).mid(0, 2), (QStringList{"\\\\server\\share", other}));
    }

    // A local directory that a scan could not list is said when it is added, and listed all
    // the same.
    void localDirectoryThatCannotBeListedIsSaidAndListed() {
        // Three entries are typed: a missing path, a plain file, and the real folder. Only the
        // first two raise the message. Its text names the path, gives the system reason in
        // parentheses, and ends with the same closing sentence. All three entries are listed.
        QTemporaryDir tmp;
        const QString file = tmp.path() + QStringLiteral("/a file");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        MessageBoxCatcher boxes;
        frmScanNetwork w;
        for (const QString& typed : {tmp.path() + QStringLiteral("/typo"), file, tmp.path()}) {
            w.txtDir->setText(typed);
            w.cmdAdd->click();
        }
        QCOMPARE(ListEntries(w.lstDirs),
                 (QStringList{tmp.path() + QStringLiteral("/typo"), file, tmp.path()}));
        QCOMPARE(boxes.titles, (QStringList(2, QStringLiteral("Directory cannot be listed"))));
        const QString rest = QStringLiteral(
            ")\r\nIt stays in the list; a scan fails naming it until it can be listed.");
        QCOMPARE(boxes.texts,
                 (QStringList{QStringLiteral("The directory cannot be listed: ") + tmp.path() +
                                  QStringLiteral("/typo (No such file or directory") + rest,
                              QStringLiteral("The directory cannot be listed: ") + file +
                                  QStringLiteral(" (Not a directory") + rest}));
    }

    // The share lister is not replaced here, so the window's own listing runs. An unreachable
    // computer ends the same way as one with no shares: nothing is listed and the same message is
    // shown.
    void computerThatCannotBeReachedHasNoShares() {
        // The real share listing on a loopback address where no server listens.
        MessageBoxCatcher boxes;
        frmScanNetwork w;
        w.txtDir->setText(QStringLiteral("127.0.0.1"));
        w.cmdAdd->click();
        QCOMPARE(w.lstDirs->count(), 0);
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("No shares found on the computer: 127.0.0.1")});
    }

    // click() blocks in the modal file dialog. A zero-delay timer fires once that dialog's event
    // loop runs, finds the dialog as the active modal widget, and answers it. A QVERIFY that fails
    // in the lambda leaves only the lambda.
    void browseAddsTheChosenFolder() {
        QTemporaryDir dir;
        const QString chosen = dir.path() + QStringLiteral("/Data");
        QVERIFY(QDir().mkpath(chosen));
        frmScanNetwork w;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Select a folder"));
            dialog->setDirectory(dir.path());
            dialog->selectFile(chosen);
            // The cast calls QDialog's public accept. Virtual dispatch then reaches the file
            // dialog's own accept, which is not public on QFileDialog.
            static_cast<QDialog*>(dialog)->accept();
        });
        w.cmdBrowse->click();
        QCOMPARE(ListEntries(w.lstDirs), QStringList{chosen});
        QCOMPARE(w.txtDir->text(), QString());

        // Cancel leaves the list at its single entry. The null check lets the lambda do nothing if
        // no dialog is up.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        w.cmdBrowse->click();
        QCOMPARE(w.lstDirs->count(), 1);
    }

    // The browser starts at the folder typed in the directory box; a cancel keeps the text, a
    // network location typed in the browser comes back whole and is listed.
    void browseStartsAtTheTypedFolder() {
        // The typed text has two leading spaces, and its last part does not exist. The dialog
        // still opens at the existing Data folder, so the text is trimmed and the nearest existing
        // folder is used. Cancel leaves the text, spaces included.
        QTemporaryDir dir;
        const QString typed = dir.path() + QStringLiteral("/Data/not-yet");
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/Data")));
        frmScanNetwork w;
        w.txtDir->setText(QStringLiteral("  ") + typed);
        QString seen;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            seen = QDir::cleanPath(dialog->directory().absolutePath());
            dialog->reject();
        });
        w.cmdBrowse->click();
        QCOMPARE(seen, dir.path() + QStringLiteral("/Data"));
        QCOMPARE(w.txtDir->text(), QStringLiteral("  ") + typed);
        QCOMPARE(w.lstDirs->count(), 0);

        // The dialog is accepted without any selection. The typed network location comes back and
        // is listed in backslash form, "\\FILESRV\Data", and the text box is emptied.
        w.txtDir->setText(QStringLiteral("//FILESRV/Data"));
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            static_cast<QDialog*>(dialog)->accept();
        });
        w.cmdBrowse->click();
        QCOMPARE(ListEntries(w.lstDirs), QStringList{QStringLiteral("\\\\FILESRV\\Data")});
        QCOMPARE(w.txtDir->text(), QString());
    }

    void startStopAndTheSettingsFile() {
        // Each stored line tests one rewrite rule. NoPing "0" is dropped, ProxyPort "8080x" is
        // written back as 8080, the Unknown key is dropped, and RootOU keeps everything after its
        // first '=', so "OU=Staff" survives.
        const QString stored =
            QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nNoPing=0\r\nProxyPort=8080x\r\n"
                           "Unknown=dropped\r\nRootOU=OU=Staff\r\n");
        writeIni(stored);
        FakeRun run; // outlives the window, whose unload still calls its engines
        frmScanNetwork w;
        run.install(w.Driver());
        w.lstDirs->addItem(QStringLiteral("/srv/a"));
        w.lstDirs->addItem(QStringLiteral("\\\\srv\\share"));
        // Depth "2.5" reaches SearchDirs as 2, as the recorded calls show.
        w.txtSubCount->setText(QStringLiteral("2.5"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Counts the engine calls a second click on Start adds while the run is still under way;
        // it is expected to stay 0.
        int startsInside = 0;
        // Runs inside ScanDirs, after the users scan and both directory searches.
        run.duringScanDirs = [&](IStatusLabel& label) {
            // Running look: only Start and the progress labels are live.
            QCOMPARE(w.cmdStart->text(), QStringLiteral("&Stop scanning"));
            QVERIFY(w.cmdStart->isEnabled());
            QVERIFY(!w.lstDirs->isEnabled() && !w.txtDir->isEnabled() &&
                    !w.txtSubCount->isEnabled() && !w.lblScan1->isEnabled() &&
                    !w.chkUsers->isEnabled() && !w.chkOverwriteData->isEnabled() &&
                    !w.cmdAdd->isEnabled());
            QVERIFY(w.lblProgress[2]->isEnabled() && w.lblProgressTitle->isEnabled());
            QVERIFY(w.lblProgress[2]->font().bold());
            QVERIFY(w.shpBlueCircle->isVisible());
            QVERIFY(w.fraProgress->isVisible());
            QCOMPARE(w.cursor().shape(), Qt::WaitCursor);
            // FakeRun's SearchDirs sets no label, so this text comes from the window itself once
            // the listing step ends.
            QCOMPARE(w.lblProgress[1]->text(), QStringLiteral("Directories listed successfully."));

            // Stop: the file is written, the requests set, the captions change.
            writeIni(stored);
            QTest::mouseClick(w.cmdStart, Qt::LeftButton);
            QVERIFY(!readIni().contains(QStringLiteral("Unknown")));
            QVERIFY(run.calls.contains(QStringLiteral("cancel dirs")));
            QVERIFY(run.calls.contains(QStringLiteral("cancel programs")));
            QCOMPARE(w.lblProgressTitle->text(), QStringLiteral("Progress  (cancelled)"));
            QCOMPARE(w.cmdStart->text(), QStringLiteral("&Start scanning"));

            // Start again while the run goes on: ignored.
            const int before = run.calls.size();
            QTest::mouseClick(w.cmdStart, Qt::LeftButton);
            startsInside = run.calls.size() - before;
            // This text stays in the third progress label after the run, where the checks below
            // find it.
            label.setText(QStringLiteral("Scan cancelled."));
        };
        // The fake engines return at once, so this click runs the whole run before it returns.
        // Stop and the second Start both happen re-entrantly, inside it.
        QTest::mouseClick(w.cmdStart, Qt::LeftButton);

        QCOMPARE(startsInside, 0);
        // The Stop ended the run: no installed software, only the finishing queries.
        QCOMPARE(run.calls,
                 (QStringList{"users", "search /srv/a 2", "search \\\\srv\\share 2", "scandirs 2",
                              "cancel dirs", "cancel programs", "queries"}));
        QCOMPARE(w.lblProgressTitle->text(), QStringLiteral("Progress  (done)"));
        QCOMPARE(w.cmdStart->text(), QStringLiteral("&Start scanning"));
        QVERIFY(w.lstDirs->isEnabled() && w.txtSubCount->isEnabled() && w.cmdAdd->isEnabled());
        QVERIFY(!w.shpBlueCircle->isVisible());
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(w.lblProgress[2]->text(), QStringLiteral("Scan cancelled."));
        QVERIFY(!w.lblProgress[2]->font().bold());
        // A finished step's label loses its bold font and takes the colour 0, 0, 192.
        QCOMPARE(w.lblProgress[2]->palette().color(QPalette::WindowText), QColor(0, 0, 192));
        // A stopped run keeps the date of the data kept.
        QCOMPARE(TestDatabase::Query(m_db->path(), QStringLiteral("SELECT count(*) FROM settings")),
                 QStringList{"0"});
        QCOMPARE(w.lblLastScanDate->text(), QStringLiteral("Last scan date: None"));
        // A whole run stores its date, and the label shows it without reopening the window.
        run.duringScanDirs = nullptr;
        QTest::mouseClick(w.cmdStart, Qt::LeftButton);
        QCOMPARE(TestDatabase::Query(m_db->path(), QStringLiteral("SELECT count(*) FROM settings")),
                 QStringList{"1"});
        const QStringList date =
            TestDatabase::Query(m_db->path(), QStringLiteral("SELECT LastScanDate FROM settings"));
        QCOMPARE(date.size(), 1);
        QVERIFY(!date.first().isEmpty());
        QCOMPARE(w.lblLastScanDate->text(), QStringLiteral("Last scan date: ") + date.first());

        // The file holds the known keys in the order written (a key of a section already
        // written joins that section); unknown keys and NoPing "0" are gone.
        const QString expected = QStringLiteral("[Options]\r\n"
                                                "DatabasePath=%1NetworkInfo.mdb\r\n"
                                                "Domain=WORKGROUP\r\n"
                                                "ShowQuickStart=1\r\n"
                                                "CheckForUpdates=0\r\n"
                                                "NetworkgroupSubdirCount=3\r\n"
                                                "NetworkuserSubdirCount=3\r\n"
                                                "MinimizeToTray=0\r\n"
                                                "SubdirectoryCount=2.5\r\n"
                                                "ScanUsers=1\r\n"
                                                "ScanDirectories=1\r\n"
                                                "ScanPrograms=1\r\n"
                                                "OverwriteData=1\r\n"
                                                "ScheduledScan=0\r\n"
                                                "ScheduledTime=\r\n"
                                                "ProxyName=\r\n"
                                                "ProxyPort=8080\r\n"
                                                "DBConnectionString=\r\n"
                                                "RootOU=OU=Staff\r\n"
                                                "AllSubdirectories=0\r\n"
                                                "[Directories]\r\n"
                                                "DirectoryCount=2\r\n"
                                                "Directory1=/srv/a\r\n"
                                                "Directory2=\\\\srv\\share\r\n")
                                     .arg(m_db->folder());
        // Comparing line lists makes a failure report the first line that differs, rather than two
        // long strings.
        QCOMPARE(readIni().split(QStringLiteral("\r\n")), expected.split(QStringLiteral("\r\n")));
    }

    // NoPing "1" is kept and written after RootOU, ahead of AllSubdirectories. close() on this
    // window rewrites the file, and an empty list is written as DirectoryCount=0.
    void noPingOneIsKept() {
        writeIni(QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nNoPing=1\r\n"));
        frmScanNetwork w;
        w.chkAll->click();
        w.close();
        const QString text = readIni();
        QVERIFY(text.contains(QStringLiteral("RootOU=\r\nNoPing=1\r\nAllSubdirectories=1\r\n")));
        QVERIFY(text.contains(QStringLiteral("DirectoryCount=0\r\n")));
    }

    // A scan of this program folder in another process ("-scan" from cron) holds its lock: a
    // click on Start says so and starts nothing.
    void startBesideAnotherScanOfTheFolderIsRefused() {
        // The lock is taken through a separate ScanLock object on the same folder before the
        // window starts. The window's own attempt to lock then fails.
        ScanLock other;
        QVERIFY(other.TryLock(m_db->folder()));
        FakeRun run;
        frmScanNetwork w;
        run.install(w.Driver());
        w.lstDirs->addItem(QStringLiteral("/srv/a"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        MessageBoxCatcher boxes;
        // Called directly rather than through a click. The refusal shows one message, calls no
        // engine and leaves the window in its idle look.
        w.cmdStart_Click();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Scan network")});
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Another scan of the program folder ") +
                             m_db->folder() +
                             QStringLiteral(" is running; this scan was not started.")});
        QVERIFY(run.calls.isEmpty());
        QCOMPARE(w.cmdStart->text(), QStringLiteral("&Start scanning"));
        QVERIFY(w.lstDirs->isEnabled());

        // Once the lock is released, the same window runs the whole sequence.
        other.Unlock();
        w.cmdStart_Click();
        QVERIFY(!run.calls.isEmpty());
        QCOMPARE(run.calls.last(), QStringLiteral("queries")); // the whole run, once free
    }

    // A directory count too large for its number still loads the list, so the rewrite keeps it.
    void directoryCountThatDoesNotFitKeepsTheList() {
        // The count 100000 far exceeds the two entries present, yet both are loaded.
        writeIni(QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\n[Directories]\r\n"
                                "DirectoryCount=100000\r\nDirectory1=/srv/a\r\n"
                                "Directory2=\\\\srv\\share\r\n"));
        {
            // The block ends the window's life before the file is read, so the rewrite done on
            // unload has happened, with the count now 2.
            frmScanNetwork w;
            QCOMPARE(ListEntries(w.lstDirs),
                     (QStringList{QStringLiteral("/srv/a"), QStringLiteral("\\\\srv\\share")}));
        }
        QVERIFY(readIni().contains(QStringLiteral(
            "DirectoryCount=2\r\nDirectory1=/srv/a\r\nDirectory2=\\\\srv\\share\r\n")));
    }

    // An exception from a step ends the run. The last progress label shows "Unknown error: "
    // followed by the error's message, and every control, the caption and the cursor return to
    // their idle state.
    void errorEndsTheRunAndRestoresTheWindow() {
        FakeRun run; // outlives the window, whose unload still calls its engines
        frmScanNetwork w;
        run.install(w.Driver());
        // Assigned after install, so only this task changes. It records nothing, so the single
        // "users" entry shows that no later step ran.
        w.Driver().Tasks().SearchDirs = [](QString&, std::int32_t, QStringList&,
                                           const PumpEvents&) {
            throw KrelvanError(ErrorNumber::PathFileAccess,
                               QStringLiteral("Path/File access error"));
        };
        w.lstDirs->addItem(QStringLiteral("/srv/a"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.cmdStart_Click();
        QCOMPARE(w.lblProgress[4]->text(), QStringLiteral("Unknown error: Path/File access error"));
        QCOMPARE(w.cmdStart->text(), QStringLiteral("&Start scanning"));
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(w.lstDirs->isEnabled() && w.chkUsers->isEnabled());
        QVERIFY(!w.Driver().Running());
        QCOMPARE(run.calls, QStringList{"users"});
    }

    void automaticRunEndsTheProcessWithoutWritingFirst() {
        writeIni(QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nScanPrograms=0\r\n"
                                "[Directories]\r\nDirectoryCount=1\r\nDirectory1=/srv/a\r\n"));
        const QString before = readIni();
        FakeRun run;
        QMdiArea area;
        // A sub-window with WA_DeleteOnClose deletes the window when it closes. The QPointer
        // becomes null once that deletion happens.
        auto* w = new frmScanNetwork;
        QMdiSubWindow* sub = area.addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<frmScanNetwork> guard(w);
        run.install(w->Driver());
        QString fileDuringRun;
        run.duringUsers = [&] { fileDuringRun = readIni(); };
        std::vector<int> statuses;
        // Receives the exit status instead of the process ending, so the test can check it.
        w->SetEndProcess([&](int status) { statuses.push_back(status); });
        area.show();
        sub->show();
        w->AutoScan = true;
        // With AutoScan set, the 50 ms timer starts the run on its own.
        w->tmrBeginScan->start();
        // QTRY_COMPARE processes events while it polls, which lets the timer fire and the run
        // complete.
        QTRY_COMPARE(statuses.size(), size_t(1));
        QCOMPARE(statuses.front(), 0);
        // The file read from inside the users scan equals the file from before the run, so nothing
        // was written before the run started.
        QCOMPARE(fileDuringRun, before);
        QVERIFY(!run.calls.contains(QStringLiteral("programs")));
        // The window unloaded itself, writing the settings file.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
        QVERIFY(readIni().contains(QStringLiteral("ScanPrograms=0\r\n")));
        QVERIFY(readIni().contains(QStringLiteral("Directory1=/srv/a\r\n")));
    }

    // The window is closed and deleted while its run is still on the stack, inside ScanDirs. The
    // weak pointer watches the driver's lifetime across that deletion.
    void closingDuringARunLeavesTheWindowAlone() {
        FakeRun run;
        FakeRun second;
        QMdiArea area;
        auto* w = new frmScanNetwork;
        QMdiSubWindow* sub = area.addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<frmScanNetwork> guard(w);
        run.install(w->Driver());
        const std::weak_ptr<ScanDriver> driver = w->DriverHandle();
        w->lstDirs->addItem(QStringLiteral("/srv/a"));
        area.show();
        sub->show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QString asked;
        run.duringScanDirs = [&](IStatusLabel& label) {
            // The close box during the run asks first; the answer Yes stops the run.
            OnModal<QMessageBox>([&](QMessageBox* box) {
                asked = box->windowTitle() + QLatin1Char('|') + box->text();
                box->button(QMessageBox::Yes)->click();
            });
            // Processing the deferred deletion here, inside the hook, destroys the window and its
            // controls while the run has not yet returned.
            sub->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(guard.isNull()); // the window and its controls are gone
            label.setText(QStringLiteral("Scan cancelled."));
        };
        w->cmdStart_Click();

        QCOMPARE(asked, QStringLiteral("Scan network|A scan is running. Do you want to stop it?"));
        // Stopped by the answer, then by the unload.
        QCOMPARE(run.calls,
                 (QStringList{"users", "search /srv/a 2", "scandirs 1", "cancel dirs",
                              "cancel programs", "cancel dirs", "cancel programs", "queries"}));
        QVERIFY(driver.expired()); // the run ended, and its driver went with it
        // The unload wrote the settings file. No settings row was stored because the run was
        // stopped. The log records the cancellation line.
        QVERIFY(readIni().contains(QStringLiteral("Directory1=/srv/a\r\n")));
        QCOMPARE(TestDatabase::Query(m_db->path(), QStringLiteral("SELECT count(*) FROM settings")),
                 QStringList{"0"});
        QFile log(m_db->folder() + QStringLiteral("ScanLog.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(
            QString::fromUtf8(log.readAll()).contains(QStringLiteral("  -  Scan cancelled.\r\n")));

        // A new window runs again normally.
        frmScanNetwork again;
        second.install(again.Driver());
        again.cmdStart_Click();
        QCOMPARE(second.calls.last(), QStringLiteral("queries"));
    }

    // Without a sub-window, close() answered with Yes only hides the window. The run still ends
    // inside this call.
    void aWindowClosedDuringARunAndShownAgainShowsTheEndOfTheRun() {
        // The main window keeps its scan window: closing only hides it.
        FakeRun run;
        frmScanNetwork w;
        run.install(w.Driver());
        w.lstDirs->addItem(QStringLiteral("/srv/a"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        run.duringScanDirs = [&](IStatusLabel& label) {
            OnModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
            w.close();
            QVERIFY(!w.isVisible());
            label.setText(QStringLiteral("Scan cancelled."));
        };
        w.cmdStart_Click();
        QVERIFY(!w.Driver().Running());

        // Shown again, the window shows the state the run ended in, including "Scan cancelled
        // before its end." in the last progress label.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.lblProgressTitle->text(), QStringLiteral("Progress  (done)"));
        QCOMPARE(w.cmdStart->text(), QStringLiteral("&Start scanning"));
        QCOMPARE(w.lblProgress[2]->text(), QStringLiteral("Scan cancelled."));
        QCOMPARE(w.lblProgress[4]->text(), QStringLiteral("Scan cancelled before its end."));
        QVERIFY(w.lstDirs->isEnabled() && w.cmdAdd->isEnabled());
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);

        // And it runs again.
        run.duringScanDirs = nullptr;
        run.calls.clear();
        w.cmdStart_Click();
        QCOMPARE(run.calls.last(), QStringLiteral("queries"));
    }

    // The answer No keeps the window open and the scan going, to its end and its date; the
    // window then closes without a question, as does a window whose run was stopped already.
    void closingDuringARunAndAnsweringNoKeepsTheWindowAndTheRun() {
        FakeRun run;
        frmScanNetwork w;
        run.install(w.Driver());
        w.lstDirs->addItem(QStringLiteral("/srv/a"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Counts the question boxes; the final check expects exactly one.
        int questions = 0;
        run.duringUsers = [&] {
            OnModal<QMessageBox>([&](QMessageBox* box) {
                ++questions;
                box->button(QMessageBox::No)->click();
            });
            // Answering No keeps the window visible and the run going, still with its Stop
            // caption.
            w.close();
            QVERIFY(w.isVisible());
            QCOMPARE(w.cmdStart->text(), QStringLiteral("&Stop scanning"));
        };
        w.cmdStart_Click();
        QCOMPARE(questions, 1);
        // All steps ran, programs included, and one settings row holds the date of the run.
        QCOMPARE(run.calls,
                 (QStringList{"users", "search /srv/a 2", "scandirs 1", "programs", "queries"}));
        QCOMPARE(w.lblProgress[4]->text(), QStringLiteral("Scan finished successfully."));
        QCOMPARE(TestDatabase::Query(m_db->path(), QStringLiteral("SELECT count(*) FROM settings")),
                 QStringList{"1"});
        MessageBoxCatcher boxes;
        // After the run has ended, close() hides the window without any question. The empty text
        // list checked below covers this close too.
        w.close();
        QVERIFY(!w.isVisible());

        // Stopped first with the button: the close box then asks nothing.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        run.calls.clear();
        // Stop is clicked inside the users scan, so no search, ScanDirs or programs step follows.
        // Only the finishing queries run. The close that follows asks nothing.
        run.duringUsers = [&] {
            QTest::mouseClick(w.cmdStart, Qt::LeftButton);
            w.close();
            QVERIFY(!w.isVisible());
        };
        w.cmdStart_Click();
        QVERIFY(boxes.texts.isEmpty());
        // The cancel entries are dropped so the check covers only the steps that ran.
        run.calls.removeIf([](const QString& call) { return call.startsWith(u"cancel"); });
        QCOMPARE(run.calls, (QStringList{"users", "queries"}));
    }

    void layoutKeepsTheContentCentred() {
        frmScanNetwork w;
        // At 15 twips per pixel: 885 pixels is 13275 twips. Centring the 11175-twip content leaves
        // 1050 twips, or 70 pixels, on the left.
        w.resize(885, 500); // 13275 twips: (13275 - 11175) / 2 = 1050 twips = 70 pixels
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.fraDirs->x(), 70);
        QCOMPARE(w.fraDetails->x(), 70);
        QCOMPARE(w.lblLastScanDate->x(), 70);
        // 86 pixels is the 70-pixel margin plus 16 more.
        QCOMPARE(w.picDirs->x(), 86);
        // 1050 + 5400 + 100 = 6550 twips, which is 436.67 pixels and rounds to 437.
        QCOMPARE(w.fraScan->x(), 437); // 1050 + 5400 + 100 twips
        QCOMPARE(w.fraProgress->x(), w.fraScan->x());
        QCOMPARE(w.chkOverwriteData->x(), w.fraProgress->x());
        // The Start button's right edge lines up with the right edge of the progress frame.
        QCOMPARE(w.cmdStart->x() + w.cmdStart->width(),
                 w.fraProgress->x() + w.fraProgress->width());
        QCOMPARE(w.Line3->x() + w.Line3->width(), w.fraScan->x() + w.fraScan->width());
    }
};

// Builds the application object the widgets need and runs the test slots in the order they are
// declared.
QTEST_MAIN(tst_frmScanNetwork)
#include "tst_frmScanNetwork.moc"
