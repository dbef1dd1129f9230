/*
 * Builds the settings dialog's controls, fills them from the settings store and from the domain
 * lists, and writes them back when OK is pressed. The constructor builds the controls, takes the
 * program folder and then runs LoadSettingsToForm. Each load step goes through fillStep, so a
 * failing step is logged and the later steps still run. On OK, SaveSettingsFromForm calls
 * UpdateScheduledTask first, and only when that succeeds does it write the ten keys under
 * "Options" and rebuild the connection string; a false result keeps the dialog open. shownSchedule
 * reads the schedule from the option buttons, and both the scheduled job and the stored
 * ScheduledScan value come from it.
 */
#include "shell/frmSettings.h"

#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"
#include "shell/ScheduledScan.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Section under which SaveSettingsFromForm writes every key.
const QString kOptions = QStringLiteral("Options");
// Placeholder entry for an empty list. The load removes it when a domain is configured, and the
// save turns it into an empty Domain key.
const QString kNoDomains = QStringLiteral("No domains found");
// Name of the dynamic property that marks the schedule's controls, so chkScheduledScanning_Click
// can find them among all the children.
const char* const kTag = "tag";
const QString kScheduleTag = QStringLiteral("schedule");

// Runs one step of filling the window; its error is logged and the next step runs.
template <typename Step> void fillStep(Step&& step) {
    // Stays 0 for an error that is not a KrelvanError, so such a log entry reads "(0)".
    std::int32_t number = 0;
    QString description;
    try {
        step();
        return;
    } catch (const KrelvanError& error) {
        number = static_cast<std::int32_t>(error.number());
        description = error.description();
    } catch (const std::exception& error) {
        description = QString::fromUtf8(error.what());
    }
    // For example, a bad tray flag logs "Error while loading settings (380): Invalid property
    // value".
    WriteEventLogQuietly(QStringLiteral("Error while loading settings (") +
                         QString::number(number) + QStringLiteral("): ") + description);
}

// Sets a check box to the numeric value of a flag text: 0 unticked, 1 ticked, 2 greyed.
// Raises KrelvanError for any other value, which leaves the box as it was.
void setCheckValue(QCheckBox* box, const QString& text) {
    const std::int32_t value = LeadingWholeNumber(text, 16);
    switch (value) {
    case 0:
        box->setCheckState(Qt::Unchecked);
        break;
    case 1:
        box->setCheckState(Qt::Checked);
        break;
    case 2:
        // Lets the box hold the greyed state, and lets the user click through it as well.
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
        break;
    default:
        throw KrelvanError(380, QStringLiteral("Invalid property value"));
    }
}

// Only a fully ticked box gives "1". A box greyed at load (flag 2) is written back as "0".
QString flagOf(const QCheckBox* box) {
    return box->checkState() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
}

QGroupBox* frame(const QString& caption, QWidget* parent) {
    // Ten blanks leave room for the frame's picture in front of its caption.
    return new QGroupBox(QStringLiteral("          ") + caption, parent);
}

} // namespace

// The controls must exist before the load fills them, so buildControls comes first.
frmSettings::frmSettings(QWidget* parent) : QDialog(parent) {
    buildControls();
    // Form_Load
    m_programFolder = ProgramFolder();
    LoadSettingsToForm();
}

frmSettings::~frmSettings() = default;

