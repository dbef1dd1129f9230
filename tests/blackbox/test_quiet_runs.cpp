// Unattended runs as cron starts them: no session runtime folder, nothing on stderr on success.
#include "support/TempProgram.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// One mode of the program to run: a name used as the test's label, and the arguments handed to the
// built program.
struct QuietCase {
    const char* name;
    QStringList args;
};

class QuietRuns : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietRuns, PrintNothingOnSuccessWithoutARuntimeFolder) {
    TempProgram program;
    // Users and programs are not scanned, and the only directory listed is the program's own
    // folder, so the run needs no domain.
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nScanUsers=0\r\nScanPrograms=0\r\n[Directories]\r\n"
                      "DirectoryCount=1\r\nDirectory1=" +
                          program.folder().toUtf8() + "\r\n");
    QStringList args = GetParam().args;
    // Every argument has "FOLDER/" replaced by the folder path, so "FOLDER/report.html" names a
    // report inside the temporary folder.
    args.replaceInStrings(QStringLiteral("FOLDER/"), program.folder());

    // As cron runs it: no display, no XDG_RUNTIME_DIR, no platform chosen.
    QProcessEnvironment env = program.environment();
    for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program.file(QStringLiteral("krelvan")), args);
    // A run still going after 120 seconds fails here, before any output is checked.
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // Both streams are compared as std::string, so a failure prints the unexpected text.
    EXPECT_EQ(p.readAllStandardError().toStdString(), "");
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "");
}

// The name callback labels each instance "scan" or "report".
INSTANTIATE_TEST_SUITE_P(
    Modes, QuietRuns,
    ::testing::Values(QuietCase{"scan", {QStringLiteral("-scan")}},
                      QuietCase{"report",
                                {QStringLiteral("-report"), QStringLiteral("-Dir"),
                                 QStringLiteral("FOLDER/"), QStringLiteral("-Output"),
                                 QStringLiteral("FOLDER/report.html")}}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

} // namespace
