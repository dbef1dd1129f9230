// Task 1 of a scan: the users, groups, memberships and nested groups of the domain and servers.
#pragma once

#include "core/Progress.h"

#include <QString>
#include <cstdint>

// Reads over the directory service (CreateDirectoryService) the users with their groups, the
// groups and the groups that are members of groups of every target, and writes them to
// `usersTable`, `userGroupTable`, `groupsTable` and GroupRelations on its own connection
// (gConnectionString). The targets are, in this order: the domain when `overwrite` is set, then
// the server (ServerOfPath) of every entry of the settings file's directory list, each name once
// without regard to letter case. With `overwrite` the four tables are emptied first; without it
// every row is appended. The first target is read below the settings' RootOU when one is set.
// Progress texts go to `statusLabel`, trace lines to the event log; the progress bar and
// `databasePath` are not used; `pumpEvents` (may be empty) lets pending window messages through
// after each progress text and each user. A request on `stopRequest` (made while messages pass)
// ends the task there with "Scan cancelled."; the task clears it when it starts.
// Returns 1 when the task ran to its end ("Users and groups scanned successfully."), 0 when an
// error or a stop ended it (the label then holds the error text, e.g. "Domain not found!", or
// "Scan cancelled."). An overwriting run that does not reach its end leaves the tables as they
// were; without overwrite the rows written before stay. Never raises.
std::int32_t ScanUsersGroups(IProgressBar& progressBar, IStatusLabel& statusLabel,
                             const QString& databasePath, const QString& usersTable,
                             const QString& groupsTable, const QString& userGroupTable,
                             const QString& domain, bool overwrite,
                             const PumpEvents& pumpEvents = {}, StopRequest* stopRequest = nullptr);

// The account path under which an object with directory path `adsPath` is stored: the first
// eight characters ("WinNT://") dropped, then everything up to and including the first "/",
// every other "/" made "\", and the result encoded (EncodeDbAccount).
// "WinNT://CORP/jdoe" -> "jdoe", "WinNT://CORP/PC7/Administrators" -> "PC7\Administrators".
QString AccountPathOf(const QString& adsPath);
