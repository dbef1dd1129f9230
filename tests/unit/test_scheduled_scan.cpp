// The scheduled scan: settings values, day lists, typed times, job records, crontab lines, and
// registering again in a crontab (a fake crontab program, and the real one in a private spool).
#include "platform/KrelvanError.h"
#include "shell/ScheduledScan.h"
#include "support/FakeCrontab.h"
#include "support/QtText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QString kCommand = QStringLiteral("'/opt/krelvan/krelvan' -scan");

// Builds a seven-flag weekday array with the given indexes set; index 0 is Monday and 6 is Sunday,
// as the cases show with "M" at 0 and "SU" at 6, so days({1, 4}) is Tuesday and Friday.
// std::array's operator[] checks no bounds, so only 0 to 6 may be passed.
std::array<bool, 7> days(std::initializer_list<int> chosen) {
    std::array<bool, 7> out{};
    for (int i : chosen)
        out[static_cast<std::size_t>(i)] = true;
    return out;
}

} // namespace

// Each case reads a stored value, checks kind, weekday flags and month-day text, then writes it
// back and builds the day list. A value whose first character names no known kind (empty, "4|",
// "x") reads as Unset and writes back as an empty value, so an unknown value is not kept as it
// was.
TEST(ScheduledScanValue, ReadByItsFirstCharacterAndWrittenBack) {
    struct Case {
        const char* value;
        ScheduleKind kind;
        std::array<bool, 7> weekdays;
        const char* monthDays;
        const char* written; // the value written back from what was read
        // The day list as FillAtInfo and AddScheduledJob take it: weekdays that do not begin with
        // Monday start with a comma, as in ",T,F", while Monday starts without one.
        const char* dayList;
    };
    const Case cases[] = {
        {"0", ScheduleKind::Off, {}, "", "0", ""},
        {"1|", ScheduleKind::Daily, {}, "", "1|", "M,T,W,TH,F,S,SU"},
        // ",T," finds Tuesday and not Thursday, ",S," Saturday and not Sunday.
        {"2|,M,,W,", ScheduleKind::Weekly, days({0, 2}), "", "2|,M,,W,", "M,W"},
        {"2|,T,,F,", ScheduleKind::Weekly, days({1, 4}), "", "2|,T,,F,", ",T,F"},
        {"2|,TH,,SU,", ScheduleKind::Weekly, days({3, 6}), "", "2|,TH,,SU,", ",TH,SU"},
        {"2|,S,", ScheduleKind::Weekly, days({5}), "", "2|,S,", ",S"},
        {"2|", ScheduleKind::Weekly, {}, "", "2|", ""},
        {"3|8,23", ScheduleKind::Monthly, {}, "8,23", "3|8,23", "8,23"},
        {"3|", ScheduleKind::Monthly, {}, "", "3|", ""},
        {"", ScheduleKind::Unset, {}, "", "", ""},
        {"4|", ScheduleKind::Unset, {}, "", "", ""},
        {"x", ScheduleKind::Unset, {}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Schedule s = ParseScheduledScan(QString::fromUtf8(c.value));
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.weekdays, c.weekdays);
        EXPECT_EQ(s.monthDays, QString::fromUtf8(c.monthDays));
        EXPECT_EQ(ScheduledScanValue(s), QString::fromUtf8(c.written));
        EXPECT_EQ(DayList(s), QString::fromUtf8(c.dayList));
    }
    // Monday and Friday: no comma in front of Monday's code.
    Schedule s;
    // Built by hand rather than parsed, so the writer alone is checked: each weekday code stands
    // between two commas of its own, giving ",M,,F," and not ",M,F,".
    s.kind = ScheduleKind::Weekly;
    s.weekdays = days({0, 4});
    EXPECT_EQ(DayList(s), QStringLiteral("M,F"));
    EXPECT_EQ(ScheduledScanValue(s), QStringLiteral("2|,M,,F,"));
}

