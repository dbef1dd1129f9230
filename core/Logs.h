// The event log "EventLog.txt" and the scan log "ScanLog.log" of the program folder.
#pragma once

#include <QDateTime>
#include <QString>

// A name holding a line break can neither split a log line nor forge one: the event log escapes
// every control character of a line (LogSafeText). A scan-log entry may be a text of several
// lines (an error message); its writers pass every value that comes from outside (names read
// from disks and servers, error descriptions) through LogSafeText, and the log escapes every
// other control character but the entry's own CR LF line breaks.

// Raises KrelvanError (75, "Path/File access error: <file> (it is not a regular file)") when
// "EventLog.txt" or "ScanLog.log" is there and is not a regular file (a FIFO, a device, a
// directory), before a run writes anything. Missing logs are no failure: they are made when
// first written.
void CheckLogFiles();
// Deletes "EventLog.txt" when it is larger than 500000 bytes (creates it empty when missing).
// Raises KrelvanError when the file cannot be opened or deleted, or is not a regular file (a
// FIFO or a device is never opened for writing: its open could wait for ever).
void TrimEventLog();
// Appends `line` (LogSafeText) and CR LF to "EventLog.txt". Raises KrelvanError on failure.
void WriteEventLog(const QString& line);
// WriteEventLog for an error handler: a log that cannot be written is passed over, so that the
// handled failure does not turn into a new one. Never raises.
void WriteEventLogQuietly(const QString& line);
// Deletes "ScanLog.log" when larger than 250000 bytes, then appends the entry `line` and CR LF.
// The entry's CR LF pairs stay line breaks; every other control character is escaped as
// LogSafeText does (a lone CR or LF too).
void WriteScanLog(const QString& line);
// `text` with every control character (U+0000 to U+001F, U+007F to U+009F, the line and
// paragraph separators U+2028 and U+2029) written as "\x" and two hex digits, or "\u" and four
// for the separators, and every lone surrogate as "\u" and its four hex digits; everything else
// unchanged. What the logs and the program's messages on stderr write.
QString LogSafeText(const QString& text);

// The fixed, locale-free date and time texts of the logs and the database:
// "MM/dd/yyyy" and "HH:mm:ss".
QString LogDateText();
QString LogTimeText();
// A scan-log line: date, " (", time, ")  -  ", text.
QString ScanLogLine(const QString& text);

// The same fixed texts for any date and time: "MM/dd/yyyy", "HH:mm:ss" and
// "MM/dd/yyyy HH:mm:ss" (the form of a stored last login or scan date).
QString DateText(const QDateTime& when);
QString TimeText(const QDateTime& when);
QString DateTimeText(const QDateTime& when);
// Reads "MM/dd/yyyy HH:mm:ss" or "MM/dd/yyyy" (midnight) back; an invalid QDateTime when the
// text is neither.
QDateTime ParseDateTimeText(const QString& text);
