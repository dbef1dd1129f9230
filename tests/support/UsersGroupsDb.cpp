// A temporary program folder with the delivered empty database, as the user and group tasks see it.
#include "support/UsersGroupsDb.h"

#include "core/DatabaseSetup.h"
#include "core/Settings.h"
#include "platform/Database.h"
#include "platform/ProgramFolder.h"
#include "support/EventLog.h"
#include "support/RecordsetRows.h"

UsersGroupsDb::UsersGroupsDb() {
    // Points the program folder and the program-wide connection string at the copy, so the code
    // under test opens the copied database. The destructor resets the folder but leaves
    // gConnectionString unchanged.
    SetProgramFolder(m_program.folder());
    gConnectionString =
        QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + databasePath();
}

UsersGroupsDb::~UsersGroupsDb() {
    SetProgramFolder(QString());
}

QString UsersGroupsDb::databasePath() const {
    return m_program.file(QStringLiteral("NetworkInfo.mdb"));
}

QString UsersGroupsDb::folder() const {
    return m_program.folder();
}

// Opens a new connection for each call and closes it afterwards, so no connection stays open
// between fixture steps.
void UsersGroupsDb::exec(const QString& sql, const QVariantList& params) const {
    Connection conn;
    conn.Open(gConnectionString);
    conn.Execute(sql, params);
    conn.Close();
}

QStringList UsersGroupsDb::rows(const QString& sql) const {
    Connection conn;
    conn.Open(gConnectionString);
    QStringList out = RowsOf(conn, sql);
    conn.Close();
    // Sorting makes the checks independent of the order in which the query returns rows.
    out.sort();
    return out;
}

// Writes the count first, then Directory1 to DirectoryN, numbered from 1. Entries above the new
// count from an earlier call are not removed.
void UsersGroupsDb::setDirectories(const QStringList& dirs) const {
    Settings::Write(QStringLiteral("Directories"), QStringLiteral("DirectoryCount"),
                    QString::number(dirs.size()));
    for (int i = 0; i < dirs.size(); ++i)
        Settings::Write(QStringLiteral("Directories"), QStringLiteral("Directory%1").arg(i + 1),
                        dirs[i]);
}

QStringList UsersGroupsDb::eventLog() const {
    return EventLogLines(m_program.folder());
}