void frmSettings::buildControls() {
    setWindowTitle(QStringLiteral("Settings"));
    auto* main = new QVBoxLayout(this);
    // A dialog of fixed size (its content's): window managers offer it no maximize button.
    main->setSizeConstraint(QLayout::SetFixedSize);

    lblGroupRight = new QLabel(QStringLiteral("Settings"), this);
    QFont heading = lblGroupRight->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    lblGroupRight->setFont(heading);
    main->addWidget(lblGroupRight);

    fraDomain = frame(QStringLiteral("Domain / workgroup"), this);
    cmbDomain = new QComboBox(fraDomain);
    // A domain that no list offers can be typed (its name, its controller's name or address).
    cmbDomain->setEditable(true);
    // A typed name is not added to the list; the save reads it through currentText.
    cmbDomain->setInsertPolicy(QComboBox::NoInsert);
    (new QVBoxLayout(fraDomain))->addWidget(cmbDomain);
    main->addWidget(fraDomain);

    fraDbase = frame(QStringLiteral("Database"), this);
    lblDbasePath = new QLabel(QStringLiteral("Output file for database:"), fraDbase);
    txtDbasePath = new QLineEdit(fraDbase);
    cmdBrowse = new QPushButton(QStringLiteral("..."), fraDbase);
    cmdBrowse->setFixedWidth(32);
    auto* dbase = new QGridLayout(fraDbase);
    dbase->addWidget(lblDbasePath, 0, 0, 1, 2);
    dbase->addWidget(txtDbasePath, 1, 0);
    dbase->addWidget(cmdBrowse, 1, 1);
    main->addWidget(fraDbase);

    auto* options = new QGridLayout;
    chkRootOU = new QCheckBox(QStringLiteral("Start the scan at a certain root OU"), this);
    lblRootOU = new QLabel(QStringLiteral("Root OU"), this);
    txtRootOU = new QLineEdit(this);
    cmdTestRootOU = new QPushButton(QStringLiteral("Test OU"), this);
    chkUseProxy = new QCheckBox(QStringLiteral("Use proxy"), this);
    lblProxyName = new QLabel(QStringLiteral("Proxy address"), this);
    txtProxyName = new QLineEdit(this);
    lblProxyPort = new QLabel(QStringLiteral("Proxy port"), this);
    txtProxyPort = new QLineEdit(this);
    options->addWidget(chkRootOU, 0, 0, 1, 3);
    options->addWidget(lblRootOU, 1, 0);
    options->addWidget(txtRootOU, 1, 1);
    options->addWidget(cmdTestRootOU, 1, 2);
    options->addWidget(chkUseProxy, 2, 0, 1, 3);
    options->addWidget(lblProxyName, 3, 0);
    options->addWidget(txtProxyName, 3, 1, 1, 2);
    options->addWidget(lblProxyPort, 4, 0);
    options->addWidget(txtProxyPort, 4, 1, 1, 2);
    main->addLayout(options);

    chkScheduledScanning = new QCheckBox(QStringLiteral("Use scheduled scanning"), this);
    // Ticked when built and not yet connected, so no handler runs here. A stored Off schedule
    // unticks the box at load, and its handler then disables the tagged controls.
    chkScheduledScanning->setChecked(true);
    main->addWidget(chkScheduledScanning);
    Frame1 = frame(QStringLiteral("Scheduled scanning"), this);
    optDaily = new QRadioButton(QStringLiteral("Every day"), Frame1);
    optWeekly = new QRadioButton(QStringLiteral("Day of the week"), Frame1);
    const char* const dayNames[] = {"Monday", "Thuesday", "Wednesday", "Thursday",
                                    "Friday", "Saturday", "Sunday"};
    // Builds seven boxes, one per entry of chkDayOfTheWeek, in the order of dayNames: index 0 is
    // Monday.
    for (std::size_t i = 0; i < chkDayOfTheWeek.size(); ++i)
        chkDayOfTheWeek[i] = new QCheckBox(QLatin1String(dayNames[i]), Frame1);
    optMonthly = new QRadioButton(QStringLiteral("Day of the month (8,23)"), Frame1);
    txtMonthDay = new QLineEdit(Frame1);
    lblTime = new QLabel(QStringLiteral("Time (hh:mm)"), Frame1);
    txtTime = new QLineEdit(Frame1);
    auto* schedule = new QGridLayout(Frame1);
    schedule->addWidget(optDaily, 0, 0, 1, 4);
    schedule->addWidget(optWeekly, 1, 0, 1, 4);
    for (std::size_t i = 0; i < chkDayOfTheWeek.size(); ++i)
        schedule->addWidget(chkDayOfTheWeek[i], 2 + static_cast<int>(i) / 4,
                            static_cast<int>(i) % 4);
    schedule->addWidget(optMonthly, 4, 0, 1, 2);
    schedule->addWidget(txtMonthDay, 4, 2, 1, 2);
    schedule->addWidget(lblTime, 5, 0, 1, 2);
    schedule->addWidget(txtTime, 5, 2, 1, 2);
    main->addWidget(Frame1);
    // Tags every control inside Frame1 except the frame itself, which therefore stays enabled.
    for (QWidget* w : {static_cast<QWidget*>(optDaily), static_cast<QWidget*>(optWeekly),
                       static_cast<QWidget*>(optMonthly), static_cast<QWidget*>(txtMonthDay),
                       static_cast<QWidget*>(lblTime), static_cast<QWidget*>(txtTime)})
        w->setProperty(kTag, kScheduleTag);
    for (QCheckBox* day : chkDayOfTheWeek)
        day->setProperty(kTag, kScheduleTag);

    chkUpdates = new QCheckBox(QStringLiteral("Check for updates on startup"), this);
    chkQuickStart = new QCheckBox(QStringLiteral("Show quickstart window on startup"), this);
    chkTray = new QCheckBox(QStringLiteral("Minimize in tray"), this);
    main->addWidget(chkUpdates);
    main->addWidget(chkQuickStart);
    main->addWidget(chkTray);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    main->addLayout(buttons);

    Dialog = new QFileDialog(this);
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setAcceptMode(QFileDialog::AcceptOpen);
    Dialog->setFileMode(QFileDialog::ExistingFile); // path and file must exist
    Dialog->setNameFilter(QStringLiteral("Access Database (*.mdb)"));

    // The signals are connected before the load, so setChecked calls during the load reach the
    // handlers.
    connect(cmdOK, &QPushButton::clicked, this, &frmSettings::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);
    // toggled fires only when the state changes, which is why the load calls the handlers directly
    // for boxes that stay unticked.
    connect(chkRootOU, &QCheckBox::toggled, this, &frmSettings::chkRootOU_Click);
    connect(chkUseProxy, &QCheckBox::toggled, this, &frmSettings::chkUseProxy_Click);
    connect(chkScheduledScanning, &QCheckBox::toggled, this,
            &frmSettings::chkScheduledScanning_Click);
    connect(cmdTestRootOU, &QPushButton::clicked, this, &frmSettings::cmdTestRootOU_Click);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmSettings::cmdBrowse_Click);
}