// Blanks around the text are ignored, seconds are read but dropped, and an AM/PM suffix in either
// letter case moves the hour: "8:30 PM" gives 20:30 and "12:00 am" gives 0:00. Out-of-range parts
// ("24:00", "8:60", "13:00 PM"), a bare hour with no suffix, and trailing text such as ";rm" give
// no time.
TEST(ScheduledScanTime, TypedTextsThatReadAsATime) {
    struct Case {
        const char* text;
        int hour; // -1: no time
        int minute;
    };
    const Case cases[] = {
        {"8:30", 8, 30},      {"08:30", 8, 30},   {" 8:30 ", 8, 30},   {"8:5", 8, 5},
        {"20:30:15", 20, 30}, {"0:00", 0, 0},     {"23:59", 23, 59},   {"8:30 PM", 20, 30},
        {"8:30pm", 20, 30},   {"12:00 am", 0, 0}, {"12 PM", 12, 0},    {"7 am", 7, 0},
        {"", -1, 0},          {"25:99", -1, 0},   {"24:00", -1, 0},    {"8:60", -1, 0},
        {"8", -1, 0},         {"noon", -1, 0},    {"13:00 PM", -1, 0}, {"8:30 XM", -1, 0},
        {"8:30:60", -1, 0},   {"8::30", -1, 0},   {"-8:30", -1, 0},    {"8:30;rm", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QTime> t = ReadTimeText(QString::fromUtf8(c.text));
        // ASSERT ends the whole test at the first case whose presence is wrong; hour and minute
        // are compared only when a time was read.
        ASSERT_EQ(t.has_value(), c.hour >= 0);
        if (t) {
            EXPECT_EQ(t->hour(), c.hour);
            EXPECT_EQ(t->minute(), c.minute);
        }
    }
}

// JobTime is milliseconds after midnight: 8:30 is (8*3600+30*60)*1000 = 30600000, and 20:45:59
// gives 74700000 because seconds are dropped. DaysOfWeek has Monday at bit 0, so ",T,F" is 2+16 =
// 18 and all seven days 127; DaysOfMonth has day n at bit n-1, so "8,23" is 128+4194304 = 4194432.
TEST(ScheduledScanJob, RecordFromTimeAndDayList) {
    struct Case {
        const char* time;
        const char* days;
        std::uint32_t jobTime;
        std::uint32_t daysOfMonth;
        int daysOfWeek;
    };
    // A list whose first piece is a positive number is read as month days, so "0,M" is a weekday
    // list giving Monday (1). In a month-day list, blanks, decimals, negatives, 0, 32 and a number
    // far too large to be a day are skipped; "99999999999,3" keeps day 3 only.
    const Case cases[] = {
        {"8:30", "M,T,W,TH,F,S,SU", 30600000, 0, 127},
        {"8:30", ",T,F", 30600000, 0, 18},
        {"8:30", "m,f", 30600000, 0, 17}, // any letter case
        {"8:30", "8,23", 30600000, 4194432, 0},
        {"20:45:59", "1,31", 74700000, 0x40000001, 0}, // seconds are dropped
        {"0:00", "", 0, 0, 0},                         // no day at all
        {"0:00", ",X,TU,", 0, 0, 0},                   // no code
        // Month-day pieces that are no day from 1 to 31 are skipped.
        {"6:05", "8,0,32,x,, 5,31,-3,2.5", 21900000, (1u << 7) | (1u << 4) | (1u << 30), 0},
        {"6:05", "99999999999,3", 21900000, 1u << 2, 0},
        // A list that does not begin with a positive number is a weekday list.
        {"6:05", "0,M", 21900000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " / " + c.days);
        AtInfo r;
        // The field starts with stray bits so the check proves FillAtInfo sets it afresh rather
        // than adding bits; cases without month days then expect 0.
        r.DaysOfMonth = 0xFFFF; // filled afresh
        FillAtInfo(r, QString::fromUtf8(c.time), QString::fromUtf8(c.days), kCommand);
        EXPECT_EQ(r.JobTime, c.jobTime);
        EXPECT_EQ(r.DaysOfMonth, c.daysOfMonth);
        EXPECT_EQ(r.DaysOfWeek, c.daysOfWeek);
        // Every case expects Flags 1, whether the list names weekdays, month days or nothing.
        EXPECT_EQ(r.Flags, 1);
        EXPECT_EQ(r.Command, kCommand);
    }

    AtInfo r;
    // A time that does not read makes FillAtInfo throw a KrelvanError numbered 13 instead of
    // filling the record; returning normally fails the test through ADD_FAILURE.
    try {
        FillAtInfo(r, QStringLiteral("25:99"), QStringLiteral("M"), kCommand);
        ADD_FAILURE() << "no error";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 13u);
    }
}

