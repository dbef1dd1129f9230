// The connection string, the structure check, the full-user-name lookup, database error texts.
#pragma once

#include "platform/Database.h"
#include "platform/KrelvanError.h"

#include <QString>

// The connection string every procedure opens its own connection with.
extern QString gConnectionString;

// Sets gConnectionString from DBConnectionString, else the Access default with DatabasePath.
void BuildConnectionString();
// Brings an older database up to date (GroupRelations table, three columns). Never raises.
void CheckDatabaseStructure();
// The stored full name of `userPath` (decoded), or the path itself. Never raises.
QString GetFullUsername(const QString& userPath, Connection& conn);

// The fixed status text of a database error for a scan task, `table` naming the table(s).
// `unknownPrefix` is the text put before the description of an unmapped error.
QString DbErrorText(const KrelvanError& error, const QString& table,
                    const QString& unknownPrefix = QStringLiteral("Unknown error: "));
// True when the error is one of the mapped database kinds (not the "any other" row).
bool IsMappedDbError(const KrelvanError& error);
