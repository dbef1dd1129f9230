// CsvText: the ";"-separated lines of the exports.
#pragma once

#include <QString>
#include <QStringList>

// A field as an export writes it: as it stands, unless it holds ";", a double quote, a carriage
// return or a line feed; then in double quotes with its quotes doubled, so that a value never
// shifts the columns or starts a line. A value that begins with "=", "+", "-", "@", a tab or a
// carriage return, which a spreadsheet would take for a formula, is written in double quotes
// behind an apostrophe ("'=1+1").
QString CsvField(const QString& value);

// The fields, each through CsvField, joined by ";" and followed by CR LF.
QString CsvLine(const QStringList& fields);
