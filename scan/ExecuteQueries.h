// Task 5 of a scan: the finishing queries that reconcile the account names of the scan's tables.
#pragma once

#include "core/Progress.h"

#include <QString>
#include <cstdint>

// Runs the three finishing steps on its own connection (gConnectionString):
//  1. every bare account name in UserGroup, Users, Groups and GroupRelations that is the short
//     name of a "\"-qualified member of Permissions becomes that member (letter case ignored);
//  2. `collectionTable` is emptied and refilled with the members of Permissions that are not
//     user paths (whatever their number);
//  3. every collected member that Groups lacks is added to Groups.
// The progress bar's maximum becomes 3 x the number of distinct members (left alone when there
// is none); the value advances one per member, jumps to 2 x that number before step 3 and ends
// at the maximum. `statusLabel` gets the step texts and, at the end, "Scan finished
// successfully." or the error text; `pumpEvents` (may be empty) lets pending window messages
// through. `databasePath` is not used. `secondTable` only appears in error texts.
// Returns 1 when the task ran to its end, 0 when an error ended it (the label then holds the
// error text). Never raises.
std::int32_t ExecuteQueries(IProgressBar& progressBar, IStatusLabel& statusLabel,
                            const QString& databasePath, const QString& collectionTable,
                            const QString& secondTable, const PumpEvents& pumpEvents = {});
