/*
 * Translates the scan schedule between its settings value, the day list the dialog hands on, and
 * one line in the user's crontab, and edits that crontab through an external crontab program. A
 * Schedule is read from and written back to its `ScheduledScan` value. DayList and a typed time go
 * to AddScheduledJob, which reads the crontab once, drops every line IsJobLineOf matches, builds
 * the new line through FillAtInfo and CronLine, and installs the result once. The crontab
 * program's name is one function-local static, read by every runCrontab call and replaced only
 * through SetCrontabProgram. Weekday index i means the same day in WeekdayCodes,
 * Schedule::weekdays and bit i of AtInfo::DaysOfWeek.
 */
#include "shell/ScheduledScan.h"

#include "core/Settings.h"
#include "platform/KrelvanError.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <unistd.h>

namespace {

const QString kDefaultCrontab = QStringLiteral("crontab");
// How long the crontab program may take before it counts as failed.
constexpr int kCrontabWaitMs = 60000;

// A function-local static, so the name is set up on first use; SetCrontabProgram assigns through
// the returned reference and every later runCrontab starts that program.
QString& crontabProgram() {
    static QString program = kDefaultCrontab;
    return program;
}

// Only space and tab count here, the two characters that separate the fields of a crontab line.
bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The command as a crontab line holds it: cron turns an unescaped "%" into a line break.
QString cronEscaped(const QString& command) {
    // "50%" becomes "50\%", which cron hands to the shell as "50%" again.
    QString escaped = command;
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    return escaped;
}

// A command without the "KRELVAN_AUTH_FILE='...' " that ScheduledScanCommand may put in front.
QString withoutAuthFile(const QString& command) {
    // The quoted value is written as ScheduledScanCommand quotes it: runs of characters other than
    // a quote, or the four characters '\'' for a quote inside. "KRELVAN_AUTH_FILE='/a/b'
    // '/opt/k/k' -scan" leaves "'/opt/k/k' -scan". The anchor removes only a prefix at the very
    // start.
    static const QRegularExpression prefix(
        QStringLiteral(R"(^KRELVAN_AUTH_FILE='(?:[^']|'\\'')*'[ \t]+)"));
    QString rest = command;
    return rest.remove(prefix);
}

// A whole number from 1 to 31 written with digits only (blanks around allowed); 0 otherwise.
int monthDayOf(const QString& piece) {
    // " 08 " gives 8; "031" gives 0 (three digits), and so do "+5" and "5a".
    const QString text = piece.trimmed();
    if (text.isEmpty() || text.size() > 2)
        return 0;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    const int day = text.toInt();
    return day >= 1 && day <= 31 ? day : 0;
}

// True when the day list begins with a number greater than 0.
bool beginsWithPositiveNumber(const QString& days) {
    try {
        return LeadingWholeNumber(days, 32) > 0;
    } catch (const KrelvanError&) {
        // Too large for any day, but a number all the same: a month-day list.
        QString t = days.trimmed();
        return !t.startsWith(QLatin1Char('-'));
    }
}

// Bit i stands for the value i + firstValue, taken in rising bit order. For weekdays bits 1 and 4
// give "2,5". With sundayIsZero bit 6 gives 0, so bits 0 and 6 give "1,0". For month days bits 0
// and 2 give "1,3".
QString joinBits(std::uint32_t bits, int count, int firstValue, bool sundayIsZero) {
    QStringList values;
    for (int i = 0; i < count; ++i) {
        if (!(bits & (1u << i)))
            continue;
        int value = i + firstValue;
        if (sundayIsZero && i == 6)
            value = 0;
        values << QString::number(value);
    }
    return values.join(QLatin1Char(','));
}

// ReadCrontab looks for "no crontab for" in the error text, which only holds when the program
// speaks English; LC_ALL=C overrides whatever language the session sets.
QProcessEnvironment crontabEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // messages we look at in English
    return env;
}

// Runs the crontab program with `arguments` and `input` on its standard input. Returns false
// when it cannot be started, does not end in time or crashes; else its exit code in `exitCode`.
bool runCrontab(const QStringList& arguments, const QByteArray& input, int& exitCode,
                QByteArray& out, QByteArray& err) {
    // exitCode, out and err are only written when the call returns true.
    QProcess process;
    process.setProcessEnvironment(crontabEnvironment());
    process.start(crontabProgram(), arguments);
    if (!process.waitForStarted(kCrontabWaitMs))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // Closing standard input tells "crontab -" that the table has ended; without it the program
    // would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(kCrontabWaitMs)) {
        // Killed and waited for, so that no process is left behind when the call gives up.
        process.kill();
        process.waitForFinished(kCrontabWaitMs);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return false;
    exitCode = process.exitCode();
    out = process.readAllStandardOutput();
    err = process.readAllStandardError();
    return true;
}

} // namespace