// CronLine writes minute, hour, month days, month and weekdays, then the command. Cron numbers
// Sunday 0, and the fields follow bit order: "M,SU" gives "1,0" and "31,1" gives "1,31". A record
// with no day, or a command holding a line break or an already escaped "\%", gives no line.
TEST(ScheduledScanJob, CrontabLineFromTheRecord) {
    struct Case {
        const char* time;
        const char* days;
        const char* command;
        const char* line; // nullptr: no line
    };
    const Case cases[] = {
        {"8:30", "M,T,W,TH,F,S,SU", "'/opt/k/krelvan' -scan", "30 8 * * * '/opt/k/krelvan' -scan"},
        {"22:00", ",T,F", "'/opt/k/krelvan' -scan", "0 22 * * 2,5 '/opt/k/krelvan' -scan"},
        {"22:00", "M,SU", "'/opt/k/krelvan' -scan", "0 22 * * 1,0 '/opt/k/krelvan' -scan"},
        {"6:05", "8,23", "'/opt/k/krelvan' -scan", "5 6 8,23 * * '/opt/k/krelvan' -scan"},
        {"6:05 pm", "31,1", "'/opt/k/krelvan' -scan", "5 18 1,31 * * '/opt/k/krelvan' -scan"},
        // cron makes a line break of a bare "%".
        {"1:02", "M", "'/opt/100%/krelvan' -scan", "2 1 * * 1 '/opt/100\\%/krelvan' -scan"},
        {"1:02", "", "'/opt/k/krelvan' -scan", nullptr},
        {"1:02", "M", "'/opt/a\nb/krelvan' -scan", nullptr},
        {"1:02", "M", "'/opt/a\\%b/krelvan' -scan", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " / " + c.days);
        AtInfo r;
        FillAtInfo(r, QString::fromUtf8(c.time), QString::fromUtf8(c.days),
                   QString::fromUtf8(c.command));
        const std::optional<QString> line = CronLine(r);
        ASSERT_EQ(line.has_value(), c.line != nullptr);
        if (line) {
            EXPECT_EQ(*line, QString::fromUtf8(c.line));
            // The "100%" case shows IsJobLineOf matching the escaped line against the unescaped
            // command.
            EXPECT_TRUE(IsJobLineOf(*line, QString::fromUtf8(c.command)));
        }
    }
}

