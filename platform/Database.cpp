/*
 * Connection chooses its engine when opened. An Access-style connection string opens a
 * SqliteEngine on the DBQ file; any other string goes to an OdbcEngine when the build has ODBC,
 * and raises otherwise. Execute, ForEachRow and Recordset::Open all run through that engine and
 * call CheckWhole before and after. As a result, a whole-task transaction that the database ended
 * surfaces as an error of its own. Recordset holds every row of one statement in memory and moves
 * a position over them.
 */
#include "platform/Database.h"

#include "platform/DbEngine.h"
#include "platform/KrelvanError.h"
#include "platform/SqliteEngine.h"
#ifdef KRELVAN_HAVE_ODBC
#include "platform/OdbcEngine.h"
#endif

namespace {

const QString kAccessPrefix = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=");

bool isAccessDriver(QString driver) {
    driver = driver.trimmed();
    // Accepts the driver name with or without braces. The prefix up to "(*.mdb" also matches a
    // driver name that lists further file types after it.
    if (driver.startsWith(QLatin1Char('{')) && driver.endsWith(QLatin1Char('}')))
        driver = driver.mid(1, driver.size() - 2);
    return driver.startsWith(QLatin1String("Microsoft Access Driver (*.mdb"), Qt::CaseInsensitive);
}

KrelvanError closedError() {
    return KrelvanError(DbObjectError::ObjectClosed,
                        QStringLiteral("Operation is not allowed when the object is closed."));
}

// A statement or batch on a connection that is not open.
KrelvanError unusableConnectionError() {
    return KrelvanError(DbObjectError::ConnectionClosed,
                        QStringLiteral("The connection cannot be used to perform this operation. "
                                       "It is either closed or invalid in this context."));
}

} // namespace

QString AccessDatabaseFile(const QString& connectionString) {
    if (connectionString.startsWith(kAccessPrefix, Qt::CaseInsensitive))
        return connectionString.mid(kAccessPrefix.size());
    // Key=value pairs separated by ";", a value in braces may hold ";".
    QString driver;
    QString file;
    qsizetype i = 0;
    const qsizetype n = connectionString.size();
    while (i < n) {
        const qsizetype eq = connectionString.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            break;
        const QString key = connectionString.mid(i, eq - i).trimmed();
        qsizetype end = eq + 1;
        // A value that starts with "{" runs to its "}" first. So "DRIVER={a;b};DBQ=f" reads DRIVER
        // as "{a;b}", braces kept, and the search for ";" starts past the "}".
        if (end < n && connectionString.at(end) == QLatin1Char('{')) {
            const qsizetype close = connectionString.indexOf(QLatin1Char('}'), end);
            end = close < 0 ? n : close + 1;
        }
        const qsizetype semi = connectionString.indexOf(QLatin1Char(';'), end);
        end = semi < 0 ? n : semi;
        const QString value = connectionString.mid(eq + 1, end - eq - 1);
        if (key.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) == 0)
            driver = value;
        else if (key.compare(QLatin1String("DBQ"), Qt::CaseInsensitive) == 0)
            file = value.trimmed();
        // Moves past the ";". When the last pair had none, end is n and the loop ends.
        i = end + 1;
    }
    // The DBQ file counts only when DRIVER names the Access driver, so "DSN=x;DBQ=f" gives an
    // empty text.
    return isAccessDriver(driver) ? file : QString();
}

// ---- Connection ----

Connection::Connection() = default;

Connection::~Connection() {
    // Close rolls back a whole-task hold, so a destroyed connection keeps none of those held
    // writes.
    Close();
}

void Connection::SetConnectionString(const QString& connectionString) {
    m_connectionString = connectionString;
}

QString Connection::ConnectionString() const {
    return m_connectionString;
}

void Connection::Open(const QString& connectionString) {
    if (m_engine)
        throw KrelvanError(DbObjectError::ObjectOpen,
                           QStringLiteral("Operation is not allowed when the object is open."));
    if (!connectionString.isEmpty())
        m_connectionString = connectionString;
    const QString file = AccessDatabaseFile(m_connectionString);
    // The exact Access beginning with an empty path still goes to SqliteEngine, with an empty file
    // name.
    if (!file.isEmpty() || m_connectionString.startsWith(kAccessPrefix, Qt::CaseInsensitive)) {
        m_engine = std::make_unique<SqliteEngine>(file);
        return;
    }
#ifdef KRELVAN_HAVE_ODBC
    m_engine = std::make_unique<OdbcEngine>(m_connectionString);
#else
    throw KrelvanError(DbError::General,
                       QStringLiteral("This build opens only Access connection strings "
                                      "(\"DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=<file>\"); "
                                      "it has no ODBC support for: ") +
                           m_connectionString);
#endif
}

bool Connection::IsOpen() const {
    return m_engine != nullptr;
}

void Connection::Close() {
    if (!m_engine)
        return;
    // m_whole is cleared before the rollback, so a rollback that raises still leaves the
    // connection no longer holding.
    if (m_whole) {
        m_whole = false;
        m_engine->Rollback();
    }
    m_engine->Close();
    m_engine.reset();
}

