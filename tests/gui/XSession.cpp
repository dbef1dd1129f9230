// A private X server with a window manager, and the built program on it, driven as a user would.
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace {

// Every tool must be found on PATH. unavailableReason() names the first one missing, in this
// order.
const char* const kTools[] = {"Xvfb",     "openbox", "xdotool", "xprop",
                              "xwininfo", "import",  "convert"};

// Ends a process that this session started, by its pid, and waits for it.
void End(std::unique_ptr<QProcess>& process) {
    // A null pointer means the process was never started, and there is nothing to end.
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        if (!process->waitForFinished(3000)) {
            ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

} // namespace

QString XSession::unavailableReason() {
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)")
                .arg(QLatin1String(tool));
    return {};
}

XSession::XSession(const QSize& screen) {
    // The per-user store: the first-start settings dialog counts as offered.
    const QString config = m_program.folder() + QStringLiteral(".home/.config/Krelvan");
    QDir().mkpath(config);
    QFile store(config + QStringLiteral("/Krelvan.conf"));
    if (store.open(QIODevice::WriteOnly))
        store.write("[Options]\nAskForSettings=1\n");
    store.close();

    // The X server picks a free display number itself and writes it to fd 3.
    const QString numberFile = m_program.folder() + QStringLiteral(".display");
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setStandardOutputFile(QProcess::nullDevice());
    m_xvfb->setStandardErrorFile(m_program.folder() + QStringLiteral(".xvfb.log"));
    // `exec` makes the shell's pid the server's own, so End() signals Xvfb itself. "$1" is the
    // file that fd 3 writes into and "$2" the size, so the default screen gives "-screen 0
    // 1600x1000x24". The extra "sh" fills $0.
    m_xvfb->start(QStringLiteral("sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec Xvfb -displayfd 3 -screen 0 \"$2\"x24 -nolisten tcp "
                                  "3>\"$1\""),
                   QStringLiteral("sh"), numberFile,
                   QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height())});
    const bool numbered = waitFor(
        [&] {
            QFile f(numberFile);
            return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().size() > 0;
        },
        20000);
    // When the number never appears, the constructor stops with no display and no window manager,
    // and ok() is false.
    if (!numbered) {
        m_error = QStringLiteral("Xvfb did not start");
        return;
    }
    QFile f(numberFile);
    f.open(QIODevice::ReadOnly);
    // The file holds only the number, so "99" becomes ":99".
    m_display = QStringLiteral(":") + QString::fromLatin1(f.readAll().trimmed());

    m_wm = std::make_unique<QProcess>();
    // environment() is read only after m_display is set, so openbox gets this server's DISPLAY.
    m_wm->setProcessEnvironment(environment());
    m_wm->setStandardOutputFile(QProcess::nullDevice());
    m_wm->setStandardErrorFile(QProcess::nullDevice());
    m_wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The window manager is up once it names itself on the root window.
    if (!waitFor(
            [&] {
                return run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id"));
            },
            20000))
        m_error = QStringLiteral("openbox did not start on ") + m_display;
}

// The program goes first, then both buses, then the window manager, and the X server last, so
// clients end before the servers they talk to.
XSession::~XSession() {
    End(m_krelvan);
    End(m_accessibilityBus);
    End(m_sessionBus);
    End(m_wm);
    End(m_xvfb);
}

namespace {
const char* const kPython = "/usr/bin/python3";
const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
QString StateScript() {
    return QStringLiteral(KRELVAN_SOURCE_DIR "/tests/gui/atspi_state.py");
}
QString QueryScript() {
    return QStringLiteral(KRELVAN_SOURCE_DIR "/tests/gui/atspi_query.py");
}
} // namespace

// The checks run in order and stop at the first missing piece. The probe imports the Atspi binding
// through gi and fails on a timeout of 20 s or a nonzero exit.
QString XSession::accessibilityUnavailableReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return QStringLiteral("dbus-daemon is not installed");
    if (!QFile::exists(QLatin1String(kBusLauncher)))
        return QStringLiteral("at-spi2-core is not installed");
    QProcess probe;
    probe.start(QLatin1String(kPython),
                {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Atspi', "
                                                      "'2.0'); from gi.repository import Atspi")});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return QStringLiteral("python3-gi with gir1.2-atspi-2.0 is not installed");
    return {};
}

// A missing X tool is reported before any accessibility reason.
QString XSession::accessibleSessionUnavailableReason() {
    const QString why = unavailableReason();
    return why.isEmpty() ? accessibilityUnavailableReason() : why;
}