// Index i here is also Schedule::weekdays[i] and bit i of AtInfo::DaysOfWeek; Monday is index 0.
const std::array<QString, 7>& WeekdayCodes() {
    static const std::array<QString, 7> codes = {
        QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("W"), QStringLiteral("TH"),
        QStringLiteral("F"), QStringLiteral("S"), QStringLiteral("SU")};
    return codes;
}

Schedule ParseScheduledScan(const QString& value) {
    Schedule schedule;
    if (value.isEmpty())
        return schedule;
    switch (value.at(0).unicode()) {
    case '0':
        schedule.kind = ScheduleKind::Off;
        break;
    case '1':
        schedule.kind = ScheduleKind::Daily;
        break;
    case '2':
        schedule.kind = ScheduleKind::Weekly;
        // Each code is searched with a comma on both sides, so "T" does not match inside ",TH,"
        // and "S" does not match inside ",SU,". "2|,T,,TH," sets Tuesday and Thursday only.
        for (std::size_t i = 0; i < WeekdayCodes().size(); ++i)
            schedule.weekdays[i] =
                value.contains(QLatin1Char(',') + WeekdayCodes()[i] + QLatin1Char(','));
        break;
    case '3':
        schedule.kind = ScheduleKind::Monthly;
        // mid(2) skips "3|": "3|8,23" gives "8,23".
        schedule.monthDays = value.mid(2);
        break;
    default:
        break;
    }
    return schedule;
}

QString ScheduledScanValue(const Schedule& schedule) {
    switch (schedule.kind) {
    case ScheduleKind::Off:
        return QStringLiteral("0");
    case ScheduleKind::Daily:
        return QStringLiteral("1|");
    case ScheduleKind::Weekly: {
        QString value = QStringLiteral("2|");
        // Each chosen code is wrapped in its own pair of commas, as ParseScheduledScan expects:
        // Monday and Wednesday give "2|,M,,W,".
        for (std::size_t i = 0; i < WeekdayCodes().size(); ++i)
            if (schedule.weekdays[i])
                value += QLatin1Char(',') + WeekdayCodes()[i] + QLatin1Char(',');
        return value;
    }
    case ScheduleKind::Monthly:
        return QStringLiteral("3|") + schedule.monthDays;
    case ScheduleKind::Unset:
        break;
    }
    return QString();
}

QString DayList(const Schedule& schedule) {
    switch (schedule.kind) {
    case ScheduleKind::Daily:
        return QStringLiteral("M,T,W,TH,F,S,SU");
    case ScheduleKind::Weekly: {
        QString days;
        for (std::size_t i = 0; i < WeekdayCodes().size(); ++i)
            if (schedule.weekdays[i])
                days += (i == 0 ? QString() : QStringLiteral(",")) + WeekdayCodes()[i];
        return days;
    }
    case ScheduleKind::Monthly:
        return schedule.monthDays;
    case ScheduleKind::Off:
    case ScheduleKind::Unset:
        break;
    }
    return QString();
}

