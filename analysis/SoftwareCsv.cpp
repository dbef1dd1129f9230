// The installed-software export: its text and the file it goes to.
#include "analysis/SoftwareCsv.h"

#include "analysis/CsvText.h"
#include "platform/OutputFile.h"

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
    OutputFile::WriteWhole(path, text.toUtf8());
}
