// "-scan": the built program scans the saved directory list without a user and ends by itself.
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

QStringList Lines(const QByteArray& bytes) {
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class ScanModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = program.folder() + QStringLiteral("fixture");
        for (const char* sub : {"/A/A1", "/B"})
            ASSERT_TRUE(QDir().mkpath(fixture + QLatin1String(sub)));
        missing = program.folder() + QStringLiteral("missing");
    }

    void writeSettings(const QString& depth) {
        const QString ini =
            QStringLiteral("[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\nScanPrograms=0\r\n"
                           "SubdirectoryCount=%1\r\n[Directories]\r\nDirectoryCount=2\r\n"
                           "Directory1=%2\r\nDirectory2=%3\r\n")
                .arg(depth, fixture, missing);
        program.writeFile(QStringLiteral("Krelvan.ini"), ini.toUtf8());
    }

    QStringList scannedPaths() const {
        return TestDatabase::Query(
            program.file(QStringLiteral("NetworkInfo.mdb")),
            QStringLiteral("SELECT DISTINCT Path FROM Permissions ORDER BY Path"));
    }

    TempProgram program;
    QString fixture;
    QString missing;
};

TEST_F(ScanModeTest, ScansTheSavedListStoresTheDateAndEnds) {
    writeSettings(QStringLiteral("1"));
    const RunResult r = program.run({QStringLiteral("-scan")});
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Depth 1: the root and its sub-directories, not A1; the missing directory adds its root
    // only, and reading its access list fails without ending the run.
    const QStringList paths = scannedPaths();
    EXPECT_TRUE(paths.contains(fixture + QStringLiteral("/"))) << paths.join(',').toStdString();
    EXPECT_TRUE(paths.contains(fixture + QStringLiteral("/A")));
    EXPECT_TRUE(paths.contains(fixture + QStringLiteral("/B")));
    EXPECT_FALSE(paths.contains(fixture + QStringLiteral("/A/A1")));

    const QStringList events = Lines(program.readFile(QStringLiteral("EventLog.txt")));
    auto at = [&](const QString& line) { return events.indexOf(line); };
    const int read1 = at(QStringLiteral("Read dir ") + fixture + QStringLiteral(" (subdirs: 1)"));
    const int read2 = at(QStringLiteral("Read dir ") + missing + QStringLiteral(" (subdirs: 1)"));
    ASSERT_GE(read1, 0) << events.join('\n').toStdString();
    ASSERT_GT(read2, read1);
    EXPECT_EQ(events.value(read1 + 1), QStringLiteral("Result (number of directories found): 3"));
    EXPECT_EQ(events.value(read2 + 1), QStringLiteral("Result (number of directories found): 4"));
    EXPECT_GE(at(QStringLiteral("Scanning directories...")), read2);
    EXPECT_LT(at(QStringLiteral("Scanning users and groups...")), 0);

    // One scan-log line for the permissions and one for the finishing queries.
    const QStringList scanLog = Lines(program.readFile(QStringLiteral("ScanLog.log")));
    ASSERT_EQ(scanLog.size(), 2) << scanLog.join('\n').toStdString();
    const QRegularExpression form(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\(\\d\\d:\\d\\d:\\d\\d\\)  -  .+$"));
    for (const QString& line : scanLog)
        EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();

    const QStringList dates =
        TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                            QStringLiteral("SELECT LastScanDate FROM settings"));
    ASSERT_EQ(dates.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(dates[0])
                    .hasMatch())
        << dates[0].toStdString();

    // The window wrote the settings file when it unloaded, options and list as loaded.
    const QString ini = QString::fromUtf8(program.readFile(QStringLiteral("Krelvan.ini")));
    EXPECT_TRUE(ini.contains(QStringLiteral("ScanUsers=0\r\n")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Directory2=") + missing + QStringLiteral("\r\n")));
}

TEST_F(ScanModeTest, DepthThatIsNoNumberTakesTheRootsAlone) {
    writeSettings(QStringLiteral("abc"));
    const RunResult r = program.run({QStringLiteral("-scan")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList events = Lines(program.readFile(QStringLiteral("EventLog.txt")));
    EXPECT_TRUE(
        events.contains(QStringLiteral("Read dir ") + fixture + QStringLiteral(" (subdirs: 0)")));
    EXPECT_EQ(scannedPaths(), QStringList{fixture + QStringLiteral("/")});
}

} // namespace
