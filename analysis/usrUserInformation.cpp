// The user details view: loading, sorting, the two exports, the layout.
#include "analysis/usrUserInformation.h"

#include "analysis/CsvText.h"
#include "analysis/ReportTemplate.h"
#include "analysis/SoftwareCsv.h"
#include "analysis/clsAnalysis.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/KrelvanError.h"
#include "widgets/ProgressWidgets.h"
#include "widgets/Twips.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTreeWidget>

using Twips::place;

namespace {

// Ends the text of both CSV exports and breaks the lines of the template message boxes.
const QString kCrLf = QStringLiteral("\r\n");
// The first filter of the save dialog; it stays until a relations export replaces it for the rest
// of the view's life.
const QString kDesignFilter = QStringLiteral("CSV files (*.csv)");
// Only the extension of the chosen file, not the chosen filter, decides between CSV and HTML (see
// the "csv" test in ExportUserGroupRelations).
const QString kRelationsFilter = QStringLiteral("HTML File (*.html);;CSV File (*.csv)");

QString yesNo(bool value) {
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString lastLoginText(const QDateTime& when) {
    // Only this exact date and time gives "0 (unknown)"; any other value, even a minute later, is
    // formatted with 24-hour hours.
    if (when == QDateTime(QDate(1000, 1, 1), QTime(0, 0)))
        return QStringLiteral("0 (unknown)");
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// The column order here is the order of each row that LoadUsers builds; ExportUsers reads cells 0
// and 2 to 5 by these positions, so moving a column changes what is exported.
usrUserInformation::usrUserInformation(QWidget* parent)
    : usrListPage(parent),
      m_lstViewUsers(
          addList(QStringLiteral("lstViewUsers"),
                  {QStringLiteral("Username"), QStringLiteral("Userpath"),
                   QStringLiteral("Account disabled"), QStringLiteral("Password never expires"),
                   QStringLiteral("Last login"), QStringLiteral("Description")})),
      m_dialogFilter(kDesignFilter) {
    setObjectName(QStringLiteral("usrUserInformation"));
    addExportButton(QStringLiteral("&Export"));
    m_mnuExport = new QMenu(QStringLiteral("Export"), this);
    addProgress();
    m_lblUserInformation =
        addHeading(QStringLiteral("lblUserInformation"), QStringLiteral("User details"));

    m_mnuUserDetails = m_mnuExport->addAction(QStringLiteral("User details"));
    m_mnuUserGroupRelations = m_mnuExport->addAction(QStringLiteral("User-Group relations"));

    addLines(2);
    // Positions are in twips, stacked top to bottom: heading, line, sort label, line, list.
    place(m_lblUserInformation, 120, 120, 6000, 375);
    place(m_lines[0], 120, 540, 9000, 30);
    place(m_lblSort, 120, 720, 6000, 255);
    place(m_lines[1], 120, 1050, 9000, 30);
    place(m_lstViewUsers, 120, 1200, 9000, 4800);
    placeControls(1215);

    connect(m_cmdExport, &QPushButton::clicked, this,
            [this] { m_mnuExport->popup(ViewParts::MenuPosition(m_cmdExport)); });
    connect(m_mnuUserDetails, &QAction::triggered, this, &usrUserInformation::ExportUsers);
    connect(m_mnuUserGroupRelations, &QAction::triggered, this,
            &usrUserInformation::ExportUserGroupRelations);
}

usrUserInformation::~usrUserInformation() = default;

void usrUserInformation::LoadControl() {
    // A load pumps window messages, so a second LoadControl could arrive during the first; it is
    // dropped, not queued.
    if (IsBusy())
        return;
    LoadUsers();
}

void usrUserInformation::LoadUsers() {
    setBusy(true);
    // The guard clears the busy state on every way out, including the early return on a failed
    // query.
    const auto idle = qScopeGuard([this] { setBusy(false); });
    QList<clsUser> users;
    {
        ThrottledProgressBar bar(m_prgAnalysisProgress);
        StatusLabelAdapter label(m_lblAnalysisProgress);
        clsAnalysis analysis;
        // A result of 0 returns before any row is built, so the list keeps its old rows.
        if (analysis.GetUsers(Settings::GetDatabasePath(), users, &bar, &label,
                              ViewParts::ThrottledPump()) == 0)
            return;
    }
    QList<QStringList> rows;
    rows.reserve(users.size());
    // Each user becomes six cells, e.g. an enabled account with a non-expiring password gives "No"
    // and "Yes" in cells 2 and 3.
    for (const clsUser& user : std::as_const(users))
        rows << QStringList{user.Username(),
                            user.UserPath(),
                            yesNo(user.AccountDisabled()),
                            yesNo(user.PasswordNeverExpires()),
                            lastLoginText(user.LastLogin()),
                            user.Description()};
    showRows(rows, QStyle::SP_DirHomeIcon, QStringLiteral("List of users loaded."));
}

void usrUserInformation::ExportUsers() {
    if (IsBusy())
        return;
    // The export has five columns: the user path (cell 1) is left out.
    QString text = CsvLine({QStringLiteral("Username"), QStringLiteral("Disabled"),
                            QStringLiteral("Pwd never expires"), QStringLiteral("Last login"),
                            QStringLiteral("Description")});
    for (const QStringList& row : shownRows())
        text += CsvLine({row[0], row[2], row[3], row[4], row[5]});
    exportFile(m_dialogFilter, text + kCrLf,
               QStringLiteral("The user details have been exported to:"));
}

// The file is asked for before the view turns busy, so a cancelled dialog (empty path) returns
// with nothing changed.
void usrUserInformation::ExportUserGroupRelations() {
    if (IsBusy())
        return;
    m_dialogFilter = kRelationsFilter;
    const QString path = askSaveFile(m_dialogFilter);
    if (path.isEmpty())
        return;
    setBusy(true);
    // Not const: both the catch block and the normal end dismiss it and clear the busy state
    // themselves.
    auto idle = qScopeGuard([this] { setBusy(false); });
    QStringList relations;
    {
        ThrottledProgressBar bar(m_prgAnalysisProgress);
        StatusLabelAdapter label(m_lblAnalysisProgress);
        clsAnalysis analysis;
        // Any result other than 1 returns; the guard then clears the busy state.
        if (analysis.GetUserGroupRelations(Settings::GetDatabasePath(), relations, &bar, &label,
                                           ViewParts::ThrottledPump()) != 1)
            return;
    }
    const QString templateName = QStringLiteral("UserGroups.html");
    const QString keyField = QStringLiteral("[user group]");
    try {
        // Case is ignored, so "x.CSV" gives CSV; any other ending, ".html" or none, gives the HTML
        // report.
        if (path.right(3).toLower() == QStringLiteral("csv")) {
            QString text = CsvLine({QStringLiteral("Group"), QStringLiteral("Username")});
            for (const QString& relation : std::as_const(relations)) {
                // A relation is split at its first ';'; one without ';' gets its whole text in
                // both columns, since left and mid then take the whole string.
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
            // Relations "A;u1", "A;u2", "B;u3" give three rows: rule and "A" with u1, an empty
            // group with u2, rule and "B" with u3; a group that comes back after another group
            // gets a second rule.
            for (const QString& relation : std::as_const(relations)) {
                const qsizetype split = relation.indexOf(QLatin1Char(';'));
                const QString group = relation.left(split);
                const QString user = relation.mid(split + 1);
                // A rule and the group's name only where the group changes.
                ReportField groupField{keyField, QString()};
                // `first` is needed because lastGroup starts empty and an empty group name must
                // still get its rule on the first row.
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
        // The busy state ends before any message box, so the view is idle while the modal box
        // runs.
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
            showExportError(error);
        }
        return;
    }
    // As in the catch block, the view is idle before the success box opens.
    idle.dismiss();
    setBusy(false);
    QMessageBox::information(this, QStringLiteral("Export"),
                             QStringLiteral("The user-group relations have been exported."));
}
