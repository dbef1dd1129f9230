// Whole files for test fixtures and checks.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes `bytes` as the whole file `path`; false when it cannot be written.
inline bool WriteWholeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The bytes of the file `path`; `missing` when it cannot be read.
inline QByteArray ReadWholeFile(const QString& path, const QByteArray& missing = {}) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : missing;
}
