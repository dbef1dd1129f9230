// The program's event log and the other text files it writes, as the tests read them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// The lines of a file the program wrote (CR LF after each), without their CR LF.
inline QStringList CrLfLines(const QByteArray& bytes) {
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines of "EventLog.txt" in `folder` (ending with "/"); none when the file does not exist.
inline QStringList EventLogLines(const QString& folder) {
    QFile f(folder + QStringLiteral("EventLog.txt"));
    return f.open(QIODevice::ReadOnly) ? CrLfLines(f.readAll()) : QStringList();
}
