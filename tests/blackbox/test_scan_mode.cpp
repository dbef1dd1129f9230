// "-scan": the built program scans the saved directory list without a user and ends by itself.
#include "support/EventLog.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class ScanModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = program.folder() + QStringLiteral("fixture");
        for (const char* sub : {"/A/A1", "/B"})
            ASSERT_TRUE(QDir().mkpath(fixture + QLatin1String(sub)));
        other = program.folder() + QStringLiteral("other");
        ASSERT_TRUE(QDir().mkpath(other));
    }

    void writeSettings(const QString& depth, const QStringList& more = {}) {
        const QStringList dirs = QStringList{fixture, other} + more;
        QString ini =
            QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\nScanPrograms=0\r\n"
                           "SubdirectoryCount=%1\r\n[Directories]\r\nDirectoryCount=%2\r\n")
                .arg(depth)
                .arg(dirs.size());
        for (int i = 0; i < dirs.size(); ++i)
            ini += QStringLiteral("Directory%1=%2\r\n").arg(i + 1).arg(dirs[i]);
        program.writeFile(QStringLiteral("Krelvan.ini"), ini.toUtf8());
    }

    QStringList scannedPaths() const {
        return TestDatabase::Query(
            program.file(QStringLiteral("NetworkInfo.mdb")),
            QStringLiteral("SELECT DISTINCT Path FROM Permissions ORDER BY Path"));
    }

    QStringList scanDates() const {
        return TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                                   QStringLiteral("SELECT LastScanDate FROM settings"));
    }

    TempProgram program;
    QString fixture;
    QString other; // a listed directory with nothing below it
};

