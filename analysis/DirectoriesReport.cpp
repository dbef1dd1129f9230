// BuildDirectoriesReport: the per-directory rights report that "-report" writes without a window.
#include "analysis/DirectoriesReport.h"

#include "analysis/clsAnalysis.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "platform/KrelvanError.h"

#include <QDateTime>
#include <cstdint>
#include <cstdio>
#include <exception>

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

// Writes one scan-log entry; a log that cannot be written is said on stderr instead.
void scanLog(const QString& text) {
    try {
        WriteScanLog(ScanLogLine(text));
    } catch (const std::exception& error) {
        sayOnStderr(QStringLiteral("the scan log cannot be written (") +
                    QString::fromUtf8(error.what()) + QStringLiteral("): ") + text);
    }
}

// A failure: the scan-log entry, and the same text on stderr for whoever started the run.
void reportFailure(const QString& text) {
    scanLog(text);
    sayOnStderr(text);
}

void messageOnStderr(const QString& title, const QString& text) {
    sayOnStderr(title + QStringLiteral(": ") + text);
}

} // namespace

std::vector<DirectoriesReportRow> DirectoriesReportRows(const QStringList& directories,
                                                        const QStringList& users,
                                                        const QStringList& rights) {
    std::vector<DirectoriesReportRow> rows;
    QString lastPath; // the directory named last
    const qsizetype n = directories.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QString user = users.value(i);
        // A plain entry followed by the same name with "|" and a description gives no row.
        if (i + 1 < users.size() && users.at(i + 1).startsWith(user + QLatin1Char('|')))
            continue;

        DirectoriesReportRow row;
        const QString& path = directories.at(i);
        if (path != lastPath) {
            row.subDirectory = path;
            lastPath = path;
        }
        const qsizetype bar = user.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            row.member = user.left(bar);
            row.description = user.mid(bar + 1);
        } else {
            row.member = user;
        }
        row.permission = rights.value(i);
        rows.push_back(row);
    }
    return rows;
}

ReportTemplate FillDirectoriesReport(const QString& root,
                                     const std::vector<DirectoriesReportRow>& rows) {
    ReportTemplate report(kTemplate);
    report.fillPage({{QStringLiteral("[date]"), DateTimeText(QDateTime::currentDateTime())},
                     {QStringLiteral("[root]"), root}},
                    kKeyField);
    for (const DirectoriesReportRow& row : rows)
        report.addRow({{kKeyField, row.subDirectory},
                       {QStringLiteral("[member]"), row.member},
                       {QStringLiteral("[description]"), row.description},
                       {QStringLiteral("[permission]"), row.permission}});
    return report;
}

bool BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers,
                            const ReportMessage& showMessage) {
    if (root.isEmpty())
        return true;
    try {
        QString dbasePath = Settings::GetDatabasePath();
        QString rightFilter;
        QStringList colOutputDirectories;
        QStringList colOutputUsers;
        QStringList colOutputRights;
        clsAnalysis analysis;
        if (analysis.GetAllPermissions(dbasePath, root, rightFilter, colOutputDirectories,
                                       colOutputUsers, colOutputRights, nullptr, nullptr,
                                       includeUsers) == 0) {
            reportFailure(QStringLiteral("Error while building the report: Could not get the "
                                         "data from the database"));
            return false;
        }

        const ReportTemplate report = FillDirectoriesReport(
            root, DirectoriesReportRows(colOutputDirectories, colOutputUsers, colOutputRights));
        report.write(outputFile);
        scanLog(QStringLiteral("Report has been created successfully."));
        return true;
    } catch (const KrelvanError& error) {
        if (error.number() == ReportTemplateError::TemplateNotFound) {
            reportFailure(QStringLiteral("Error while building the report:") + kCrLf +
                          QStringLiteral("Export template not found:") + kCrLf +
                          ReportTemplate::PathOf(kTemplate));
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
                          QStringLiteral("Description: ") + error.description());
        }
    } catch (const std::exception& error) {
        reportFailure(QStringLiteral("Error while exporting the permissions.") + kCrLf + kCrLf +
                      QStringLiteral("Error number: 51") + kCrLf + QStringLiteral("Description: ") +
                      QString::fromUtf8(error.what()));
    }
    return false;
}
