// The connection string, the structure check, the full-user-name lookup, pumping between
// batches, database error texts.
#pragma once

#include "core/Progress.h"
#include "platform/Database.h"
#include "platform/KrelvanError.h"

#include <QString>

// The connection string every procedure opens its own connection with.
extern QString gConnectionString;

// Sets gConnectionString from DBConnectionString, else the Access default with DatabasePath.
void BuildConnectionString();
// Brings an older database up to date on gConnectionString: creates the table GroupRelations
// and adds the columns Users.Description, Users.FullUsername, Permissions.Inherited and
// Permissions.InheritOnly, in that order, where missing; then creates the indexes of the looked-up
// columns where missing (an index changes no table, only how fast the reports and views find their
// rows). Every error is ignored; never raises.
void CheckDatabaseStructure();

// The statements that create the indexes of the looked-up columns (each "IF NOT EXISTS").
QStringList IndexStatements();
// The stored full name of `userPath` (a path as shown, decoded; it is compared with the stored,
// encoded form), decoded, or the path itself when none is stored. Runs on the caller's open
// connection and leaves it open. On an error it writes "Error while retrieving the full
// username: (<number>) <description>" to the event log and returns the path. Never raises.
QString GetFullUsername(const QString& userPath, Connection& conn);

// Lets window messages through (`pumpEvents`, when set) in the middle of a batch of writes on
// `conn`: what was written so far is committed first, and a new batch begins afterwards.
void PumpBetweenBatches(Connection& conn, const PumpEvents& pumpEvents);

// The fixed status text of a database error for a scan task, `table` naming the table(s):
// 0x80004005 by the first letter of the description ("U" unrecognised format, "C" file not
// found, "D" wrong number of fields, a file locked by another program "Could not write to
// database! It is locked by another program.", any other "Could not write to database!"),
// 0x80040E37,
// 0x80040E57, 0x80040E07, 0x80005000; any other error (0x80040E14 included) gives
// `unknownPrefix` followed by the description.
QString DbErrorText(const KrelvanError& error, const QString& table,
                    const QString& unknownPrefix = QStringLiteral("Unknown error: "));
// True when DbErrorText has a fixed text for the error (not the "any other" row).
bool IsMappedDbError(const KrelvanError& error);
// The status text of a database error for the query class: the texts of DbErrorText, and
// 0x80040E14 "Invalid SQL statement found, could not load the data from the database.";
// any other error "Unknown error while loading the data.".
QString DbQueryErrorText(const KrelvanError& error, const QString& table);
