/*
 * Builds one argument text from argv, reads the start mode from it, and pulls the report values
 * out of it. The values come either from the quoted text by character offsets or, when the
 * switches arrive as separate arguments, by position in the list.
 */
#include "shell/ArgumentText.h"

namespace ArgumentText {

QString FromArguments(const QStringList& arguments) {
    QStringList parts;
    parts.reserve(arguments.size());
    for (const QString& argument : arguments) {
        // Switches stay bare and values are quoted, so ["-report", "/a b"] becomes -report "/a b".
        if (argument.startsWith(QLatin1Char('-')))
            parts << argument;
        else
            parts << QLatin1Char('"') + argument + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

bool IsAutoScan(const QString& argumentText) {
    return argumentText.toLower() == QLatin1String("-scan");
}

bool IsReport(const QString& argumentText) {
    // left(7) of a shorter text is the whole text, so "-rep" never matches.
    return argumentText.toLower().left(7) == QLatin1String("-report");
}

StartMode ModeOf(const QString& argumentText) {
    if (IsAutoScan(argumentText))
        return StartMode::AutoScan;
    if (IsReport(argumentText))
        return StartMode::Report;
    return StartMode::Interactive;
}

QString SwitchValue(const QString& argumentText, const QString& name, int skip) {
    const qsizetype at = argumentText.indexOf(name, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    // For -Dir "/a" the switch is at 0 and skip 6 passes -Dir, the blank and the quote, so start
    // is 6 on "/". A start past the end gives empty.
    const qsizetype start = at + skip;
    if (start >= argumentText.size())
        return {};
    const qsizetype quote = argumentText.indexOf(QLatin1Char('"'), start);
    if (quote < 0)
        return {};
    // The closing quote at 8 gives mid(6, 2), which is "/a".
    return argumentText.mid(start, quote - start);
}

ReportArguments ReportArgumentsOf(const QString& argumentText) {
    ReportArguments values;
    values.root = SwitchValue(argumentText, QStringLiteral("-Dir"), 6);
    values.outputFile = SwitchValue(argumentText, QStringLiteral("-Output"), 9);
    values.includeUsers =
        argumentText.contains(QLatin1String("-UsersIncluded"), Qt::CaseInsensitive);
    return values;
}

ReportArguments ReportArgumentsOf(const QStringList& arguments) {
    const auto isSwitch = [](const QString& argument, const char* name) {
        return argument.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    ReportArguments values;
    bool rootFound = false;
    bool outputFound = false;
    bool anySwitch = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (isSwitch(argument, "-UsersIncluded")) {
            values.includeUsers = true;
            anySwitch = true;
        } else if (isSwitch(argument, "-Dir") || isSwitch(argument, "-Output")) {
            anySwitch = true;
            const bool dir = isSwitch(argument, "-Dir");
            // A switch that is the last argument takes an empty value.
            const QString value = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
            if (dir && !rootFound) {
                values.root = value;
                rootFound = true;
            } else if (!dir && !outputFound) {
                values.outputFile = value;
                outputFound = true;
            }
            ++i; // the value is no switch, whatever it holds
        }
    }
    // A single argument such as '-report -Dir "/a"' equals no switch, so the text search reads it.
    return anySwitch ? values : ReportArgumentsOf(FromArguments(arguments));
}

} // namespace ArgumentText