// The folder and program are joined and put in single quotes, so /bin/sh passes the path as one
// word. The folder here holds a quote, $( ), backticks, a semicolon and double quotes; the fake
// program writes each argument in brackets, so "[-scan]" alone proves exactly one argument
// arrived.
TEST(ScheduledScanJob, CommandRunsTheProgramWithScanWhateverItsFolderIsCalled) {
    EXPECT_EQ(ScheduledScanCommand(QStringLiteral("/opt/krelvan/"), QStringLiteral("krelvan")),
              QStringLiteral("'/opt/krelvan/krelvan' -scan"));

    // The shell that cron starts gets the program and the one argument, nothing else.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/it's a $(touch pwned) `x`; \"dir\"/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString out = dir.path() + QStringLiteral("/args");
    const QString program = folder + QStringLiteral("krelvan");
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The output file is named through the environment rather than by an argument, so the
        // command under test needs no extra words.
        f.write("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$KRELVAN_ARGS\"\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString command = ScheduledScanCommand(folder, QStringLiteral("krelvan"));

    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KRELVAN_ARGS"), out);
    sh.setProcessEnvironment(env);
    // The working directory is the temporary folder, so a "touch pwned" that did run would create
    // its file where the check below looks.
    sh.setWorkingDirectory(dir.path());
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // Thirty seconds for the shell to end; a hang fails the test instead of blocking it.
    ASSERT_TRUE(sh.waitForFinished(30000));
    EXPECT_EQ(sh.exitCode(), 0);
    QFile args(out);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("[-scan]\n"));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/pwned")));

    // With an authentication file the program gets it in KRELVAN_AUTH_FILE, as it was named.
    const QString authFile = folder + QStringLiteral("auth 'x' $(touch pwned2)");
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The second script prints KRELVAN_AUTH_FILE in angle brackets before the arguments, so
        // the output shows whether the variable reached the program unchanged.
        f.write("#!/bin/sh\n{ echo \"<$KRELVAN_AUTH_FILE>\"; for a in \"$@\"; do echo \"[$a]\"; "
                "done; } > \"$KRELVAN_ARGS\"\n");
    }
    // With an authentication file the command begins with a single-quoted KRELVAN_AUTH_FILE
    // assignment; IsJobLineOf treats it and the plain command as the same job in both directions.
    const QString withAuth = ScheduledScanCommand(folder, QStringLiteral("krelvan"), authFile);
    EXPECT_TRUE(withAuth.startsWith(QStringLiteral("KRELVAN_AUTH_FILE='")));
    EXPECT_TRUE(IsJobLineOf(QStringLiteral("30 8 * * * ") + withAuth, command));
    EXPECT_TRUE(IsJobLineOf(QStringLiteral("30 8 * * * ") + command, withAuth));
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), withAuth});
    ASSERT_TRUE(sh.waitForFinished(30000));
    EXPECT_EQ(sh.exitCode(), 0);
    // Closed and opened again so the read starts at the beginning and sees what the second run
    // wrote.
    args.close();
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The file name, with its quotes and $( ), must arrive exactly as given.
    EXPECT_EQ(QString::fromUtf8(args.readAll()), "<" + authFile + ">\n[-scan]\n");
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/pwned2")));
}

// The pieces that are no day from 1 to 31 come back trimmed and in typed order, but empty pieces
// are left out: " 1 ,31,32,0,,-3,1.5" drops 32, 0, -3 and 1.5 and not the blank between two
// commas.
TEST(ScheduledScanJob, DroppedMonthDaysAreTheOnesThatAreNoDay) {
    EXPECT_EQ(DroppedMonthDays(QStringLiteral("8,23")), QStringList());
    EXPECT_EQ(DroppedMonthDays(QStringLiteral("8,23,40")), QStringList{"40"});
    EXPECT_EQ(DroppedMonthDays(QStringLiteral(" 1 ,31,32,0,,-3,1.5")),
              (QStringList{"32", "0", "-3", "1.5"}));
}

// What is registered and stored: the list as typed while every piece is a day, else the days
// alone, which read as a month-day list whatever piece came first.
TEST(ScheduledScanJob, ScheduledMonthDaysAreTheDaysThatAreKept) {
    // A list whose first piece is a letter, such as "x, 8,,0", keeps "8", so the record reads it
    // as month days with no weekday bit; "40" keeps nothing and gives DaysOfMonth 0.
    struct Case {
        const char* typed;
        const char* scheduled;
        std::uint32_t daysOfMonth;
    };
    // 0x400080 is day 8 at bit 7 plus day 23 at bit 22; 0x40000001 is day 1 at bit 0 plus day 31
    // at bit 30.
    const Case cases[] = {
        {"8, 23", "8, 23", 0x400080u},
        {"8,23,40", "8,23", 0x400080u},
        {"x, 8,,0", "8", 0x80u},
        {" 1 ,31,32,0,,-3,1.5", "1,31", 0x40000001u},
        {"40", "", 0u},
    };
    for (const Case& c : cases) {
        const QString scheduled = ScheduledMonthDays(QString::fromUtf8(c.typed));
        EXPECT_EQ(scheduled, QString::fromUtf8(c.scheduled)) << c.typed;
        AtInfo record;
        FillAtInfo(record, QStringLiteral("5:06"), scheduled, QStringLiteral("cmd"));
        EXPECT_EQ(record.DaysOfMonth, c.daysOfMonth) << c.typed;
        EXPECT_EQ(record.DaysOfWeek, 0) << c.typed;
    }
}