// MatchFixedString compares without letter case, so "adtest" is skipped when "ADTEST" is already
// listed.
void frmSettings::offerDomain(const QString& name) {
    if (name.isEmpty() || cmbDomain->findText(name, Qt::MatchFixedString) >= 0)
        return;
    WriteEventLogQuietly(QStringLiteral("Domain listed in settings: ") + name);
    cmbDomain->addItem(name);
}

void frmSettings::LoadSettingsToForm() {
    // 1. The domains that the directory service lists.
    fillStep([this] {
        // A failure to create, bind or enumerate is logged by fillStep, and this step then adds no
        // domains.
        const auto service = CreateDirectoryService();
        const DirectoryObjectPtr root = service->Bind(QStringLiteral("WinNT:"));
        // These names go in without a duplicate check, since this step runs first on an empty
        // list.
        for (const DirectoryObjectPtr& domain : root->Enumerate({QStringLiteral("domain")})) {
            const QString name = domain->Name();
            WriteEventLogQuietly(QStringLiteral("Domain listed in settings: ") + name);
            cmbDomain->addItem(name);
        }
        // This computer itself, which a computer in no domain scans as its own domain: its
        // workgroup alone gives a scan nobody who answers for it.
        QString computer;
        try {
            computer = service->Bind(QStringLiteral("WinNT://") + ComputerName())->Name();
        } catch (const KrelvanError&) {
            return; // the service does not know this computer: nothing to offer
        }
        // Skipped by offerDomain when the enumeration already listed a name equal to the
        // computer's.
        offerDomain(computer);
    });
    // The workgroup and the realm of this computer's Samba configuration, and the domain of
    // the credentials the program logs on with.
    fillStep([this] {
        // Both values are offered upper-cased. An empty or missing value, or one already listed,
        // is skipped by offerDomain.
        if (const auto globals = SambaGlobalParameters(SambaConfigFile())) {
            offerDomain(globals->value(QStringLiteral("workgroup")).toUpper());
            offerDomain(globals->value(QStringLiteral("realm")).toUpper());
        }
    });
    fillStep([this] {
        // Runs only when the authentication-file variable is set.
        if (!qEnvironmentVariableIsEmpty(kAuthFileVariable))
            offerDomain(CurrentSmbCredentials().domain.toUpper());
    });
    // 2.
    if (cmbDomain->count() == 0) {
        // Shown only when no step above added anything.
        cmbDomain->addItem(kNoDomains);
        WriteEventLogQuietly(QStringLiteral("Warning: No domains found in the settings."));
    }
    cmbDomain->setCurrentIndex(-1); // selected below, from the settings

    // 3.
    fillStep([this] { txtProxyName->setText(Settings::GetProxyName()); });
    // The port number is shown as its decimal text.
    fillStep([this] { txtProxyPort->setText(QString::number(Settings::GetProxyPort())); });
    fillStep([this] { txtRootOU->setText(Settings::GetRootOU()); });
    // 4. and 5.: ticking a box enables its controls through its handler.
    if (!txtProxyName->text().isEmpty())
        chkUseProxy->setChecked(true);
    else
        chkUseProxy_Click();
    // setChecked(true) changes a fresh, unticked box, so its handler runs through toggled. The
    // else branch calls the handler directly to disable the controls of a box that stays unticked.
    if (!txtRootOU->text().isEmpty())
        chkRootOU->setChecked(true);
    else
        chkRootOU_Click();

    // 6. A domain that the list does not hold selects no entry.
    fillStep([this] { txtDbasePath->setText(Settings::GetDatabasePath()); });
    // A configured domain that no list offers is kept and shown all the same.
    fillStep([this] {
        const QString domain = Settings::GetDomain();
        // With a configured domain, the placeholder is removed so the list never shows both.
        if (!domain.isEmpty() && cmbDomain->count() == 1 && cmbDomain->itemText(0) == kNoDomains)
            cmbDomain->removeItem(0);
        // For example, a configured "OTHER" that no list offers is appended, and then selected by
        // the next line.
        if (!domain.isEmpty() && cmbDomain->findText(domain, Qt::MatchFixedString) < 0)
            cmbDomain->addItem(domain);
        // For any non-empty domain the adds above make sure findText finds it.
        cmbDomain->setCurrentIndex(cmbDomain->findText(domain, Qt::MatchFixedString));
    });

    // 7.
    fillStep([this] { setCheckValue(chkTray, Settings::GetMinimizeToTray()); });
    fillStep([this] { setCheckValue(chkQuickStart, Settings::GetShowQuickStart()); });
    fillStep([this] { setCheckValue(chkUpdates, Settings::GetCheckForUpdates()); });

    // 8.
    fillStep([this] { txtTime->setText(Settings::GetScheduledTime()); });

    // 9. The schedule; a value of no known kind changes nothing.
    fillStep([this] {
        const Schedule schedule = ParseScheduledScan(Settings::GetScheduledScan());
        switch (schedule.kind) {
        case ScheduleKind::Off:
            // Unticking fires the handler, which disables the tagged controls. Every other kind
            // leaves the box ticked as built.
            chkScheduledScanning->setChecked(false);
            break;
        case ScheduleKind::Daily:
            optDaily->setChecked(true);
            break;
        case ScheduleKind::Weekly:
            optWeekly->setChecked(true);
            // Only ticks boxes. They start unticked, so days that are not listed stay that way.
            for (std::size_t i = 0; i < chkDayOfTheWeek.size(); ++i)
                if (schedule.weekdays[i])
                    chkDayOfTheWeek[i]->setChecked(true);
            break;
        case ScheduleKind::Monthly:
            optMonthly->setChecked(true);
            txtMonthDay->setText(schedule.monthDays);
            break;
        // Leaves the controls as built: the box ticked and no option button chosen.
        case ScheduleKind::Unset:
            break;
        }
    });
}

