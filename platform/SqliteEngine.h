// The embedded database engine: an SQLite 3 file opened through the SQLite C API.
#pragma once

#include "platform/DbEngine.h"
#include "platform/KrelvanError.h"

#include <QHash>
#include <QString>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// One open SQLite database file. Text compares without regard to letter case (also beyond
// ASCII: "=", IN, DISTINCT, ORDER BY on the text columns, and LIKE), writes go to a WAL journal,
// a locked file is waited for up to the busy time-out, and repeated statements reuse their
// prepared form.
class SqliteEngine : public DbEngine {
public:
    // Opens the existing database file at `path`; never creates one. Raises KrelvanError
    // 0x80004005 with a description beginning "Could not find file" (missing file), "Unrecognized
    // database format" (not a database, or an empty file) or another text (cannot be opened).
    explicit SqliteEngine(const QString& path);
    ~SqliteEngine() override;
    SqliteEngine(const SqliteEngine&) = delete;
    SqliteEngine& operator=(const SqliteEngine&) = delete;

    DbRows Run(const QString& sql, const QVariantList& params) override;
    void ForEachRow(const QString& sql, const QVariantList& params,
                    const std::function<void(const std::vector<QVariant>&)>& row) override;
    void BeginBatch() override;
    void CommitBatch() override;
    bool InBatch() const override;
    void Rollback() override;
    void Close() override;

    // Lifts the length limit ("CONSTRAINT too_long_<column> CHECK (length(<column>) <= n)") of a
    // column of `table` by building the table again without it, rows and their order kept, in
    // one transaction; its indexes go with the old table. Returns true when the table had such
    // a limit and now has none. Raises KrelvanError.
    bool RemoveLengthLimit(const QString& table, const QString& column);

    // How long a statement waits for a file that another process has locked, in milliseconds,
    // for connections opened from now on (10000 unless set).
    static void SetBusyTimeout(int milliseconds);

    // The error of a database message that tells its kind by its text, the same whichever
    // layer passed it on ("no such table: X", "no such column: X", "table T has 7 columns but
    // 6 values were supplied", "near "x": syntax error", "CHECK constraint failed: ...",
    // "datatype mismatch"); none
    // when the text tells no kind.
    static std::optional<KrelvanError> ErrorFromMessage(const QString& message);

private:
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        quint64 lastUse = 0;
    };

    // Opens m_path and sets the connection up; `readOnlySnapshot` opens it read-only without
    // locks, for a file that this user cannot write.
    void openFile(bool readOnlySnapshot);
    sqlite3_stmt* prepare(const QString& sql);
    [[noreturn]] void raise(int code, const QString& message) const;
    void exec(const char* sql);
    void clearCache();
    // Runs the control statement `sql` ("BEGIN IMMEDIATE", "COMMIT"), prepared into `statement`
    // on first use; gives SQLITE_OK or the error code.
    int stepControl(sqlite3_stmt*& statement, const char* sql);

    sqlite3* m_db = nullptr;
    QString m_path;
    QHash<QString, Cached> m_cache;
    quint64 m_useCounter = 0;
    QString m_lastSql;                         // the text of the statement prepared or found last
    sqlite3_stmt* m_lastStmt = nullptr;        // its statement, in m_cache
    sqlite3_stmt* m_beginStatement = nullptr;  // "BEGIN IMMEDIATE", prepared on first use
    sqlite3_stmt* m_commitStatement = nullptr; // "COMMIT", prepared on first use
    std::string m_bindText;                    // the UTF-8 texts bound to the running statement
};
