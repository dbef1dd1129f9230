// The installed-software export: its text and the file it goes to.
#include "analysis/SoftwareCsv.h"

#include "analysis/CsvText.h"
#include "platform/KrelvanError.h"

#include <QSaveFile>
#include <cerrno>

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

QString SoftwareCsvText(const QList<QStringList>& rows) {
    QString text = QStringLiteral("Computer;Program;Version;Publisher;Install source") + kLineEnd;
    for (const QStringList& row : rows)
        text += CsvLine(row);
    return text + kLineEnd;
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
