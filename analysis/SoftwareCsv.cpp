// The installed-software export: its text and the file it goes to.
#include "analysis/SoftwareCsv.h"

#include "platform/KrelvanError.h"

#include <QSaveFile>
#include <cerrno>

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

QString SoftwareCsvText(const QList<QStringList>& rows) {
    QString text = QStringLiteral("Computer;Program;Version;Publisher;Install source") + kLineEnd;
    for (const QStringList& row : rows) {
        QStringList fields;
        fields.reserve(row.size());
        for (const QString& field : row)
            fields << CsvField(field);
        text += fields.join(QLatin1Char(';')) + kLineEnd;
    }
    return text + kLineEnd;
}

QString CsvField(const QString& text) {
    const bool quote = text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quote)
        return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

void WriteCsvFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw KrelvanError(ErrorNumber::PathFileAccess, file.errorString());
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        // The system's reason, which the file object does not always keep.
        const int reason = errno;
        throw KrelvanError(ErrorNumber::PathFileAccess,
                           reason ? qt_error_string(reason) : file.errorString());
    }
    if (!file.commit())
        throw KrelvanError(ErrorNumber::PathFileAccess, file.errorString());
}