// Must come after the constructor and before startProgram(), because only a program started after
// m_busAddress is set gets the bus variables from environment().
bool XSession::startAccessibilityBus() {
    m_sessionBus = std::make_unique<QProcess>();
    m_sessionBus->setProcessEnvironment(environment());
    m_sessionBus->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
    if (!m_sessionBus->waitForStarted(10000))
        return false;
    QByteArray address;
    // dbus-daemon prints its address on stdout (fd 1) ending in a newline. The output is gathered
    // until that newline, and the wait's result is judged by the address being empty or not.
    waitFor(
        [&] {
            m_sessionBus->waitForReadyRead(100);
            address += m_sessionBus->readAllStandardOutput();
            return address.contains('\n');
        },
        10000);
    m_busAddress = QString::fromUtf8(address).trimmed();
    if (m_busAddress.isEmpty())
        return false;
    m_accessibilityBus = std::make_unique<QProcess>();
    // m_busAddress is already set, so the launcher's environment points at this session bus.
    m_accessibilityBus->setProcessEnvironment(environment());
    m_accessibilityBus->setStandardOutputFile(QProcess::nullDevice());
    m_accessibilityBus->setStandardErrorFile(QProcess::nullDevice());
    m_accessibilityBus->start(QLatin1String(kBusLauncher),
                              {QStringLiteral("--launch-immediately")});
    if (!m_accessibilityBus->waitForStarted(10000))
        return false;
    // The launcher is ready once it answers on the session bus.
    return waitFor(
        [&] {
            return run(QStringLiteral("dbus-send"),
                       {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                        QStringLiteral("org.a11y.Bus.GetAddress")})
                .contains(QStringLiteral("unix:"));
        },
        10000);
}

