// BuildDirectoriesReport: the per-directory rights report that "-report" writes without a window.
#include "analysis/DirectoriesReport.h"

#include "analysis/clsAnalysis.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "platform/OutputFile.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sys/stat.h>

namespace {

const QString kTemplate = QStringLiteral("Directories.html");
const QString kKeyField = QStringLiteral("[sub-directory]");
const QString kCrLf = QStringLiteral("\r\n");

// Says a failure on stderr, one report line per text line.
void sayOnStderr(const QString& text) {
    QString plain = text;
    plain.replace(kCrLf, QStringLiteral("\n"));
    std::fputs(("Krelvan: " + plain + "\n").toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Writes one scan-log entry; a log that cannot be written is said on stderr instead, and false
// is returned.
bool scanLog(const QString& text) {
    try {
        WriteScanLog(ScanLogLine(text));
        return true;
    } catch (const std::exception& error) {
        sayOnStderr(QStringLiteral("the scan log cannot be written (") +
                    QString::fromUtf8(error.what()) + QStringLiteral("): ") + text);
        return false;
    }
}

// A failure: the scan-log entry, and the same text on stderr for whoever started the run. Its
// line breaks are its own: every value from outside (a path, an error's description) comes
// through LogSafeText, so that a name cannot forge an entry.
void reportFailure(const QString& text) {
    scanLog(text);
    sayOnStderr(text);
}

void messageOnStderr(const QString& title, const QString& text) {
    sayOnStderr(title + QStringLiteral(": ") + text);
}

} // namespace

namespace {

// Where the name of an entry's text ends: at its known length, else at its first "|".
qsizetype nameEnd(const clsAnalysis::PermissionEntry& entry) {
    if (entry.nameLength >= 0)
        return std::min(entry.nameLength, entry.user.size());
    const qsizetype bar = entry.user.indexOf(QLatin1Char('|'));
    return bar >= 0 ? bar : entry.user.size();
}

} // namespace

void DirectoriesReportRowMaker::add(const clsAnalysis::PermissionEntry& entry) {
    if (m_pending) {
        const qsizetype end = nameEnd(entry);
        const bool replaced =
            m_pending->kind == clsAnalysis::EntryKind::Member &&
            entry.kind == clsAnalysis::EntryKind::MemberAsUser && end < entry.user.size() &&
            QStringView(entry.user).left(end).compare(m_pending->user, Qt::CaseInsensitive) == 0;
        if (!replaced)
            emit(*m_pending);
    }
    m_pending = entry;
}

void DirectoriesReportRowMaker::finish() {
    if (m_pending)
        emit(*m_pending);
    m_pending.reset();
}

void DirectoriesReportRowMaker::emit(const clsAnalysis::PermissionEntry& entry) {
    DirectoriesReportRow row;
    if (entry.directory != m_lastPath) {
        row.subDirectory = ShownPathText(entry.directory);
        m_lastPath = entry.directory;
    }
    const qsizetype end = nameEnd(entry);
    row.member = entry.user.left(end);
    if (end < entry.user.size())
        row.description = entry.user.mid(end + 1);
    row.permission = entry.right;
    m_row(row);
}

std::vector<DirectoriesReportRow> DirectoriesReportRows(const QStringList& directories,
                                                        const QStringList& users,
                                                        const QStringList& rights) {
    std::vector<DirectoriesReportRow> rows;
    DirectoriesReportRowMaker maker(
        [&rows](const DirectoriesReportRow& row) { rows.push_back(row); });
    for (qsizetype i = 0; i < directories.size(); ++i) {
        clsAnalysis::PermissionEntry entry;
        entry.directory = directories.at(i);
        entry.user = users.value(i);
        entry.right = rights.value(i);
        // Without kinds, an entry that follows one whose text it extends with "|" stands for
        // that one's own user row.
        entry.kind = i > 0 && entry.user.startsWith(users.value(i - 1) + QLatin1Char('|'))
                         ? clsAnalysis::EntryKind::MemberAsUser
                         : clsAnalysis::EntryKind::Member;
        maker.add(entry);
    }
    maker.finish();
    return rows;
}

namespace {

std::vector<ReportField> rowFields(const DirectoriesReportRow& row) {
    return {{kKeyField, row.subDirectory},
            {QStringLiteral("[member]"), row.member},
            {QStringLiteral("[description]"), row.description},
            {QStringLiteral("[permission]"), row.permission}};
}

ReportTemplate directoriesPage(const QString& root) {
    ReportTemplate report(kTemplate);
    report.fillPage({{QStringLiteral("[date]"), DateTimeText(QDateTime::currentDateTime())},
                     {QStringLiteral("[root]"), root}},
                    kKeyField);
    return report;
}

// An output that is the database file the report reads, under any of its names (a link,
// another spelling of its path), would be replaced by the report: it is refused before anything
// is written.
void refuseDatabaseAsOutput(const QString& outputFile, const QString& databasePath) {
    struct stat output {};
    struct stat database {};
    if (::stat(QFile::encodeName(outputFile).constData(), &output) != 0 ||
        ::stat(QFile::encodeName(databasePath).constData(), &database) != 0)
        return; // a new output, or a database that is no file here (the read then says why)
    if (output.st_dev == database.st_dev && output.st_ino == database.st_ino)
        throw KrelvanError(OutputFileError::PathFileAccess,
                           QStringLiteral("Path/File access error: ") + outputFile +
                               QStringLiteral(" (it is the database file that the report reads)"));
}

} // namespace

ReportTemplate FillDirectoriesReport(const QString& root,
                                     const std::vector<DirectoriesReportRow>& rows) {
    ReportTemplate report = directoriesPage(root);
    for (const DirectoriesReportRow& row : rows)
        report.addRow(rowFields(row));
    return report;
}

bool WriteDirectoriesReport(const QString& root, const QString& rightFilter, bool includeUsers,
                            const QString& outputFile, IProgressBar* bar, IStatusLabel* label,
                            const PumpEvents& pumpEvents) {
    const QString databasePath = Settings::GetDatabasePath();
    refuseDatabaseAsOutput(outputFile, databasePath);
    ReportTemplate report = directoriesPage(root);
    report.begin(outputFile);
    // The rows are written while the query reads them: from its first row on, the caption
    // says that the report is being built.
    bool building = false;
    const auto showBuilding = [&] {
        if (building || !label)
            return;
        building = true;
        label->setText(QStringLiteral("Building report..."));
        if (pumpEvents)
            pumpEvents();
    };
    DirectoriesReportRowMaker maker([&](const DirectoriesReportRow& row) {
        showBuilding();
        report.addRow(rowFields(row));
    });
    clsAnalysis analysis;
    if (analysis.GetAllPermissions(
            databasePath, root, rightFilter,
            [&maker](const clsAnalysis::PermissionEntry& entry) { maker.add(entry); }, bar, label,
            includeUsers, pumpEvents) == 0)
        return false; // the report's temporary file goes with `report`
    showBuilding();
    maker.finish();
    report.commit();
    return true;
}

bool BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers,
                            const ReportMessage& showMessage) {
    if (root.isEmpty())
        return true;
    try {
        if (!WriteDirectoriesReport(root, QString(), includeUsers, outputFile)) {
            reportFailure(QStringLiteral("Error while building the report: Could not get the "
                                         "data from the database"));
            return false;
        }
        // The report stands; a scan log that could not take its line fails the run all the same.
        return scanLog(QStringLiteral("Report has been created successfully."));
    } catch (const KrelvanError& error) {
        if (error.number() == ReportTemplateError::TemplateNotFound) {
            reportFailure(QStringLiteral("Error while building the report:") + kCrLf +
                          QStringLiteral("Export template not found:") + kCrLf +
                          LogSafeText(ReportTemplate::PathOf(kTemplate)));
        } else if (error.number() == ReportTemplateError::KeyFieldMissing) {
            // A window would show this in a message box; the run has none, and logs nothing.
            const QString title = QStringLiteral("Error export");
            const QString text =
                QStringLiteral("Could not find the field [sub-directory] in the export template.") +
                kCrLf + kCrLf + ReportTemplate::PathOf(kTemplate);
            if (showMessage)
                showMessage(title, text);
            else
                messageOnStderr(title, text);
        } else {
            reportFailure(QStringLiteral("Error while exporting the permissions.") + kCrLf + kCrLf +
                          QStringLiteral("Error number: ") +
                          QString::number(static_cast<std::int32_t>(error.number())) + kCrLf +
                          QStringLiteral("Description: ") + LogSafeText(error.description()));
        }
    } catch (const std::exception& error) {
        reportFailure(QStringLiteral("Error while exporting the permissions.") + kCrLf + kCrLf +
                      QStringLiteral("Error number: 51") + kCrLf + QStringLiteral("Description: ") +
                      LogSafeText(QString::fromUtf8(error.what())));
    }
    return false;
}
