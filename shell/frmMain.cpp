#include "shell/frmMain.h"

#include "analysis/DirectoriesReport.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/InstanceLock.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/UserStore.h"
#include "scan/frmScanNetwork.h"
#include "shell/ArgumentText.h"
#include "shell/frmSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <exception>

namespace {
const QString kOptions = QStringLiteral("Options");
const QString kMaximize = QStringLiteral("Maximize");
const QString kAskForSettings = QStringLiteral("AskForSettings");

QTimer* makeTimer(QObject* owner, int intervalMs, bool once) {
    auto* timer = new QTimer(owner);
    timer->setInterval(intervalMs);
    timer->setSingleShot(once);
    return timer;
}

void sayOnStderr(const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
}
} // namespace

frmMain::frmMain(const QString& argumentText, QWidget* parent)
    : QMainWindow(parent), m_argumentText(argumentText) {
    setWindowTitle(QStringLiteral("Krelvan"));
    m_mdiArea = new QMdiArea(this);
    setCentralWidget(m_mdiArea);
    resize(900, 650);

    tmrCheckUpdate = makeTimer(this, 50, true);
    tmrMaximize = makeTimer(this, 500, false);
    tmrLoadSplash = makeTimer(this, 1000, true);
    trmDeleteUpdateFiles = makeTimer(this, 6000, true);
    connect(tmrCheckUpdate, &QTimer::timeout, this, &frmMain::tmrCheckUpdate_Timer);
    connect(tmrMaximize, &QTimer::timeout, this, &frmMain::tmrMaximize_Timer);
    connect(tmrLoadSplash, &QTimer::timeout, this, &frmMain::tmrLoadSplash_Timer);
    connect(trmDeleteUpdateFiles, &QTimer::timeout, this, &frmMain::trmDeleteUpdateFiles_Timer);
    for (QTimer* timer : {tmrCheckUpdate, tmrMaximize, tmrLoadSplash, trmDeleteUpdateFiles})
        timer->start();
}

frmMain::~frmMain() = default;

