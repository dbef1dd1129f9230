// The settings dialog: loading the keys and the domain list, OK writing its ten keys and the
// scheduled scan, Cancel writing nothing, the time check, the OU test and the file dialog.
#include "core/DatabaseSetup.h"
#include "platform/DirectoryService.h"
#include "platform/IniFile.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"
#include "shell/frmSettings.h"
#include "support/FakeCrontab.h"
#include "support/FileBytes.h"
#include "support/OnModal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// A directory service that lists the given domains and knows one organisational unit of each,
// "Sales"; with `fail` every bind fails as an unreachable network does.
struct FakeDirectory {
    // The names that the "WinNT:" namespace object lists as its children; each of them also has a
    // "/Sales" unit that Bind can find.
    QStringList domains;
    QString computer; // bound as "WinNT://" + computer when set
    // When set, every Bind throws the same error a missing or unreachable domain gives, after the
    // path has been recorded in `bound`.
    bool fail = false;
    QStringList bound;

    // A node of the fake tree. Get always throws PropertyNotFound, so any code that reads a
    // property of a bound object goes down its error path.
    class Object : public IDirectoryObject {
    public:
        // Only Enumerate reads the children; with the default empty list, Enumerate returns
        // nothing.
        Object(QString cls, QString name, QString path, QStringList children = {})
            : m_class(std::move(cls)), m_name(std::move(name)), m_path(std::move(path)),
              m_children(std::move(children)) {}
        QString Class() const override { return m_class; }
        QString Name() const override { return m_name; }
        QString ADsPath() const override { return m_path; }
        QVariant Get(const QString&) override {
            throw KrelvanError(DirectoryError::PropertyNotFound, QStringLiteral("no property"));
        }
        DirectoryObjects Enumerate(const QStringList&) override {
            DirectoryObjects out;
            for (const QString& d : m_children)
                out.push_back(std::make_unique<Object>(QStringLiteral("domain"), d,
                                                       QStringLiteral("WinNT://") + d));
            return out;
        }
        // No groups and no members: these objects are leaves for anything that walks them.
        DirectoryObjects Groups() override { return {}; }
        DirectoryObjects Members(const QStringList&) override { return {}; }

    private:
        QString m_class, m_name, m_path;
        QStringList m_children;
    };

    // The factory builds a fresh Service for each call, but each one holds the owning
    // FakeDirectory by reference, so a test can change `domains`, `computer` or `fail` after
    // install and still be seen.
    class Service : public IDirectoryService {
    public:
        explicit Service(FakeDirectory& owner) : m_owner(owner) {}
        DirectoryObjectPtr Bind(const QString& path) override {
            m_owner.bound << path;
            if (m_owner.fail)
                throw KrelvanError(0x8007054B,
                                   QStringLiteral("The specified domain either does "
                                                  "not exist or could not be contacted."));
            // Only the exact string "WinNT:" is the namespace; it carries the domain list as its
            // children.
            if (path == QLatin1String("WinNT:"))
                return std::make_unique<Object>(QStringLiteral("Namespace"), path, path,
                                                m_owner.domains);
            if (!m_owner.computer.isEmpty() &&
                path.compare(QStringLiteral("WinNT://") + m_owner.computer, Qt::CaseInsensitive) ==
                    0)
                return std::make_unique<Object>(QStringLiteral("Computer"), m_owner.computer, path);
            for (const QString& d : m_owner.domains)
                if (path == QStringLiteral("WinNT://") + d + QStringLiteral("/Sales"))
                    return std::make_unique<Object>(QStringLiteral("Group"),
                                                    QStringLiteral("Sales"), path);
            throw KrelvanError(DirectoryError::BadPath, QStringLiteral("bad path"));
        }

    private:
        // The FakeDirectory must outlive each Service. The fixture member does, and cleanup clears
        // the factory before the next test.
        FakeDirectory& m_owner;
    };

    // The factory captures `this`. init reassigns m_directory in place, so its address stays the
    // same from test to test, and install is still called again in each init.
    void install() {
        SetDirectoryServiceFactory([this] { return std::make_unique<Service>(*this); });
    }
};

// Item texts in list order. Text typed into an editable combo appears here only if the dialog
// added it as an item.
QStringList comboEntries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

// init gives each test a fresh program folder, fake crontab and directory service. cleanup undoes
// these process-wide settings, so no test sees another's files, cron jobs or domains.
class tst_frmSettings : public QObject {
    Q_OBJECT

private:
    // The program folder for one test. It is deleted in cleanup only after the program folder
    // setting has been cleared.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeCrontab> m_cron;
    FakeDirectory m_directory;

