#include "shell/ArgumentText.h"

namespace ArgumentText {

QString FromArguments(const QStringList& arguments) {
    QStringList parts;
    parts.reserve(arguments.size());
    for (const QString& argument : arguments) {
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
    const qsizetype start = at + skip;
    if (start >= argumentText.size())
        return {};
    const qsizetype quote = argumentText.indexOf(QLatin1Char('"'), start);
    if (quote < 0)
        return {};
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

} // namespace ArgumentText
