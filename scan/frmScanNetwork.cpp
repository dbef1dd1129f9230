// frmScanNetwork: the scan window, where the directories to scan are listed and a scan runs.
#include "scan/frmScanNetwork.h"

#include "analysis/clsAnalysis.h"
#include "core/Settings.h"
#include "core/ShareAddress.h"
#include "platform/IniFile.h"
#include "platform/LocalFileSecurity.h"
#include "platform/ProgramFolder.h"
#include "scan/ScanDriver.h"
#include "widgets/Decorations.h"
#include "widgets/ProgressWidgets.h"
#include "widgets/StatusLine.h"
#include "widgets/Twips.h"
#include "widgets/frmBrowseForFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

// The layout is written in twips, each value rounded to the nearest pixel.
using Twips::placeNearest;
using Twips::pxNearest;
using Twips::tw;

namespace {

// Width of the content that Form_Resize keeps centred, and of its parts.
constexpr int kContentWidth = 11175;
constexpr int kDirsWidth = 5400;
constexpr int kGap = 100;
constexpr int kRightWidth = kContentWidth - kDirsWidth - kGap; // scan and progress groups

const QString kStartCaption = QStringLiteral("&Start scanning");
const QString kOptions = QStringLiteral("Options");
const QString kDirectories = QStringLiteral("Directories");

// A check box whose click toggles between unticked and ticked, also from greyed.
class ScanCheckBox : public QCheckBox {
public:
    ScanCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

protected:
    void nextCheckState() override {
        setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
};

// The small blue marker beside the option of the running task; painted the same whether or
// not its group is enabled.
class BlueCircle : public QWidget {
public:
    explicit BlueCircle(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(0, 0, 128));
        p.setBrush(QColor(0, 64, 224));
        p.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
    }
};

// A picture (icon) label.
QLabel* Picture(QWidget* parent, QStyle::StandardPixmap which, int size) {
    auto* l = new QLabel(parent);
    l->setPixmap(parent->style()->standardIcon(which).pixmap(size, size));
    return l;
}

// A label with plain text (status texts may hold "<" or "&").
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

int RoundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Runs one getter of the settings store; a failing getter leaves the value empty.
template <typename F> QString Got(F getter) {
    try {
        return getter();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

// A status label of the window with the run's styling.
class frmScanNetwork::LabelAdapter : public ITaskLabel {
public:
    explicit LabelAdapter(QLabel* label) : m_label(label) {}
    void setText(const QString& text) override { m_label->setText(text); }
    QString text() const override { return m_label->text(); }
    void setBold(bool bold) override {
        QFont f = m_label->font();
        f.setBold(bold);
        m_label->setFont(f);
    }
    bool bold() const override { return m_label->font().bold(); }
    void setColour(unsigned colour) override {
        m_colour = colour;
        QPalette pal = m_label->palette();
        pal.setColor(QPalette::WindowText,
                     QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
        m_label->setPalette(pal);
    }
    unsigned colour() const override { return m_colour; }

private:
    QLabel* m_label;
    unsigned m_colour = kLabelColourBlack;
};

// The window as its scan run sees it.
class frmScanNetwork::Adapter : public IScanWindow {
public:
    explicit Adapter(frmScanNetwork& w) : m_w(w), m_progress(w.ProgressBar1) {
        for (int i = 0; i < 5; ++i)
            m_labels[i] = std::make_unique<LabelAdapter>(w.lblProgress[i]);
    }

    int CheckValue(ScanCheck box) const override { return frmScanNetwork::CheckValue(check(box)); }
    QString SubCountText() const override { return m_w.txtSubCount->text(); }
    QStringList DirectoryEntries() const override {
        QStringList entries;
        for (int i = 0; i < m_w.lstDirs->count(); ++i)
            entries << m_w.lstDirs->item(i)->text();
        return entries;
    }
    ITaskLabel& ProgressLabel(int index) override { return *m_labels[index]; }
    IProgressBar& ProgressBar() override { return m_progress; }
    void SetProgressTitle(const QString& title) override { m_w.lblProgressTitle->setText(title); }
    QString ProgressTitle() const override { return m_w.lblProgressTitle->text(); }
    void SetStartCaption(const QString& caption) override { m_w.cmdStart->setText(caption); }
    QString StartCaption() const override { return m_w.cmdStart->text(); }
    void SetStartEnabled(bool enabled) override { m_w.cmdStart->setEnabled(enabled); }
    void SetBusyPointer(bool busy) override {
        if (busy)
            m_w.setCursor(Qt::WaitCursor);
        else
            m_w.unsetCursor();
    }
    void ShowProgressFrame() override { m_w.fraProgress->setVisible(true); }
    void EnableControls(bool enable) override { m_w.EnableControls(enable); }
    void ShowMarker(ScanCheck besides) override {
        const QCheckBox* box = check(besides);
        m_w.shpBlueCircle->move(m_w.shpBlueCircle->x(), box->y() + pxNearest(40));
        m_w.shpBlueCircle->setVisible(true);
    }
    void HideMarker() override { m_w.shpBlueCircle->setVisible(false); }
    bool IsAutoScan() const override { return m_w.AutoScan; }
    void ShowScanRefused(const QString& text) override {
        QMessageBox::warning(&m_w, QStringLiteral("Scan network"), text);
    }
    void UnloadWindow() override {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(m_w.parentWidget()))
            sub->close();
        else
            m_w.close();
    }

private:
    QCheckBox* check(ScanCheck box) const {
        switch (box) {
        case ScanCheck::Users:
            return m_w.chkUsers;
        case ScanCheck::Directories:
            return m_w.chkDirectories;
        case ScanCheck::Programs:
            return m_w.chkPrograms;
        case ScanCheck::OverwriteData:
            return m_w.chkOverwriteData;
        case ScanCheck::All:
            break;
        }
        return m_w.chkAll;
    }

    frmScanNetwork& m_w;
    std::unique_ptr<LabelAdapter> m_labels[5];
    ProgressBarAdapter m_progress;
};

int frmScanNetwork::CheckValue(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

bool frmScanNetwork::SetCheckValue(QCheckBox* box, int value) {
    switch (value) {
    case 0:
        box->setCheckState(Qt::Unchecked);
        return true;
    case 1:
        box->setCheckState(Qt::Checked);
        return true;
    case 2:
        box->setCheckState(Qt::PartiallyChecked);
        return true;
    default:
        return false;
    }
}

frmScanNetwork::frmScanNetwork(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Scan network"));
    buildControls();
    m_adapter = std::make_unique<Adapter>(*this);
    m_shareLister = [](const QString& server) { return GetShares(server); };
    m_endProcess = [](int status) { QCoreApplication::exit(status); };
    driver();

    // Form_Load.
    m_programFolder = ProgramFolder();
    GetSettings();
    ShowLastScanDate();
}

void frmScanNetwork::ShowLastScanDate() {
    const QString lastScan = clsAnalysis::LastScanDateOfSettings();
    lblLastScanDate->setText(lastScan.isEmpty() ? QStringLiteral("Last scan date: None")
                                                : QStringLiteral("Last scan date: ") + lastScan);
}

frmScanNetwork::~frmScanNetwork() {
    if (!m_unloaded) {
        // Unloaded without a close: stop requests and the settings file all the same, but no
        // messages are let through from inside the destructor.
        if (m_driver) {
            m_driver->Tasks().CancelScanDirs();
            m_driver->Tasks().CancelProgramScan();
        }
        WriteSettingsFile();
        m_unloaded = true;
    }
    if (m_driver)
        m_driver->DetachWindow();
}

void frmScanNetwork::buildControls() {
    lblScanNetwork = PlainLabel(QStringLiteral("Scan network"), this);
    SetTitleFont(lblScanNetwork, 1.5);
    imgScan = Picture(this, QStyle::SP_DriveNetIcon, 32);
    Line3 = new QFrame(this);
    Line3->setFrameShape(QFrame::HLine);
    Line3->setStyleSheet(QStringLiteral("color: #808080"));
    Line4 = new QFrame(this);
    Line4->setFrameShape(QFrame::HLine);
    Line4->setStyleSheet(QStringLiteral("color: #FFFFFF"));

    // Directories.
    fraDirs = new QGroupBox(QStringLiteral("          Directories"), this);
    lblDirlist = PlainLabel(QStringLiteral("Add/remove directories to scan:"), fraDirs);
    txtDir = new QLineEdit(fraDirs);
    cmdBrowse = new QPushButton(QStringLiteral("..."), fraDirs);
    cmdAdd = new QPushButton(QStringLiteral("&Add"), fraDirs);
    lstDirs = new QListWidget(fraDirs);
    lstDirs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cmdRemove = new QPushButton(QStringLiteral("&Remove"), fraDirs);
    picDirs = Picture(this, QStyle::SP_DirIcon, 16);

    // Sub-directories.
    fraDetails = new QGroupBox(QStringLiteral("          Sub-directories"), this);
    chkAll = new ScanCheckBox(QStringLiteral("Scan every subdirectory"), fraDetails);
    lblScan1 = PlainLabel(QStringLiteral("Scan of a maximum of"), fraDetails);
    txtSubCount = new QLineEdit(QStringLiteral("1"), fraDetails);
    lblScan2 = PlainLabel(QStringLiteral("sub-directories."), fraDetails);
    picDetails = Picture(this, QStyle::SP_FileDialogDetailedView, 16);

    // Scan.
    fraScan = new QGroupBox(QStringLiteral("          Scan"), this);
    chkUsers = new ScanCheckBox(QStringLiteral("Users / groups"), fraScan);
    chkDirectories = new ScanCheckBox(QStringLiteral("Directories"), fraScan);
    chkPrograms = new ScanCheckBox(QStringLiteral("Installed programs"), fraScan);
    for (QCheckBox* c : {chkUsers, chkDirectories, chkPrograms})
        c->setCheckState(Qt::Checked);
    shpBlueCircle = new BlueCircle(fraScan);
    shpBlueCircle->setVisible(false);
    picScan = Picture(this, QStyle::SP_ComputerIcon, 16);
    chkOverwriteData = new ScanCheckBox(QStringLiteral("Overwrite current data"), this);
    chkOverwriteData->setCheckState(Qt::Checked);
    cmdStart = new QPushButton(kStartCaption, this);

    // Progress.
    fraProgress = new QGroupBox(this);
    lblProgressTitle = PlainLabel(QStringLiteral("Progress"), fraProgress);
    QFont bold = lblProgressTitle->font();
    bold.setBold(true);
    lblProgressTitle->setFont(bold);
    lblStatus = PlainLabel(QStringLiteral("Status"), fraProgress);
    const QString captions[5] = {
        QStringLiteral("Scanning users and network groups (0%)"),
        QStringLiteral("Searching directories (0%)"), QStringLiteral("Scanning directories (0%)"),
        QStringLiteral("Scanning installed software (0%)"), QStringLiteral("Finishing (0%)")};
    // A status text longer than its line (a path that could not be listed) shows shortened,
    // whole in its tool tip.
    for (int i = 0; i < 5; ++i)
        lblProgress[i] = new StatusLine(captions[i], fraProgress);
    ProgressBar1 = new QProgressBar(fraProgress);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    fraProgress->setVisible(false);
    lblLastScanDate = PlainLabel(QStringLiteral("Last scan date:"), this);

    tmrBeginScan = new QTimer(this);
    tmrBeginScan->setInterval(50);

    // Positions inside the groups (twips from the group's corner).
    placeNearest(lblDirlist, 240, 360, 4800, 255);
    placeNearest(txtDir, 240, 660, 3600, 330);
    placeNearest(cmdBrowse, 3900, 660, 360, 330);
    placeNearest(cmdAdd, 4320, 660, 960, 330);
    placeNearest(lstDirs, 240, 1080, 3960, 2880);
    placeNearest(cmdRemove, 4320, 1080, 960, 330);
    placeNearest(chkAll, 240, 360, 4800, 300);
    // The depth box sits right after its label, however wide the font makes the label.
    placeNearest(lblScan1, 240, 800, 1800, 255);
    lblScan1->resize(std::max(lblScan1->width(), lblScan1->sizeHint().width()), lblScan1->height());
    placeNearest(txtSubCount, 0, 760, 600, 315);
    txtSubCount->move(lblScan1->x() + lblScan1->width() + pxNearest(90), txtSubCount->y());
    placeNearest(lblScan2, 0, 800, 1800, 255);
    lblScan2->move(txtSubCount->x() + txtSubCount->width() + pxNearest(120), lblScan2->y());
    placeNearest(chkUsers, 600, 360, 4800, 300);
    placeNearest(chkDirectories, 600, 720, 4800, 300);
    placeNearest(chkPrograms, 600, 1080, 4800, 300);
    placeNearest(shpBlueCircle, 300, 400, 180, 180);
    placeNearest(lblProgressTitle, 240, 240, 5100, 285);
    placeNearest(lblStatus, 240, 600, 5100, 255);
    for (int i = 0; i < 5; ++i)
        placeNearest(lblProgress[i], 240, 900 + i * 330, 5200, 255);
    placeNearest(ProgressBar1, 240, 2640, 5195, 300);

    // Group sizes and rows; the left edges come from Form_Resize.
    placeNearest(imgScan, 0, 120, 480, 480);
    placeNearest(lblScanNetwork, 600, 200, 6000, 420);
    placeNearest(Line3, 0, 720, kContentWidth, 15);
    placeNearest(Line4, 0, 735, kContentWidth, 15);
    placeNearest(fraDirs, 0, 960, kDirsWidth, 4200);
    placeNearest(fraDetails, 0, 5280, kDirsWidth, 1440);
    placeNearest(fraScan, 0, 960, kRightWidth, 1560);
    placeNearest(chkOverwriteData, 0, 2700, 3000, 300);
    placeNearest(cmdStart, 0, 2640, 1800, 420);
    placeNearest(fraProgress, 0, 3240, kRightWidth, 3480);
    placeNearest(lblLastScanDate, 0, 6840, 6000, 255);
    for (QWidget* pic : {picDirs, picDetails, picScan}) {
        pic->resize(pxNearest(240), pxNearest(240));
        pic->raise();
    }
    picDirs->move(0, fraDirs->y());
    picDetails->move(0, fraDetails->y());
    picScan->move(0, fraScan->y());
    resize(sizeHint());

    // Rules, keys and buttons.
    connect(chkAll, &QCheckBox::stateChanged, this, &frmScanNetwork::chkAll_Click);
    connect(chkPrograms, &QCheckBox::stateChanged, this, &frmScanNetwork::chkPrograms_Click);
    connect(chkOverwriteData, &QCheckBox::stateChanged, this,
            &frmScanNetwork::chkOverwriteData_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &frmScanNetwork::cmdAdd_Click);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmScanNetwork::cmdBrowse_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmScanNetwork::cmdRemove_Click);
    connect(cmdStart, &QPushButton::clicked, this, &frmScanNetwork::cmdStart_Click);
    connect(txtDir, &QLineEdit::returnPressed, this, &frmScanNetwork::cmdAdd_Click);
    connect(tmrBeginScan, &QTimer::timeout, this, &frmScanNetwork::tmrBeginScan_Timer);
    lstDirs->installEventFilter(this);
    txtSubCount->installEventFilter(this);
}

std::shared_ptr<ScanDriver> frmScanNetwork::driver() {
    // One driver per window; it lets go of the window only when the window is destroyed.
    if (!m_driver) {
        m_driver = std::make_shared<ScanDriver>(
            *m_adapter, [] { QCoreApplication::processEvents(); }, DefaultScanTasks());
        // The driver keeps its own copy: it may outlive this window.
        m_driver->SetEndProcess(m_endProcess);
    }
    return m_driver;
}

ScanDriver& frmScanNetwork::Driver() {
    return *driver();
}

std::weak_ptr<ScanDriver> frmScanNetwork::DriverHandle() {
    return driver();
}

void frmScanNetwork::SetShareLister(std::function<QStringList(const QString&)> lister) {
    m_shareLister = std::move(lister);
}

void frmScanNetwork::SetEndProcess(std::function<void(int)> endProcess) {
    m_endProcess = std::move(endProcess);
    // The driver ends the process even after this window is gone: it keeps its own copy.
    if (m_driver)
        m_driver->SetEndProcess(m_endProcess);
}

void frmScanNetwork::cmdStart_Click() {
    WriteSettingsFile();
    if (cmdStart->text() == kStartCaption)
        StartScan();
    else
        StopScan();
}

void frmScanNetwork::tmrBeginScan_Timer() {
    tmrBeginScan->stop();
    StartScan();
}

void frmScanNetwork::StartScan() {
    // The run holds its driver, so the window may close (and go) while it runs.
    std::shared_ptr<ScanDriver> run = driver();
    const QPointer<frmScanNetwork> self(this);
    run->StartScan();
    // The run stored its date: the label shows it at once, not at the next opening.
    if (self)
        ShowLastScanDate();
}

void frmScanNetwork::StopScan() {
    driver()->StopScan();
}

void frmScanNetwork::EnableControls(bool enable) {
    // The progress group stays enabled: a disabled group would disable the Start button's
    // companions, the progress labels, which stay live during a run.
    QWidget* controls[] = {fraDirs,          fraDetails,      fraScan,        lblScanNetwork,
                           lblDirlist,       lblScan1,        lblScan2,       lblProgressTitle,
                           lblStatus,        lblLastScanDate, txtDir,         txtSubCount,
                           cmdBrowse,        cmdAdd,          cmdRemove,      cmdStart,
                           chkAll,           chkUsers,        chkDirectories, chkPrograms,
                           chkOverwriteData, lstDirs};
    for (QWidget* c : controls)
        c->setEnabled(enable);
    for (QLabel* l : lblProgress)
        l->setEnabled(enable);
    if (enable) {
        const bool depthBox = CheckValue(chkAll) == 0;
        txtSubCount->setEnabled(depthBox);
        lblScan1->setEnabled(depthBox);
        lblScan2->setEnabled(depthBox);
    }
    cmdStart->setEnabled(true);
    lblProgressTitle->setEnabled(true);
    lblStatus->setEnabled(true);
    for (QLabel* l : lblProgress)
        l->setEnabled(true);
}

void frmScanNetwork::chkAll_Click() {
    const bool depthBox = CheckValue(chkAll) == 0;
    txtSubCount->setEnabled(depthBox);
    lblScan1->setEnabled(depthBox);
    lblScan2->setEnabled(depthBox);
}

void frmScanNetwork::chkPrograms_Click() {
    if (CheckValue(chkPrograms) == 1 && CheckValue(chkOverwriteData) == 0) {
        QMessageBox::warning(
            this, QStringLiteral("Scan programs"),
            QStringLiteral("The programs can not be scanned if the current data in de database "
                           "is not being overwritten.\r\nPlease check the option 'Overwrite "
                           "current data' to enable the scan for programs."));
        SetCheckValue(chkPrograms, 0);
    }
}

void frmScanNetwork::chkOverwriteData_Click() {
    if (CheckValue(chkOverwriteData) == 0)
        SetCheckValue(chkPrograms, 0);
}

void frmScanNetwork::cmdAdd_Click() {
    try {
        const QString text = txtDir->text();
        if (!text.trimmed().isEmpty()) {
            // A text with no drive colon that is neither a network path nor a local path
            // names a computer: every share of it is listed.
            if (!text.contains(QLatin1Char(':')) && !text.startsWith(QStringLiteral("\\\\")) &&
                !text.startsWith(QLatin1Char('/'))) {
                const QStringList shares = m_shareLister(text);
                if (shares.isEmpty())
                    QMessageBox::warning(this, QStringLiteral("No shares found"),
                                         QStringLiteral("No shares found on the computer: ") +
                                             text);
                for (const QString& share : shares)
                    lstDirs->addItem(share);
            } else {
                lstDirs->addItem(text);
                // A local directory that a scan could not list (a typo) is said now; it is
                // listed all the same, and a scan fails naming it while it cannot be listed.
                const QString problem =
                    text.trimmed().startsWith(QLatin1Char('/'))
                        ? CreateLocalFileSecurity()->ListingProblem(text.trimmed())
                        : QString();
                if (!problem.isEmpty())
                    QMessageBox::warning(
                        this, QStringLiteral("Directory cannot be listed"),
                        QStringLiteral("The directory cannot be listed: ") + text.trimmed() +
                            QStringLiteral(" (") + problem +
                            QStringLiteral(")\r\nIt stays in the list; a scan fails naming it "
                                           "until it can be listed."));
            }
        }
        txtDir->clear();
    } catch (const std::exception&) {
    }
}

void frmScanNetwork::cmdBrowse_Click() {
    // The browser starts at what was typed; a cancelled browse keeps it.
    const QString path = BrowseForFolder(this, QStringLiteral("Select a folder"),
                                         kBrowseFileSystemOnly, 0, txtDir->text().trimmed());
    if (!path.isEmpty()) {
        txtDir->setText(path);
        cmdAdd_Click();
    }
}

void frmScanNetwork::cmdRemove_Click() {
    try {
        for (int i = lstDirs->count() - 1; i >= 0; --i) {
            if (lstDirs->item(i)->isSelected())
                delete lstDirs->takeItem(i);
        }
    } catch (const std::exception&) {
    }
}

bool frmScanNetwork::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == lstDirs && key->key() == Qt::Key_Delete) {
            cmdRemove_Click();
            return true;
        }
        if (watched == txtSubCount) {
            // Typed characters other than digits and "." are dropped; keys without a printable
            // character (Backspace, arrows, shortcuts such as paste) pass.
            const QString text = key->text();
            if (text.size() == 1 && text.at(0).isPrint()) {
                const QChar c = text.at(0);
                const bool allowed =
                    (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
                if (!allowed)
                    return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmScanNetwork::GetSettings() {
    // 1. The directory list, appended to what the list holds (a count that does not fit its
    // number still gives the entries, so that the rewrite never erases the list).
    try {
        for (const QString& dir : Settings::GetDirectories())
            if (!dir.isEmpty())
                lstDirs->addItem(dir);
    } catch (const std::exception&) {
    }
    // 2. The depth box.
    try {
        txtSubCount->setText(
            Settings::Read(kOptions, QStringLiteral("SubdirectoryCount"), QStringLiteral("2")));
    } catch (const std::exception&) {
    }
    // 3. Every level, then its rule once more.
    try {
        SetCheckValue(chkAll,
                      LeadingWholeNumber(
                          Settings::Read(kOptions, QStringLiteral("AllSubdirectories"), {}), 16));
    } catch (const std::exception&) {
    }
    chkAll_Click();
    // 4. The scan options, in this order (each box's rule runs when its value changes).
    const std::pair<const char*, QCheckBox*> options[] = {{"ScanUsers", chkUsers},
                                                          {"ScanDirectories", chkDirectories},
                                                          {"ScanPrograms", chkPrograms},
                                                          {"OverwriteData", chkOverwriteData}};
    for (const auto& [key, box] : options) {
        try {
            SetCheckValue(box, LeadingWholeNumber(Settings::Read(kOptions, QString::fromLatin1(key),
                                                                 QStringLiteral("1")),
                                                  16));
        } catch (const std::exception&) {
        }
    }
}

void frmScanNetwork::WriteSettingsFile() {
    // The store's values first, each on its own (a failing getter leaves its value empty).
    const QString dbConnectionString = Got([] { return Settings::GetDBConnectionString(); });
    const QString proxyName = Got([] { return Settings::GetProxyName(); });
    const QString proxyPort = Got([] { return QString::number(Settings::GetProxyPort()); });
    const QString databasePath = Got([] { return Settings::GetDatabasePath(); });
    const QString domain = Got([] { return Settings::GetDomain(); });
    const QString minimizeToTray = Got([] { return Settings::GetMinimizeToTray(); });
    const QString showQuickStart = Got([] { return Settings::GetShowQuickStart(); });
    const QString checkForUpdates = Got([] { return Settings::GetCheckForUpdates(); });
    const QString noPing = Got([] { return Settings::GetNoPing(); });
    const QString groupCount = Got([] { return Settings::GetNetworkgroupSubdirCount(); });
    const QString userCount = Got([] { return Settings::GetNetworkuserSubdirCount(); });
    const QString scheduledScan = Got([] { return Settings::GetScheduledScan(); });
    const QString scheduledTime = Got([] { return Settings::GetScheduledTime(); });
    const QString rootOU = Got([] { return Settings::GetRootOU(); });

    auto opt = [](const char* key, const QString& value) {
        return IniFile::Entry{kOptions, QString::fromLatin1(key), value};
    };
    std::vector<IniFile::Entry> entries = {
        opt("DatabasePath", databasePath),
        opt("Domain", domain),
        opt("ShowQuickStart", showQuickStart),
        opt("CheckForUpdates", checkForUpdates),
        opt("NetworkgroupSubdirCount", groupCount),
        opt("NetworkuserSubdirCount", userCount),
        opt("MinimizeToTray", minimizeToTray),
        opt("SubdirectoryCount", txtSubCount->text()),
        opt("ScanUsers", QString::number(CheckValue(chkUsers))),
        opt("ScanDirectories", QString::number(CheckValue(chkDirectories))),
        opt("ScanPrograms", QString::number(CheckValue(chkPrograms))),
        opt("OverwriteData", QString::number(CheckValue(chkOverwriteData))),
        opt("ScheduledScan", scheduledScan),
        opt("ScheduledTime", scheduledTime),
        opt("ProxyName", proxyName),
        opt("ProxyPort", proxyPort.isEmpty() ? QStringLiteral("0") : proxyPort),
        opt("DBConnectionString", dbConnectionString),
        opt("RootOU", rootOU),
    };
    if (noPing == QStringLiteral("1"))
        entries.push_back(opt("NoPing", QStringLiteral("1")));
    entries.push_back(
        {kDirectories, QStringLiteral("DirectoryCount"), QString::number(lstDirs->count())});
    for (int i = 0; i < lstDirs->count(); ++i)
        entries.push_back({kDirectories, QStringLiteral("Directory") + QString::number(i + 1),
                           lstDirs->item(i)->text()});
    entries.push_back(opt("AllSubdirectories",
                          CheckValue(chkAll) == 1 ? QStringLiteral("1") : QStringLiteral("0")));

    // The whole file at once: a new file renamed over the old one, so that no reader (a
    // scheduled scan starting now) ever finds it missing or half written.
    Settings::WriteWholeFile(entries);
}

void frmScanNetwork::Form_Unload() {
    driver()->RequestStop();
    WriteSettingsFile();
    m_unloaded = true;
}

bool frmScanNetwork::AgreeToStopRun() {
    // Only a run of this window that goes on and was not stopped yet is asked about; the
    // program's own end (the main window closing) asks nothing.
    if (m_unloaded || m_programEnding || m_askingToStop || !m_driver || !m_driver->Running() ||
        m_driver->Detached() || m_driver->StopRequested())
        return true;
    m_askingToStop = true;
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, QStringLiteral("Scan network"),
                              QStringLiteral("A scan is running. Do you want to stop it?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    m_askingToStop = false;
    if (answer != QMessageBox::Yes)
        return false;
    StopScan();
    return true;
}

void frmScanNetwork::ProgramEnding() {
    m_programEnding = true;
}

void frmScanNetwork::closeEvent(QCloseEvent* event) {
    if (!AgreeToStopRun()) {
        // The window stays open and the scan goes on.
        event->ignore();
        return;
    }
    if (!m_unloaded)
        Form_Unload();
    // A run still under way keeps showing its progress in the closed window, which the main
    // window may show again; the run lets go of the window only when it is destroyed.
    event->accept();
}

void frmScanNetwork::showEvent(QShowEvent* event) {
    m_unloaded = false;
    QWidget::showEvent(event);
}

QSize frmScanNetwork::sizeHint() const {
    return {pxNearest(kContentWidth + 480), pxNearest(7320)};
}

void frmScanNetwork::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmScanNetwork::Form_Resize() {
    const QWidget* main = window();
    const auto* sub = qobject_cast<const QMdiSubWindow*>(parentWidget());
    const QWidget* self = sub ? static_cast<const QWidget*>(sub) : this;
    if (self->isMinimized() || (main != self && main->isMinimized()))
        return;
    const bool mainNormal = main != self && !main->isMaximized() && !main->isMinimized();
    if (self->isMaximized() && mainNormal)
        return;

    const int left = RoundHalfEven((tw(width()) - kContentWidth) / 2.0);
    fraDirs->move(pxNearest(left), fraDirs->y());
    picDirs->move(pxNearest(tw(fraDirs->x()) + 240), picDirs->y());
    fraDetails->move(pxNearest(left), fraDetails->y());
    picDetails->move(pxNearest(tw(fraDetails->x()) + 240), picDetails->y());
    const int rightLeft = left + tw(fraDirs->width()) + kGap;
    fraScan->move(pxNearest(rightLeft), fraScan->y());
    picScan->move(pxNearest(tw(fraScan->x()) + 240), picScan->y());
    fraProgress->move(pxNearest(rightLeft), fraProgress->y());
    cmdStart->move(fraProgress->x() + fraProgress->width() - cmdStart->width(), cmdStart->y());
    lblLastScanDate->move(fraDirs->x(), lblLastScanDate->y());
    chkOverwriteData->move(fraProgress->x(), chkOverwriteData->y());
    imgScan->move(fraDirs->x(), imgScan->y());
    lblScanNetwork->move(fraDirs->x() + pxNearest(600), lblScanNetwork->y());
    const int lineRight = fraScan->x() + fraScan->width();
    for (QFrame* line : {Line3, Line4})
        line->resize(std::max(0, lineRight - line->x()), line->height());
}