void frmSettings::chkRootOU_Click() {
    const bool on = chkRootOU->isChecked();
    lblRootOU->setEnabled(on);
    txtRootOU->setEnabled(on);
    cmdTestRootOU->setEnabled(on);
}

void frmSettings::chkUseProxy_Click() {
    const bool on = chkUseProxy->isChecked();
    lblProxyName->setEnabled(on);
    lblProxyPort->setEnabled(on);
    txtProxyName->setEnabled(on);
    txtProxyPort->setEnabled(on);
}

void frmSettings::chkScheduledScanning_Click() {
    const bool on = chkScheduledScanning->isChecked();
    // findChildren searches the whole tree, so it reaches the controls inside Frame1.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property(kTag).toString() == kScheduleTag)
            w->setEnabled(on);
}

void frmSettings::cmdTestRootOU_Click() {
    // This may be a typed name or the placeholder text, exactly as shown.
    const QString domain = cmbDomain->currentText();
    const QString path = QStringLiteral("WinNT://") + domain + QLatin1Char('/') + txtRootOU->text();
    // Both exception kinds are caught below, so the cursor is restored before either message
    // appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool found = false;
    try {
        const auto service = CreateDirectoryService();
        const DirectoryObjectPtr ou = service->Bind(path);
        (void)ou->ADsPath();
        found = true;
    } catch (const KrelvanError&) {
    } catch (const std::exception&) {
    }
    QApplication::restoreOverrideCursor();
    if (found)
        QMessageBox::information(this, QStringLiteral("OU found"),
                                 QStringLiteral("OU found successfully."));
    else
        QMessageBox::critical(this, QStringLiteral("OU not found"),
                              QStringLiteral("OU not found on domain ") + domain +
                                  QStringLiteral(":\n") + path);
}

