// clsAnalysis: the queries of the analysis side over the scan database.
#pragma once

#include "analysis/clsProgram.h"
#include "analysis/clsUser.h"
#include "core/Progress.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The query class of the analysis side. A new instance serves one request; every method opens
// its own connection on the global connection string (gConnectionString) and closes it before
// it returns. The first argument of every method is the database path, which no method uses:
// the connection string names the database.
//
// Shared by the methods that fill collections:
// - every out collection is emptied first, before anything can fail, and then filled; a failed
//   call leaves it as far as it got;
// - the result is 1 when the method ran to its end, 0 when a failure ended it; nothing raises;
// - `Progress` and `ProgressLabel` are the caller's progress bar and status label (may be
//   null: every step on an absent one is left out). Each status text is followed by a call of
//   `pumpEvents` (when given). Once the main statement has run, the bar's maximum becomes its
//   number of rows (with no rows its value is set to its maximum instead), its value is set
//   to 0 and grows by one per row;
// - a failure puts its fixed text into the label ("Table '...' not found in database!",
//   "Database file not found!", "Invalid SQL statement found, could not load the data from the
//   database.", "Unknown error while loading the data.", ...);
// - every text handed back is decoded ("|" becomes "'"), account names as DecodeDbAccount reads
//   them; names given by the caller are compared with their stored (encoded, EncodeDbAccount)
//   form and reach the database as bound values. Directories come back in the form of
//   VisiblePathText (a local name's "\" and "|" as "\x5C" and "\x7C"), which keys the trees;
//   ShownPathText gives the text a user reads. Directories given by the caller are names as
//   typed.
class clsAnalysis {
public:
    clsAnalysis() = default;

    // The date of the last finished scan as stored in the table `settings` (column 0 of its
    // first row, not decoded), or an empty text when there is none. Every failure (no
    // database, no table, no row, a Null value) is passed over and leaves the result empty.
    // Never raises.
    QString GetLastScanDate(const QString& dbasePath);
    // GetLastScanDate of the database the settings name; empty also when the settings cannot
    // be read. Never raises.
    static QString LastScanDateOfSettings();
    // True when the database the settings name holds something that the views can show: a
    // scan date, or a row of `Permissions`, `Users`, `Groups` or `InstalledSoftware` (a scan
    // that ended with errors stores no date but keeps the rows it read). False also when the
    // database cannot be read. Never raises.
    static bool HoldsScanDataOfSettings();

    // Stores `datScanDate` as the date of the last scan: every row of `settings` takes the new
    // text when the table has a row, else one row is inserted. The text is stored as given
    // (bound, not encoded). Every failure is passed over silently. Never raises.
    void SetLastScanDate(const QString& dbasePath, const QString& datScanDate);

    // The directories and rights (`Path`, `Right`) of the group `strNetworkGroup`, and with
    // `blnAlsoMemberGroups` also of the groups that hold it as a member (one level up),
    // ordered by path. `strFilterRight` is an SQL condition over `Right` (empty: no filter);
    // `directories` is the list of chosen directories: each means the directory itself and what
    // lies below it after a separator, matched literally (local "/" paths in their letter case,
    // drive and network paths in any). An empty list, or one holding "All scanned directories",
    // means every directory. Rows of one directory come together: local paths that differ in
    // letter case are two directories, network paths that do are one. Writes "Query: ",
    // "Count from query: " and "Members: " lines to the event log; on a failure "Error in
    // GetDirectoryRights: <code>, <description>". Returns 1 or 0.
    std::int32_t GetDirectoryRights(const QString& dbasePath, const QString& strFilterRight,
                                    const QString& strNetworkGroup,
                                    QStringList& colOutputDirectories, QStringList& colOutputRights,
                                    IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                    const QStringList& directories, bool blnAlsoMemberGroups,
                                    const PumpEvents& pumpEvents = {});

    // Every permission stored in `strDirectory` and below it (empty: every row; the directory
    // is matched as the directory filter of GetDirectoryRights), one entry per member and
    // directory with the member's strongest right (by RightsRank, the first of equal rank in
    // the order of the rights' texts; empty when no right names a kind), ordered by path, then
    // member. Member names and network paths that differ only in letter case are one member and
    // one directory; local paths that do are two directories. Entry i of the three collections
    // belongs together: the directory, the member's full name (else the member), the right.
    // With `blnUsersIncluded` each entry is followed by the users of the member and of its
    // member groups at every depth, a cycle of groups followed once (the member itself first
    // when it is a user, then the others by name), each as its full name (else its path), with
    // "|" and the description when one is stored. No user is listed under Everyone or
    // Authenticated Users (the entry names every user already), and a user is listed only
    // where it can sign in: this computer's local accounts ("Unix User\...") on local paths,
    // other accounts on network paths. Bar and label may both be absent. On a failure writes
    // "Error in GetAllPermissions (<code>): <description>" and "Query: <statement>" to the
    // event log. Returns 1 or 0.
    std::int32_t GetAllPermissions(const QString& dbasePath, const QString& strDirectory,
                                   const QString& strRightFilter, QStringList& colOutputDirectories,
                                   QStringList& colOutputUsers, QStringList& colOutputRights,
                                   IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                   bool blnUsersIncluded, const PumpEvents& pumpEvents = {});

