// Database access objects: a connection and a record set over SQLite or unixODBC.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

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
// Not a database number: the directory service's invalid path (the domain cannot be found),
// which the database error texts map too.
constexpr unsigned DomainNotFound = 0x80005000u;
} // namespace DbError

// The beginning of the description of a 0x80004005 failure to write a database file that
// another program holds locked (a writer of its own, past the wait for it).
inline constexpr char kDbLockedDescription[] = "The database file is locked by another process";

enum class CursorType { Dynamic, Static, Keyset };

// Errors of the access objects themselves (a closed object, a move past the rows).
namespace DbObjectError {
constexpr unsigned NoCurrentRow = 3021u; // "Either BOF or EOF is True, ..."
constexpr unsigned NoSuchField = 3265u;  // a field position that does not exist
constexpr unsigned ObjectClosed = 3704u; // the record set is closed
constexpr unsigned ObjectOpen = 3705u;   // the connection is already open
constexpr unsigned ConnectionClosed = 3709u;
} // namespace DbObjectError

// The database file of an Access connection string
// ("DRIVER={Microsoft Access Driver (*.MDB)};DBQ=<path>", driver name in any letter case; with
// exactly that beginning the rest of the text is the path, ";" included), or an empty text
// when the string names another driver or data source.
QString AccessDatabaseFile(const QString& connectionString);

class DbEngine; // engine behind a connection (SQLite, ODBC)

// One connection to the database. Opening never creates a missing database file (an ODBC
// source follows its own connection string). Text compares without regard to letter case.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetConnectionString(const QString& connectionString);
    QString ConnectionString() const;

    // Opens the connection on its connection string (or on `connectionString` when given,
    // which then becomes its connection string). The default string
    // "DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=<path>" opens the SQLite file at <path>;
    // any other string goes to unixODBC. Raises KrelvanError (3705 when already open).
    void Open(const QString& connectionString = {});
    bool IsOpen() const;
    // Closes the connection, committing a batch still open (undoing held writes, see
    // BeginWhole). Safe to call when closed.
    void Close();

    // Runs one statement directly on the connection, `?` placeholders bound to `params`
    // (a null QVariant binds Null). Raises KrelvanError.
    void Execute(const QString& sql, const QVariantList& params = {});

    // Groups the following writes until CommitBatch (or Close); rows written before a failure
    // stay. A batch is what keeps one-statement-per-row writing fast. Call CommitBatch (and
    // BeginBatch again) before letting window messages through, so that another connection
    // (another process) is not kept waiting. BeginBatch inside a batch does nothing;
    // CommitBatch without one does nothing. Both raise KrelvanError.
    void BeginBatch();
    void CommitBatch();

    // Holds every following write in one transaction that only CommitWhole makes lasting, so
    // that a task that replaces a table's rows leaves the old rows in place until it has all
    // the new ones: readers on other connections see the old rows meanwhile, and a task that
    // fails, is stopped, or whose process is killed leaves them as they were. While it is held,
    // BeginBatch and CommitBatch do nothing; Close without CommitWhole undoes it. A batch
    // already open becomes part of it. Raises KrelvanError.
    void BeginWhole();
    // Makes the held writes lasting (and ends the hold). Raises KrelvanError; the writes are
    // then undone.
    void CommitWhole();
    // True while writes are held.
    bool InWhole() const { return m_whole; }
    // While writes are held: raises KrelvanError 0x80004005 when the database has ended the
    // transaction on its own (a full disk, an I/O error), so that no later statement of the task
    // is made lasting by itself, beside the old rows.
    void CheckWhole() const;

    // Runs a statement that returns rows and hands each row (one value per column, a null
    // QVariant for Null) to `row` as it is read, keeping none: for queries too large to hold.
    // `row` may run other statements on this connection. Raises KrelvanError, also what `row`
    // raises.
    void ForEachRow(const QString& sql, const QVariantList& params,
                    const std::function<void(const std::vector<QVariant>&)>& row);

    // The engine of the open connection; nullptr when closed.
    DbEngine* engine() const;

private:
    QString m_connectionString;
    std::unique_ptr<DbEngine> m_engine;
    bool m_whole = false;
};

// The rows of one statement. Every statement, INSERT, UPDATE, DELETE, CREATE and ALTER
// included, may be run by opening a record set on it.
class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Runs `sql` (a statement, or a table name alone for the whole table) on `conn` with `?`
    // placeholders bound to `params`. A SELECT's rows are all read at once, so RecordCount is
    // known before the first row is read (whatever the cursor kind) and the cursor can move
    // back; the record set is then open on its first row. A statement that returns no rows
    // (INSERT, UPDATE, DELETE, CREATE, ALTER) runs and leaves the record set closed. A record
    // set that is open is closed first. Raises KrelvanError; the record set then stays closed.
    void Open(const QString& sql, Connection& conn, CursorType cursor = CursorType::Dynamic,
              const QVariantList& params = {});
    bool IsOpen() const;
    // Closes the record set; safe to call when closed.
    void Close();

    // The number of rows. The reads below raise KrelvanError 3704 on a closed record set.
    int RecordCount() const;
    // True after the last row (and with no rows).
    bool Eof() const;
    // True before the first row (and with no rows).
    bool Bof() const;
    // Moves on by one row; raises 3021 when already at Eof.
    void MoveNext();
    // Moves back by one row (to Bof before the first); raises 3021 when already at Bof.
    void MovePrevious();
    void MoveFirst();

    int FieldCount() const;
    // The value of field `index` (from 0) of the current row; a null QVariant for Null.
    // Raises 3021 at Bof or Eof and 3265 for a position that does not exist.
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