// A line counts as the command's only when the text after its time fields, or after an @ keyword,
// is the command itself; tabs and runs of blanks between and around the fields are allowed. Words
// after the command, another path or argument, a comment mark, only four fields, or a blank line
// do not match.
TEST(ScheduledScanJob, LinesOfTheScanCommandAreFoundAndNoOthers) {
    struct Case {
        const char* line;
        bool ours;
    };
    const Case cases[] = {
        {"30 8 * * * '/opt/krelvan/krelvan' -scan", true},
        {"  0\t22 *  * 2,5   '/opt/krelvan/krelvan' -scan  ", true},
        {"@daily '/opt/krelvan/krelvan' -scan", true},
        {"# 30 8 * * * '/opt/krelvan/krelvan' -scan", false},
        {"30 8 * * * '/srv/other/krelvan' -scan", false},
        {"30 8 * * * '/opt/krelvan/krelvan' -scan > /dev/null", false},
        {"30 8 * * * '/opt/krelvan/krelvan' -report", false},
        {"30 8 * * '/opt/krelvan/krelvan' -scan", false}, // four fields: the command differs
        {"CMD='/opt/krelvan/krelvan' -scan", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsJobLineOf(QString::fromUtf8(c.line), kCommand), c.ours);
    }
}

namespace {

// A comment, an environment setting, another job and the scan line of a different program path;
// the fake-crontab tests below expect them kept unchanged and in order.
const QByteArray kOtherLines = "# backups\n"
                               "MAILTO=admin\n"
                               "15 3 * * * /usr/local/bin/backup --all\n"
                               "30 8 * * * '/srv/other/krelvan' -scan\n";

} // namespace

// Both scan lines of kCommand, wherever they stand, are removed and the new one is appended after
// the kept lines, so the crontab ends with exactly one scan line.
TEST(ScheduledScanRegistration, RegisteringAgainReplacesOnlyTheScanLine) {
    FakeCrontab cron;
    cron.setText("# backups\n"
                 "MAILTO=admin\n"
                 "0 1 * * 3 '/opt/krelvan/krelvan' -scan\n"
                 "15 3 * * * /usr/local/bin/backup --all\n"
                 "30 8 * * * '/srv/other/krelvan' -scan\n"
                 "5 5 5 * * '/opt/krelvan/krelvan' -scan\n");

    EXPECT_TRUE(AddScheduledJob(QStringLiteral("8:30"), QStringLiteral(",T,F"), kCommand, true));
    EXPECT_EQ(cron.text(), kOtherLines + "30 8 * * 2,5 '/opt/krelvan/krelvan' -scan\n");
    // The index counts lines from zero: after the other four lines the scan line is at 4.
    EXPECT_EQ(EnumScheduledJobs(kCommand), QList<int>{4});

    EXPECT_TRUE(AddScheduledJob(QStringLiteral("6:05"), QStringLiteral("8,23"), kCommand, true));
    EXPECT_EQ(cron.text(), kOtherLines + "5 6 8,23 * * '/opt/krelvan/krelvan' -scan\n");

    // Off: the scan line goes, everything else stays.
    EXPECT_TRUE(AddScheduledJob(QStringLiteral(""), QStringLiteral(""), kCommand, false));
    EXPECT_EQ(cron.text(), kOtherLines);
    EXPECT_TRUE(EnumScheduledJobs(kCommand).isEmpty());

    // Off again: nothing to remove, nothing installed.
    const int before = cron.calls().size();
    DeleteScheduledJobs(kCommand);
    // With no scan line found only the listing "-l" runs; no install with "-" follows, so an
    // unchanged crontab is not written again.
    EXPECT_EQ(cron.calls().mid(before), QStringList{QStringLiteral("-l")});
    EXPECT_EQ(cron.text(), kOtherLines);
}

