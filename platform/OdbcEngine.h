// The database engine for any other connection string: an ODBC data source through unixODBC.
#pragma once

#include "platform/DbEngine.h"

#include <QChar>
#include <QString>

// One connection to an ODBC data source, opened with SQLDriverConnect on the connection string
// as written ("DSN=...", "DRIVER={SQLite3};Database=...", "DRIVER={PostgreSQL Unicode};...").
// Statements are adapted to the source's quoting; failures carry the numbers of Database.h,
// told apart by the source's SQLSTATE and message; any other failure is 0x80004005 with the
// driver's message, which begins with "[" (so it reads as a failure to write).
class OdbcEngine : public DbEngine {
public:
    // Connects; raises KrelvanError 0x80004005 with the driver manager's message on failure.
    explicit OdbcEngine(const QString& connectionString);
    ~OdbcEngine() override;
    OdbcEngine(const OdbcEngine&) = delete;
    OdbcEngine& operator=(const OdbcEngine&) = delete;

    DbRows Run(const QString& sql, const QVariantList& params) override;
    void BeginBatch() override;
    void CommitBatch() override;
    bool InBatch() const override;
    void Rollback() override;
    void Close() override;

private:
    void* m_env = nullptr; // SQLHENV
    void* m_dbc = nullptr; // SQLHDBC
    bool m_connected = false;
    bool m_inBatch = false;
    QChar m_quote = QLatin1Char('"');
};
