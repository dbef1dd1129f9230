/*
 * Runs SQL through an ODBC driver manager with 16-bit SQLWCHAR for the database layer. The
 * constructor allocates the environment and connection handles, connects without prompting and
 * reads the identifier quote character that each Run passes to AccessSql::ToOdbc. Each Run
 * prepares its own statement, binds QVariant parameters, executes and fetches every column as
 * text. BeginBatch turns autocommit off until CommitBatch or Rollback turns it back on, and Close
 * commits any open batch before disconnecting and freeing the handles. Failed calls become
 * KrelvanError through diagnosticOf and errorOf, which map the SQLSTATE to DbError kinds.
 */
#include "platform/OdbcEngine.h"

#ifdef KRELVAN_HAVE_ODBC

#include "platform/AccessSql.h"
#include "platform/Database.h"
#include "platform/KrelvanError.h"
#include "platform/SqliteEngine.h"

#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

namespace {

// Every reinterpret_cast between SQLWCHAR and char16_t below depends on both having the same
// width, so a build with a 32-bit SQLWCHAR stops here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC with 16-bit SQLWCHAR expected");

// Holds the SQLSTATE of the first diagnostic record and the messages of all records, joined by
// spaces.
struct Diagnostic {
    QString state;
    QString message;
};

// Reads records from 1 upward until SQLGetDiagRecW stops succeeding. Only the first record's state
// is kept, as its five characters; the state buffer has room for the terminator too.
Diagnostic diagnosticOf(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostic d;
    QStringList messages;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text,
                                            static_cast<SQLSMALLINT>(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        if (i == 1)
            d.state = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        // length counts the whole message even when the buffer cut it short, so n is clamped to
        // the buffer less its terminator: a length of 1500 gives n = 1023.
        const qsizetype n = length < static_cast<SQLSMALLINT>(std::size(text))
                                ? length
                                : static_cast<qsizetype>(std::size(text)) - 1;
        messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n);
    }
    d.message = messages.join(QLatin1Char(' '));
    // With no records, or only empty ones, a fixed text is used so the error never reads blank.
    if (d.message.isEmpty())
        d.message = QStringLiteral("[ODBC] The data source reported an error without a message.");
    return d;
}

// The error of a failed ODBC call, by the text and the SQLSTATE that the source gives.
KrelvanError errorOf(const Diagnostic& d) {
    // The SQLite driver passes SQLite's own messages on.
    if (auto e = SqliteEngine::ErrorFromMessage(d.message))
        return *e;
    // The exact states are tested before the "42" prefix at the end, so 42S02 becomes
    // TableNotFound and not Syntax.
    const QString s = d.state;
    if (s == QLatin1String("42S02") || s == QLatin1String("42P01"))
        return KrelvanError(DbError::TableNotFound, d.message);
    if (s == QLatin1String("42S22") || s == QLatin1String("42703") || s == QLatin1String("07002"))
        return KrelvanError(DbError::NoSuchColumn, d.message);
    if (s == QLatin1String("21S01"))
        return KrelvanError(DbError::General,
                            QStringLiteral("Destination table and values differ in their number "
                                           "of fields: ") +
                                d.message);
    if (s == QLatin1String("22001"))
        return KrelvanError(DbError::TooLong, d.message);
    if (s == QLatin1String("22005") || s == QLatin1String("22018") || s == QLatin1String("22P02"))
        return KrelvanError(DbError::TypeMismatch, d.message);
    if (s.startsWith(QLatin1String("42")) || s == QLatin1String("37000"))
        return KrelvanError(DbError::Syntax, d.message);
    // Any other failure reads as a failure to write; the driver's text names the source.
    const QString text = d.message.startsWith(QLatin1Char('['))
                             ? d.message
                             : QLatin1Char('[') + s + QStringLiteral("] ") + d.message;
    // A message without a leading bracket gets the state in front: state "HY000" with "disk full"
    // gives "[HY000] disk full".
    return KrelvanError(DbError::General, text);
}

// SQL_NO_DATA passes like success, so an execute that touches no rows does not throw.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        throw errorOf(diagnosticOf(type, handle));
}

// Points into the QString's own storage, so the text must stay alive and unchanged while the call
// uses it.
const SQLWCHAR* wide(const QString& text) {
    return reinterpret_cast<const SQLWCHAR*>(text.utf16());
}

