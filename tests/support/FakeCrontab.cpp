/*
 * Writes a shell script into a temporary folder that plays the crontab program, and reads and
 * writes the files that script shares with the test. The constructor builds the script with the
 * folder's path in it, makes it executable and registers it with SetCrontabProgram; the destructor
 * registers an empty path. The script appends its arguments to "calls", answers "-l" from
 * "list-error" or "tab", and on "-" replaces "tab" through "tab.new" unless "write-error" exists.
 * The other methods only touch those files.
 */
#include "support/FakeCrontab.h"

#include "shell/ScheduledScan.h"

#include <QFile>

namespace {

// Any earlier content is dropped; a file that cannot be opened is left as it was, without an
// error.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A missing or unreadable file reads as empty bytes.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

FakeCrontab::FakeCrontab() {
    // The path goes between single quotes in the script, so the script finds this folder without
    // any environment variable.
    const QByteArray dir = m_dir.path().toUtf8();
    const QByteArray script =
        "#!/bin/sh\n"
        "dir='" +
        dir +
        "'\n"
        "echo \"$*\" >> \"$dir/calls\"\n"
        "case \"$1\" in\n"
        "-l)\n"
        "  if [ -f \"$dir/list-error\" ]; then cat \"$dir/list-error\" >&2; exit 1; fi\n"
        "  if [ -f \"$dir/tab\" ]; then cat \"$dir/tab\"; exit 0; fi\n"
        "  echo 'no crontab for tester' >&2; exit 1;;\n"
        "-)\n"
        "  if [ -f \"$dir/write-error\" ]; then cat >/dev/null;\n"
        "    echo \"errors in crontab file, can't install.\" >&2; exit 1; fi\n"
        "  cat > \"$dir/tab.new\" && mv \"$dir/tab.new\" \"$dir/tab\"; exit 0;;\n"
        "esac\n"
        "exit 2\n";
    const QString path = file("crontab");
    writeBytes(path, script);
    // The script is started directly as a program, so it must be executable; only the owner gets
    // rights.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetCrontabProgram(path);
}

FakeCrontab::~FakeCrontab() {
    SetCrontabProgram(QString());
}

QString FakeCrontab::file(const char* name) const {
    return m_dir.path() + QLatin1Char('/') + QLatin1String(name);
}

QByteArray FakeCrontab::text() const {
    return readBytes(file("tab"));
}

bool FakeCrontab::exists() const {
    return QFile::exists(file("tab"));
}

void FakeCrontab::setText(const QByteArray& text) const {
    writeBytes(file("tab"), text);
}

// The script writes one line per call, ending in "\n", so splitting leaves an empty last element:
// "-l\n-\n" gives "-l", "-", "" and then "-l", "-"; no file gives no calls.
QStringList FakeCrontab::calls() const {
    QStringList calls = QString::fromUtf8(readBytes(file("calls"))).split(QLatin1Char('\n'));
    if (!calls.isEmpty() && calls.last().isEmpty())
        calls.removeLast();
    return calls;
}

// The script copies this file to stderr; nothing removes it, so listing fails for the rest of this
// object's life.
void FakeCrontab::failListing(const QByteArray& message) const {
    writeBytes(file("list-error"), message + '\n');
}

// Only the file's existence matters to the script; it still reads standard input to the end before
// refusing.
void FakeCrontab::failInstalling() const {
    writeBytes(file("write-error"), "1");
}
