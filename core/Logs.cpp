#include "core/Logs.h"

#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

namespace {

constexpr qint64 kEventLogLimit = 500000;
constexpr qint64 kScanLogLimit = 250000;

QString eventLogPath() {
    return ProgramFolder() + QStringLiteral("EventLog.txt");
}
QString scanLogPath() {
    return ProgramFolder() + QStringLiteral("ScanLog.log");
}

[[noreturn]] void raiseFileError(const QFile& file) {
    if (file.error() == QFileDevice::PermissionsError)
        throw KrelvanError(ErrorNumber::PermissionDenied,
                           QStringLiteral("Permission denied: ") + file.fileName());
    throw KrelvanError(ErrorNumber::PathFileAccess, QStringLiteral("Path/File access error: ") +
                                                        file.fileName() + QStringLiteral(" (") +
                                                        file.errorString() + QLatin1Char(')'));
}

// Opens the file for appending (creating it when missing) and returns its length.
qint64 lengthOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::Append))
        raiseFileError(file);
    const qint64 length = file.size();
    file.close();
    return length;
}

// Deletes the file when it is longer than `limit` bytes.
void trim(const QString& path, qint64 limit) {
    if (lengthOf(path) <= limit)
        return;
    QFile file(path);
    if (!file.remove())
        raiseFileError(file);
}

// Appends the text and CR LF in one write, so that entries of two processes interleave whole.
void appendLine(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered))
        raiseFileError(file);
    const QByteArray bytes = (text + QLatin1String("\r\n")).toUtf8();
    if (file.write(bytes) != bytes.size())
        raiseFileError(file);
    file.close();
}

// `value` in upper-case hexadecimal, at least `width` digits.
QString hexDigits(char16_t value, int width) {
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

} // namespace

void TrimEventLog() {
    trim(eventLogPath(), kEventLogLimit);
}

void WriteEventLog(const QString& line) {
    appendLine(eventLogPath(), LogSafeText(line));
}

void WriteEventLogQuietly(const QString& line) {
    try {
        WriteEventLog(line);
    } catch (...) {
    }
}

void WriteScanLog(const QString& line) {
    trim(scanLogPath(), kScanLogLimit);
    // The entry's own line breaks stay; the lines between them are written as any log line.
    const QString crLf = QStringLiteral("\r\n");
    QStringList lines = line.split(crLf);
    for (QString& text : lines)
        text = LogSafeText(text);
    appendLine(scanLogPath(), lines.join(crLf));
}

QString LogSafeText(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            safe += QStringLiteral("\\x") + hexDigits(c, 2);
            continue;
        }
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pair) {
            safe += text.at(i);
            safe += text.at(++i);
            continue;
        }
        if (c == 0x2028 || c == 0x2029 || QChar::isSurrogate(c)) {
            safe += QStringLiteral("\\u") + hexDigits(c, 4);
            continue;
        }
        safe += text.at(i);
    }
    return safe;
}

QString LogDateText() {
    return DateText(QDateTime::currentDateTime());
}

QString LogTimeText() {
    return TimeText(QDateTime::currentDateTime());
}

QString ScanLogLine(const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    return DateText(now) + QStringLiteral(" (") + TimeText(now) + QStringLiteral(")  -  ") + text;
}

QString DateText(const QDateTime& when) {
    return when.toString(QStringLiteral("MM/dd/yyyy"));
}

QString TimeText(const QDateTime& when) {
    return when.toString(QStringLiteral("HH:mm:ss"));
}

QString DateTimeText(const QDateTime& when) {
    return when.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"));
}

namespace {

// The number written with the digits of text[from, from + count), or -1.
int digitsAt(const QString& text, qsizetype from, qsizetype count) {
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// "MM/dd/yyyy" or "MM/dd/yyyy HH:mm:ss" read directly (a list of many users reads one per
// user); an invalid QDateTime for any other text.
QDateTime parseFixedForm(const QString& t) {
    if ((t.size() != 10 && t.size() != 19) || t.at(2) != QLatin1Char('/') ||
        t.at(5) != QLatin1Char('/'))
        return QDateTime();
    const QDate day(digitsAt(t, 6, 4), digitsAt(t, 0, 2), digitsAt(t, 3, 2));
    if (!day.isValid())
        return QDateTime();
    if (t.size() == 10)
        return day.startOfDay();
    if (t.at(10) != QLatin1Char(' ') || t.at(13) != QLatin1Char(':') ||
        t.at(16) != QLatin1Char(':'))
        return QDateTime();
    const QTime time(digitsAt(t, 11, 2), digitsAt(t, 14, 2), digitsAt(t, 17, 2));
    return time.isValid() ? QDateTime(day, time) : QDateTime();
}

} // namespace

QDateTime ParseDateTimeText(const QString& text) {
    const QString t = text.trimmed();
    if (const QDateTime fixed = parseFixedForm(t); fixed.isValid())
        return fixed;
    QDateTime when = QDateTime::fromString(t, QStringLiteral("MM/dd/yyyy HH:mm:ss"));
    if (!when.isValid()) {
        const QDate day = QDate::fromString(t, QStringLiteral("MM/dd/yyyy"));
        if (day.isValid())
            when = day.startOfDay();
    }
    return when;
}
