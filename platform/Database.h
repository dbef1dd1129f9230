// Database access objects: a connection and a record set over SQLite (or, later, unixODBC).
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>

// Failures are raised as KrelvanError carrying the Access driver's numbers:
//   0x80004005 general failure; description begins with "C" (file not found), "U"
//              (unrecognised format), "D" (wrong number of fields) or another letter
//              (another failure to write: read-only, locked, disk full, I/O)
//   0x80040E37 table not found         0x80040E10 column that does not exist
//   0x80040E57 value too long          0x80040E07 type mismatch
//   0x80040E14 statement rejected (syntax)
namespace DbError {
constexpr unsigned General = 0x80004005u;
constexpr unsigned TableNotFound = 0x80040E37u;
constexpr unsigned NoSuchColumn = 0x80040E10u;
constexpr unsigned TooLong = 0x80040E57u;
constexpr unsigned TypeMismatch = 0x80040E07u;
constexpr unsigned Syntax = 0x80040E14u;
} // namespace DbError

enum class CursorType { Dynamic, Static, Keyset };

class DbEngine; // engine behind a connection (SQLite, ODBC)

// One connection to the database. Opening never creates a missing database file.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetConnectionString(const QString& connectionString);
    QString ConnectionString() const;

    // Opens the connection on its connection string (or on `connectionString` when given).
    // The default string "DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=<path>" opens the SQLite
    // file at <path>; any other string goes to unixODBC. Raises KrelvanError.
    void Open(const QString& connectionString = {});
    bool IsOpen() const;
    // Closes the connection, committing a batch still open. Safe to call when closed.
    void Close();

    // Runs one statement directly on the connection, `?` placeholders bound to `params`.
    void Execute(const QString& sql, const QVariantList& params = {});

    // Groups the following writes until CommitBatch (or Close); rows written before a failure
    // stay. A batch is what keeps one-statement-per-row writing fast.
    void BeginBatch();
    void CommitBatch();

    DbEngine* engine() const;

private:
    QString m_connectionString;
    std::unique_ptr<DbEngine> m_engine;
};

// The rows of one statement. Every statement, INSERT, UPDATE, DELETE, CREATE and ALTER
// included, may be run by opening a record set on it.
class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Runs `sql` on `conn` with `?` placeholders bound to `params`. A SELECT's rows are all
    // read at once, so RecordCount is known before the first row is read and the cursor can
    // move back. Raises KrelvanError; the record set then stays closed.
    void Open(const QString& sql, Connection& conn, CursorType cursor = CursorType::Dynamic,
              const QVariantList& params = {});
    bool IsOpen() const;
    void Close();

    int RecordCount() const;
    bool Eof() const;
    bool Bof() const;
    void MoveNext();
    void MovePrevious();
    void MoveFirst();

    int FieldCount() const;
    // The value of field `index` (from 0) of the current row; a null QVariant for Null.
    QVariant Field(int index) const;
    // The field as text; Null gives an empty text.
    QString FieldText(int index) const;
    bool IsNull(int index) const;

private:
    struct Rows;
    std::unique_ptr<Rows> m_rows;
    int m_pos = 0;
    bool m_open = false;
};
