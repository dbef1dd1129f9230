// The user details view: loading, sorting, the two exports, the layout.
#include "analysis/usrUserInformation.h"

#include "analysis/CsvText.h"
#include "analysis/ReportTemplate.h"
#include "analysis/SoftwareCsv.h"
#include "core/Logs.h"
#include "core/ProgressWidgets.h"
#include "core/Settings.h"
#include "platform/KrelvanError.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStyle>
#include <QTreeWidget>

using ViewParts::place;
using ViewParts::px;
using ViewParts::tw;

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kDesignFilter = QStringLiteral("CSV files (*.csv)");
const QString kRelationsFilter = QStringLiteral("HTML File (*.html);;CSV File (*.csv)");
const QString kExportError = QStringLiteral("Error while exporting the list of users. ");

QString yesNo(bool value) {
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString lastLoginText(const QDateTime& when) {
    if (when == QDateTime(QDate(1000, 1, 1), QTime(0, 0)))
        return QStringLiteral("0 (unknown)");
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

usrUserInformation::usrUserInformation(QWidget* parent)
    : QWidget(parent), m_lstViewUsers(new QTreeWidget(this)),
      m_cmdExport(new QPushButton(QStringLiteral("&Export"), this)),
      m_mnuExport(new QMenu(QStringLiteral("Export"), this)),
      m_prgAnalysisProgress(new QProgressBar(this)),
      m_lblAnalysisProgress(new QLabel(QStringLiteral("Analyze progress"), this)),
      m_lblSort(new QLabel(QStringLiteral("Tip: Click on the column you want to sort"), this)),
      m_lblUserInformation(new QLabel(QStringLiteral("User details"), this)),
      m_dialogFilter(kDesignFilter) {
    setObjectName(QStringLiteral("usrUserInformation"));
    m_lstViewUsers->setObjectName(QStringLiteral("lstViewUsers"));
    m_cmdExport->setObjectName(QStringLiteral("cmdExport"));
    m_prgAnalysisProgress->setObjectName(QStringLiteral("prgAnalysisProgress"));
    m_lblAnalysisProgress->setObjectName(QStringLiteral("lblAnalysisProgress"));
    m_lblSort->setObjectName(QStringLiteral("lblSort"));
    m_lblUserInformation->setObjectName(QStringLiteral("lblUserInformation"));

    QFont heading = m_lblUserInformation->font();
    heading.setBold(true);
    heading.setPointSize(heading.pointSize() + 2);
    m_lblUserInformation->setFont(heading);

    m_lstViewUsers->setColumnCount(6);
    m_lstViewUsers->setHeaderLabels({QStringLiteral("Username"), QStringLiteral("Userpath"),
                                     QStringLiteral("Account disabled"),
                                     QStringLiteral("Password never expires"),
                                     QStringLiteral("Last login"), QStringLiteral("Description")});
    m_lstViewUsers->setRootIsDecorated(false);
    m_lstViewUsers->setUniformRowHeights(true);
    m_lstViewUsers->setSortingEnabled(false);
    m_lstViewUsers->header()->setSectionsClickable(true);
    m_lstViewUsers->header()->setSortIndicatorShown(true);
    m_lstViewUsers->header()->setSortIndicator(0, Qt::AscendingOrder);
    m_lstViewUsers->setIconSize(QSize(16, 16));
    m_prgAnalysisProgress->setTextVisible(false);

    m_mnuUserDetails = m_mnuExport->addAction(QStringLiteral("User details"));
    m_mnuUserGroupRelations = m_mnuExport->addAction(QStringLiteral("User-Group relations"));

    for (int i = 1; i <= 2; ++i) {
        auto* line = new QFrame(this);
        line->setObjectName(QStringLiteral("Line%1").arg(i));
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        m_lines << line;
    }
    place(m_lblUserInformation, 120, 120, 6000, 375);
    place(m_lines[0], 120, 540, 9000, 30);
    place(m_lblSort, 120, 720, 6000, 255);
    place(m_lines[1], 120, 1050, 9000, 30);
    place(m_lstViewUsers, 120, 1200, 9000, 4800);
    place(m_cmdExport, 120, 6300, 1215, 345);
    place(m_prgAnalysisProgress, 6000, 6420, 3000, 225);
    place(m_lblAnalysisProgress, 6000, 6180, 3000, 225);
    m_lblAnalysisProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lblAnalysisProgress->resize(
        m_lblAnalysisProgress->width(),
        std::max(m_lblAnalysisProgress->height(), m_lblAnalysisProgress->sizeHint().height()));

    m_saveDialog = [this](const QString& filter) { return askSaveFile(filter); };

    connect(m_lstViewUsers->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_sort.ColumnClick(m_lstViewUsers, column);
        m_lstViewUsers->header()->setSortIndicator(m_sort.LastSortColumn() - 1, m_sort.Order());
    });
    connect(m_cmdExport, &QPushButton::clicked, this,
            [this] { m_mnuExport->popup(QCursor::pos()); });
    connect(m_mnuUserDetails, &QAction::triggered, this, &usrUserInformation::ExportUsers);
    connect(m_mnuUserGroupRelations, &QAction::triggered, this,
            &usrUserInformation::ExportUserGroupRelations);
}

usrUserInformation::~usrUserInformation() = default;

void usrUserInformation::setBusy(bool busy) {
    m_busy = busy;
    m_cmdExport->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

void usrUserInformation::LoadControl() {
    if (m_busy)
        return;
    m_analysis = std::make_unique<clsAnalysis>();
    LoadUsers();
}

void usrUserInformation::LoadUsers() {
    setBusy(true);
    const auto idle = qScopeGuard([this] { setBusy(false); });
    QList<clsUser> users;
    {
        ThrottledProgressBar bar(m_prgAnalysisProgress);
        StatusLabelAdapter label(m_lblAnalysisProgress);
        if (m_analysis->GetUsers(Settings::GetDatabasePath(), users, &bar, &label,
                                 ViewParts::ThrottledPump()) == 0)
            return;
    }
    m_lstViewUsers->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    QList<QTreeWidgetItem*> items;
    items.reserve(users.size());
    for (const clsUser& user : std::as_const(users)) {
        auto* item = new QTreeWidgetItem(
            QStringList{user.Username(), user.UserPath(), yesNo(user.AccountDisabled()),
                        yesNo(user.PasswordNeverExpires()), lastLoginText(user.LastLogin()),
                        user.Description()});
        item->setIcon(0, icon);
        items << item;
    }
    // The rows are put in order first and go into the list in one step.
    m_sort.Apply(items);
    m_lstViewUsers->addTopLevelItems(items);
    m_prgAnalysisProgress->setValue(m_prgAnalysisProgress->maximum());
    m_lblAnalysisProgress->setText(QStringLiteral("List of users loaded."));
}

QString usrUserInformation::askSaveFile(const QString& filter) {
    QFileDialog dialog(this, QStringLiteral("Save export file..."), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void usrUserInformation::ExportUsers() {
    if (m_busy)
        return;
    QString text = CsvLine({QStringLiteral("Username"), QStringLiteral("Disabled"),
                            QStringLiteral("Pwd never expires"), QStringLiteral("Last login"),
                            QStringLiteral("Description")});
    for (int i = 0; i < m_lstViewUsers->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_lstViewUsers->topLevelItem(i);
        text +=
            CsvLine({item->text(0), item->text(2), item->text(3), item->text(4), item->text(5)});
    }
    text += kCrLf;
    const QString path = m_saveDialog(m_dialogFilter);
    if (path.isEmpty())
        return;
    try {
        WriteCsvFile(path, text);
    } catch (const KrelvanError& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              kExportError + kCrLf + kCrLf + error.description());
    }
}

void usrUserInformation::ExportUserGroupRelations() {
    if (m_busy)
        return;
    m_dialogFilter = kRelationsFilter;
    const QString path = m_saveDialog(m_dialogFilter);
    if (path.isEmpty())
        return;
    setBusy(true);
    auto idle = qScopeGuard([this] { setBusy(false); });
    QStringList relations;
    {
        ThrottledProgressBar bar(m_prgAnalysisProgress);
        StatusLabelAdapter label(m_lblAnalysisProgress);
        clsAnalysis analysis;
        if (analysis.GetUserGroupRelations(Settings::GetDatabasePath(), relations, &bar, &label,
                                           ViewParts::ThrottledPump()) != 1)
            return;
    }
    const QString templateName = QStringLiteral("UserGroups.html");
    const QString keyField = QStringLiteral("[user group]");
    try {
        if (path.right(3).toLower() == QStringLiteral("csv")) {
            QString text = CsvLine({QStringLiteral("Group"), QStringLiteral("Username")});
            for (const QString& relation : std::as_const(relations)) {
                const qsizetype split = relation.indexOf(QLatin1Char(';'));
                text += CsvLine({relation.left(split), relation.mid(split + 1)});
            }
            WriteCsvFile(path, text + kCrLf);
        } else {
            ReportTemplate report(templateName);
            report.fillPage(
                {{QStringLiteral("[date]"), DateTimeText(QDateTime::currentDateTime())}}, keyField);
            QString lastGroup;
            bool first = true;
            for (const QString& relation : std::as_const(relations)) {
                const qsizetype split = relation.indexOf(QLatin1Char(';'));
                const QString group = relation.left(split);
                const QString user = relation.mid(split + 1);
                // A rule and the group's name only where the group changes.
                ReportField groupField{keyField, QString()};
                if (first || group != lastGroup) {
                    groupField.markup = QStringLiteral("<HR>");
                    groupField.value = group;
                }
                first = false;
                lastGroup = group;
                report.addRow({groupField, {QStringLiteral("[user]"), user}});
            }
            report.write(path);
        }
    } catch (const KrelvanError& error) {
        idle.dismiss();
        setBusy(false);
        if (error.number() == ReportTemplateError::TemplateNotFound) {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Krelvan"),
                            QStringLiteral("Export template not found:") + kCrLf +
                                ReportTemplate::PathOf(templateName),
                            QMessageBox::Ok, this);
            box.exec();
        } else if (error.number() == ReportTemplateError::KeyFieldMissing) {
            QMessageBox::warning(this, QStringLiteral("Error export"),
                                 QStringLiteral("Could not find the field [user group] in the "
                                                "export template.") +
                                     kCrLf + kCrLf + ReportTemplate::PathOf(templateName));
        } else {
            QMessageBox::critical(this, QStringLiteral("Error"),
                                  kExportError + kCrLf + kCrLf + error.description());
        }
        return;
    }
    idle.dismiss();
    setBusy(false);
    QMessageBox::information(this, QStringLiteral("Export"),
                             QStringLiteral("The user-group relations have been exported."));
}

void usrUserInformation::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = tw(width());
    const int h = tw(height());
    for (QWidget* line : std::as_const(m_lines))
        line->resize(std::max(0, px(w - 70) - line->x()), line->height());
    m_lstViewUsers->resize(std::max(0, px(w - tw(m_lstViewUsers->x()) - 300)),
                           std::max(0, px(h - tw(m_lstViewUsers->y()) - 600)));
    m_cmdExport->move(m_cmdExport->x(), px(h - 375));
    m_prgAnalysisProgress->move(m_lstViewUsers->x() + m_lstViewUsers->width() -
                                    m_prgAnalysisProgress->width(),
                                px(h - 255));
    // The progress text sits right above its bar.
    // The progress text sits right above its bar and ends where the bar ends; a long message
    // reaches to the left, up to the button beside it.
    const int textLeft = m_cmdExport->x() + m_cmdExport->width() + px(120);
    m_lblAnalysisProgress->setGeometry(
        textLeft,
        std::min(px(h - 495), m_prgAnalysisProgress->y() - m_lblAnalysisProgress->height()),
        std::max(0, m_prgAnalysisProgress->x() + m_prgAnalysisProgress->width() - textLeft),
        m_lblAnalysisProgress->height());
}
