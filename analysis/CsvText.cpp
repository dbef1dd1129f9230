// The ";"-separated lines of the exports.
#include "analysis/CsvText.h"

QString CsvLine(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(';');
        line += CsvField(fields.at(i));
    }
    return line + QStringLiteral("\r\n");
}
