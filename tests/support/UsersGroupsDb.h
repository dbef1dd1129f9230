// A temporary program folder with the delivered empty database, as the user and group tasks see it.
#pragma once

#include "support/TempProgram.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

// Copies the built program folder, points ProgramFolder() and gConnectionString at the copy,
// and offers plain statement helpers for fixtures and checks.
class UsersGroupsDb {
public:
    UsersGroupsDb();
    ~UsersGroupsDb();

    // The database file and the program folder of the copy.
    QString databasePath() const;
    QString folder() const;

    // Runs one statement with `?` values bound. Raises KrelvanError.
    void exec(const QString& sql, const QVariantList& params = {}) const;
    // The rows of a query, each row its fields joined by "|" (Null as "<null>"), sorted.
    QStringList rows(const QString& sql) const;
    // Stores `dirs` as the list of directories to scan in the copy's settings.
    void setDirectories(const QStringList& dirs) const;
    // The lines of EventLog.txt (without CR LF); empty when the file is missing.
    QStringList eventLog() const;

private:
    TempProgram m_program;
};