void Connection::Execute(const QString& sql, const QVariantList& params) {
    if (!m_engine)
        throw unusableConnectionError();
    CheckWhole();
    try {
        m_engine->Run(sql, params);
    } catch (const KrelvanError&) {
        // After a failed statement, a transaction that the database ended is reported with
        // CheckWhole's error in place of the statement's own. Otherwise the statement's error is
        // raised again.
        CheckWhole();
        throw;
    }
    CheckWhole();
}

void Connection::ForEachRow(const QString& sql, const QVariantList& params,
                            const std::function<void(const std::vector<QVariant>&)>& row) {
    if (!m_engine)
        throw unusableConnectionError();
    CheckWhole();
    m_engine->ForEachRow(sql, params, row);
    CheckWhole();
}

void Connection::BeginBatch() {
    if (!m_engine)
        throw unusableConnectionError();
    m_engine->BeginBatch();
}

void Connection::CommitBatch() {
    // While writes are held this does nothing, so the whole-task transaction stays open across the
    // task's batch commits.
    if (m_engine && !m_whole)
        m_engine->CommitBatch();
}

void Connection::CheckWhole() const {
    // The database has ended the hold when m_whole is still true but the engine reports no open
    // batch.
    if (m_whole && m_engine && !m_engine->InBatch())
        throw KrelvanError(DbError::General,
                           QStringLiteral("The database ended the transaction of this task; "
                                          "nothing that the task wrote was kept."));
}

void Connection::BeginWhole() {
    // BeginBatch runs first, so a closed connection raises before m_whole is set, and a batch
    // already open becomes the start of the hold.
    BeginBatch();
    m_whole = true;
}

void Connection::CommitWhole() {
    if (!m_whole)
        return;
    // m_whole is cleared before the commit, so a commit that raises still ends the hold.
    m_whole = false;
    if (m_engine)
        m_engine->CommitBatch();
}

DbEngine* Connection::engine() const {
    return m_engine.get();
}

// ---- Recordset ----

struct Recordset::Rows {
    DbRows data;
};

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::Open(const QString& sql, Connection& conn, CursorType /*cursor*/,
                     const QVariantList& params) {
    // Closing first means that a failure below leaves the record set closed.
    Close();
    if (!conn.IsOpen())
        throw unusableConnectionError();
    // Every cursor kind reads all rows at once: the count is known and the cursor moves back.
    conn.CheckWhole();
    DbRows rows;
    try {
        rows = conn.engine()->Run(sql, params);
    } catch (const KrelvanError&) {
        conn.CheckWhole();
        throw;
    }
    conn.CheckWhole();
    if (!rows.returnsRows)
        return;
    m_rows = std::make_unique<Rows>();
    m_rows->data = std::move(rows);
    // Position 0 is the first row. With no rows, position 0 is at Eof and at Bof at once.
    m_pos = 0;
    m_open = true;
}

bool Recordset::IsOpen() const {
    return m_open;
}

void Recordset::Close() {
    m_rows.reset();
    m_pos = 0;
    m_open = false;
}

int Recordset::RecordCount() const {
    if (!m_open)
        throw closedError();
    return static_cast<int>(m_rows->data.rows.size());
}

bool Recordset::Eof() const {
    if (!m_open)
        throw closedError();
    // Positions run from -1 (before the first row, reached by MovePrevious) up to the row count
    // (after the last). With 3 rows, positions 0 to 2 are rows and 3 is Eof.
    return m_pos >= static_cast<int>(m_rows->data.rows.size());
}

bool Recordset::Bof() const {
    if (!m_open)
        throw closedError();
    // Bof tests m_pos < 0, so MovePrevious from row 0 sets -1, and a MoveNext from there returns
    // to row 0.
    return m_pos < 0 || m_rows->data.rows.empty();
}

void Recordset::MoveNext() {
    if (Eof())
        throw KrelvanError(DbObjectError::NoCurrentRow,
                           QStringLiteral("Either BOF or EOF is True, or the current record has "
                                          "been deleted."));
    ++m_pos;
}

void Recordset::MovePrevious() {
    if (Bof())
        throw KrelvanError(DbObjectError::NoCurrentRow,
                           QStringLiteral("Either BOF or EOF is True, or the current record has "
                                          "been deleted."));
    --m_pos;
}

void Recordset::MoveFirst() {
    if (!m_open)
        throw closedError();
    m_pos = 0;
}

int Recordset::FieldCount() const {
    if (!m_open)
        throw closedError();
    return m_rows->data.columnCount;
}

QVariant Recordset::Field(int index) const {
    // Bof and Eof raise 3704 themselves on a closed record set, so that case is caught before
    // m_rows is used.
    if (Bof() || Eof())
        throw KrelvanError(DbObjectError::NoCurrentRow,
                           QStringLiteral("Either BOF or EOF is True, or the current record has "
                                          "been deleted."));
    if (index < 0 || index >= m_rows->data.columnCount)
        throw KrelvanError(DbObjectError::NoSuchField,
                           QStringLiteral("Item cannot be found in the collection corresponding "
                                          "to the requested name or ordinal."));
    return m_rows->data.rows[static_cast<size_t>(m_pos)][static_cast<size_t>(index)];
}

QString Recordset::FieldText(int index) const {
    const QVariant v = Field(index);
    return v.isNull() ? QString() : v.toString();
}

bool Recordset::IsNull(int index) const {
    return Field(index).isNull();
}
