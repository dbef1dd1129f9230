// BuildDirectoriesReport: the per-directory rights report that "-report" writes without a window.
#pragma once

#include "analysis/ReportTemplate.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// One row of the per-directory report ("Directories.html").
struct DirectoriesReportRow {
    QString subDirectory; // the directory, or empty when the row before named the same one
    QString member;
    QString description;
    QString permission;
};

// The rows of the per-directory report from the three aligned collections of
// clsAnalysis::GetAllPermissions (paths, members, rights), in their order:
// - an entry is left out when the next member entry begins with it followed by "|" (a user
//   listed plainly and then again with its description: only the second is reported);
// - a directory is named only in the first of its consecutive rows;
// - a member entry "name|description" is split at its first "|", otherwise the description is
//   empty.
// Entries missing in the member or rights collection read as empty texts.
std::vector<DirectoriesReportRow> DirectoriesReportRows(const QStringList& directories,
                                                        const QStringList& users,
                                                        const QStringList& rights);

// Fills the template "Directories.html" of the program folder: "[date]" the current date and
// time, "[root]" `root`, and one row per entry of `rows`. Returns the filled report, ready to
// write. Raises what ReportTemplate raises (template missing, key field "[sub-directory]"
// missing, no table row around it).
ReportTemplate FillDirectoriesReport(const QString& root,
                                     const std::vector<DirectoriesReportRow>& rows);

// Where the report says what a window would show in a message box: title and text.
using ReportMessage = std::function<void(const QString& title, const QString& text)>;

// The command-line report: every stored access entry below `root` (no rights filter), filled
// into "Directories.html" and written to `outputFile` (not opened). With `includeUsers` each
// member is followed by its users with their descriptions. An empty root does nothing.
// The outcome goes to the scan log ("Report has been created successfully." or the failure's
// text) and, for a failure, also to stderr; a template without "[sub-directory]" goes only to
// `showMessage` (stderr when none is given), as there is no window to show it. Never raises.
// Returns true when the report was written or there was nothing to do (empty root), false
// when it failed.
bool BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers,
                            const ReportMessage& showMessage = {});
