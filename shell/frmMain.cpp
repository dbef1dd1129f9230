#include "shell/frmMain.h"

#include "analysis/DirectoriesReport.h"
#include "analysis/frmAnalysis.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/InstanceLock.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/UserStore.h"
#include "scan/ScanDriver.h"
#include "scan/frmScanNetwork.h"
#include "shell/ArgumentText.h"
#include "shell/ProductLinks.h"
#include "shell/clsSystray.h"
#include "shell/frmAbout.h"
#include "shell/frmQuickStart.h"
#include "shell/frmSettings.h"
#include "shell/frmSplash.h"
#include "update/frmUpdateService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    // A child window larger than the workspace (the main window made small) stays reachable:
    // the workspace scrolls to its title bar, its buttons and its edges.
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdiArea);
    // The window uses most of the screen, and at least holds the widest child window, the
    // analysis window, with the desktop's usual fonts (a child window that needs more makes
    // the main window grow when it opens). It opens centred.
    resize(960, 650);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        resize(QSize(free.width() * 17 / 20, free.height() * 17 / 20)
                   .expandedTo(QSize(960, 650))
                   .boundedTo(free.size()));
        move(free.center() - rect().center());
    }
    // Ctrl+F4 closes the child window in front, wherever the keyboard is inside the window.
    qApp->installEventFilter(this);
    buildMenus();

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

frmScanNetwork* frmMain::ScanWindow() const {
    return m_frmScanNetwork.Widget<frmScanNetwork>();
}

bool frmMain::ScanRunUnderWay() const {
    for (const std::weak_ptr<ScanDriver>& run : m_scanRuns) {
        const std::shared_ptr<ScanDriver> driver = run.lock();
        if (driver && driver->Running())
            return true;
    }
    return false;
}

