// Krelvan's entry point: the argument text, the display check, the main window and its loop.
#include "platform/InstanceLock.h"
#include "shell/ArgumentText.h"
#include "shell/DialogFrames.h"
#include "shell/ProgramIcon.h"
#include "shell/QtEnvironment.h"
#include "shell/frmMain.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

namespace {
bool environmentHas(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}
} // namespace

int main(int argc, char** argv) {
    // The argument text is taken before Qt looks at the arguments.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    const QString argumentText = ArgumentText::FromArguments(arguments);
    const StartMode mode = ArgumentText::ModeOf(argumentText);

    const bool hasDisplay = environmentHas("DISPLAY") || environmentHas("WAYLAND_DISPLAY");
    if (!hasDisplay) {
        if (mode != StartMode::Interactive) {
            // Scheduled scans and reports run from cron and scripts: no X server needed, even
            // when the environment names a platform that would want one.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (!environmentHas("QT_QPA_PLATFORM")) {
            std::fputs("Krelvan needs a display (DISPLAY or WAYLAND_DISPLAY is not set). "
                       "\"-scan\" and \"-report\" run without one.\n",
                       stderr);
            return 1;
        }
    }

    // Nothing but real failures on stderr: no runtime-folder warning under cron, no size-hint
    // notice of the offscreen platform.
    PrepareRuntimeFolder();
    if (mode != StartMode::Interactive)
        SilenceStandardOutput();
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        FilterOffscreenNoise();

    // Local times are converted once per stored date (every user's last login); the C library
    // reads the zone file again at each conversion unless TZ names it.
    if (!environmentHas("TZ"))
        qputenv("TZ", ":/etc/localtime");

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Krelvan"));
    QApplication::setApplicationName(QStringLiteral("Krelvan"));
    QApplication::setApplicationVersion(QStringLiteral(KRELVAN_VERSION));
    QApplication::setWindowIcon(ProgramIcon());
    DialogFrames::Install();

    frmMain mainWindow(argumentText);
    mainWindow.SetArguments(arguments);
    mainWindow.MDIForm_Load();
    if (mainWindow.EndsBeforeShow())
        return mainWindow.ExitStatus();

    // Every process that runs the main window answers later starts ("Maximize").
    InstanceLock::Hold();
    mainWindow.show();
    return app.exec();
}
