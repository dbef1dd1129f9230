// The ";"-separated lines of the exports.
#include "analysis/CsvText.h"

QString CsvField(const QString& value) {
    // A spreadsheet reads a cell that starts so as a formula: written as text, behind an
    // apostrophe, in double quotes.
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    const bool formula = !value.isEmpty() && kFormulaStarts.contains(value.at(0));
    const bool needsQuotes = formula || value.contains(QLatin1Char(';')) ||
                             value.contains(QLatin1Char('"')) ||
                             value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
    if (!needsQuotes)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + (formula ? QStringLiteral("'") : QString()) + quoted +
           QLatin1Char('"');
}

QString CsvLine(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(';');
        line += CsvField(fields.at(i));
    }
    return line + QStringLiteral("\r\n");
}