    // The trailing slash lets file names be appended directly.
    QString folder() const { return m_dir->path() + QLatin1Char('/'); }
    QString iniPath() const { return folder() + QStringLiteral("Krelvan.ini"); }
    void writeIni(const QByteArray& text) { QVERIFY(WriteWholeFile(iniPath(), text)); }
    // The tests compare this with an empty array to show that no file was written, so a missing
    // file must read as empty.
    QByteArray iniBytes() const { return ReadWholeFile(iniPath()); }
    // The stored value of an "Options" key; "<missing>" when the key is not in the file.
    QString option(const char* key) const {
        // Starts true; Value clears it when the key is absent, so a key stored empty ("") can be
        // told apart from no key at all.
        bool found = true;
        const QString value =
            IniFile::Load(iniPath()).Value(QStringLiteral("Options"), QLatin1String(key), &found);
        return found ? value : QStringLiteral("<missing>");
    }
    // The dialog logs to EventLog.txt in the program folder. A log that cannot be opened reads as
    // empty, so "nothing logged" and "no log" compare alike.
    QString eventLog() const {
        QFile f(folder() + QStringLiteral("EventLog.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The crontab line of this test program's scan at `schedule` ("30 8 * * *").
    QString scanLine(const QString& schedule) const {
        // The job runs this test executable from the program folder, quoted in single quotes, with
        // -scan. For example, "30 8 * * *" gives "30 8 * * * '<folder>/windows_tst_frmSettings'
        // -scan".
        return schedule + QStringLiteral(" '") + folder() +
               QStringLiteral("windows_tst_frmSettings' -scan");
    }
    // Six named controls plus the seven weekday boxes: the thirteen controls that follow
    // chkScheduledScanning.
    QList<QWidget*> scheduleGroup(frmSettings& w) const {
        QList<QWidget*> group = {w.optDaily,    w.optWeekly, w.optMonthly,
                                 w.txtMonthDay, w.lblTime,   w.txtTime};
        for (QCheckBox* day : w.chkDayOfTheWeek)
            group << day;
        return group;
    }

private Q_SLOTS:
    // The home directory is static so it lives for the whole run. It is set before any file dialog
    // is built, so the dialog's remembered folders never touch the real home.
    void initTestCase() {
        // The file dialog's start folder and recent places live in a home of our own.
        static QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    }

    // The program folder is set before any dialog exists, because the dialog reads Krelvan.ini and
    // writes EventLog.txt there. Reassigning m_directory clears `bound`, `fail` and `computer`
    // left over from the previous test.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        SetProgramFolder(m_dir->path());
        m_cron = std::make_unique<FakeCrontab>();
        m_directory = FakeDirectory{};
        m_directory.domains = {QStringLiteral("CORP"), QStringLiteral("LAB")};
        m_directory.install();
        // This computer's Samba configuration and credentials are the test's own.
        SetSambaConfigFile(folder() + QStringLiteral("smb.conf"));
        // With no credentials file named, no domain from the environment joins the list unless a
        // test sets one.
        qunsetenv(kAuthFileVariable);
    }

    // Teardown runs in roughly the reverse order of init. The folder setting is cleared before the
    // temporary directory is deleted, so the program never points at a removed path.
    void cleanup() {
        SetDirectoryServiceFactory({});
        SetSambaConfigFile(QString());
        qunsetenv(kAuthFileVariable);
        m_cron.reset();
        SetProgramFolder(QString());
        m_dir.reset();
    }

    void captionsAndTheScheduleGroup() {
        // Built with no Krelvan.ini, so every control shows its default.
        frmSettings w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(w.fraDomain->title(), QStringLiteral("          Domain / workgroup"));
        QCOMPARE(w.fraDbase->title(), QStringLiteral("          Database"));
        QCOMPARE(w.Frame1->title(), QStringLiteral("          Scheduled scanning"));
        QCOMPARE(w.optMonthly->text(), QStringLiteral("Day of the month (8,23)"));
        QCOMPARE(w.lblTime->text(), QStringLiteral("Time (hh:mm)"));
        QStringList days;
        for (QCheckBox* day : w.chkDayOfTheWeek)
            days << day->text();
        QCOMPARE(days, (QStringList{"Monday", "Thuesday", "Wednesday", "Thursday", "Friday",
                                    "Saturday", "Sunday"}));
        QCOMPARE(w.cmdOK->text(), QStringLiteral("&OK"));
        QCOMPARE(w.cmdCancel->text(), QStringLiteral("&Cancel"));

        // Exactly the thirteen schedule controls follow the box.
        QVERIFY(!w.chkScheduledScanning->isChecked()); // the default "0" unticks it on load
        QVERIFY(!w.txtTime->isEnabled());
        // Ticking and then unticking checks that enabling follows the box both ways, not only on
        // load.
        w.chkScheduledScanning->click();
        for (QWidget* c : scheduleGroup(w))
            QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        w.chkScheduledScanning->click();
        for (QWidget* c : scheduleGroup(w))
            QVERIFY(!c->isEnabled());
        // The updates box sits outside the group and stays enabled whatever the schedule box says.
        QVERIFY(w.chkUpdates->isEnabled());
        // The Test OU button follows chkRootOU, whichever state that box was loaded with.
        QVERIFY(w.cmdTestRootOU->isEnabled() == w.chkRootOU->isChecked());
    }

    void loadsTheKeysIntoTheControls() {
        // Lines end in CRLF. "Domain=lab" is lower case but still selects "LAB"; CheckForUpdates=2
        // loads as partly checked; "2|" picks weekly, and ",M,,W," names its days.
        writeIni("[Options]\r\nProxyName=proxy.corp\r\nProxyPort=8080\r\nRootOU=Sales\r\n"
                 "DatabasePath=/srv/krelvan/Net.mdb\r\nDomain=lab\r\nMinimizeToTray=1\r\n"
                 "ShowQuickStart=0\r\nCheckForUpdates=2\r\nScheduledTime=8:30\r\n"
                 "ScheduledScan=2|,M,,W,\r\n");
        frmSettings w;
        // The list comes from the fake namespace in enumeration order, not from the file.
        QCOMPARE(comboEntries(w.cmbDomain), (QStringList{"CORP", "LAB"}));
        QCOMPARE(w.cmbDomain->currentText(), QStringLiteral("LAB")); // any letter case
        QCOMPARE(w.txtProxyName->text(), QStringLiteral("proxy.corp"));
        QCOMPARE(w.txtProxyPort->text(), QStringLiteral("8080"));
        QVERIFY(w.chkUseProxy->isChecked());
        // A non-empty proxy name ticks chkUseProxy, which enables both proxy fields and their
        // labels.
        QVERIFY(w.txtProxyName->isEnabled() && w.txtProxyPort->isEnabled() &&
                w.lblProxyName->isEnabled() && w.lblProxyPort->isEnabled());
        QCOMPARE(w.txtRootOU->text(), QStringLiteral("Sales"));
        QVERIFY(w.chkRootOU->isChecked());
        // A non-empty RootOU ticks chkRootOU and enables its text field, label and Test button.
        QVERIFY(w.txtRootOU->isEnabled() && w.cmdTestRootOU->isEnabled() &&
                w.lblRootOU->isEnabled());
        QCOMPARE(w.txtDbasePath->text(), QStringLiteral("/srv/krelvan/Net.mdb"));
        QCOMPARE(w.chkTray->checkState(), Qt::Checked);
        QCOMPARE(w.chkQuickStart->checkState(), Qt::Unchecked);
        QCOMPARE(w.chkUpdates->checkState(), Qt::PartiallyChecked);
        QCOMPARE(w.txtTime->text(), QStringLiteral("8:30"));
        QVERIFY(w.chkScheduledScanning->isChecked());
        QVERIFY(w.optWeekly->isChecked());
        QList<bool> ticked;
        for (QCheckBox* day : w.chkDayOfTheWeek)
            ticked << day->isChecked();
        // Each ticked day is stored as its letter between commas, so ",M," and ",W," tick Monday
        // and Wednesday.
        QCOMPARE(ticked, (QList<bool>{true, false, true, false, false, false, false}));
        // One log line per listed domain, each ending in CRLF, in the order the namespace gave
        // them.
        QCOMPARE(eventLog(), QStringLiteral("Domain listed in settings: CORP\r\n"
                                            "Domain listed in settings: LAB\r\n"));
    }

    void withoutDirectoryServiceTheOtherControlsStillFill() {
        m_directory.fail = true;
        // ProxyPort is far beyond any integer port, and 7 is not a valid check state. Neither
        // stops the rest of the loading.
        writeIni("[Options]\r\nDomain=CORP\r\nProxyPort=99999999999\r\nMinimizeToTray=7\r\n");
        frmSettings w;
        // The configured domain is kept in place of "No domains found".
        QCOMPARE(comboEntries(w.cmbDomain), QStringList{"CORP"});
        QCOMPARE(w.cmbDomain->currentIndex(), 0);
        // With no DatabasePath key, the path defaults to NetworkInfo.mdb in the program folder.
        QCOMPARE(w.txtDbasePath->text(), folder() + QStringLiteral("NetworkInfo.mdb"));
        QCOMPARE(w.txtProxyPort->text(), QString()); // the overflow is logged, filling goes on
        QVERIFY(!w.chkUseProxy->isChecked());
        QVERIFY(!w.txtProxyName->isEnabled() && !w.txtProxyPort->isEnabled() &&
                !w.lblProxyName->isEnabled() && !w.lblProxyPort->isEnabled());
        QVERIFY(!w.chkRootOU->isChecked());
        QVERIFY(!w.txtRootOU->isEnabled() && !w.cmdTestRootOU->isEnabled());
        // An invalid MinimizeToTray value leaves the box at Unchecked rather than applying it.
        QCOMPARE(w.chkTray->checkState(), Qt::Unchecked); // 7 is refused
        // With no ShowQuickStart key, the box loads as Checked.
        QCOMPARE(w.chkQuickStart->checkState(), Qt::Checked);
        QVERIFY(!w.chkScheduledScanning->isChecked());
        for (QWidget* c : scheduleGroup(w))
            QVERIFY(!c->isEnabled());
        const QString log = eventLog();
        // The log shows the bind error first, with the thrown code printed as a negative signed
        // number, then the no-domains warning, then the port overflow, in that order.
        QVERIFY2(log.startsWith(QStringLiteral(
                     "Error while loading settings (-2147023541): The specified domain either "
                     "does not exist or could not be contacted.\r\n"
                     "Warning: No domains found in the settings.\r\n"
                     "Error while loading settings (6): Overflow\r\n")),
                 qPrintable(log));
        // The line for the invalid tray value is only checked to appear somewhere, not at a set
        // place.
        QVERIFY(log.contains(
            QStringLiteral("Error while loading settings (380): Invalid property value")));
    }

    void scheduleValuesSelectTheirControls() {
        struct Case {
            const char* value;
            bool ticked;
            const char* option; // "" none
            const char* monthDays;
        };
        // The digit before "|" picks the kind: 0 is off, 1 daily, 2 weekly with day letters, 3
        // monthly with the month days after the bar. Any other digit ticks the box without
        // selecting an option.
        const Case cases[] = {
            {"0", false, "", ""},
            {"1|", true, "daily", ""},
            {"2|,T,,S,", true, "weekly", ""},
            {"3|8,23", true, "monthly", "8,23"},
            {"9|", true, "", ""}, // no known kind: box stays ticked, no option
        };
        for (const Case& c : cases) {
            writeIni(QByteArray("[Options]\r\nScheduledScan=") + c.value + "\r\n");
            frmSettings w;
            const QString option = QLatin1String(c.option);
            // The raw value is the failure message, so a failing case is named in the output.
            QVERIFY2(w.chkScheduledScanning->isChecked() == c.ticked, c.value);
            QCOMPARE(w.optDaily->isChecked(), option == QLatin1String("daily"));
            QCOMPARE(w.optWeekly->isChecked(), option == QLatin1String("weekly"));
            QCOMPARE(w.optMonthly->isChecked(), option == QLatin1String("monthly"));
            // Only the monthly kind fills txtMonthDay; the other kinds leave it empty.
            QCOMPARE(w.txtMonthDay->text(), QLatin1String(c.monthDays));
            // txtTime stands for the whole group: it is enabled exactly when the box is ticked.
            QCOMPARE(w.txtTime->isEnabled(), c.ticked);
            if (option == QLatin1String("weekly")) {
                // ",T," is Tuesday only, ",S," Saturday only.
                QList<bool> ticked;
                for (QCheckBox* day : w.chkDayOfTheWeek)
                    ticked << day->isChecked();
                QCOMPARE(ticked, (QList<bool>{false, true, false, false, false, true, false}));
            }
        }
    }

    void okWritesTheTenKeysRegistersTheScanAndRebuildsTheConnection() {
        // NoPing, DBConnectionString, ScanUsers and the Directories section are not the dialog's
        // keys; OK must leave them as they are.
        writeIni("[Options]\r\nNoPing=1\r\nDBConnectionString=\r\nScanUsers=0\r\n"
                 "[Directories]\r\nDirectoryCount=1\r\nDirectory1=/srv/data\r\n");
        // Another job is already in the crontab; the scan line must be added after it, not replace
        // it.
        m_cron->setText("15 3 * * * /usr/local/bin/backup\n");
        frmSettings w;
        // Shown so the test can see that accepting hides it.
        w.show();
        w.chkUseProxy->setChecked(true);
        w.txtProxyName->setText(QStringLiteral("proxy.corp"));
        w.txtProxyPort->setText(QStringLiteral("3128"));
        w.txtDbasePath->setText(QStringLiteral("/srv/krelvan/New.mdb"));
        // Index 1 is "LAB" in the fake list, so OK must write the name, not the index.
        w.cmbDomain->setCurrentIndex(1);
        w.chkTray->setChecked(true);
        w.chkQuickStart->setChecked(false);
        w.chkUpdates->setChecked(true);
        w.chkRootOU->setChecked(true);
        w.txtRootOU->setText(QStringLiteral("Sales"));
        w.chkScheduledScanning->setChecked(true);
        w.optWeekly->setChecked(true);
        // Indexes 1 and 4 are Tuesday and Friday.
        w.chkDayOfTheWeek[1]->setChecked(true);
        w.chkDayOfTheWeek[4]->setChecked(true);
        // A 12-hour time with "pm" is accepted, stored as typed, and turned into hour 20 for cron.
        w.txtTime->setText(QStringLiteral("8:30 pm"));
        // Records the title, text and icon of each message box shown while it exists. An empty
        // list afterwards proves OK raised no box.
        MessageBoxCatcher boxes;
        QTest::mouseClick(w.cmdOK, Qt::LeftButton);

        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!w.isVisible());
        QCOMPARE(option("ProxyName"), QStringLiteral("proxy.corp"));
        QCOMPARE(option("ProxyPort"), QStringLiteral("3128"));
        QCOMPARE(option("DatabasePath"), QStringLiteral("/srv/krelvan/New.mdb"));
        QCOMPARE(option("Domain"), QStringLiteral("LAB"));
        QCOMPARE(option("MinimizeToTray"), QStringLiteral("1"));
        QCOMPARE(option("ShowQuickStart"), QStringLiteral("0"));
        QCOMPARE(option("CheckForUpdates"), QStringLiteral("1"));
        // Tuesday and Friday written as ",T," plus ",F," give ",T,,F,", the same letter encoding
        // that loading reads.
        QCOMPARE(option("ScheduledScan"), QStringLiteral("2|,T,,F,"));
        QCOMPARE(option("ScheduledTime"), QStringLiteral("8:30 pm"));
        QCOMPARE(option("RootOU"), QStringLiteral("Sales"));
        // Keys the dialog does not own stay as they were.
        QCOMPARE(option("NoPing"), QStringLiteral("1"));
        QCOMPARE(option("ScanUsers"), QStringLiteral("0"));
        QVERIFY(iniBytes().contains("Directory1=/srv/data"));

        // "30 20 * * 2,5" is minute 30, hour 20, on cron weekdays 2 and 5 (Sunday is 0), placed
        // after the existing backup line.
        QCOMPARE(QString::fromUtf8(m_cron->text()),
                 QStringLiteral("15 3 * * * /usr/local/bin/backup\n") + scanLine("30 20 * * 2,5") +
                     QStringLiteral("\n"));
        // OK rebuilds the global connection string from the new database path, using the Access
        // driver prefix.
        QCOMPARE(
            gConnectionString,
            QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=/srv/krelvan/New.mdb"));
    }

    void okWithTheBoxesUntickedWritesEmptyProxyAndRootOuAndRemovesTheScan() {
        writeIni("[Options]\r\nProxyName=proxy.corp\r\nProxyPort=8080\r\nRootOU=Sales\r\n"
                 "ScheduledScan=1|\r\nScheduledTime=8:30\r\n");
        // The crontab holds a MAILTO line and this program's scan line. Turning the scan off must
        // remove only the scan line.
        m_cron->setText(
            (QStringLiteral("MAILTO=admin\n") + scanLine("30 8 * * *") + QStringLiteral("\n"))
                .toUtf8());
        frmSettings w;
        w.show();
        w.chkUseProxy->setChecked(false);
        w.chkRootOU->setChecked(false);
        w.chkScheduledScanning->setChecked(false);
        w.txtTime->clear(); // not checked when the scan is off
        MessageBoxCatcher boxes;
        QTest::mouseClick(w.cmdOK, Qt::LeftButton);

        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(w.result(), int(QDialog::Accepted));
        // The keys are written as empty values rather than removed; `option` would return
        // "<missing>" for an absent key.
        QCOMPARE(option("ProxyName"), QString());
        QCOMPARE(option("ProxyPort"), QString());
        QCOMPARE(option("RootOU"), QString());
        // With the scan off, ScheduledScan becomes "0" and the time is stored empty.
        QCOMPARE(option("ScheduledScan"), QStringLiteral("0"));
        QCOMPARE(option("ScheduledTime"), QString());
        QCOMPARE(m_cron->text(), QByteArray("MAILTO=admin\n"));
    }

    void anInvalidTimeKeepsTheWindowOpenUntilItIsCorrected() {
        frmSettings w;
        w.show();
        w.chkScheduledScanning->setChecked(true);
        w.optDaily->setChecked(true);
        // Both the hour and the minute are out of range.
        w.txtTime->setText(QStringLiteral("25:99"));
        MessageBoxCatcher boxes;
        QTest::mouseClick(w.cmdOK, Qt::LeftButton);

        // A single warning box titled after the group is raised for the bad time.
        QCOMPARE(boxes.titles, QStringList{"Scheduled scanning"});
        QCOMPARE(boxes.texts, QStringList{"Please enter a valid time."});
        QCOMPARE(boxes.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
        QVERIFY(w.isVisible());
        // Focus returns to the time field with the whole text selected, so typing replaces the bad
        // time.
        QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.txtTime));
        QCOMPARE(w.txtTime->selectedText(), QStringLiteral("25:99"));
        // Nothing is written yet, and the crontab is left alone: a Cancel now keeps all as it was.
        QCOMPARE(iniBytes(), QByteArray());
        // The crontab program is not even run while the time is invalid.
        QCOMPARE(m_cron->calls(), QStringList());

        w.txtTime->setText(QStringLiteral("8:30"));
        QTest::mouseClick(w.cmdOK, Qt::LeftButton);
        // The second OK raises no further box; the count stays at the first warning.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(!w.isVisible());
        QCOMPARE(QString::fromUtf8(m_cron->text()), scanLine("30 8 * * *") + QStringLiteral("\n"));
    }

    void aJobThatCannotBeMadeIsSaidAndNothingIsWritten() {
        // Two ways to fail: a crontab listing that cannot be read (with Monday ticked, so only the
        // listing fails), and a readable crontab with weekly chosen but no day ticked.
        for (bool unreadable : {true, false}) {
            m_cron.reset(); // one fake crontab program at a time
            m_cron = std::make_unique<FakeCrontab>();
            if (unreadable)
                m_cron->failListing("crontab: Permission denied");
            frmSettings w;
            w.show();
            w.chkScheduledScanning->setChecked(true);
            w.optWeekly->setChecked(true); // and no day ticked when the crontab is readable
            w.chkDayOfTheWeek[0]->setChecked(unreadable);
            w.txtTime->setText(QStringLiteral("8:30"));
            MessageBoxCatcher boxes;
            QTest::mouseClick(w.cmdOK, Qt::LeftButton);
            // Both causes give the same untitled-icon box titled "Krelvan".
            QCOMPARE(boxes.texts, QStringList{"Error while making the scheduled task."});
            QCOMPARE(boxes.icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
            QCOMPARE(boxes.titles, QStringList{"Krelvan"});
            QVERIFY(w.isVisible());
            // Krelvan.ini stays unwritten when the job cannot be made, and the crontab is never
            // created, so settings and schedule cannot disagree.
            QCOMPARE(iniBytes(), QByteArray());
            QVERIFY(!m_cron->exists());
        }
    }

    // Month days that do not exist are left out of the job, and the dialog names them; the
    // settings file keeps the days that were scheduled, which the next opening shows.
    void monthDaysLeftOutAreSaid() {
        struct Case {
            QString typed;
            QStringList texts; // the message boxes
            QString cronDays;
            QString stored;
        };
        const QString leftOut = QStringLiteral(
            "These are no days of a month (1 to 31) and were left out of the scheduled scan: ");
        // "40" is above 31, "0" below 1 and "x" is not a number. The left-out items are listed
        // trimmed and joined by ", ", while cron and the file keep only "8,23".
        const Case cases[] = {
            {QStringLiteral("8,23,40, 0,x"),
             {leftOut + QStringLiteral("40, 0, x")},
             QStringLiteral("8,23"),
             QStringLiteral("8,23")},
            // A list that begins with no day still schedules the days that follow.
            {QStringLiteral("x, 8"),
             {leftOut + QStringLiteral("x")},
             QStringLiteral("8"),
             QStringLiteral("8")},
            {QStringLiteral("8, 23"), {}, QStringLiteral("8,23"), QStringLiteral("8, 23")},
        };
        for (const Case& c : cases) {
            {
                frmSettings w;
                w.show();
                w.chkScheduledScanning->setChecked(true);
                w.optMonthly->setChecked(true);
                w.txtMonthDay->setText(c.typed);
                // "5:06" becomes minute 6, hour 5, so the job line begins "6 5 <days> * *".
                w.txtTime->setText(QStringLiteral("5:06"));
                MessageBoxCatcher boxes;
                QTest::mouseClick(w.cmdOK, Qt::LeftButton);
                QCOMPARE(boxes.texts, c.texts);
                // Any boxes raised here are informational; an empty list passes the loop
                // trivially.
                for (QMessageBox::Icon icon : boxes.icons)
                    QCOMPARE(icon, QMessageBox::Information);
                QVERIFY(!w.isVisible());
                QCOMPARE(QString::fromUtf8(m_cron->text()),
                         scanLine(QStringLiteral("6 5 ") + c.cronDays + QStringLiteral(" * *")) +
                             QStringLiteral("\n"));
                QCOMPARE(option("ScheduledScan"), QStringLiteral("3|") + c.stored);
            }
            frmSettings again;
            QVERIFY(again.optMonthly->isChecked());
            QCOMPARE(again.txtMonthDay->text(), c.stored);
        }
    }

    // A scheduled scan of network paths carries the authentication file of the process that
    // registers it; without one, and without a ticket cache that cron finds, the dialog warns.
    void networkScansCarryTheAuthenticationFileOrAreWarnedAbout() {
        // The caller's own value is saved and restored at the end. isNull tells an unset variable
        // from an empty one.
        const QByteArray kept = qgetenv("KRELVAN_AUTH_FILE");
        // The message names the ticket-cache path with this user's numeric id.
        const QString noLogon =
            QStringLiteral("A scheduled scan of network paths will not be able to log on: "
                           "neither KRELVAN_AUTH_FILE nor a Kerberos ticket cache that cron can "
                           "use (/tmp/krb5cc_%1) is there.")
                .arg(getuid());
        // An existing ticket cache would suppress the warning and break the first case, so the
        // test is skipped.
        if (QFile::exists(QStringLiteral("/tmp/krb5cc_%1").arg(getuid())))
            QSKIP("this user has a ticket cache that cron would use");
        struct Case {
            QByteArray directories;
            QString authFile;
            QStringList texts;
            QString command;
        };
        // The single quote in the name checks shell quoting: inside single quotes, ' becomes '\''
        // so "it's auth" is written as 'it'\''s auth'.
        const QString auth = folder() + QStringLiteral("it's auth");
        // A local path plus a UNC path with no auth file warns; local paths alone need nothing; a
        // UNC path with the file set puts the variable assignment in front of the command.
        const Case cases[] = {
            {"Directory1=/srv/data\r\nDirectory2=\\\\fs1\\share\r\n", {}, {noLogon}, {}},
            {"Directory1=/srv/data\r\n", {}, {}, {}},
            {"Directory1=\\\\fs1\\share\r\n", auth, {},
             QStringLiteral("KRELVAN_AUTH_FILE='") + folder() + QStringLiteral("it'\\''s auth' ")},
        };
        for (const Case& c : cases) {
            // DirectoryCount says 2 even when only one Directory line follows.
            writeIni("[Directories]\r\nDirectoryCount=2\r\n" + c.directories);
            if (c.authFile.isEmpty())
                qunsetenv("KRELVAN_AUTH_FILE");
            else
                qputenv("KRELVAN_AUTH_FILE", c.authFile.toUtf8());
            frmSettings w;
            w.show();
            w.chkScheduledScanning->setChecked(true);
            w.optDaily->setChecked(true);
            w.txtTime->setText(QStringLiteral("8:30"));
            MessageBoxCatcher boxes;
            QTest::mouseClick(w.cmdOK, Qt::LeftButton);
            QCOMPARE(boxes.texts, c.texts);
            QVERIFY(!w.isVisible());
            // The expected line is the schedule, the optional environment prefix, then the quoted
            // program with -scan.
            const QString line = QStringLiteral("30 8 * * * ") + c.command + QStringLiteral("'") +
                                 folder() + QStringLiteral("windows_tst_frmSettings' -scan\n");
            QCOMPARE(QString::fromUtf8(m_cron->text()), line);
        }
        // Registering again without the file replaces the line that carried it.
        qunsetenv("KRELVAN_AUTH_FILE");
        writeIni("[Directories]\r\nDirectoryCount=1\r\nDirectory1=/srv/data\r\n");
        {
            frmSettings w;
            w.show();
            w.chkScheduledScanning->setChecked(true);
            w.optDaily->setChecked(true);
            w.txtTime->setText(QStringLiteral("9:15"));
            QTest::mouseClick(w.cmdOK, Qt::LeftButton);
        }
        QCOMPARE(QString::fromUtf8(m_cron->text()), scanLine("15 9 * * *") + QStringLiteral("\n"));
        // Restores the caller's auth file only if one was set before the test.
        if (!kept.isNull())
            qputenv("KRELVAN_AUTH_FILE", kept);
    }

    void thisComputerIsOfferedAmongTheDomains_data() {
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<QStringList>("entries");
        const QString me = ComputerName();
        // A computer in a workgroup: the workgroup, then the computer.
        QTest::newRow("workgroup") << QStringList{"WORKGROUP"} << QStringList{"WORKGROUP", me};
        // Without a workgroup the namespace lists the computer itself: it is not doubled.
        QTest::newRow("listed already") << QStringList{me.toLower()} << QStringList{me.toLower()};
        QTest::newRow("no domain") << QStringList{} << QStringList{me};
    }

    void thisComputerIsOfferedAmongTheDomains() {
        QFETCH(QStringList, domains);
        QFETCH(QStringList, entries);
        m_directory.domains = domains;
        // Lets the dialog bind this computer, as it does when offering it after the listed
        // domains.
        m_directory.computer = ComputerName();
        writeIni("[Options]\r\n");
        frmSettings w;
        QCOMPARE(comboEntries(w.cmbDomain), entries);
        // An empty Domain reads as the first listed domain; OK stores it.
        w.show();
        QTest::mouseClick(w.cmdOK, Qt::LeftButton);
        // With an empty Domain key, OK stores the first entry, whichever row supplied it.
        QCOMPARE(option("Domain"), entries.first());
    }

    void aConfiguredDomainIsKeptAndATypedOneTaken() {
        // A configured domain that the service does not list is shown, and OK keeps it.
        writeIni("[Options]\r\nDomain=FEASDOM\r\nProxyName=old\r\n");
        {
            frmSettings w;
            // A configured domain the service does not list is appended after the listed ones and
            // selected.
            QCOMPARE(comboEntries(w.cmbDomain), (QStringList{"CORP", "LAB", "FEASDOM"}));
            QCOMPARE(w.cmbDomain->currentText(), QStringLiteral("FEASDOM"));
            w.show();
            w.txtProxyName->setText(QStringLiteral("new")); // another change
            QTest::mouseClick(w.cmdOK, Qt::LeftButton);
            QCOMPARE(option("Domain"), QStringLiteral("FEASDOM"));
        }
        // A name typed into the box is what OK writes.
        {
            frmSettings w;
            w.show();
            // The combo is editable; selecting all first makes the typed text replace the current
            // name.
            w.cmbDomain->lineEdit()->selectAll();
            QTest::keyClicks(w.cmbDomain->lineEdit(), QStringLiteral("127.0.0.2"));
            QTest::mouseClick(w.cmdOK, Qt::LeftButton);
            // A typed address is written as is, even though no domain of that name was listed.
            QCOMPARE(option("Domain"), QStringLiteral("127.0.0.2"));
        }
        // With no domain listed, the configured one replaces "No domains found".
        m_directory.domains.clear();
        {
            frmSettings w;
            // The domain typed in the previous block is now the configured one, and with an empty
            // list it becomes the only entry.
            QCOMPARE(comboEntries(w.cmbDomain), QStringList{"127.0.0.2"});
            QCOMPARE(w.cmbDomain->currentIndex(), 0);
        }
    }

    void noDomainAtAllWritesNone() {
        writeIni("[Options]\r\n");
        m_directory.domains.clear();
        frmSettings w;
        // The placeholder entry appears only when nothing at all is listed or configured.
        QCOMPARE(comboEntries(w.cmbDomain), QStringList{"No domains found"});
        w.show();
        QTest::mouseClick(w.cmdOK, Qt::LeftButton);
        // OK writes an empty Domain, never the placeholder text.
        QCOMPARE(option("Domain"), QString());
        QVERIFY(eventLog().contains(QStringLiteral("Warning: No domains found in the settings.")));
    }

    void offersTheSambaWorkgroupAndRealmAndTheCredentialsDomain() {
        QFile conf(folder() + QStringLiteral("smb.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // In [global], "work group" with a space is read as the workgroup, and its realm is
        // offered. The realm under [data] is ignored.
        conf.write("[global]\n   work group = feasdom\n   realm = feas.example\n[data]\n"
                   "   realm = not.this\n");
        conf.close();
        QFile auth(folder() + QStringLiteral("auth.txt"));
        QVERIFY(auth.open(QIODevice::WriteOnly));
        auth.write("username=fsadmin\npassword=secret\ndomain=OTHERDOM\n");
        auth.close();
        QVERIFY(auth.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        qputenv(kAuthFileVariable, auth.fileName().toUtf8());
        writeIni("[Options]\r\nDomain=corp\r\n");

        frmSettings w;
        // The Samba workgroup and realm, in upper case, follow the directory's domains, and the
        // credentials file's domain comes last.
        QCOMPARE(comboEntries(w.cmbDomain),
                 (QStringList{"CORP", "LAB", "FEASDOM", "FEAS.EXAMPLE", "OTHERDOM"}));
        QCOMPARE(w.cmbDomain->currentText(), QStringLiteral("CORP"));
        // The password from the credentials file must not reach the event log.
        QVERIFY(!eventLog().contains(QStringLiteral("secret")));
    }

    void cancelAndClosingWriteNothing() {
        const QByteArray ini = "[Options]\r\nProxyName=proxy.corp\r\nScheduledScan=1|\r\n"
                               "ScheduledTime=8:30\r\n";
        writeIni(ini);
        m_cron->setText("15 3 * * * /usr/local/bin/backup\n");
        // Marks the global connection string so the test can see that neither way of closing
        // rebuilds it.
        const QString before = gConnectionString = QStringLiteral("unchanged");
        // 0 clicks Cancel; 1 closes the window directly.
        for (int how : {0, 1}) {
            frmSettings w;
            w.show();
            w.txtProxyName->setText(QStringLiteral("other"));
            w.chkScheduledScanning->setChecked(false);
            w.txtDbasePath->setText(QStringLiteral("/elsewhere.mdb"));
            if (how == 0)
                QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
            else
                w.close();
            QVERIFY(!w.isVisible());
            // Both ways leave the dialog Rejected.
            QCOMPARE(w.result(), int(QDialog::Rejected));
        }
        // The file is byte for byte unchanged, the crontab program was never run, and the
        // connection string keeps its marker.
        QCOMPARE(iniBytes(), ini);
        QCOMPARE(m_cron->calls(), QStringList());
        QCOMPARE(gConnectionString, before);
    }

    void testOuSaysWhetherTheUnitWasFound() {
        frmSettings w;
        w.show();
        w.chkRootOU->setChecked(true);
        w.cmbDomain->setCurrentIndex(0);
        MessageBoxCatcher boxes;
        w.txtRootOU->setText(QStringLiteral("Sales"));
        QTest::mouseClick(w.cmdTestRootOU, Qt::LeftButton);
        w.txtRootOU->setText(QStringLiteral("Nope"));
        QTest::mouseClick(w.cmdTestRootOU, Qt::LeftButton);

        // "Sales" binds in the fake; "Nope" throws BadPath, and the not-found text shows the
        // domain and the full path tried.
        QCOMPARE(boxes.titles, (QStringList{"OU found", "OU not found"}));
        QCOMPARE(boxes.texts, (QStringList{"OU found successfully.",
                                           "OU not found on domain CORP:\nWinNT://CORP/Nope"}));
        QCOMPARE(boxes.icons,
                 (QList<QMessageBox::Icon>{QMessageBox::Information, QMessageBox::Critical}));
        QVERIFY(m_directory.bound.contains(QStringLiteral("WinNT://CORP/Sales")));
        // No override cursor is left after the test, so the normal pointer shows again.
        QVERIFY(!QApplication::overrideCursor()); // the normal pointer again
        // Testing the OU saves nothing, not even an ini file.
        QVERIFY(!QFile::exists(iniPath()));       // nothing saved
    }

    void browsePicksTheDatabaseFileAndCancelKeepsThePath() {
        const QString picked = folder() + QStringLiteral("Other.mdb");
        {
            QFile f(picked);
            // Opened and closed only to create the file; an existing-file dialog would refuse a
            // name that does not exist.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        frmSettings w;
        w.show();
        const QString before = w.txtDbasePath->text();

        // Each dialog is closed first and looked at afterwards, so that a failure never
        // leaves it open.
        QStringList filters;
        int mode = -1;
        // Queued at zero delay, it runs inside the modal dialog's own event loop. It records what
        // it needs and rejects, so the click below returns.
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                filters = dialog->nameFilters();
                mode = dialog->fileMode();
                dialog->reject();
            }
        });
        // The click blocks until the modal file dialog closes.
        QTest::mouseClick(w.cmdBrowse, Qt::LeftButton);
        QCOMPARE(filters, QStringList{"Access Database (*.mdb)"});
        QCOMPARE(mode, int(QFileDialog::ExistingFile));
        // Rejecting the file dialog keeps the path that was there before.
        QCOMPARE(w.txtDbasePath->text(), before);

        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // "fileNameEdit" is the name field of Qt's widget-based file dialog; if it is not
                // found, the path stays unset and the check below fails.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(picked);
                static_cast<QDialog*>(dialog)->accept();
                // If accepting leaves the dialog open, rejecting it lets the click return instead
                // of hanging.
                if (dialog->isVisible())
                    dialog->reject();
            }
        });
        QTest::mouseClick(w.cmdBrowse, Qt::LeftButton);
        QCOMPARE(w.txtDbasePath->text(), picked);
    }
};

// QTEST_MAIN builds the QApplication that the widget tests need.
QTEST_MAIN(tst_frmSettings)
#include "tst_frmSettings.moc"