void frmSettings::cmdBrowse_Click() {
    // Starts in the folder of the current path only when the text is non-empty and that folder
    // exists; otherwise the dialog keeps its previous directory.
    const QFileInfo current(txtDbasePath->text());
    if (!txtDbasePath->text().isEmpty() && current.absoluteDir().exists())
        Dialog->setDirectory(current.absolutePath());
    if (Dialog->exec() != QDialog::Accepted)
        return; // the path stays as it was
    const QStringList files = Dialog->selectedFiles();
    // In ExistingFile mode the selection holds one file.
    if (!files.isEmpty())
        txtDbasePath->setText(files.first());
}

void frmSettings::cmdOK_Click() {
    // A false result leaves the dialog open with the user's input in place.
    if (SaveSettingsFromForm())
        accept();
}

void frmSettings::cmdCancel_Click() {
    reject();
}

namespace {

// The schedule that the option buttons and day boxes show, whatever the check box says. Of the
// month days typed, those that name a day: what is registered is what is stored.
Schedule shownSchedule(const frmSettings& window) {
    // With no option button chosen, the schedule keeps its default-constructed value.
    Schedule schedule;
    if (window.optDaily->isChecked()) {
        schedule.kind = ScheduleKind::Daily;
    } else if (window.optWeekly->isChecked()) {
        schedule.kind = ScheduleKind::Weekly;
        for (std::size_t i = 0; i < window.chkDayOfTheWeek.size(); ++i)
            schedule.weekdays[i] = window.chkDayOfTheWeek[i]->checkState() == Qt::Checked;
    } else if (window.optMonthly->isChecked()) {
        schedule.kind = ScheduleKind::Monthly;
        schedule.monthDays = ScheduledMonthDays(window.txtMonthDay->text());
    }
    return schedule;
}

} // namespace

bool frmSettings::SaveSettingsFromForm() {
    // 1. The values.
    const bool useProxy = chkUseProxy->isChecked();
    // A greyed box does not count as ticked.
    const bool scheduled = chkScheduledScanning->checkState() == Qt::Checked;
    // The domain shown or typed; with none, the first entry.
    QString domain = cmbDomain->currentText().trimmed();
    // For example, empty text with the list ["ADTEST", "OTHER"] saves "ADTEST". With only the
    // placeholder listed, the next check clears it.
    if (domain.isEmpty() && cmbDomain->count() > 0)
        domain = cmbDomain->itemText(0);
    if (domain == kNoDomains)
        domain.clear();
    Schedule schedule = shownSchedule(*this);
    // An unticked box stores Off whatever the option buttons show; those choices stay only in the
    // controls.
    if (!scheduled)
        schedule.kind = ScheduleKind::Off;

    // 2. The schedule first: nothing is written until its time reads as a time and its job is
    // registered, so that a refused schedule leaves the file and the crontab as they were.
    if (!UpdateScheduledTask(scheduled))
        return false;

    // 3. The ten keys, in this order.
    Settings::Write(kOptions, QStringLiteral("ProxyName"),
                    useProxy ? txtProxyName->text() : QString());
    // With the proxy box unticked, both keys are written empty, so the next load leaves the box
    // unticked.
    Settings::Write(kOptions, QStringLiteral("ProxyPort"),
                    useProxy ? txtProxyPort->text() : QString());
    Settings::Write(kOptions, QStringLiteral("DatabasePath"), txtDbasePath->text());
    Settings::Write(kOptions, QStringLiteral("Domain"), domain);
    Settings::Write(kOptions, QStringLiteral("MinimizeToTray"), flagOf(chkTray));
    Settings::Write(kOptions, QStringLiteral("ShowQuickStart"), flagOf(chkQuickStart));
    Settings::Write(kOptions, QStringLiteral("CheckForUpdates"), flagOf(chkUpdates));
    // The same text that ParseScheduledScan reads back at load.
    Settings::Write(kOptions, QStringLiteral("ScheduledScan"), ScheduledScanValue(schedule));
    Settings::Write(kOptions, QStringLiteral("ScheduledTime"), txtTime->text());
    // Written empty when unticked, for the same reason as the proxy keys.
    Settings::Write(kOptions, QStringLiteral("RootOU"),
                    chkRootOU->isChecked() ? txtRootOU->text() : QString());

    // 4. and 5.
    try {
        // Only a KrelvanError is caught and logged. The keys are already written, so the dialog
        // still closes with true.
        BuildConnectionString();
    } catch (const KrelvanError& error) {
        WriteEventLogQuietly(QStringLiteral("Error while building the connection string (") +
                             QString::number(static_cast<std::int32_t>(error.number())) +
                             QStringLiteral("): ") + error.description());
    }
    return true;
}