void frmMain::AdoptScanWindow(frmScanNetwork* scan) {
    std::erase_if(m_scanRuns, [](const std::weak_ptr<ScanDriver>& run) { return run.expired(); });
    m_scanRuns.push_back(scan->DriverHandle());
    scan->Driver().SetOtherRunUnderWay([this] { return ScanRunUnderWay(); });
}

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
        step = "the settings file";
        Settings::CheckFile();
        step = "the log files";
        CheckLogFiles();
        step = "BuildConnectionString";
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
            if (!AnswersLaterStarts())
                tmrMaximize->stop();
            LoadAutoScan();
        }

        // 4. The per-directory report, without showing the window.
        if (mode == StartMode::Report) {
            step = "BuildDirectoriesReport";
            tmrLoadSplash->stop();
            ReportArguments values = m_arguments.isEmpty()
                                         ? ArgumentText::ReportArgumentsOf(m_argumentText)
                                         : ArgumentText::ReportArgumentsOf(m_arguments);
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

bool frmMain::AnswersLaterStarts() const {
    return ArgumentText::ModeOf(m_argumentText) != StartMode::AutoScan ||
           QGuiApplication::platformName() != QLatin1String("offscreen");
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
    // The menu's own scan window, created on first use and kept: a later click shows the same
    // window again, also after the user closed it.
    m_frmScanNetwork.Show(m_mdiArea, [this] {
        auto* scan = new frmScanNetwork;
        AdoptScanWindow(scan);
        return scan;
    });
}

void frmMain::mnuViewAnalysis_Click() {
    // The analysis window, created on first use and kept like the scan window.
    m_frmAnalysis.Show(m_mdiArea, [] { return new frmAnalysis; });
}

frmAnalysis* frmMain::AnalysisWindow() const {
    return m_frmAnalysis.Widget<frmAnalysis>();
}

bool frmMain::AnotherInstanceRuns() {
    return InstanceLock::AnotherInstanceRuns();
}

void frmMain::CheckUpdate(bool silenceMode, bool askForInstall) {
    // A quiet check that may not offer the update would show nothing: no request is sent.
    if (!askForInstall)
        return;
    // A new hidden update window runs its check here and stays loaded until the end.
    auto* update = new frmUpdateService(this);
    update->SetEndProgram([this] { close(); });
    update->CheckUpdate(silenceMode, askForInstall);
}

void frmMain::ShowSplash() {
    frmSplash splash(this);
    splash.exec();
}

std::optional<QuickStartChoice> frmMain::ShowQuickStart() {
    frmQuickStart quickStart(this);
    quickStart.exec();
    QuickStartChoice choice;
    choice.selectedAction = quickStart.SelectedAction;
    switch (quickStart.chkShowOnStartup->checkState()) {
    case Qt::Checked:
        choice.showOnStartup = 1;
        break;
    case Qt::PartiallyChecked:
        choice.showOnStartup = 2;
        break;
    default:
        choice.showOnStartup = 0;
        break;
    }
    return choice;
}

void frmMain::LoadAutoScan() {
    // The scan window's default instance, loaded (saved options and directory list) and shown
    // as a child window; its timer starts the scan once the main window is up, and the window
    // ends the process when the scan is done (status 1 when an error ended the scan).
    auto* scan = new frmScanNetwork;
    AdoptScanWindow(scan);
    QMdiSubWindow* sub = KeptChildWindow::AddTo(m_mdiArea, scan, true);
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

void frmMain::buildMenus() {
    auto item = [this](QMenu* menu, const char* caption, void (frmMain::*handler)()) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    mnuProgram = menuBar()->addMenu(QStringLiteral("&Program"));
    mnuScanNetwork = item(mnuProgram, "&Scan network", &frmMain::mnuScanNetwork_Click);
    mnuScanNetwork->setShortcut(Qt::Key_F2);
    mnuViewAnalysis = item(mnuProgram, "&View analyses", &frmMain::mnuViewAnalysis_Click);
    mnuViewAnalysis->setShortcut(Qt::Key_F3);
    mnuProgram->addSeparator();
    mnuSettings = item(mnuProgram, "&Settings", &frmMain::mnuSettings_Click);
    mnuSettings->setShortcut(Qt::Key_F4);
    mnuProgram->addSeparator();
    mnuExit = item(mnuProgram, "&Exit", &frmMain::mnuExit_Click);

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuDemoMovies = mnuHelp->addMenu(QStringLiteral("&Demo movies"));
    mnuCompleteDemo = item(mnuDemoMovies, "&Complete demo", &frmMain::mnuCompleteDemo_Click);
    mnuScan = item(mnuDemoMovies, "How to &scan the network", &frmMain::mnuScan_Click);
    mnuViewAndReport = item(mnuDemoMovies, "How to &view and report access rights",
                            &frmMain::mnuViewAndReport_Click);
    mnuHelpContents = item(mnuHelp, "&Help on the site", &frmMain::mnuHelpContents_Click);
    mnuHelp->addSeparator();
    mnuUpdateService = item(mnuHelp, "&Updating service", &frmMain::mnuUpdateService_Click);
    mnuBugReport = item(mnuHelp, "&Bug report", &frmMain::mnuBugReport_Click);
    mnuHelp->addSeparator();
    mnuInfo = item(mnuHelp, "&Info", &frmMain::mnuInfo_Click);
}

void frmMain::mnuUpdateService_Click() {
    frmUpdateService update(this);
    update.SetEndProgram([this] { close(); });
    update.exec();
}

void frmMain::mnuInfo_Click() {
    frmInfo info(this);
    info.exec();
}

void frmMain::mnuCompleteDemo_Click() {
    OpenMovie(QStringLiteral("Krelvan-CompleteDemo.exe"));
}

void frmMain::mnuScan_Click() {
    OpenMovie(QStringLiteral("Krelvan-ScanTheNetwork.exe"));
}

void frmMain::mnuViewAndReport_Click() {
    OpenMovie(QStringLiteral("Krelvan-ViewAndReportAccessRights.exe"));
}

void frmMain::OpenMovie(const QString& fileName) {
    const QString path = ProgramFolder() + QStringLiteral("Help/") + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, QStringLiteral("Help file not found"),
                             QStringLiteral("Help file not found:\r\n\r\n") + path);
        return;
    }
    file.close();
    ProductLinks::Open(QUrl::fromLocalFile(path));
}