std::optional<QTime> ReadTimeText(const QString& text) {
    // Group 1 is the hour, 2 the minutes, 3 the seconds and 4 the letter of AM or PM.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\d{1,2})(?::(\d{1,2})(?::(\d{1,2}))?)?\s*(?:([AaPp])[Mm])?\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const bool hasMinutes = m.capturedLength(2) > 0;
    const bool hasHalf = m.capturedLength(4) > 0;
    if (!hasMinutes && !hasHalf)
        return std::nullopt; // a bare number is no time
    int hour = m.captured(1).toInt();
    const int minute = hasMinutes ? m.captured(2).toInt() : 0;
    const int second = m.capturedLength(3) > 0 ? m.captured(3).toInt() : 0;
    if (hasHalf) {
        if (hour > 12)
            return std::nullopt;
        const bool pm = m.captured(4).compare(QLatin1String("p"), Qt::CaseInsensitive) == 0;
        // "8 PM" gives 8 % 12 + 12 = 20; "12 AM" gives 0; "12 PM" gives 12.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    // "25:99" reaches this check and is refused; "13 PM" was already refused above.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return QTime(hour, minute, second);
}

QString ScheduledScanCommand(const QString& programFolder, const QString& programName,
                             const QString& authFile) {
    const auto quoted = [](QString text) {
        // Each quote becomes '\'' (close, escaped quote, reopen): "it's" gives 'it'\''s'.
        text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    };
    // Folder and name are joined with nothing between them, so the folder has to end with its own
    // "/".
    const QString command = quoted(programFolder + programName) + QStringLiteral(" -scan");
    if (authFile.isEmpty())
        return command;
    return QStringLiteral("KRELVAN_AUTH_FILE=") + quoted(authFile) + QLatin1Char(' ') + command;
}

QStringList DroppedMonthDays(const QString& days) {
    QStringList dropped;
    // "8, ,40,x" gives "40" and "x"; the blank piece is skipped.
    for (const QString& piece : days.split(QLatin1Char(',')))
        if (!piece.trimmed().isEmpty() && monthDayOf(piece) == 0)
            dropped << piece.trimmed();
    return dropped;
}

QString ScheduledMonthDays(const QString& days) {
    // With nothing dropped the text is kept exactly, blanks included: "8, 23" stays "8, 23". "8,
    // 23,40" gives "8,23".
    if (DroppedMonthDays(days).isEmpty())
        return days;
    QStringList kept;
    for (const QString& piece : days.split(QLatin1Char(',')))
        if (monthDayOf(piece) != 0)
            kept << piece.trimmed();
    return kept.join(QLatin1Char(','));
}

QString CronTicketCache() {
    return QStringLiteral("/tmp/krb5cc_%1").arg(getuid());
}

bool CronCanLogOn() {
    // The variable is read from this process, the one that registers the job, not from cron's.
    return !qEnvironmentVariable("KRELVAN_AUTH_FILE").isEmpty() ||
           QFileInfo(CronTicketCache()).isFile();
}

void FillAtInfo(AtInfo& record, const QString& time, const QString& days, const QString& command) {
    const std::optional<QTime> when = ReadTimeText(time);
    if (!when)
        throw KrelvanError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    // Seconds are dropped: 20:30:15 gives (20 × 3600 + 30 × 60) × 1000 = 73,800,000. The largest
    // value, 23:59, gives 86,340,000, well within 32 bits.
    record.JobTime = static_cast<std::uint32_t>((when->hour() * 3600 + when->minute() * 60) * 1000);
    record.DaysOfMonth = 0;
    record.DaysOfWeek = 0;

    const QStringList pieces = days.split(QLatin1Char(','));
    if (beginsWithPositiveNumber(days)) {
        for (const QString& piece : pieces)
            if (const int day = monthDayOf(piece))
                record.DaysOfMonth |= 1u << (day - 1);
    } else {
        for (const QString& piece : pieces) {
            const QString upper = piece.toUpper();
            for (std::size_t i = 0; i < WeekdayCodes().size(); ++i) {
                if (upper == WeekdayCodes()[i]) {
                    record.DaysOfWeek |= static_cast<std::uint8_t>(1u << i);
                    break;
                }
            }
        }
    }
    record.Flags = JobRunPeriodically;
    record.Command = command;
}

std::optional<QString> CronLine(const AtInfo& record) {
    // All seven weekday bits; anything above bit 6 and above bit 30 of the month days is ignored.
    constexpr std::uint8_t everyDay = 0x7F;
    const std::uint8_t weekdays = record.DaysOfWeek & everyDay;
    const std::uint32_t monthDays = record.DaysOfMonth & 0x7FFFFFFFu;
    if (weekdays == 0 && monthDays == 0)
        return std::nullopt;
    // A line break would split the job into two crontab lines.
    if (record.Command.contains(QLatin1Char('\n')) || record.Command.contains(QLatin1Char('\r')))
        return std::nullopt;
    // Cron passes "\%" on as "%", but cannot pass a backslash followed by "%".
    if (record.Command.contains(QStringLiteral("\\%")))
        return std::nullopt;

    QString dayOfMonth = QStringLiteral("*");
    QString dayOfWeek = QStringLiteral("*");
    // All seven weekdays leave both fields "*", so the daily list "M,T,W,TH,F,S,SU" becomes "30 8
    // * * *".
    if (weekdays != everyDay) {
        // With both fields restricted, cron runs on the days that either names, as the job
        // record means; with one of them "*" only the other counts.
        if (monthDays)
            dayOfMonth = joinBits(monthDays, 31, 1, false);
        if (weekdays)
            dayOfWeek = joinBits(weekdays, 7, 1, true); // Monday 1 ... Saturday 6, Sunday 0
    }
    // JobTime 73,800,000 gives 1,230 minutes, so minute 30 and hour 20: "30 20 * * * command".
    const std::uint32_t minutes = record.JobTime / 60000;
    return QStringLiteral("%1 %2 %3 * %4 %5")
        .arg(minutes % 60)
        .arg(minutes / 60 % 24)
        .arg(dayOfMonth, dayOfWeek, cronEscaped(record.Command));
}

bool IsJobLineOf(const QString& line, const QString& command) {
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line.at(i)))
        ++i;
    // An empty line, a line of blanks or a comment is never a job.
    if (i == n || line.at(i) == QLatin1Char('#'))
        return false;
    // "@daily command" has one schedule field, "30 8 * * * command" five.
    const int fields = line.at(i) == QLatin1Char('@') ? 1 : 5;
    for (int f = 0; f < fields; ++f) {
        const qsizetype start = i;
        while (i < n && !isBlank(line.at(i)))
            ++i;
        // A first field such as "SHELL=/bin/sh" marks a variable, not a job.
        if (line.mid(start, i - start).contains(QLatin1Char('=')))
            return false; // a variable, "NAME=value"
        while (i < n && isBlank(line.at(i)))
            ++i;
        // The line ends before the command starts, so it runs nothing.
        if (i == n)
            return false;
    }
    qsizetype end = n;
    // isSpace also removes a trailing "\r" and other white space, not just blanks.
    while (end > i && (line.at(end - 1).isSpace()))
        --end;
    // The command is escaped as CronLine writes it, and the auth prefix is removed from both
    // sides: "0 22 * * 2,5 KRELVAN_AUTH_FILE='/x' '/opt/k/k' -scan" matches the command
    // "'/opt/k/k' -scan".
    return withoutAuthFile(line.mid(i, end - i)) == withoutAuthFile(cronEscaped(command));
}

