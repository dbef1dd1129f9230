// A stand-in for the crontab program: a small script that keeps its crontab in a temp folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Installs itself as the crontab program for its lifetime (SetCrontabProgram) and goes back to
// the real one when destroyed. "-l" prints the stored crontab, or says "no crontab for tester"
// and exits 1 when there is none; "-" stores its standard input. Every call's arguments are
// recorded.
class FakeCrontab {
public:
    FakeCrontab();
    ~FakeCrontab();

    // The stored crontab as bytes; empty when there is none.
    QByteArray text() const;
    // True when a crontab has been stored (by the program or by setText).
    bool exists() const;
    // Stores a crontab as if the user had installed it.
    void setText(const QByteArray& text) const;
    // The arguments of each call so far, joined by a blank ("-l", "-").
    QStringList calls() const;
    // From now on "-l" fails with `message` on stderr and exit status 1.
    void failListing(const QByteArray& message) const;
    // From now on "-" refuses what it is given (exit status 1) and keeps the old crontab.
    void failInstalling() const;

private:
    QString file(const char* name) const;
    QTemporaryDir m_dir;
};