// A fake with no text set stands for a user without a crontab; the listing and then an install
// with "-" create it.
TEST(ScheduledScanRegistration, FirstJobOfAUserWithoutCrontab) {
    FakeCrontab cron;
    EXPECT_TRUE(AddScheduledJob(QStringLiteral("23:15"), QStringLiteral("M,T,W,TH,F,S,SU"),
                                kCommand, true));
    EXPECT_EQ(cron.text(), QByteArray("15 23 * * * '/opt/krelvan/krelvan' -scan\n"));
    EXPECT_EQ(cron.calls(), (QStringList{QStringLiteral("-l"), QStringLiteral("-")}));

    // Off for a user without a crontab writes none.
    FakeCrontab none;
    // Turning the scan off with nothing to remove returns true and leaves no crontab behind.
    EXPECT_TRUE(AddScheduledJob(QString(), QString(), kCommand, false));
    EXPECT_FALSE(none.exists());
}

// For each day list that yields no day the call fails, yet the old scan line is still gone; an
// unreadable time fails the same way and leaves a crontab without a scan line untouched.
TEST(ScheduledScanRegistration, AJobThatCannotBeMadeIsReportedAndTheOldOneStaysRemoved) {
    for (const char* badDays : {"", ",", "0", "x,32"}) {
        SCOPED_TRACE(badDays);
        FakeCrontab cron;
        cron.setText(kOtherLines + "0 1 * * 3 '/opt/krelvan/krelvan' -scan\n");
        EXPECT_FALSE(
            AddScheduledJob(QStringLiteral("8:30"), QString::fromUtf8(badDays), kCommand, true));
        EXPECT_EQ(cron.text(), kOtherLines);
    }
    {
        FakeCrontab cron;
        cron.setText(kOtherLines);
        EXPECT_FALSE(AddScheduledJob(QStringLiteral("25:99"), QStringLiteral("M"), kCommand, true));
        EXPECT_EQ(cron.text(), kOtherLines);
    }
}

// When listing fails for a reason other than a missing crontab, nothing is installed: only "-l"
// runs, the old scan line stays, and EnumScheduledJobs gives no index.
TEST(ScheduledScanRegistration, ACrontabThatCannotBeReadIsNeverOverwritten) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        FakeCrontab cron;
        cron.setText(kOtherLines + "0 1 * * 3 '/opt/krelvan/krelvan' -scan\n");
        cron.failListing("crontab: cannot open the spool: Permission denied");
        // Only a wanted job counts as a failure; a failed removal goes unreported.
        EXPECT_EQ(AddScheduledJob(QStringLiteral("8:30"), QStringLiteral("M"), kCommand, enabled),
                  !enabled);
        EXPECT_EQ(cron.calls(), QStringList{QStringLiteral("-l")});
        EXPECT_EQ(cron.text(), kOtherLines + "0 1 * * 3 '/opt/krelvan/krelvan' -scan\n");
        EXPECT_TRUE(EnumScheduledJobs(kCommand).isEmpty());
    }

    // No crontab program at all.
    SetCrontabProgram(QStringLiteral("/nonexistent/crontab"));
    EXPECT_FALSE(AddScheduledJob(QStringLiteral("8:30"), QStringLiteral("M"), kCommand, true));
    EXPECT_TRUE(AddScheduledJob(QStringLiteral("8:30"), QStringLiteral("M"), kCommand, false));
    SetCrontabProgram(QString());
}

// Here the listing works and the install with "-" is refused; as with a failed listing, false
// comes back only when a job was wanted.
TEST(ScheduledScanRegistration, ARefusedInstallIsReportedOnlyWhenAJobWasWanted) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        FakeCrontab cron;
        cron.setText(kOtherLines + "0 1 * * 3 '/opt/krelvan/krelvan' -scan\n");
        cron.failInstalling();
        EXPECT_EQ(AddScheduledJob(QStringLiteral("8:30"), QStringLiteral("M"), kCommand, enabled),
                  !enabled);
        EXPECT_EQ(cron.calls(), (QStringList{QStringLiteral("-l"), QStringLiteral("-")}));
    }
}

