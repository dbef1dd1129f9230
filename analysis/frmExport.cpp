// The export-options dialog: root directory (folder or computer), kinds of right, users.
#include "analysis/frmExport.h"

#include "analysis/usrRightsTree.h"
#include "widgets/Decorations.h"
#include "widgets/frmBrowseForFolder.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A check box without caption beside the icon of its kind (the tree's icon level of the kind).
QCheckBox* kindBox(QWidget* parent, QGridLayout* grid, int column, const QString& name,
                   const QString& image, int level) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    box->setChecked(true);
    // The box has no caption: its kind is told by the tooltip and to the accessibility tools.
    const QString kind = name.mid(3); // "chkList" -> "List"
    box->setToolTip(kind);
    box->setAccessibleName(kind);
    auto* icon = new QLabel(parent);
    icon->setToolTip(kind);
    icon->setObjectName(image);
    icon->setPixmap(usrRightsTree::RightsIcon(level).pixmap(16));
    grid->addWidget(icon, 0, column, Qt::AlignHCenter);
    grid->addWidget(box, 1, column, Qt::AlignHCenter);
    return box;
}

} // namespace

frmExport::frmExport(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Export options"));
    setModal(true);

    auto* heading = new QLabel(QStringLiteral("Report access rights per directory"), this);
    heading->setObjectName(QStringLiteral("lblCommunicatie"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* lblDir = new QLabel(QStringLiteral("Select a scanned directory:"), this);
    lblDir->setObjectName(QStringLiteral("lblDir"));
    m_txtDir = new QLineEdit(this);
    m_txtDir->setObjectName(QStringLiteral("txtDir"));
    m_cmdBrowse = new QPushButton(QStringLiteral("..."), this);
    m_cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));

    auto* fraFilter = new QGroupBox(this);
    fraFilter->setObjectName(QStringLiteral("fraFilter"));
    auto* filterLayout = new QVBoxLayout(fraFilter);
    auto* lblFilter = new QLabel(QStringLiteral("Include:"), fraFilter);
    lblFilter->setObjectName(QStringLiteral("lblFilter"));
    filterLayout->addWidget(lblFilter);
    auto* grid = new QGridLayout;
    filterLayout->addLayout(grid);
    m_chkList =
        kindBox(fraFilter, grid, 0, QStringLiteral("chkList"), QStringLiteral("imgList"), 1);
    m_chkRead =
        kindBox(fraFilter, grid, 1, QStringLiteral("chkRead"), QStringLiteral("imgRead"), 2);
    m_chkExecute =
        kindBox(fraFilter, grid, 2, QStringLiteral("chkExecute"), QStringLiteral("imgExecute"), 3);
    m_chkModify =
        kindBox(fraFilter, grid, 3, QStringLiteral("chkModify"), QStringLiteral("imgModify"), 4);
    m_chkWrite =
        kindBox(fraFilter, grid, 4, QStringLiteral("chkWrite"), QStringLiteral("imgWrite"), 5);
    m_chkDelete =
        kindBox(fraFilter, grid, 5, QStringLiteral("chkDelete"), QStringLiteral("imgDelete"), 6);
    m_chkFull =
        kindBox(fraFilter, grid, 6, QStringLiteral("chkFull"), QStringLiteral("imgFull"), 7);

    m_chkIncludeUsers =
        new QCheckBox(QStringLiteral("Include the users from the groups in the report"), this);
    m_chkIncludeUsers->setObjectName(QStringLiteral("chkIncludeUsers"));
    m_cmdCreate = new QPushButton(QStringLiteral("&Create report"), this);
    m_cmdCreate->setObjectName(QStringLiteral("cmdCreate"));
    m_cmdClose = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cmdClose->setObjectName(QStringLiteral("cmdClose"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(SunkenLine(this));
    layout->addWidget(lblDir);
    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(m_txtDir, 1);
    dirRow->addWidget(m_cmdBrowse);
    layout->addLayout(dirRow);
    layout->addWidget(fraFilter);
    layout->addWidget(m_chkIncludeUsers);
    layout->addWidget(SunkenLine(this));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cmdCreate);
    buttons->addWidget(m_cmdClose);
    layout->addLayout(buttons);

    // No default button: Return in the root box or on a check box writes no report before the
    // user asks for it with "&Create report" (a click, Alt+C, or Space on the focused button).
    m_cmdCreate->setAutoDefault(false);
    m_cmdBrowse->setAutoDefault(false);
    m_cmdClose->setAutoDefault(false);
    m_cmdBrowse->setToolTip(QStringLiteral("Select a folder"));
    m_cmdBrowse->setAccessibleName(QStringLiteral("Select a folder"));

    m_browser = [](const QString& title, int flags, const QString& start) {
        return BrowseForFolder(nullptr, title, flags, 0, start);
    };
    connect(m_cmdBrowse, &QPushButton::clicked, this, &frmExport::cmdBrowse_Click);
    connect(m_cmdClose, &QPushButton::clicked, this, [this] {
        m_cancelled = true;
        hide();
    });
    connect(m_cmdCreate, &QPushButton::clicked, this, &QWidget::hide);
}

void frmExport::reject() {
    m_cancelled = true;
    QDialog::reject();
}

void frmExport::cmdBrowse_Click() {
    // Flags 0: a computer of the network may be named as well as a folder.
    // The browser starts at what was typed.
    QString result = m_browser(QStringLiteral("Select a folder"), 0, m_txtDir->text().trimmed());
    // A cancelled browse keeps what was typed.
    if (result.isEmpty())
        return;
    // A bare name is a computer; a local path ("/...") and a UNC path stay as they are.
    if (!result.contains(QLatin1Char(':')) && !result.startsWith(QStringLiteral("\\\\")) &&
        !result.startsWith(QLatin1Char('/')))
        result = QStringLiteral("\\\\") + result;
    m_txtDir->setText(result);
}
