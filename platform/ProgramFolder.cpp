/*
 * Answers the program folder: the folder last set with SetProgramFolder when it is not empty,
 * otherwise the canonical directory of /proc/self/exe, always ending with "/".
 */
#include "platform/ProgramFolder.h"

#include <QFileInfo>

namespace {
QString& overrideFolder() {
    static QString folder;
    return folder;
}

QString withSlash(QString folder) {
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
} // namespace

QString ProgramFolder() {
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    // Worked out on the first call only: section(..., 0, -2) drops the executable's name, so
    // "/opt/k/bin/app" gives "/opt/k/bin/".
    static const QString exeFolder =
        withSlash(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(
            QLatin1Char('/'), 0, -2));
    return exeFolder;
}

void SetProgramFolder(const QString& folder) {
    overrideFolder() = folder.isEmpty() ? QString() : withSlash(folder);
}