// One bound value, kept alive until the statement has run.
struct Param {
    // SQLBindParameter keeps pointers to these fields until SQLExecute, so the vector of Params is
    // sized once before binding and never grows.
    std::u16string text;
    SQLBIGINT integer = 0;
    double real = 0;
    SQLLEN indicator = 0;
};

// The statement handle of one Run, freed on every exit.
struct Statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    ~Statement() {
        if (handle != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

} // namespace

// The constructor runs no destructor when it throws, so the catch block's Close is the only
// cleanup for handles already allocated.
OdbcEngine::OdbcEngine(const QString& connectionString) {
    try {
        SQLHENV env = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            throw KrelvanError(DbError::General,
                               QStringLiteral("[ODBC] The driver manager cannot be started."));
        // The handle is stored at once so that Close frees it if any later step throws.
        m_env = env;
        // ODBC 3 behaviour is set on the environment before the connection handle is allocated
        // from it.
        check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                            0),
              SQL_HANDLE_ENV, env);
        SQLHDBC dbc = SQL_NULL_HDBC;
        check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
        m_dbc = dbc;
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        const QString cs = connectionString;
        const SQLRETURN rc = SQLDriverConnectW(
            dbc, nullptr, const_cast<SQLWCHAR*>(wide(cs)), SQL_NTS, out,
            static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            // A failed connection is never one of the statement kinds.
            const Diagnostic d = diagnosticOf(SQL_HANDLE_DBC, dbc);
            throw KrelvanError(DbError::General,
                               d.message.startsWith(QLatin1Char('['))
                                   ? d.message
                                   : QLatin1Char('[') + d.state + QStringLiteral("] ") + d.message);
        }
        // Set only after a successful connect, so Close calls SQLDisconnect only on a live
        // connection.
        m_connected = true;
        SQLWCHAR quote[8] = {};
        SQLSMALLINT quoteLength = 0;
        // The buffer size is in bytes. If the call fails or returns nothing, m_quote is left
        // unchanged.
        if (SQL_SUCCEEDED(
                SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof(quote), &quoteLength)) &&
            quoteLength > 0)
            m_quote = QChar(static_cast<char16_t>(quote[0]));
    } catch (...) {
        Close();
        throw;
    }
}

OdbcEngine::~OdbcEngine() {
    Close();
}

