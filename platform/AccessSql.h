// Turns the Access dialect that the program writes into statements SQLite runs the same way.
#pragma once

#include <QString>

namespace AccessSql {

// Rewrites one statement of the Access dialect for SQLite:
// - names in square brackets ("[Group]", "[Program name]") become quoted names;
// - the bare name Group (not followed by BY) becomes a quoted name;
// - in CREATE TABLE and ALTER TABLE, a column of type TEXT(n) (also TEXT, VARCHAR(n), CHAR(n),
//   which hold 255 characters when no length is given) becomes a text column that compares
//   without regard to letter case and refuses a value longer than n characters, through a
//   CHECK constraint named "too_long_<column>";
// - a statement that is only a table name becomes "SELECT * FROM" that table.
// String literals and comments are left exactly as written.
QString ToSqlite(const QString& sql);

// Rewrites one statement of the Access dialect for an ODBC data source: names in square
// brackets and the bare name Group are quoted with `quote` (the source's identifier quote
// character; '"' when it has none), TEXT(n) columns become VARCHAR(n), and a table name alone
// becomes "SELECT * FROM" that table.
QString ToOdbc(const QString& sql, QChar quote);

// The name of the constraint that refuses a value too long for `column`.
QString TooLongConstraintName(const QString& column);

} // namespace AccessSql