void frmMain::mnuHelpContents_Click() {
    OpenWebSite();
}

void frmMain::OpenWebSite() {
    ProductLinks::Open(QUrl(ProductLinks::WebSiteAddress()));
}

void frmMain::mnuBugReport_Click() {
    const QString body = QStringLiteral(
        "I would like to report the following bug:%0A%0A"
        "<Description of the error message and the circumstances in which the error "
        "occurred.>%0A%0A"
        "<To help us to fix the bug, please attach the file EventLog.txt to this e-mail. This "
        "file can be found in the installation directory of Krelvan.>%0A%0A");
    ProductLinks::Open(QUrl(QStringLiteral("mailto:") + ProductLinks::SupportEmailAddress() +
                            QStringLiteral("?subject=Bug Report&body=") + body));
}

void frmMain::mnuExit_Click() {
    close();
}

bool frmMain::SystemTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() == Qt::Key_F4 && key->modifiers() == Qt::ControlModifier && widget &&
            widget->window() == this) {
            // Taken before any shortcut of the same keys, and handled once, on the press.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                m_mdiArea->closeActiveSubWindow();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        MDIForm_Resize();
}

void frmMain::MDIForm_Resize() {
    if (Settings::GetMinimizeToTray() != QLatin1String("1"))
        return;
    if (isMinimized()) {
        if (!SystemTrayAvailable())
            return; // stays in the task bar: nothing else could bring it back
        if (!m_tray) {
            m_tray = new clsSystray(this);
            connect(m_tray, &clsSystray::LeftButtonReleased, this, &frmMain::picSystray_MouseUp);
        }
        // Hidden once the state change is through, so that the window system sees the
        // minimized window go away rather than a hide in the middle of the change.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
        m_tray->SysTray(windowIcon());
    } else if (m_tray) {
        m_tray->CleanUpSystray();
    }
}

void frmMain::picSystray_MouseUp() {
    showMaximized();
    raise();
    activateWindow();
}

void frmMain::closeEvent(QCloseEvent* event) {
    MDIForm_Unload();
    event->accept();
}

void frmMain::MDIForm_Unload() {
    if (m_unloading)
        return;
    m_unloading = true;
    // Every open child window is unloaded; one that refuses is left to end with the process.
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList()) {
        // A scan window that closes with the program asks nothing about its run.
        if (auto* scan = qobject_cast<frmScanNetwork*>(sub->widget()))
            scan->ProgramEnding();
        if (!sub->isHidden()) // also while the main window itself is hidden in the tray
            sub->close();
    }
    if (m_tray)
        m_tray->CleanUpSystray();
    if (ScanRunUnderWay()) {
        // A scan runs further down this very call stack (its tasks let messages through, and
        // this close came in that way): ending the event loop would only take effect once the
        // scan had run to its end. The process ends here instead. The scan window has written
        // the settings file, the logs are written line by line, and the tasks commit their
        // rows before they let messages through, so nothing written is lost. The run's logs
        // say that it was cut short, as after a Stop.
        for (const std::weak_ptr<ScanDriver>& run : m_scanRuns) {
            if (const std::shared_ptr<ScanDriver> driver = run.lock())
                driver->LogRunCutOff();
        }
        int status = m_exitStatus;
        if (ArgumentText::ModeOf(m_argumentText) == StartMode::AutoScan) {
            sayOnStderr(QStringLiteral("Krelvan: the scan was ended before it finished: the main "
                                       "window was closed."));
            status = 1;
        }
        EndProcessNow(status);
    }
    QCoreApplication::exit(m_exitStatus);
}

void frmMain::EndProcessNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
