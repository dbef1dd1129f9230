// The installed-software export: its text and the file it goes to.
#include "analysis/SoftwareCsv.h"

#include "platform/KrelvanError.h"

#include <QSaveFile>

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

QString SoftwareCsvText(const QList<QStringList>& rows) {
    QString text = QStringLiteral("Computer;Program;Version;Publisher;Install source") + kLineEnd;
    for (const QStringList& row : rows)
        text += row.join(QLatin1Char(';')) + kLineEnd;
    return text + kLineEnd;
}

void WriteCsvFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    // A file in a folder we may not create files in is written in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        throw KrelvanError(ErrorNumber::PathFileAccess, file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw KrelvanError(ErrorNumber::PathFileAccess, file.errorString());
}