    // What an entry of GetAllPermissions stands for.
    enum class EntryKind {
        Member,       // the member of a run: a group or a user that holds the right
        MemberAsUser, // with users included: the member itself, found among the users
        User          // with users included: a user of the member or of its member groups
    };
    struct PermissionEntry {
        QString directory;
        QString user; // a display name, for the users "name|description" when one is stored
        QString right;
        EntryKind kind = EntryKind::Member;
        // The length of the name in `user` (a name may hold "|" itself): a description follows
        // it, after one "|", when `user` is longer. -1 when not known: then `user` is read as
        // split at its first "|".
        qsizetype nameLength = -1;
    };
    using PermissionSink = std::function<void(const PermissionEntry&)>;

    // GetAllPermissions handing each entry to `sink` as soon as it is made, in the same order,
    // without keeping the entries: a report of a million rows is written as it is read. What
    // the sink raises ends the method and reaches the caller unchanged, after the connection
    // is closed; it is neither shown nor logged here.
    std::int32_t GetAllPermissions(const QString& dbasePath, const QString& strDirectory,
                                   const QString& strRightFilter, const PermissionSink& sink,
                                   IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                   bool blnUsersIncluded, const PumpEvents& pumpEvents = {});

    // As GetDirectoryRights for the user `strUser`; with `blnAlsoMemberGroups` also for the
    // user's groups, the groups that hold one of them and so on up every chain (a cycle of
    // groups followed once), and Everyone and Authenticated Users. Only the paths where the
    // user can sign in count: local paths for this computer's accounts ("Unix User\..."),
    // network paths for any other. Writes "Executing query (user rights): <statement>" and
    // "Result user rights: <n> folders found." to the event log; on a failure "Error while
    // loading user rights (<code>): <description>". Returns 1 or 0.
    std::int32_t GetUserRights(const QString& dbasePath, const QString& strFilterRight,
                               const QString& strUser, QStringList& colOutputDirectories,
                               QStringList& colOutputRights, IProgressBar* Progress,
                               IStatusLabel* ProgressLabel, const QStringList& directories,
                               bool blnAlsoMemberGroups, const PumpEvents& pumpEvents = {});

    // The names of the table `Groups`. Returns 1 or 0.
    std::int32_t GetUsedGroups(const QString& dbasePath, QStringList& colOutputGroups,
                               IProgressBar* Progress, IStatusLabel* ProgressLabel,
                               const PumpEvents& pumpEvents = {});

    // One record per row of the table `Users`. A flag is true only for the stored text "True";
    // a last login that does not read as "MM/dd/yyyy[ HH:mm:ss]" keeps the zero date. Returns
    // 1 or 0.
    std::int32_t GetUsers(const QString& dbasePath, QList<clsUser>& colOutputUsers,
                          IProgressBar* Progress, IStatusLabel* ProgressLabel,
                          const PumpEvents& pumpEvents = {});

    // One text "<group>;<user>" per row of the table `UserGroup`, ordered by group. Returns 1
    // or 0.
    std::int32_t GetUserGroupRelations(const QString& dbasePath, QStringList& colOutputUserGroups,
                                       IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                       const PumpEvents& pumpEvents = {});

    // One record per row of the table `InstalledSoftware`. Returns 1 or 0.
    std::int32_t GetInstalledSoftware(const QString& dbasePath,
                                      QList<clsProgram>& colOutputPrograms, IProgressBar* Progress,
                                      IStatusLabel* ProgressLabel,
                                      const PumpEvents& pumpEvents = {});

    // The distinct computer names of `InstalledSoftware`. Returns 1, or 0 on a failure, which
    // shows and logs nothing.
    std::int32_t GetComputers(const QString& dbasePath, QStringList& colOutputComputers);

    // The distinct program names of `InstalledSoftware`. Returns 1, or 0 on a failure, which
    // shows and logs nothing.
    std::int32_t GetPrograms(const QString& dbasePath, QStringList& colOutputComputers);

    // Those of the local directories `candidates` (each "/..." ending in "/") that scans listed:
    // the search stores each listed directory with its trailing "/" and the directories below
    // it without, so a candidate is listed when a stored path is spelled exactly so. Returns 1,
    // or 0 on a failure, which shows and logs nothing.
    std::int32_t GetListedDirectories(const QString& dbasePath, const QStringList& candidates,
                                      QStringList& colOutputDirectories);

private:
    // The status text of a failure with `code` and `description`; `table` names the table(s).
    static QString GetErrorMessage(std::int32_t code, const QString& description,
                                   const QString& table);
};
