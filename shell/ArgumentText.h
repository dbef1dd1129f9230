// The command-line rules: the argument text built from argv, and what a start makes of it.
#pragma once

#include <QString>
#include <QStringList>

// What the load handler of the main window does with an argument text.
enum class StartMode {
    Interactive, // anything else: the main window with its four timers
    AutoScan,    // "-scan" as the whole text, any letter case
    Report,      // the first seven characters are "-report", any letter case
};

// The values of a "-report" start.
struct ReportArguments {
    QString root;              // value of "-Dir", empty when missing or unterminated
    QString outputFile;        // value of "-Output", the same
    bool includeUsers = false; // "-UsersIncluded" occurs anywhere, any letter case
};

namespace ArgumentText {

// The argument text of the arguments after the program's own path: each one that does not
// begin with "-" put in double quotes, all joined by one blank. So separate arguments read
// as the one quoted command line the program's switches are written for.
QString FromArguments(const QStringList& arguments);

// The start mode of an argument text. The text is tested as a whole, never split.
StartMode ModeOf(const QString& argumentText);

// True when the lower-cased text is exactly "-scan" (no blank before or after it).
bool IsAutoScan(const QString& argumentText);

// True when the first seven characters of the lower-cased text are "-report".
bool IsReport(const QString& argumentText);

// The value of a switch: the first occurrence of `name` (any letter case) at 0-based index i;
// the value starts at i + `skip` and runs up to, not including, the next double quote at or
// after that start. Empty when the switch or that quote is missing.
QString SwitchValue(const QString& argumentText, const QString& name, int skip);

// The three report values: "-Dir" (value 6 characters after the switch's "-"), "-Output"
// (9 characters after it) and the presence of "-UsersIncluded".
ReportArguments ReportArgumentsOf(const QString& argumentText);

// The report values of separate arguments (argv after the program's path), read from the list
// as given, one value per argument: the argument after the first "-Dir", the one after the
// first "-Output" (switches in any letter case, values taken whole, even when they begin with
// "-" or hold a switch's name), and whether an argument is "-UsersIncluded". A switch without
// an argument after it gives an empty value. When no argument is one of the three switches
// (one quoted command line such as '-report -Dir "/a" -Output "/b"'), the values of the
// argument text of the list.
ReportArguments ReportArgumentsOf(const QStringList& arguments);

} // namespace ArgumentText