void frmMain::MDIForm_Load() {
    m_inLoad = true;
    struct LoadEnd {
        bool& flag;
        ~LoadEnd() { flag = false; }
    } loadEnd{m_inLoad};
    const StartMode mode = ArgumentText::ModeOf(m_argumentText);

    // Every step runs under one handler: an error ends the load handler at that step and the
    // steps after it (the hand-over and the command line included) do not run. An interactive
    // start then opens its window with the timers still running; a run without a user
    // ("-scan", "-report") says why and ends, since nobody would ever close its window.
    const char* step = "BuildConnectionString";
    QString failure;
    try {
        // 1. The shared services, in every mode.
        BuildConnectionString();
        step = "CheckDatabaseStructure";
        CheckDatabaseStructure();
        step = "TrimEventLog";
        TrimEventLog();

        // 2. Single-instance hand-over: only an interactive start hands over.
        step = "the single-instance hand-over";
        if (mode == StartMode::Interactive && AnotherInstanceRuns()) {
            UserStore::SaveSetting(kOptions, kMaximize, QStringLiteral("1"));
            EndProcess(0);
            return;
        }

        // 3. Automatic scan with the saved options.
        if (mode == StartMode::AutoScan) {
            step = "LoadAutoScan";
            tmrLoadSplash->stop();
            LoadAutoScan();
        }

        // 4. The per-directory report, without showing the window.
        if (mode == StartMode::Report) {
            step = "BuildDirectoriesReport";
            tmrLoadSplash->stop();
            ReportArguments values = ArgumentText::ReportArgumentsOf(m_argumentText);
            BuildDirectoriesReport(values.root, values.outputFile, values.includeUsers);
            EndProcess(m_exitStatus); // 1 when the report failed
        }
        return;
    } catch (const KrelvanError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (mode != StartMode::Interactive) {
        sayOnStderr(QStringLiteral("Krelvan: the start-up failed in %1 (program folder %2): %3")
                        .arg(QLatin1String(step), ProgramFolder(), failure));
        EndProcess(1);
    }
}

void frmMain::tmrCheckUpdate_Timer() {
    tmrCheckUpdate->stop();
    const bool silenceMode = true;
    const bool askForInstall = Settings::GetCheckForUpdates() == QLatin1String("1") &&
                               m_argumentText.toLower() != QLatin1String("-scan");
    CheckUpdate(silenceMode, askForInstall);
}

void frmMain::tmrMaximize_Timer() {
    if (UserStore::GetSetting(kOptions, kMaximize) != QLatin1String("1"))
        return;
    showMaximized();
    raise();
    activateWindow();
    UserStore::SaveSetting(kOptions, kMaximize, QStringLiteral("0"));
}

void frmMain::tmrLoadSplash_Timer() {
    tmrLoadSplash->stop();
    ShowSplash();

    if (UserStore::GetSetting(kOptions, kAskForSettings).isEmpty()) {
        mnuSettings_Click();
        UserStore::SaveSetting(kOptions, kAskForSettings, QStringLiteral("1"));
    }

    if (Settings::GetShowQuickStart() == QLatin1String("1")) {
        if (const std::optional<QuickStartChoice> choice = ShowQuickStart()) {
            if (choice->selectedAction == 0)
                mnuScanNetwork_Click();
            else if (choice->selectedAction == 1)
                mnuViewAnalysis_Click();
            Settings::SetShowQuickStart(static_cast<std::int16_t>(choice->showOnStartup));
        }
    }
}

void frmMain::trmDeleteUpdateFiles_Timer() {
    trmDeleteUpdateFiles->stop();
    DeleteUpdateFiles();
}

void frmMain::DeleteUpdateFiles() {
    const QString updates = ProgramFolder() + QStringLiteral("Updates");
    // The downloads are named after their address; the service may offer them with or
    // without the ".exe" of the old builds.
    for (const char* name : {"Krelvan", "KrelvanSetup", "Updater"}) {
        const QString file = updates + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(file + QStringLiteral(".exe"));
        QFile::remove(file);
    }
    QDir().rmdir(updates);
}

void frmMain::mnuSettings_Click() {
    // The settings dialog, modal, with the hourglass pointer while it loads.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    frmSettings settings(this);
    QApplication::restoreOverrideCursor();
    settings.exec();
}

void frmMain::mnuScanNetwork_Click() {
    // The menu's own scan window opens here as a child window.
}

void frmMain::mnuViewAnalysis_Click() {
    // The analysis window opens here as a child window.
}

bool frmMain::AnotherInstanceRuns() {
    return InstanceLock::AnotherInstanceRuns();
}

void frmMain::CheckUpdate(bool silenceMode, bool askForInstall) {
    // A new hidden update window runs its check here and stays loaded until the end.
    Q_UNUSED(silenceMode);
    Q_UNUSED(askForInstall);
}

void frmMain::ShowSplash() {
    // The splash shows here modally and closes itself after its delay.
}

std::optional<QuickStartChoice> frmMain::ShowQuickStart() {
    // The quick-start window shows here modally; its choice and check box come back.
    return std::nullopt;
}

void frmMain::LoadAutoScan() {
    // The scan window's default instance, loaded (saved options and directory list) and shown
    // as a child window; its timer starts the scan once the main window is up, and the window
    // ends the process when the scan is done (status 1 when an error ended the scan).
    auto* scan = new frmScanNetwork;
    QMdiSubWindow* sub = m_mdiArea->addSubWindow(scan);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    scan->SetEndProcess([this](int status) { EndProcess(status); });
    sub->show();
    scan->AutoScan = true;
    scan->tmrBeginScan->start();
}

void frmMain::BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers) {
    // The report says its outcome in the scan log and on stderr; a failure ends with status 1.
    if (!::BuildDirectoriesReport(root, outputFile, includeUsers))
        m_exitStatus = 1;
}

void frmMain::EndProcess(int status) {
    m_exitStatus = status;
    if (m_inLoad) {
        // Still in the load handler: the window never opens and no timer ticks.
        m_endsBeforeShow = true;
        for (QTimer* timer : {tmrCheckUpdate, tmrMaximize, tmrLoadSplash, trmDeleteUpdateFiles})
            timer->stop();
        return;
    }
    QCoreApplication::exit(status);
}
