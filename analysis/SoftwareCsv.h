// SoftwareCsv: the ";"-separated export of the installed-software list.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The export text of `rows` (each the five shown texts: computer, program, version,
// publisher, install source, in the list's order): the header line
// "Computer;Program;Version;Publisher;Install source", then one line per row with its texts
// joined by ";", every line ended by CR LF, and one more CR LF at the end. A text holding ";",
// a double quote, a CR or a LF is written between double quotes with its quotes doubled, so
// that it stays one field; every other text as it is.
QString SoftwareCsvText(const QList<QStringList>& rows);

// Writes `text` as UTF-8 to `path` as OutputFile writes: a regular file or a new name through a
// temporary file renamed over it only when all of it was written (a file that cannot be
// written keeps its old contents), a device or a FIFO written into, a link followed only where
// the kernel would let this user follow it. Raises KrelvanError (with the system's reason).
void WriteCsvFile(const QString& path, const QString& text);