void SetCrontabProgram(const QString& program) {
    crontabProgram() = program.isEmpty() ? kDefaultCrontab : program;
}

std::optional<QStringList> ReadCrontab() {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    if (!runCrontab({QStringLiteral("-l")}, {}, exitCode, out, err))
        return std::nullopt;
    if (exitCode != 0) {
        // A user without a crontab is no failure: there is simply no line yet.
        if (err.contains("no crontab for"))
            return QStringList();
        return std::nullopt;
    }
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    // The final line break leaves an empty last piece. Removing it keeps each read and write cycle
    // from adding one blank line, since WriteCrontab ends every line with "\n".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool WriteCrontab(const QStringList& lines) {
    QByteArray text;
    // Every line, the last too, ends with a line break. An empty list gives the program an empty
    // standard input.
    for (const QString& line : lines)
        text += line.toUtf8() + '\n';
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    return runCrontab({QStringLiteral("-")}, text, exitCode, out, err) && exitCode == 0;
}

QList<int> EnumScheduledJobs(const QString& command) {
    QList<int> positions;
    const std::optional<QStringList> lines = ReadCrontab();
    if (!lines)
        return positions;
    // Positions count the lines of ReadCrontab's list, after the trailing empty piece is removed.
    for (int i = 0; i < lines->size(); ++i)
        if (IsJobLineOf(lines->at(i), command))
            positions << i;
    return positions;
}

void DeleteScheduledJobs(const QString& command) {
    // With enabled false, FillAtInfo never runs, so the empty time and day list raise nothing. The
    // result is dropped.
    AddScheduledJob(QString(), QString(), command, false);
}

bool AddScheduledJob(const QString& time, const QString& days, const QString& command,
                     bool enabled) {
    const std::optional<QStringList> current = ReadCrontab();
    if (!current)
        return !enabled; // a failed listing removes nothing; only a wanted job is missed

    QStringList lines;
    for (const QString& line : *current)
        if (!IsJobLineOf(line, command))
            lines << line;
    // Only a removed line marks a change so far; a crontab without a matching line is not
    // rewritten when nothing is added.
    bool changed = lines.size() != current->size();

    bool added = true;
    if (enabled) {
        std::optional<QString> job;
        try {
            AtInfo record;
            FillAtInfo(record, time, days, command);
            job = CronLine(record);
        } catch (const KrelvanError&) {
            job.reset();
        }
        if (job) {
            lines << *job;
            changed = true;
        } else {
            added = false;
        }
    }
    // When a job was removed but none could be built, the shorter crontab is still installed, and
    // the call returns false.
    if (changed && !WriteCrontab(lines))
        return !enabled;
    return added;
}
