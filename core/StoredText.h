// The text rules of values stored in the database and placed in SQL statements.
#pragma once

#include <QString>

// "'" becomes "|", the characters U+0010 and U+00C2 ("Â") become "_".
QString EncodeDbText(const QString& text);
// "|" becomes "'". Nothing else is undone.
QString DecodeDbText(const QString& text);
// "'" becomes "''".
QString QuoteSql(const QString& text);
