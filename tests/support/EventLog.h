// The program's event log as the tests read it.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The lines of "EventLog.txt" in `folder` (ending with "/"), without their CR LF; none when the
// file does not exist.
inline QStringList EventLogLines(const QString& folder) {
    QFile f(folder + QStringLiteral("EventLog.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
