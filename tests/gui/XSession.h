// A private X server with a window manager, and the built program on it, driven as a user would.
#pragma once

#include "support/TempProgram.h"

#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Starts Xvfb on a display number of its own (-displayfd, so parallel tests never collide) and
// openbox on it; runs the copied program there on the xcb platform; presses keys and clicks
// with xdotool and looks at the screen with ImageMagick. Everything it started is ended by pid
// in the destructor. Usage:
//   if (const QString why = XSession::unavailableReason(); !why.isEmpty())
//       GTEST_SKIP() << why.toStdString();
//   XSession x;
//   ASSERT_TRUE(x.ok()) << x.error().toStdString();
//   x.startProgram({});
class XSession {
public:
    // Why no session can run here (a missing program), or an empty text.
    static QString unavailableReason();

    // A screen of `screen` pixels.
    explicit XSession(const QSize& screen = QSize(1600, 1000));
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString display() const { return m_display; }

    // The program folder of this session (a fresh copy of the build), with a per-user store
    // that has already offered the first-start settings dialog.
    TempProgram& program() { return m_program; }

    // Why the accessibility bus cannot run here, or an empty text.
    static QString accessibilityUnavailableReason();
    // Why no session with the accessibility bus can run here (either reason above), or an
    // empty text.
    static QString accessibleSessionUnavailableReason();
    // Starts a session bus and the accessibility bus on it, for the program started after this
    // call; the program then tells the bus its windows, widgets and focus. False on failure.
    bool startAccessibilityBus();
    // What the accessibility bus says of the program: one "WINDOW role|name" per window that
    // shows, one "CHILD role|name" per child window inside one, and "FOCUS role|name" for the widget with the keyboard ("menu item|Exit",
    // "push button|OK", "text|"). Empty before the program has told the bus anything.
    QStringList accessibleState() const;
    // The "role|name" of the widget with the keyboard, or an empty text.
    QString focused() const;
    // Waits up to `ms` until focused() is `expected`; returns the last focused().
    QString waitForFocus(const QString& expected, int ms = 10000) const;
    // The standard output of the python script `name` of tests/gui, run with this session's
    // display and accessibility bus.
    QString runScript(const QString& name) const;
    // Where the showing widgets with this "role|name" are on the screen.
    QList<QRect> accessibleExtents(const QString& roleAndName) const;
    // The first showing list with column headers: one "role|name|x|y|w|h" per header, then
    // per cell row by row.
    QStringList accessibleTable() const;

    // Starts the program with `args`; stdout and stderr are kept.
    void startProgram(const QStringList& args, const QProcessEnvironment& extra = {});
    bool programRuns() const;
    // Waits up to `ms` for the program to end; true when it ended.
    bool waitForProgramEnd(int ms);
    int programExitCode() const;
    bool programCrashed() const;
    QString programStderr();

    // The program's visible top-level X windows, oldest first (the main window is the first).
    QList<unsigned long> windows() const;
    // The X window of the program's main window, 0 while there is none.
    unsigned long mainWindow() const;
    // Geometry of an X window (frame excluded) in screen coordinates.
    QRect geometry(unsigned long window) const;
    // Gives the window the keyboard focus.
    void activate(unsigned long window) const;

    // xdotool key with the blank-separated keys in turn ("alt+p e"), and a click of the left button
    // at a screen point.
    void key(const QString& keys) const;
    void click(const QPoint& at) const;
    // Any other xdotool command ("mousemove 10 10", "windowsize ID 60 50").
    void xdotool(const QStringList& args) const;

    // The whole screen into `file` (PNG).
    void screenshot(const QString& file) const;
    // The box that differs between two screenshots (empty when they are the same).
    QRect changedBox(const QString& before, const QString& after) const;
    // The box of whatever covers `area` of a screenshot, where `area` otherwise shows one flat
    // colour (the empty main window's background).
    QRect coveredBox(const QString& shot, const QRect& area) const;

    // Polls `condition` every 50 ms for up to `ms`.
    static bool waitFor(const std::function<bool()>& condition, int ms);

private:
    QString run(const QString& program, const QStringList& args) const;
    QProcessEnvironment environment() const;

    TempProgram m_program;
    QString m_error;
    QString m_display;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_wm;
    std::unique_ptr<QProcess> m_krelvan;
    std::unique_ptr<QProcess> m_sessionBus;
    std::unique_ptr<QProcess> m_accessibilityBus;
    QString m_busAddress;
    QString m_stderr;
};