bool frmSettings::UpdateScheduledTask(bool enabled) {
    // The time is checked only when scanning is on, so turning it off removes the job even when
    // the time text is invalid.
    if (enabled && !ReadTimeText(txtTime->text())) {
        QMessageBox::warning(this, QStringLiteral("Scheduled scanning"),
                             QStringLiteral("Please enter a valid time."));
        txtTime->setFocus();
        txtTime->selectAll();
        return false;
    }
    const Schedule schedule = shownSchedule(*this);
    // Taken from the shown schedule without the Off override; whether the job is on travels
    // separately, as `enabled`.
    const QString days = DayList(schedule);
    // A scan that cron starts logs on to servers with the authentication file of the process
    // that registers it.
    const QString authFile = qEnvironmentVariable("KRELVAN_AUTH_FILE");
    // The job runs the executable's file name from the program folder, with the absolute
    // authentication-file path, or an empty one when the variable is unset.
    const QString command = ScheduledScanCommand(
        m_programFolder, QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
        authFile.isEmpty() ? QString() : QFileInfo(authFile).absoluteFilePath());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The same call registers the job or removes it, depending on `enabled`.
    const bool registered = AddScheduledJob(txtTime->text(), days, command, enabled);
    QApplication::restoreOverrideCursor();
    // Returning false here means SaveSettingsFromForm writes nothing.
    if (!registered) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Krelvan"),
                        QStringLiteral("Error while making the scheduled task."), QMessageBox::Ok,
                        this);
        box.exec();
        return false;
    }
    // A removed job needs neither of the notices below.
    if (!enabled)
        return true;
    if (schedule.kind == ScheduleKind::Monthly) {
        // These notices do not stop the save: true is still returned.
        const QStringList dropped = DroppedMonthDays(txtMonthDay->text());
        if (!dropped.isEmpty())
            QMessageBox::information(
                this, QStringLiteral("Scheduled scanning"),
                QStringLiteral("These are no days of a month (1 to 31) and were left out of the "
                               "scheduled scan: ") +
                    dropped.join(QStringLiteral(", ")));
    }
    const QStringList directories = Settings::GetDirectories();
    // A directory counts as a network path when its trimmed text starts with two backslashes, as
    // in "\\server\share".
    const bool network = std::any_of(directories.begin(), directories.end(), [](const QString& d) {
        return d.trimmed().startsWith(QStringLiteral("\\\\"));
    });
    // Only a warning; the job stays registered and the keys are still written.
    if (network && !CronCanLogOn())
        QMessageBox::warning(this, QStringLiteral("Scheduled scanning"),
                             QStringLiteral("A scheduled scan of network paths will not be able "
                                            "to log on: neither KRELVAN_AUTH_FILE nor a Kerberos "
                                            "ticket cache that cron can use (") +
                                 CronTicketCache() + QStringLiteral(") is there."));
    return true;
}
