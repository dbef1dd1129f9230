#include "core/Logs.h"

#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kEventLogLimit = 500000;
constexpr qint64 kScanLogLimit = 250000;

QString eventLogPath() {
    return ProgramFolder() + QStringLiteral("EventLog.txt");
}
QString scanLogPath() {
    return ProgramFolder() + QStringLiteral("ScanLog.log");
}

[[noreturn]] void raiseFileError(const QString& path, const QString& reason) {
    throw KrelvanError(ErrorNumber::PathFileAccess, QStringLiteral("Path/File access error: ") +
                                                        path + QStringLiteral(" (") + reason +
                                                        QLatin1Char(')'));
}

// Opens the log for appending, creating it when missing. A log that is not a regular file (a
// FIFO, which would hold the open until someone reads it, a device) is refused.
int openLog(const QString& path) {
    int error = 0;
    QString reason;
    const int fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0666, &reason, &error);
    if (fd < 0)
        raiseFileError(path, reason);
    return fd;
}

// Opens the file for appending (creating it when missing) and returns its length.
qint64 lengthOf(const QString& path) {
    const int fd = openLog(path);
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!known)
        raiseFileError(path, QString::fromLocal8Bit(std::strerror(error)));
    return st.st_size;
}

// Deletes the file when it is longer than `limit` bytes.
void trim(const QString& path, qint64 limit) {
    if (lengthOf(path) <= limit)
        return;
    QFile file(path);
    if (!file.remove())
        raiseFileError(path, file.errorString());
}

// Appends the text and CR LF in one write, so that entries of two processes interleave whole.
void appendLine(const QString& path, const QString& text) {
    const int fd = openLog(path);
    const QByteArray bytes = (text + QLatin1String("\r\n")).toUtf8();
    ssize_t written;
    do {
        written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    const int error = written < 0 ? errno : ENOSPC;
    ::close(fd);
    if (written != bytes.size())
        raiseFileError(path, QString::fromLocal8Bit(std::strerror(error)));
}

// `value` in upper-case hexadecimal, at least `width` digits.
QString hexDigits(char16_t value, int width) {
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

} // namespace

void CheckLogFiles() {
    for (const QString& path : {eventLogPath(), scanLogPath()}) {
        int error = 0;
        QString reason;
        const int fd = OpenRegularFile(path, O_RDONLY, 0, &reason, &error);
        if (fd >= 0)
            ::close(fd);
        else if (error == 0) // there, and no regular file
            raiseFileError(path, reason);
    }
}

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
