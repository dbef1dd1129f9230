// A scan held where a test acts on it (its permission task, or a line of its event log), so that
// the test acts on a scan that provably runs.
#pragma once

#include "support/TempProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

// Builds (with the system's C compiler) a small library that a scan loads with LD_PRELOAD: when
// the scan reads the access list of one named local directory, the library writes a stamp file
// and the scan waits there until it is killed; or, when the scan is about to write a line of its
// event log that holds a given text, it writes the stamp and waits until release(). A test that
// started the scan in environment() or atLogLine() and saw waitUntilHeld() return true acts on a
// scan that is in the middle of its work, whatever the load of the machine. Usage:
//   ScanHold hold(program.folder() + "hold");
//   ASSERT_TRUE(hold.ok()) << hold.error();
//   ... start "-scan" with hold.environment(tree + "/t9/d9/held") ...
//   ASSERT_TRUE(hold.waitUntilHeld(60000));
class ScanHold {
public:
    explicit ScanHold(const QString& folder) : m_folder(folder) {
        QDir().mkpath(folder);
        const QString source = folder + QStringLiteral("/hold.c");
        QFile c(source);
        if (!c.open(QIODevice::WriteOnly | QIODevice::Truncate) || c.write(kSource) < 0) {
            m_error = QStringLiteral("cannot write ") + source;
            return;
        }
        c.close();
        const RunResult built =
            RunProcess(QStringLiteral("cc"),
                       {QStringLiteral("-shared"), QStringLiteral("-fPIC"), QStringLiteral("-o"),
                        library(), source, QStringLiteral("-ldl")},
                       120000);
        if (!built.finished || built.exitCode != 0 || !QFileInfo::exists(library()))
            m_error = QStringLiteral("cc failed: ") + built.err;
    }

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The environment of a scan that holds at the access list of `directory` (its path as the
    // kernel names it, without a trailing "/").
    QProcessEnvironment environment(const QString& directory) const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LD_PRELOAD"), library());
        env.insert(QStringLiteral("KRELVAN_HOLD_DIRECTORY"), directory);
        env.insert(QStringLiteral("KRELVAN_HOLD_STAMP"), stamp());
        return env;
    }

    // The environment of a scan that holds once, before it writes the first line of its event
    // log that contains `text`, until release().
    QProcessEnvironment atLogLine(const QString& text) const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LD_PRELOAD"), library());
        env.insert(QStringLiteral("KRELVAN_HOLD_LINE"), text);
        env.insert(QStringLiteral("KRELVAN_HOLD_STAMP"), stamp());
        env.insert(QStringLiteral("KRELVAN_HOLD_RELEASE"), m_folder + QStringLiteral("/release"));
        return env;
    }

    // Starts "-scan" of `program` in `env` (plus atLogLine(`line`)) and waits up to `ms` until it
    // is held there. True when it is held and still running.
    bool startScanHeldAt(QProcess& run, const TempProgram& program, QProcessEnvironment env,
                         const QString& line, int ms) const {
        const QProcessEnvironment held = atLogLine(line);
        for (const QString& name : held.keys())
            env.insert(name, held.value(name));
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(program.folder());
        run.start(program.file(QStringLiteral("krelvan")), {QStringLiteral("-scan")});
        return run.waitForStarted() && waitUntilHeld(ms) && run.state() == QProcess::Running;
    }

    // Lets a scan held at a line of its event log go on.
    void release() const {
        QFile f(m_folder + QStringLiteral("/release"));
        f.open(QIODevice::WriteOnly);
    }

    // Waits up to `ms` for a scan to be held; true once one is.
    bool waitUntilHeld(int ms) const {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(stamp())) {
            if (waited.elapsed() > ms)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

private:
    QString library() const { return m_folder + QStringLiteral("/libhold.so"); }
    QString stamp() const { return m_folder + QStringLiteral("/held"); }

    static constexpr char kSource[] = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*fgetxattr_fn)(int, const char*, void*, size_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);

static void mark(const char* stamp) {
    const int f = open(stamp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (f >= 0)
        close(f);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static write_fn real;
    static int held;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "write");
        memcpy(&real, &symbol, sizeof symbol);
    }
    const char* line = getenv("KRELVAN_HOLD_LINE");
    const char* stamp = getenv("KRELVAN_HOLD_STAMP");
    const char* release = getenv("KRELVAN_HOLD_RELEASE");
    if (!held && line != NULL && stamp != NULL && release != NULL && *line != 0 &&
        memmem(buffer, count, line, strlen(line)) != NULL) {
        char link[64];
        char path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        const char* log = "/EventLog.txt";
        if (n > (ssize_t)strlen(log)) {
            path[n] = 0;
            if (strcmp(path + n - strlen(log), log) == 0) {
                held = 1;
                mark(stamp);
                while (access(release, F_OK) != 0)
                    usleep(10000);
            }
        }
    }
    return real(fd, buffer, count);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    static fgetxattr_fn real;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "fgetxattr");
        memcpy(&real, &symbol, sizeof symbol);
    }
    const char* held = getenv("KRELVAN_HOLD_DIRECTORY");
    const char* stamp = getenv("KRELVAN_HOLD_STAMP");
    if (held != NULL && stamp != NULL) {
        char link[64];
        char path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = 0;
            if (strcmp(path, held) == 0) {
                mark(stamp);
                for (;;)
                    pause();
            }
        }
    }
    return real(fd, name, value, size);
}
)";

    QString m_folder;
    QString m_error;
};