DbRows OdbcEngine::Run(const QString& sql, const QVariantList& params) {
    if (!m_connected)
        throw KrelvanError(3709, QStringLiteral("The connection is closed."));
    const SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
    Statement st;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st.handle), SQL_HANDLE_DBC, dbc);

    // The statement text is translated with the quote character read at connect time.
    const QString text = AccessSql::ToOdbc(sql, m_quote);
    check(SQLPrepareW(st.handle, const_cast<SQLWCHAR*>(wide(text)), SQL_NTS), SQL_HANDLE_STMT,
          st.handle);

    SQLSMALLINT expected = 0;
    // The count is compared only when the driver can report it. Two markers with one value throw
    // NoSuchColumn before anything is bound.
    if (SQL_SUCCEEDED(SQLNumParams(st.handle, &expected)) && expected != params.size())
        throw KrelvanError(DbError::NoSuchColumn,
                           QStringLiteral("No value given for one or more required parameters."));

    std::vector<Param> bound(static_cast<size_t>(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant& v = params.at(i);
        Param& p = bound[static_cast<size_t>(i)];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc;
        const int type = v.isValid() ? v.metaType().id() : QMetaType::UnknownType;
        // An invalid QVariant or a nullptr is bound as a wide varchar with no buffer, and its
        // indicator SQL_NULL_DATA marks the value as null.
        if (!v.isValid() || type == QMetaType::Nullptr) {
            p.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(st.handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1,
                                  0, nullptr, 0, &p.indicator);
        } else if (type == QMetaType::Int || type == QMetaType::LongLong ||
                   type == QMetaType::UInt || type == QMetaType::Bool) {
            // Int, LongLong, UInt and Bool all go in as 64-bit integers, so true becomes 1 and
            // every UInt fits.
            p.integer = v.toLongLong();
            rc = SQLBindParameter(st.handle, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                  0, &p.integer, 0, nullptr);
        } else if (type == QMetaType::Double) {
            p.real = v.toDouble();
            rc = SQLBindParameter(st.handle, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0,
                                  0, &p.real, 0, nullptr);
        } else {
            // Any other type, ULongLong among them, goes in as its toString text. The indicator is
            // the length in bytes, so "abc" gives 6 and a column size of 3, while an empty text
            // gives length 0 and size 1.
            p.text = v.toString().toStdU16String();
            p.indicator = static_cast<SQLLEN>(p.text.size() * sizeof(char16_t));
            const SQLULEN size = p.text.empty() ? 1 : p.text.size();
            rc = SQLBindParameter(st.handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                  size, 0, p.text.data(), p.indicator, &p.indicator);
        }
        check(rc, SQL_HANDLE_STMT, st.handle);
    }

    check(SQLExecute(st.handle), SQL_HANDLE_STMT, st.handle);

    DbRows out;
    SQLSMALLINT columns = 0;
    check(SQLNumResultCols(st.handle, &columns), SQL_HANDLE_STMT, st.handle);
    out.columnCount = columns;
    // A statement with no result columns returns at once with returnsRows false and no rows.
    out.returnsRows = columns > 0;
    if (!out.returnsRows)
        return out;
    for (;;) {
        const SQLRETURN rc = SQLFetch(st.handle);
        if (rc == SQL_NO_DATA)
            break;
        check(rc, SQL_HANDLE_STMT, st.handle);
        std::vector<QVariant> row;
        row.reserve(static_cast<size_t>(columns));
        // Every column is read as SQL_C_WCHAR, so numbers come back as QString values and the
        // result set's types are dropped.
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::u16string value;
            bool isNull = false;
            // A long value arrives in pieces over repeated SQLGetData calls on the same column.
            for (;;) {
                SQLWCHAR buffer[1024];
                SQLLEN indicator = 0;
                const SQLRETURN g =
                    SQLGetData(st.handle, c, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
                // SQL_NO_DATA on a later call means every piece has already been read.
                if (g == SQL_NO_DATA)
                    break;
                check(g, SQL_HANDLE_STMT, st.handle);
                if (indicator == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                // The indicator gives the bytes still to come, halved here to characters. For 3000
                // characters the calls append 1023, then 1023, then the last 954.
                const size_t room = std::size(buffer) - 1;
                const bool truncated =
                    g == SQL_SUCCESS_WITH_INFO &&
                    (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / 2 > room);
                const size_t n = truncated ? room : static_cast<size_t>(indicator) / 2;
                value.append(reinterpret_cast<const char16_t*>(buffer), n);
                if (!truncated)
                    break;
            }
            // A null column becomes an invalid QVariant.
            row.push_back(isNull ? QVariant() : QVariant(QString::fromStdU16String(value)));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

void OdbcEngine::BeginBatch() {
    if (!m_connected)
        throw KrelvanError(3709, QStringLiteral("The connection is closed."));
    // A second BeginBatch does nothing, so batches do not nest and one CommitBatch ends them.
    if (m_inBatch)
        return;
    const SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
    check(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, dbc);
    m_inBatch = true;
}

void OdbcEngine::CommitBatch() {
    if (!m_inBatch)
        return;
    const SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
    // The flag is cleared before the commit, so the engine is out of batch mode even when this
    // method throws, and Close does not try again.
    m_inBatch = false;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    // The diagnostics are read before the rollback, which would replace the connection's records.
    const Diagnostic d = SQL_SUCCEEDED(rc) ? Diagnostic{} : diagnosticOf(SQL_HANDLE_DBC, dbc);
    if (!SQL_SUCCEEDED(rc))
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    // Autocommit is turned back on whether the commit succeeded or not, and only then is the
    // failure thrown.
    SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                       0);
    if (!SQL_SUCCEEDED(rc))
        throw errorOf(d);
}

bool OdbcEngine::InBatch() const {
    return m_inBatch;
}

// The rollback and the autocommit results are not checked, so this method never throws.
void OdbcEngine::Rollback() {
    if (!m_inBatch)
        return;
    const SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
    m_inBatch = false;
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                       0);
}

// Each step checks and clears its own state, so Close can run twice and can run on a half-built
// engine from the constructor. The connection handle is freed before the environment it came from.
void OdbcEngine::Close() {
    if (m_connected) {
        try {
            // A batch still open at close is committed, not rolled back.
            CommitBatch();
        } catch (const KrelvanError&) {
            // Nothing more can be saved; the rows of the failed batch are lost.
        }
        SQLDisconnect(static_cast<SQLHDBC>(m_dbc));
        m_connected = false;
    }
    if (m_dbc) {
        SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_dbc));
        m_dbc = nullptr;
    }
    if (m_env) {
        SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(m_env));
        m_env = nullptr;
    }
}

#endif // KRELVAN_HAVE_ODBC
