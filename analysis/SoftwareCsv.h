// SoftwareCsv: the ";"-separated export of the installed-software list.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The export text of `rows` (each the five shown texts: computer, program, version,
// publisher, install source, in the list's order): the header line
// "Computer;Program;Version;Publisher;Install source", then one line per row with its texts
// joined by ";" as they are (no quoting), every line ended by CR LF, and one more CR LF at the
// end.
QString SoftwareCsvText(const QList<QStringList>& rows);

// Writes `text` as UTF-8 to `path`, creating the file or replacing its contents; a file that
// cannot be written keeps its old contents. Raises KrelvanError (with the system's
// description) when the file cannot be opened or written.
void WriteCsvFile(const QString& path, const QString& text);
