// The scheduled scan: its settings values, its day list and time, and its line in the crontab.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>
#include <cstdint>
#include <optional>

// How a scheduled scan repeats, as the settings value `ScheduledScan` stores it.
enum class ScheduleKind {
    Off,     // "0"
    Daily,   // "1|"
    Weekly,  // "2|" followed by ",code," for each chosen weekday
    Monthly, // "3|" followed by the month days as typed
    Unset,   // scheduled scanning on without a kind (empty value), or a value of no known kind
};

// A schedule as the settings dialog shows it.
struct Schedule {
    ScheduleKind kind = ScheduleKind::Unset;
    std::array<bool, 7> weekdays{}; // Monday first
    QString monthDays;              // as typed ("8,23")
};

// The weekday codes, Monday to Sunday: "M", "T", "W", "TH", "F", "S", "SU".
const std::array<QString, 7>& WeekdayCodes();

// Reads a `ScheduledScan` value by its first character: "0" off, "1" daily, "2" the weekdays
// whose code stands between two commas in the value, "3" the month days from the third
// character on; anything else (the empty value too) gives ScheduleKind::Unset.
Schedule ParseScheduledScan(const QString& value);
// The `ScheduledScan` value of a schedule: "0", "1|", "2|,M,,W,", "3|8,23"; empty for Unset.
QString ScheduledScanValue(const Schedule& schedule);
// The day list handed to AddScheduledJob: "M,T,W,TH,F,S,SU" for every day; the chosen weekday
// codes joined by "," with a "," in front of each but Monday's (",T,F", "M,F"); the month days
// as typed; empty for Off and Unset.
QString DayList(const Schedule& schedule);

// The time of day a typed text reads as: "8:30", "08:30", "8:30:15", "8:30 PM", "8:30pm",
// "8 PM", with blanks around. No value for anything else ("25:99", "", "noon").
std::optional<QTime> ReadTimeText(const QString& text);

// The command a scheduled scan runs: the program file (folder + name) quoted for the shell,
// a blank, and "-scan". "/opt/krelvan/krelvan" gives "'/opt/krelvan/krelvan' -scan". With an
// authentication file, the command first sets KRELVAN_AUTH_FILE to it, quoted the same way:
// "KRELVAN_AUTH_FILE='/home/me/.smbauth' '/opt/krelvan/krelvan' -scan".
QString ScheduledScanCommand(const QString& programFolder, const QString& programName,
                             const QString& authFile = {});

// The pieces of a month-day list that name no day of a month (1 to 31), as typed and in their
// order ("8,23,40" gives "40"); empty pieces are not counted.
QStringList DroppedMonthDays(const QString& days);
// The month days that a typed list schedules: the list as typed when no piece is dropped
// (DroppedMonthDays), else its pieces that name a day, without their blanks, joined by ","
// ("8,23,40" gives "8,23", "0,8" gives "8", "40" gives ""). What is registered and stored.
QString ScheduledMonthDays(const QString& days);

// Where cron finds the scheduling user's Kerberos tickets: the default file cache
// "/tmp/krb5cc_<uid>".
QString CronTicketCache();
// True when a scan started by cron can log on to a server: the registering process has
// KRELVAN_AUTH_FILE, or CronTicketCache() exists.
bool CronCanLogOn();

// One scheduled job: what the scheduler is asked to run, and when.
struct AtInfo {
    std::uint32_t JobTime = 0;     // milliseconds after midnight, whole minutes
    std::uint32_t DaysOfMonth = 0; // bit n - 1 for day n of the month
    std::uint8_t DaysOfWeek = 0;   // bit 0 Monday ... bit 6 Sunday
    std::uint8_t Flags = 0;        // JobRunPeriodically
    QString Command;
};
constexpr std::uint8_t JobRunPeriodically = 1;

// Fills `record` from the typed time (taken as "hh:mm"), the day list and the command. A day
// list that begins with a number greater than 0 is read as month days: each piece that is a
// whole number from 1 to 31 sets its bit, other pieces are skipped. Otherwise it is read as
// weekday codes in any letter case; pieces that are no code are skipped. Raises
// KrelvanError(TypeMismatch) when the time does not read as a time.
void FillAtInfo(AtInfo& record, const QString& time, const QString& days, const QString& command);
// The crontab line of a job: "minute hour days-of-month * days-of-week command", every field
// built from the record's numbers ("30 8 * * *", "0 22 * * 2,5", "5 6 8,23 * *"), "%" of the
// command escaped for cron. No value when the record names no day or the command holds a line
// break.
std::optional<QString> CronLine(const AtInfo& record);
// True when a crontab line is a job (not a comment or a variable) that runs `command` (a command
// as ScheduledScanCommand gives it; the line holds it escaped as CronLine writes it). The
// authentication file that either sets does not count: a job of the same program and "-scan"
// with another file, or none, is the same job.
bool IsJobLineOf(const QString& line, const QString& command);

// Replaces the program run as `crontab` (tests, or another scheduler's client taking the same
// arguments); an empty text goes back to "crontab". Arguments are always "-l" (list) and "-"
// (install from standard input); the program is never run through a shell.
void SetCrontabProgram(const QString& program);
// The lines of the user's crontab, an empty list when the user has none; no value when it cannot
// be read (no crontab program, or any other failure).
std::optional<QStringList> ReadCrontab();
// Installs `lines` as the user's crontab. Returns false when the crontab program fails.
bool WriteCrontab(const QStringList& lines);

// The positions (0-based line numbers) of the user's crontab lines that run `command`; empty
// also when the crontab cannot be read.
QList<int> EnumScheduledJobs(const QString& command);
// Removes the user's crontab lines that run `command` and leaves every other line; failures go
// unreported, and nothing is written when no line matches.
void DeleteScheduledJobs(const QString& command);
// Registers the scheduled scan again: removes the lines that run `command` and, when `enabled`,
// adds one line for the time and day list; the crontab is read and installed once. Returns false
// only when a job was to be added and was not (crontab unreadable or not installed, a time that
// does not read as a time, a day list that names no day); a job removed stays removed then.
bool AddScheduledJob(const QString& time, const QString& days, const QString& command,
                     bool enabled);