// Each call runs the script again, so every result is a fresh reading. Empty lines are dropped.
QStringList XSession::accessibleState() const {
    return run(QLatin1String(kPython), {StateScript()})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XSession::runScript(const QString& name) const {
    return run(QLatin1String(kPython), {QStringLiteral(KRELVAN_SOURCE_DIR "/tests/gui/") + name});
}

// The first "FOCUS " line loses its 6-character prefix, so "FOCUS push button|OK" gives "push
// button|OK".
QString XSession::focused() const {
    for (const QString& line : accessibleState())
        if (line.startsWith(QStringLiteral("FOCUS ")))
            return line.mid(6);
    return {};
}

// Returning the last reading lets a caller show what had the keyboard when the wait timed out.
QString XSession::waitForFocus(const QString& expected, int ms) const {
    QString now;
    waitFor(
        [&] {
            now = focused();
            return now == expected;
        },
        ms);
    return now;
}

QList<QRect> XSession::accessibleExtents(const QString& roleAndName) const {
    QList<QRect> boxes;
    for (const QString& line :
         run(QLatin1String(kPython), {QueryScript(), QStringLiteral("extents"), roleAndName})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList n = line.split(QLatin1Char(' '));
        // Each line is "x y w h". Lines with any other number of fields are skipped.
        if (n.size() == 4)
            boxes << QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
    }
    return boxes;
}

QStringList XSession::accessibleTable() const {
    return run(QLatin1String(kPython), {QueryScript(), QStringLiteral("table")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QProcessEnvironment XSession::environment() const {
    QProcessEnvironment env = m_program.environment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without WAYLAND_DISPLAY, and with QT_QPA_PLATFORM set to xcb, Qt programs use the X server
    // of this session.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The accessibility variables are added only once startAccessibilityBus() has read an address.
    if (!m_busAddress.isEmpty()) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    }
    return env;
}

QString XSession::run(const QString& program, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    // Standard input is the null device, so no tool can block waiting for input.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    // The wait's result is ignored. Whatever stdout gathered within 20 s is returned, and stderr
    // is not read.
    p.waitForFinished(20000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void XSession::startProgram(const QStringList& args, const QProcessEnvironment& extra) {
    m_krelvan = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    // A key in `extra` replaces the same key of the session's environment.
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    m_krelvan->setProcessEnvironment(env);
    m_krelvan->setStandardInputFile(QProcess::nullDevice());
    // Only stdout is discarded. stderr stays a pipe that programStderr() drains.
    m_krelvan->setStandardOutputFile(QProcess::nullDevice());
    m_krelvan->start(m_program.file(QStringLiteral("krelvan")), args);
    m_krelvan->waitForStarted(10000);
}

bool XSession::programRuns() const {
    return m_krelvan && m_krelvan->state() != QProcess::NotRunning;
}

bool XSession::waitForProgramEnd(int ms) {
    // True at once when no program was started or it has already ended.
    return !m_krelvan || m_krelvan->state() == QProcess::NotRunning ||
           m_krelvan->waitForFinished(ms);
}

int XSession::programExitCode() const {
    // -1 when no program was started.
    return m_krelvan ? m_krelvan->exitCode() : -1;
}

bool XSession::programCrashed() const {
    return m_krelvan && m_krelvan->state() == QProcess::NotRunning &&
           m_krelvan->exitStatus() == QProcess::CrashExit;
}

QString XSession::programStderr() {
    // readAllStandardError() empties the pipe, so m_stderr keeps everything read so far and each
    // call returns all of it.
    if (m_krelvan)
        m_stderr += QString::fromLocal8Bit(m_krelvan->readAllStandardError());
    return m_stderr;
}

QList<unsigned long> XSession::windows() const {
    QList<unsigned long> ids;
    for (const QString& id :
         run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--classname"), QStringLiteral("krelvan")})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids << id.trimmed().toULong();
    // The ids are sorted ascending, and mainWindow() takes the smallest.
    std::sort(ids.begin(), ids.end());
    return ids;
}

unsigned long XSession::mainWindow() const {
    const QList<unsigned long> ids = windows();
    return ids.isEmpty() ? 0 : ids.first();
}

QRect XSession::geometry(unsigned long window) const {
    const QString out =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // Reads the number after a label of xwininfo's output up to the line's end, such as "Width:
    // 800" giving 800. A missing label gives -1 for that field.
    auto value = [&](const char* label) {
        const QString key = QLatin1String(label);
        const qsizetype at = out.indexOf(key);
        return at < 0 ? -1 : out.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).toInt();
    };
    return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
            value("Height:")};
}

void XSession::activate(unsigned long window) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
}

void XSession::key(const QString& keys) const {
    run(QStringLiteral("xdotool"),
        QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

void XSession::click(const QPoint& at) const {
    // The pointer comes from beside the point, as a hand would bring it: a window that opened
    // under a resting pointer learns where it is only when it moves.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x() - 4), QString::number(at.y() + 4),
         QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("click"), QStringLiteral("1")});
}

void XSession::xdotool(const QStringList& args) const {
    run(QStringLiteral("xdotool"), args);
}

void XSession::screenshot(const QString& file) const {
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
}

namespace {
// Reorders "%w %h %X %Y" into QRect(x, y, w, h): "40 20 100 60" gives QRect(100, 60, 40, 20). Any
// other number of fields, or a negative offset, gives an empty QRect.
QRect BoxOf(const QString& info) {
    // "%w %h %X %Y" of ImageMagick; an empty difference trims to "1 1 -1 -1" or the like.
    const QStringList parts = info.simplified().split(QLatin1Char(' '));
    if (parts.size() != 4)
        return {};
    const QRect box(parts[2].toInt(), parts[3].toInt(), parts[0].toInt(), parts[1].toInt());
    return box.x() < 0 || box.y() < 0 ? QRect() : box;
}
} // namespace

QRect XSession::changedBox(const QString& before, const QString& after) const {
    // The difference makes equal pixels black, and the threshold turns changes above 5% white and
    // the rest black. -trim then cuts the black margin, leaving the bounding box of the changes.
    return BoxOf(run(QStringLiteral("convert"),
                     {before, after, QStringLiteral("-compose"), QStringLiteral("difference"),
                      QStringLiteral("-composite"), QStringLiteral("-threshold"),
                      QStringLiteral("5%"), QStringLiteral("-trim"), QStringLiteral("-format"),
                      QStringLiteral("%w %h %X %Y"), QStringLiteral("info:")}));
}

QRect XSession::coveredBox(const QString& shot, const QRect& area) const {
    // A border of the area's own corner colour makes -trim cut that colour from every side.
    const QString crop = QStringLiteral("%1x%2+%3+%4")
                             .arg(area.width())
                             .arg(area.height())
                             .arg(area.x())
                             .arg(area.y());
    // The colour is sampled at the area's bottom-right pixel in screenshot coordinates.
    const QString colour =
        run(QStringLiteral("convert"),
            {shot, QStringLiteral("-format"),
             QStringLiteral("%[pixel:p{%1,%2}]").arg(area.right()).arg(area.bottom()),
             QStringLiteral("info:")})
            .trimmed();
    // +repage resets the crop's offset, so the trim's offsets count from the cropped area plus its
    // one-pixel border. -fuzz 2% lets near shades of the colour be trimmed too.
    QRect box = BoxOf(
        run(QStringLiteral("convert"),
            {shot, QStringLiteral("-crop"), crop, QStringLiteral("+repage"),
             QStringLiteral("-bordercolor"), colour, QStringLiteral("-border"), QStringLiteral("1"),
             QStringLiteral("-fuzz"), QStringLiteral("2%"), QStringLiteral("-trim"),
             QStringLiteral("-format"), QStringLiteral("%w %h %X %Y"), QStringLiteral("info:")}));
    if (box.isValid())
        box.translate(area.x() - 1, area.y() - 1); // the border added one pixel
    return box;
}

bool XSession::waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any sleep, so it runs at least once even with `ms` 0, and a
    // condition already true returns without delay. The sleep blocks the thread without processing
    // Qt events.
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}
