// BuildDirectoriesReport: the per-directory rights report that "-report" writes without a window.
#pragma once

#include "analysis/ReportTemplate.h"
#include "analysis/clsAnalysis.h"
#include "core/Progress.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// One row of the per-directory report ("Directories.html").
struct DirectoriesReportRow {
    QString subDirectory; // the directory, or empty when the row before named the same one
    QString member;
    QString description;
    QString permission;
};

// Turns the entries of clsAnalysis::GetAllPermissions, in their order, into the rows of the
// per-directory report, handing each row to `row` as soon as it is known (one entry behind):
// - a member entry is left out when the next entry is that member itself among its users with
//   a description ("name|description", the name in any letter case): only the second is
//   reported. The kind of the entries decides, not their texts alone, so a group whose name
//   equals a user's full name keeps its row;
// - a directory is named only in the first of its consecutive rows, as a user reads it
//   (ShownPathText: "=cmd|x", "back\slash");
// - an entry "name|description" is split after its name (PermissionEntry::nameLength, else at
//   its first "|"), otherwise the description is empty.
class DirectoriesReportRowMaker {
public:
    explicit DirectoriesReportRowMaker(std::function<void(const DirectoriesReportRow&)> row)
        : m_row(std::move(row)) {}
    void add(const clsAnalysis::PermissionEntry& entry);
    // Hands on the last entry held back.
    void finish();

private:
    void emit(const clsAnalysis::PermissionEntry& entry);

    std::function<void(const DirectoriesReportRow&)> m_row;
    std::optional<clsAnalysis::PermissionEntry> m_pending;
    QString m_lastPath;
};

// The rows of the per-directory report from the three aligned collections of
// clsAnalysis::GetAllPermissions (paths, members, rights), as DirectoriesReportRowMaker makes
// them; with no kinds given, the skip rule goes by the texts only (an entry followed by one
// that begins with it and "|"). Entries missing in a collection read as empty texts.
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

// The per-directory report of every stored access entry in `root` and below it (empty: every
// entry), with the rights filter `rightFilter` (empty: none) and, with `includeUsers`, the users
// of each member: "Directories.html" filled and written to `outputFile` while the entries are
// read, so that its size is no limit. The file appears (replacing an earlier one) only when
// all of it was written; after any failure an earlier file stays as it was. `bar`, `label`
// and `pumpEvents` (each optional) show the progress of the query; once its rows are being
// written the label reads "Building report..." (also with no row, before the file is
// completed), and messages are let through. Returns false when the
// query failed (its text is in the label and the event log), true when the report was
// written. Raises KrelvanError for the template's failures (ReportTemplate's numbers), a file
// that cannot be written (with the system's reason) and an output that is the database file
// itself (by any of its names), which is refused before anything is written.
bool WriteDirectoriesReport(const QString& root, const QString& rightFilter, bool includeUsers,
                            const QString& outputFile, IProgressBar* bar = nullptr,
                            IStatusLabel* label = nullptr, const PumpEvents& pumpEvents = {});

// The command-line report: every stored access entry below `root` (no rights filter), filled
// into "Directories.html" and written to `outputFile` (not opened). `root` is a name as typed
// (as it is on disk): it is looked for in the form the scan stores it and shown as typed. With
// `includeUsers` each member is followed by its users with their descriptions. An empty root
// does nothing.
// The outcome goes to the scan log ("Report has been created successfully." or the failure's
// text) and, for a failure, also to stderr; a template without "[sub-directory]" goes only to
// `showMessage` (stderr when none is given), as there is no window to show it. Never raises.
// Returns true when the report was written or there was nothing to do (empty root), false
// when it failed.
bool BuildDirectoriesReport(QString& root, QString& outputFile, bool& includeUsers,
                            const ReportMessage& showMessage = {});