TEST_F(ScanModeTest, ScansTheSavedListStoresTheDateAndEnds) {
    writeSettings(QStringLiteral("1"));
    const RunResult r = program.run({QStringLiteral("-scan")});
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Depth 1: the root and its sub-directories, not A1; the other root has nothing below it.
    const QStringList paths = scannedPaths();
    EXPECT_TRUE(paths.contains(fixture + QStringLiteral("/"))) << paths.join(',').toStdString();
    EXPECT_TRUE(paths.contains(fixture + QStringLiteral("/A")));
    EXPECT_TRUE(paths.contains(fixture + QStringLiteral("/B")));
    EXPECT_FALSE(paths.contains(fixture + QStringLiteral("/A/A1")));

    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    auto at = [&](const QString& line) { return events.indexOf(line); };
    const int read1 = at(QStringLiteral("Read dir ") + fixture + QStringLiteral(" (subdirs: 1)"));
    const int read2 = at(QStringLiteral("Read dir ") + other + QStringLiteral(" (subdirs: 1)"));
    ASSERT_GE(read1, 0) << events.join('\n').toStdString();
    ASSERT_GT(read2, read1);
    EXPECT_EQ(events.value(read1 + 1), QStringLiteral("Result (number of directories found): 3"));
    EXPECT_EQ(events.value(read2 + 1), QStringLiteral("Result (number of directories found): 4"));
    EXPECT_GE(at(QStringLiteral("Scanning directories...")), read2);
    EXPECT_LT(at(QStringLiteral("Scanning users and groups...")), 0);

    // One scan-log line for the permissions and one for the finishing queries.
    const QStringList scanLog = CrLfLines(program.readFile(QStringLiteral("ScanLog.log")));
    ASSERT_EQ(scanLog.size(), 2) << scanLog.join('\n').toStdString();
    const QRegularExpression form(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\(\\d\\d:\\d\\d:\\d\\d\\)  -  .+$"));
    for (const QString& line : scanLog)
        EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();

    const QStringList dates = scanDates();
    ASSERT_EQ(dates.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(dates[0])
                    .hasMatch())
        << dates[0].toStdString();

    // The window wrote the settings file when it unloaded, options and list as loaded.
    const QString ini = QString::fromUtf8(program.readFile(QStringLiteral("Krelvan.ini")));
    EXPECT_TRUE(ini.contains(QStringLiteral("ScanUsers=0\r\n")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Directory2=") + other + QStringLiteral("\r\n")));
}

// A settings file whose lines end in a lone CR (converted on another system) is read line by
// line: the scan takes its options and its directory list, and the file keeps them.
TEST_F(ScanModeTest, SettingsWithLinesEndedByALoneCrAreReadWhole) {
    writeSettings(QStringLiteral("1"));
    QByteArray ini = program.readFile(QStringLiteral("Krelvan.ini"));
    ini.replace("\r\n", "\r");
    program.writeFile(QStringLiteral("Krelvan.ini"), ini);
    const RunResult r = program.run({QStringLiteral("-scan")});
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(scannedPaths(),
              (QStringList{fixture + QStringLiteral("/"), fixture + QStringLiteral("/A"),
                           fixture + QStringLiteral("/B"), other + QStringLiteral("/")}));
    EXPECT_EQ(scanDates().size(), 1);
    // ScanUsers=0 was read: the users task did not run.
    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    EXPECT_FALSE(events.contains(QStringLiteral("Scanning users and groups...")));
    const QString kept = QString::fromUtf8(program.readFile(QStringLiteral("Krelvan.ini")));
    EXPECT_TRUE(kept.contains(QStringLiteral("ScanUsers=0\r\n"))) << kept.toStdString();
    EXPECT_TRUE(kept.contains(QStringLiteral("Directory1=") + fixture + QStringLiteral("\r\n")));
    EXPECT_TRUE(kept.contains(QStringLiteral("Directory2=") + other + QStringLiteral("\r\n")));
}

// A listed directory that does not exist (a typo) or is no directory is scanned as nothing: the
// scan says so in the event log and the scan log, and fails naming it on stderr; the rows of the
// other listed directories are stored, and the list keeps it.
TEST_F(ScanModeTest, AListedDirectoryThatCannotBeListedFailsTheRunNamingIt) {
    const QString missing = program.folder() + QStringLiteral("missing");
    const QString file = program.folder() + QStringLiteral("a file");
    program.writeFile(QStringLiteral("a file"), "text");
    writeSettings(QStringLiteral("1"), {missing, file});
    const RunResult r = program.run({QStringLiteral("-scan")});
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 1);
    const QString named = QStringLiteral("2 directories could not be listed: ") + missing +
                          QStringLiteral("/, ") + file + QStringLiteral("/ (each in EventLog.txt)");
    EXPECT_EQ(r.err, QStringLiteral("Krelvan: task 3/5 (directory permissions) ended with an "
                                    "error: ") +
                         named + QLatin1Char('\n'));

    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    EXPECT_TRUE(events.contains(QStringLiteral("Directory not listed: ") + missing +
                                QStringLiteral("/ (No such file or directory)")))
        << events.join('\n').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("Directory not listed: ") + file +
                                QStringLiteral("/ (Not a directory)")));
    const QStringList scanLog = CrLfLines(program.readFile(QStringLiteral("ScanLog.log")));
    ASSERT_EQ(scanLog.size(), 2);
    EXPECT_TRUE(scanLog[0].endsWith(QStringLiteral("  -  ") + named)) << scanLog[0].toStdString();
    EXPECT_TRUE(scanLog[1].endsWith(QStringLiteral("  -  Scan finished with errors.")));

    EXPECT_EQ(scannedPaths(),
              (QStringList{fixture + QStringLiteral("/"), fixture + QStringLiteral("/A"),
                           fixture + QStringLiteral("/B"), other + QStringLiteral("/")}));
    EXPECT_TRUE(scanDates().isEmpty());
    const QString ini = QString::fromUtf8(program.readFile(QStringLiteral("Krelvan.ini")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Directory3=") + missing + QStringLiteral("\r\n")));
}

TEST_F(ScanModeTest, DepthThatIsNoNumberTakesTheRootsAlone) {
    writeSettings(QStringLiteral("abc"));
    const RunResult r = program.run({QStringLiteral("-scan")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    EXPECT_TRUE(
        events.contains(QStringLiteral("Read dir ") + fixture + QStringLiteral(" (subdirs: 0)")));
    EXPECT_EQ(scannedPaths(),
              (QStringList{fixture + QStringLiteral("/"), other + QStringLiteral("/")}));
}

} // namespace
