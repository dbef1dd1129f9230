// The text rules of values stored in the database and placed in SQL statements.
#pragma once

#include <QString>

// "'" becomes "|", the characters U+0010 and U+00C2 ("Â") become "_".
QString EncodeDbText(const QString& text);
// "|" becomes "'". Nothing else is undone.
QString DecodeDbText(const QString& text);
// "'" becomes "''".
QString QuoteSql(const QString& text);

// An account name ("Unix User\tq'y", "CORP\jdoe", "Everyone") as stored wherever accounts are
// (Permissions.Member, Users, Groups, UserGroup, GroupRelations): EncodeDbText of the name with
// each "|" written as "\x7C" and each "\" as "\x5C", as a local path is stored, except the first
// "\" (the one between domain and name) where what follows it does not read like one of the
// two codes. So "tq'y" and "tq|y" stay two accounts, and a name without "|" and without a
// second "\" is stored exactly as EncodeDbText stores it (but for a name that begins with
// "x5C" or "x7C" after its domain).
QString EncodeDbAccount(const QString& name);
// The account name of a stored one: DecodeDbText, then each "\x5C" and "\x7C" read back as "\"
// and "|".
QString DecodeDbAccount(const QString& stored);
