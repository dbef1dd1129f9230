#include "core/DatabaseSetup.h"

#include "core/Logs.h"
#include "core/Settings.h"
#include "core/StoredText.h"
#include "platform/SqliteEngine.h"

QString gConnectionString;

void BuildConnectionString() {
    const QString databasePath = Settings::GetDatabasePath();
    const QString connectionString = Settings::GetDBConnectionString();
    if (!connectionString.isEmpty())
        gConnectionString = connectionString;
    else
        gConnectionString =
            QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + databasePath;
}

namespace {

// Runs `probe`; when it fails with `missingNumber`, runs `change`. Every error is ignored.
void ProbeAndChange(Connection& conn, const QString& probe, std::uint32_t missingNumber,
                    const QString& change) {
    Recordset rs;
    try {
        rs.Open(probe, conn, CursorType::Dynamic);
    } catch (const KrelvanError& error) {
        rs.Close();
        if (error.number() == missingNumber) {
            try {
                rs.Open(change, conn, CursorType::Dynamic);
            } catch (const KrelvanError&) {
                // A change that fails is left; the first task that needs it says so.
            }
        }
    }
    rs.Close();
}

} // namespace

void CheckDatabaseStructure() {
    Connection conn;
    try {
        conn.Open(gConnectionString);
    } catch (const KrelvanError&) {
        return; // no database file, a locked or a foreign one: every step would fail
    }
    ProbeAndChange(conn, QStringLiteral("Select * from GroupRelations where 1<0"),
                   DbError::TableNotFound,
                   QStringLiteral("CREATE TABLE GroupRelations ([Group] TEXT(255), RelatedGroup "
                                  "TEXT(255))"));
    ProbeAndChange(conn, QStringLiteral("Select Description from Users where 1<0"),
                   DbError::NoSuchColumn,
                   QStringLiteral("Alter TABLE Users ADD COLUMN Description TEXT(255);"));
    ProbeAndChange(conn, QStringLiteral("Select FullUsername from Users where 1<0"),
                   DbError::NoSuchColumn,
                   QStringLiteral("Alter TABLE Users ADD COLUMN FullUsername TEXT(255);"));
    ProbeAndChange(conn, QStringLiteral("Select Inherited from Permissions where 1<0"),
                   DbError::NoSuchColumn,
                   QStringLiteral("Alter TABLE Permissions ADD COLUMN Inherited TEXT(1);"));
    // Whether an entry is inherit-only, which Inherited ("1" for any flag) does not tell: such
    // an entry grants nothing on its own directory. Appended, so the fields before it keep their
    // positions; rows stored before it was added hold Null there.
    ProbeAndChange(conn, QStringLiteral("Select InheritOnly from Permissions where 1<0"),
                   DbError::NoSuchColumn,
                   QStringLiteral("Alter TABLE Permissions ADD COLUMN InheritOnly TEXT(1);"));
    // The empty database of older versions refused a Path longer than 1,024 characters; Linux
    // allows longer paths, and a directory that cannot be stored fails the scan. The indexes
    // that go with the old table are made again below.
    if (auto* sqlite = dynamic_cast<SqliteEngine*>(conn.engine())) {
        try {
            sqlite->RemoveLengthLimit(QStringLiteral("Permissions"), QStringLiteral("Path"));
        } catch (const KrelvanError&) {
            // Read-only or locked: the limit stays, and a path beyond it fails the scan.
        }
    }
    for (const QString& statement : IndexStatements()) {
        Recordset rs;
        try {
            rs.Open(statement, conn, CursorType::Dynamic);
        } catch (const KrelvanError&) {
            // A database that cannot take the index (read-only, another engine) works without.
        }
        rs.Close();
    }
    conn.Close();
}

QStringList IndexStatements() {
    // Permissions: below a directory (Path) and by member (Member IN ...); Users by path (full
    // names and the users of a member); UserGroup by group and by user; GroupRelations both ways.
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_Permissions_Path ON Permissions (Path)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_Permissions_Member ON Permissions (Member)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_Users_UserPath ON Users (UserPath)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_UserGroup_Group ON UserGroup ([Group])"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_UserGroup_User ON UserGroup ([User])"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS ix_GroupRelations_Group ON GroupRelations ([Group])"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_GroupRelations_RelatedGroup ON "
                       "GroupRelations (RelatedGroup)"),
    };
}

void PumpBetweenBatches(Connection& conn, const PumpEvents& pumpEvents) {
    if (conn.IsOpen())
        conn.CommitBatch();
    if (pumpEvents)
        pumpEvents();
    if (conn.IsOpen())
        conn.BeginBatch();
}

QString GetFullUsername(const QString& userPath, Connection& conn) {
    try {
        Recordset rs;
        // The stored path is encoded (EncodeDbAccount), so the path is compared encoded.
        rs.Open(QStringLiteral("Select fullusername from Users where userpath=?"), conn,
                CursorType::Dynamic, {EncodeDbAccount(userPath)});
        QString result;
        if (!rs.Eof() && !rs.IsNull(0))
            result = DecodeDbText(rs.FieldText(0));
        rs.Close();
        return result.isEmpty() ? userPath : result;
    } catch (const KrelvanError& error) {
        try {
            WriteEventLog(QStringLiteral("Error while retrieving the full username: (") +
                          QString::number(static_cast<std::int32_t>(error.number())) +
                          QStringLiteral(") ") + error.description());
        } catch (const KrelvanError&) {
            // The lookup never fails its caller, not even when the log cannot be written.
        }
        return userPath;
    }
}

namespace {

// The texts of the kinds that the scan tasks and the query class share; empty for the others.
QString SharedText(const KrelvanError& error, const QString& table) {
    switch (error.number()) {
    case DbError::General: {
        const QString d = error.description();
        const QChar first = d.isEmpty() ? QChar() : d.at(0);
        if (first == QLatin1Char('U'))
            return QStringLiteral("Unrecognized database format!");
        if (first == QLatin1Char('C'))
            return QStringLiteral("Database file not found!");
        if (first == QLatin1Char('D'))
            return QStringLiteral("Database table '") + table +
                   QStringLiteral("' does not contain the right number of fields!");
        // A file that another program holds locked is not broken: it is named as such.
        if (d.startsWith(QLatin1String(kDbLockedDescription)))
            return QStringLiteral("Could not write to database! It is locked by another program.");
        return QStringLiteral("Could not write to database!");
    }
    case DbError::TableNotFound:
        return QStringLiteral("Table '") + table + QStringLiteral("' not found in database!");
    case DbError::TooLong:
        return QStringLiteral("The database fields are too small, some information is not saved!");
    case DbError::TypeMismatch:
        return QStringLiteral("Type mismatch during the writing process to the table '") + table +
               QStringLiteral("'.");
    case DbError::DomainNotFound:
        return QStringLiteral("Domain not found!");
    default:
        return QString();
    }
}

} // namespace

QString DbErrorText(const KrelvanError& error, const QString& table, const QString& unknownPrefix) {
    const QString text = SharedText(error, table);
    return text.isEmpty() ? unknownPrefix + error.description() : text;
}

bool IsMappedDbError(const KrelvanError& error) {
    return !SharedText(error, QString()).isEmpty();
}

QString DbQueryErrorText(const KrelvanError& error, const QString& table) {
    if (error.number() == DbError::Syntax)
        return QStringLiteral(
            "Invalid SQL statement found, could not load the data from the database.");
    const QString text = SharedText(error, table);
    return text.isEmpty() ? QStringLiteral("Unknown error while loading the data.") : text;
}