namespace {

// The real crontab program with its spool folder replaced, in a mount namespace of each call's
// own, by a temporary folder: the user's real crontab is never read or written.
class PrivateCrontab {
public:
    PrivateCrontab() {
        const QString crontab = QStandardPaths::findExecutable(QStringLiteral("crontab"));
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        // Without root, either program or the system spool folder, the wrapper stays empty,
        // usable() is false and the test skips.
        if (crontab.isEmpty() || unshare.isEmpty() || ::geteuid() != 0 ||
            !QDir(QStringLiteral("/var/spool/cron/crontabs")).exists())
            return;
        m_wrapper = m_dir.path() + QStringLiteral("/crontab");
        QFile f(m_wrapper);
        if (!f.open(QIODevice::WriteOnly))
            return;
        // The wrapper bind-mounts the private spool over the system one inside a new mount
        // namespace, then runs crontab there; the spool path arrives as $0 of the inner shell and
        // "$@" passes the caller's arguments on.
        f.write("#!/bin/sh\nexec unshare --mount sh -c 'mount --bind \"$0\" "
                "/var/spool/cron/crontabs && exec crontab \"$@\"' '" +
                m_dir.path().toUtf8() + "/spool' \"$@\"\n");
        f.close();
        QFile::setPermissions(m_wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_dir.path() + QStringLiteral("/spool"));
        // Usable when listing the empty spool says that there is no crontab.
        QProcess probe;
        probe.start(m_wrapper, {QStringLiteral("-l")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 1 ||
            !probe.readAllStandardError().contains("no crontab for"))
            m_wrapper.clear();
    }
    bool usable() const { return !m_wrapper.isEmpty(); }
    const QString& program() const { return m_wrapper; }
    QString spool() const { return m_dir.path() + QStringLiteral("/spool"); }

private:
    // Holds the wrapper and the spool; QTemporaryDir removes it with the object by default.
    QTemporaryDir m_dir;
    QString m_wrapper;
};

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

} // namespace

// crontab's own parser checks each line form the code makes, through the private spool; the
// snapshot of root's real crontab is compared at the end.
TEST(ScheduledScanRegistration, RealCrontabTakesEveryKindOfLine) {
    PrivateCrontab cron;
    if (!cron.usable())
        GTEST_SKIP() << "needs root, the cron package and mount namespaces";
    const QByteArray realBefore = fileBytes(QStringLiteral("/var/spool/cron/crontabs/root"));
    SetCrontabProgram(cron.program());

    // Installs these lines as the whole crontab, giving lines the registrations must keep.
    ASSERT_TRUE(WriteCrontab(
        {QStringLiteral("MAILTO=admin"), QStringLiteral("15 3 * * * /usr/local/bin/backup")}));
    // The quote in the folder becomes '\'' inside the quoted path and the percent becomes \%, as
    // the expected line shows.
    const QString command =
        ScheduledScanCommand(QStringLiteral("/opt/it's 100%/"), QStringLiteral("krelvan"));
    // crontab refuses a line it cannot read ("errors in crontab file"): each kind is taken.
    EXPECT_TRUE(
        AddScheduledJob(QStringLiteral("8:30"), QStringLiteral("M,T,W,TH,F,S,SU"), command, true));
    EXPECT_TRUE(AddScheduledJob(QStringLiteral("22:00"), QStringLiteral(",T,F,SU"), command, true));
    EXPECT_TRUE(
        AddScheduledJob(QStringLiteral("6:05"), QStringLiteral("1,8,23,31"), command, true));
    // Only the last registration's line is left, each one having replaced the scan line before it.
    std::optional<QStringList> lines = ReadCrontab();
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(
        *lines,
        (QStringList{QStringLiteral("MAILTO=admin"),
                     QStringLiteral("15 3 * * * /usr/local/bin/backup"),
                     QStringLiteral("5 6 1,8,23,31 * * '/opt/it'\\''s 100\\%/krelvan' -scan")}));

    EXPECT_TRUE(AddScheduledJob(QString(), QString(), command, false));
    lines = ReadCrontab();
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (QStringList{QStringLiteral("MAILTO=admin"),
                                   QStringLiteral("15 3 * * * /usr/local/bin/backup")}));

    // Removing the last line leaves an empty crontab, not an error.
    ASSERT_TRUE(WriteCrontab({}));
    lines = ReadCrontab();
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(lines->isEmpty());

    SetCrontabProgram(QString());
    // Root's real crontab must be byte for byte as before, or still absent.
    EXPECT_EQ(fileBytes(QStringLiteral("/var/spool/cron/crontabs/root")), realBefore);
}
