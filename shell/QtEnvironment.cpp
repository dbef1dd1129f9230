// What the program sets up around Qt so that unattended runs stay quiet on stdout and stderr.
#include "shell/QtEnvironment.h"

#include "platform/OutputFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that only this user can enter: ours, a real folder (no link), mode 0700.
bool PrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

QtMessageHandler gPreviousHandler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg &&
        message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (gPreviousHandler) {
        gPreviousHandler(type, context, message);
        return;
    }
    const QByteArray line =
        (qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toLocal8Bit();
    std::fputs(line.constData(), stderr);
}

} // namespace

void PrepareRuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // The same folder at every run of this user, made when missing; when someone else's
    // folder or a link sits at that name, a fresh folder of our own instead.
    const QByteArray tmp = QFile::encodeName(QDir::tempPath());
    QByteArray path = tmp + "/krelvan-runtime-" + QByteArray::number(::geteuid());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        path.clear();
    if (!path.isEmpty() && !PrivateFolder(path)) {
        QByteArray pattern = tmp + "/krelvan-runtime-XXXXXX";
        path = ::mkdtemp(pattern.data()) ? pattern : QByteArray();
    }
    if (!path.isEmpty())
        qputenv("XDG_RUNTIME_DIR", path);
}

void FilterOffscreenNoise() {
    QtMessageHandler previous = qInstallMessageHandler(QuietHandler);
    if (previous == QuietHandler)
        return; // already installed
    gPreviousHandler = previous;
}

void SilenceStandardOutput() {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY); // children started later inherit it too
    if (null < 0)
        return;
    // A report named "/dev/stdout" still goes where the caller pointed standard output.
    const int real = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (real >= 0)
        OutputFile::KeepStandardOutput(real);
    if (null != STDOUT_FILENO) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}
