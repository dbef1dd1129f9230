#include "platform/SqliteEngine.h"

#include "platform/AccessSql.h"
#include "platform/Database.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QVarLengthArray>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// "delete from T where 1<2" (the scan's way of emptying a table) as "DELETE FROM T": the same
// effect, but SQLite empties a table without a filter at once instead of row by row (with every
// index entry), which for a million rows is seconds against milliseconds.
QString WithoutAlwaysTrueFilter(const QString& sql) {
    static const QRegularExpression emptyTable(
        QStringLiteral(
            "^\\s*delete\\s+from\\s+(\\[[^\\]]+\\]|\\w+)\\s+where\\s+1\\s*<\\s*2\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!sql.startsWith(QLatin1String("delete"), Qt::CaseInsensitive) &&
        !sql.trimmed().startsWith(QLatin1String("delete"), Qt::CaseInsensitive))
        return sql;
    const QRegularExpressionMatch m = emptyTable.match(sql);
    return m.hasMatch() ? QStringLiteral("DELETE FROM ") + m.captured(1) : sql;
}

int& busyTimeout() {
    static int ms = 10000;
    return ms;
}

// A text parameter waiting to be bound: its UTF-8 form in the engine's text buffer.
struct PendingText {
    int index = 0;
    size_t offset = 0;
    size_t size = 0;       // without the NUL that ends it in the buffer
    bool innerNul = false; // the text itself holds a NUL character
};

// ---- Comparing text without regard to letter case, beyond ASCII too ----

bool isAscii(const unsigned char* p, int n) {
    for (int i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return false;
    }
    return true;
}

unsigned char asciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The NOCASE collation of the text columns: the built-in one folds ASCII letters only.
// One pass over both texts while they hold ASCII; at the first other byte the rest is
// compared as Unicode text. The ASCII characters before it are equal after folding, so the
// rest decides, as it would for the whole texts.
int compareNoCase(void*, int n1, const void* v1, int n2, const void* v2) {
    const auto* p1 = static_cast<const unsigned char*>(v1);
    const auto* p2 = static_cast<const unsigned char*>(v2);
    const int n = n1 < n2 ? n1 : n2;
    // Texts kept in order share long beginnings (paths below one directory): the bytes that
    // are the same in both are skipped first, eight at a time, back to the start of the
    // character where they differ. Equal bytes are equal characters, whatever their case.
    int i = 0;
    while (i + 8 <= n && std::memcmp(p1 + i, p2 + i, 8) == 0)
        i += 8;
    while (i < n && p1[i] == p2[i])
        ++i;
    while (i > 0 && i < n && ((p1[i] & 0xC0) == 0x80 || (p2[i] & 0xC0) == 0x80))
        --i;
    for (; i < n; ++i) {
        const unsigned char a = p1[i];
        const unsigned char b = p2[i];
        if ((a | b) >= 0x80)
            break;
        if (a == b)
            continue;
        const unsigned char la = asciiLower(a);
        const unsigned char lb = asciiLower(b);
        if (la != lb)
            return la < lb ? -1 : 1;
    }
    if (i == n) // one text is the other's beginning (letter case aside)
        return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
    const QString a = QString::fromUtf8(reinterpret_cast<const char*>(p1 + i), n1 - i);
    const QString b = QString::fromUtf8(reinterpret_cast<const char*>(p2 + i), n2 - i);
    const int r = QString::compare(a, b, Qt::CaseInsensitive);
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

// The same character, for a comparison that ignores letter case: ASCII letters are folded on
// the fly (the texts are not copied), other characters were folded before.
struct AsciiFold {
    char operator()(char c) const {
        return static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    }
};
struct NoFold {
    char32_t operator()(char32_t c) const { return c; }
};

// LIKE with "%" (any text) and "_" (one character), letter case ignored, optional escape.
// `fold` gives the form of a character that the comparison uses.
template <typename Ch, typename Fold>
bool likeMatch(const Ch* p, size_t pn, const Ch* s, size_t sn, bool hasEscape, Ch escape,
               Fold fold) {
    const size_t none = static_cast<size_t>(-1);
    size_t pi = 0;
    size_t si = 0;
    size_t starP = none;
    size_t starS = 0;
    while (si < sn) {
        if (pi < pn) {
            Ch c = fold(p[pi]);
            if (hasEscape && c == escape && pi + 1 < pn) {
                if (fold(p[pi + 1]) == fold(s[si])) {
                    pi += 2;
                    ++si;
                    continue;
                }
            } else if (c == Ch('%')) {
                while (pi < pn && p[pi] == Ch('%'))
                    ++pi;
                if (pi == pn)
                    return true;
                starP = pi;
                starS = si;
                continue;
            } else if (c == Ch('_') || c == fold(s[si])) {
                ++pi;
                ++si;
                continue;
            }
        }
        if (starP == none)
            return false;
        pi = starP;
        si = ++starS;
    }
    while (pi < pn && p[pi] == Ch('%'))
        ++pi;
    return pi == pn;
}

// The literal of an ASCII pattern "%literal%" that holds no other wildcard ("_" or "%"), as
// `literal` and `length`; false for any other pattern.
bool containsPattern(const char* p, size_t pn, const char*& literal, size_t& length) {
    if (pn < 2 || p[0] != '%' || p[pn - 1] != '%')
        return false;
    for (size_t i = 1; i + 1 < pn; ++i)
        if (p[i] == '%' || p[i] == '_')
            return false;
    literal = p + 1;
    length = pn - 2;
    return true;
}

// Whether the ASCII text `s` holds `literal`, letter case ignored.
bool containsFolded(const char* literal, size_t ln, const char* s, size_t sn) {
    if (ln > sn)
        return false;
    const AsciiFold fold;
    for (size_t at = 0; at + ln <= sn; ++at) {
        size_t k = 0;
        while (k < ln && fold(literal[k]) == fold(s[at + k]))
            ++k;
        if (k == ln)
            return true;
    }
    return false;
}

std::u32string folded(const unsigned char* p, int n) {
    const QList<uint> ucs4 =
        QString::fromUtf8(reinterpret_cast<const char*>(p), n).toCaseFolded().toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    // like(pattern, text [, escape]) is "text LIKE pattern [ESCAPE escape]".
    const auto* pat = sqlite3_value_text(argv[0]);
    const int pn = sqlite3_value_bytes(argv[0]);
    const auto* str = sqlite3_value_text(argv[1]);
    const int sn = sqlite3_value_bytes(argv[1]);
    const unsigned char* esc = nullptr;
    int en = 0;
    if (argc == 3) {
        esc = sqlite3_value_text(argv[2]);
        en = sqlite3_value_bytes(argv[2]);
        if (folded(esc, en).size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    bool match = false;
    if (isAscii(pat, pn) && isAscii(str, sn) && (!esc || isAscii(esc, en))) {
        const auto* p = reinterpret_cast<const char*>(pat);
        const auto* s = reinterpret_cast<const char*>(str);
        const char* literal = nullptr;
        size_t length = 0;
        if (!esc && containsPattern(p, static_cast<size_t>(pn), literal, length)) {
            // "%text%", the usual filter: a plain search.
            match = containsFolded(literal, length, s, static_cast<size_t>(sn));
        } else {
            const char e = esc ? static_cast<char>(asciiLower(esc[0])) : '\0';
            match = likeMatch<char>(p, static_cast<size_t>(pn), s, static_cast<size_t>(sn),
                                    esc != nullptr, e, AsciiFold{});
        }
    } else {
        const std::u32string p = folded(pat, pn);
        const std::u32string s = folded(str, sn);
        const char32_t e = esc ? folded(esc, en).front() : U'\0';
        match = likeMatch<char32_t>(p.data(), p.size(), s.data(), s.size(), esc != nullptr, e,
                                    NoFold{});
    }
    sqlite3_result_int(ctx, match ? 1 : 0);
}

// ---- Failures ----

QString sqliteMessage(sqlite3* db, int code) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
}

KrelvanError notFound(const QString& path) {
    return KrelvanError(DbError::General, QStringLiteral("Could not find file '%1'.").arg(path));
}

KrelvanError unrecognized(const QString& path) {
    return KrelvanError(DbError::General,
                        QStringLiteral("Unrecognized database format '%1'.").arg(path));
}

// The text of a value that is bound as text, without a copy when it holds one.
QString textOf(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QString>())
        return *static_cast<const QString*>(v.constData());
    return v.toString();
}

// Appends the UTF-8 form of `text` and a NUL to `out`; tells whether the text itself holds a
// NUL character.
bool appendUtf8(std::string& out, const QString& text) {
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool innerNul = false;
    while (i < n && p[i].unicode() < 0x80) {
        innerNul = innerNul || p[i].unicode() == 0;
        ++i;
    }
    if (i == n) { // ASCII, the common case: no conversion of its own
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        for (qsizetype k = 0; k < n; ++k)
            out[at + static_cast<size_t>(k)] = static_cast<char>(p[k].unicode());
        out[at + static_cast<size_t>(n)] = '\0';
        return innerNul;
    }
    const QByteArray utf8 = text.toUtf8();
    out.append(utf8.constData(), static_cast<size_t>(utf8.size()));
    out.push_back('\0');
    return utf8.contains('\0');
}

// Binds `v` to parameter `index`, except a text: that is appended to `texts` (its UTF-8 form
// at `pending`), to be bound once every text is in place (the buffer may move while it grows).
void bindValue(sqlite3_stmt* st, int index, const QVariant& v, std::string& texts,
               QVarLengthArray<PendingText, 8>& pending) {
    if (!v.isValid()) {
        sqlite3_bind_null(st, index);
        return;
    }
    switch (v.metaType().id()) {
    case QMetaType::Nullptr:
        sqlite3_bind_null(st, index);
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(st, index, v.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(st, index, v.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        sqlite3_bind_blob64(st, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                            SQLITE_TRANSIENT);
        break;
    }
    default: {
        const size_t offset = texts.size();
        const bool innerNul = appendUtf8(texts, textOf(v));
        pending.push_back({index, offset, texts.size() - offset - 1, innerNul});
        break;
    }
    }
}

QVariant columnValue(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, col));
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st, col);
        return QVariant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(st, col)));
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(st, col)));
    }
    }
}

constexpr int kCacheSize = 64;

} // namespace

void SqliteEngine::SetBusyTimeout(int milliseconds) {
    busyTimeout() = milliseconds;
}

std::optional<KrelvanError> SqliteEngine::ErrorFromMessage(const QString& message) {
    static const QRegularExpression noTable(QStringLiteral("no such table: *(\\S+)"));
    static const QRegularExpression noColumn(QStringLiteral("no such column"));
    static const QRegularExpression fieldCount(
        QStringLiteral("has \\d+ columns but \\d+ values were supplied|"
                       "\\d+ values for \\d+ columns|"
                       "all VALUES must have the same number of terms"));
    static const QRegularExpression tooLong(QStringLiteral("CHECK constraint failed"));
    static const QRegularExpression mismatch(QStringLiteral("datatype mismatch|cannot store"));
    static const QRegularExpression syntax(
        QStringLiteral("syntax error|unrecognized token|incomplete input"));
    if (noTable.match(message).hasMatch())
        return KrelvanError(DbError::TableNotFound, message);
    if (noColumn.match(message).hasMatch())
        return KrelvanError(DbError::NoSuchColumn, message);
    if (fieldCount.match(message).hasMatch())
        return KrelvanError(DbError::General,
                            QStringLiteral("Destination table and values differ in their number "
                                           "of fields: ") +
                                message);
    if (tooLong.match(message).hasMatch())
        return KrelvanError(DbError::TooLong,
                            QStringLiteral("The field is too small to accept the amount of data "
                                           "you attempted to add (") +
                                message + QLatin1Char(')'));
    if (mismatch.match(message).hasMatch())
        return KrelvanError(DbError::TypeMismatch,
                            QStringLiteral("Data type mismatch (") + message + QLatin1Char(')'));
    if (syntax.match(message).hasMatch())
        return KrelvanError(DbError::Syntax, message);
    return std::nullopt;
}

void SqliteEngine::raise(int code, const QString& message) const {
    const QString detail = QStringLiteral(" (") + message + QLatin1Char(')');
    switch (code) {
    case SQLITE_CONSTRAINT_CHECK:
        throw KrelvanError(DbError::TooLong,
                           QStringLiteral("The field is too small to accept the amount of data "
                                          "you attempted to add") +
                               detail);
    case SQLITE_CONSTRAINT_DATATYPE:
        throw KrelvanError(DbError::TypeMismatch, QStringLiteral("Data type mismatch") + detail);
    default:
        break;
    }
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw unrecognized(m_path);
    case SQLITE_CANTOPEN:
        if (!QFileInfo::exists(m_path))
            throw notFound(m_path);
        throw KrelvanError(DbError::General,
                           QStringLiteral("The database file '%1' cannot be opened").arg(m_path) +
                               detail);
    case SQLITE_READONLY:
        throw KrelvanError(DbError::General,
                           QStringLiteral("Operation must use an updateable query: the database "
                                          "file cannot be written") +
                               detail);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw KrelvanError(DbError::General, QLatin1String(kDbLockedDescription) + detail);
    case SQLITE_IOERR:
        throw KrelvanError(DbError::General,
                           QStringLiteral("I/O error while reading or writing the database file") +
                               detail);
    case SQLITE_FULL:
        throw KrelvanError(DbError::General,
                           QStringLiteral("No space left for the database file") + detail);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        throw KrelvanError(DbError::General,
                           QStringLiteral("Permission denied on the database file") + detail);
    case SQLITE_MISMATCH:
        throw KrelvanError(DbError::TypeMismatch, QStringLiteral("Data type mismatch") + detail);
    case SQLITE_CONSTRAINT:
        throw KrelvanError(DbError::General,
                           QStringLiteral("The change was refused by a constraint of the table") +
                               detail);
    case SQLITE_ERROR:
        if (auto e = ErrorFromMessage(message))
            throw *e;
        throw KrelvanError(DbError::Syntax,
                           QStringLiteral("Syntax error or invalid statement") + detail);
    default:
        throw KrelvanError(DbError::General,
                           QStringLiteral("Error in the database engine") + detail);
    }
}

SqliteEngine::SqliteEngine(const QString& path) : m_path(path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        throw notFound(path);
    if (info.size() == 0)
        throw unrecognized(path);

    openFile(false);
    try {
        // Reading the schema tells a database from any other file.
        try {
            exec("SELECT count(*) FROM sqlite_master");
        } catch (const KrelvanError&) {
            // A file that this user may only read, in a folder where the shared-memory file of
            // the write-ahead log cannot be made, is read as it stands.
            const int code = sqlite3_extended_errcode(m_db) & 0xff;
            if ((code != SQLITE_READONLY && code != SQLITE_CANTOPEN) || !info.isReadable() ||
                info.isWritable())
                throw;
            Close();
            openFile(true);
            exec("SELECT count(*) FROM sqlite_master");
        }
        if (!sqlite3_db_readonly(m_db, "main")) {
            sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            // A scan commits about ten times a second, so the journal gets many transactions;
            // copying it back (with its two flushes to disk) every 40 MB instead of every 4 MB
            // keeps that cheap. The journal is removed when the file is closed.
            sqlite3_exec(m_db, "PRAGMA wal_autocheckpoint=10000", nullptr, nullptr, nullptr);
        }
    } catch (...) {
        Close();
        throw;
    }
}

void SqliteEngine::openFile(bool readOnlySnapshot) {
    QByteArray name = QFile::encodeName(m_path);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (readOnlySnapshot) {
        name = "file:" + QUrl::toPercentEncoding(m_path, "/") + "?immutable=1";
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    }
    // Before the library's first use in the process: it keeps no count of the memory it takes,
    // a count that costs a lock on every allocation (a scan makes millions). Where something
    // used the library first the call is refused and the count stays.
    static const int memoryCountOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)memoryCountOff;
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = sqliteMessage(m_db, rc);
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        raise(code, message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeout());
    // A double-quoted word is always a name, never a string that stands in for one.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_create_collation_v2(m_db, "NOCASE", SQLITE_UTF8, nullptr, compareNoCase, nullptr);
    const int fnFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(m_db, "like", 2, fnFlags, nullptr, likeFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(m_db, "like", 3, fnFlags, nullptr, likeFunction, nullptr, nullptr,
                               nullptr);
}

SqliteEngine::~SqliteEngine() {
    Close();
}

void SqliteEngine::exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString message = err ? QString::fromUtf8(err) : sqliteMessage(m_db, rc);
        sqlite3_free(err);
        raise(sqlite3_extended_errcode(m_db), message);
    }
}

void SqliteEngine::clearCache() {
    m_lastStmt = nullptr;
    m_lastSql.clear();
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        sqlite3_finalize(it->stmt);
    m_cache.clear();
}

sqlite3_stmt* SqliteEngine::prepare(const QString& sql) {
    // The same text as last time (a loop that writes row after row), known without hashing
    // it: m_lastSql shares the text's data and keeps it alive and unchanged, so the same data is
    // the same text. Only data that the text owns counts: the buffer of a text made from raw
    // data may be rewritten by its owner.
    if (m_lastStmt && sql.data_ptr().isMutable() && sql.size() == m_lastSql.size() &&
        sql.constData() == m_lastSql.constData())
        return m_lastStmt;
    const auto found = m_cache.find(sql);
    if (found != m_cache.end()) {
        found->lastUse = ++m_useCounter;
        m_lastSql = sql;
        m_lastStmt = found->stmt;
        return found->stmt;
    }

    const QByteArray text = WithoutAlwaysTrueFilter(AccessSql::ToSqlite(sql)).toUtf8();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(m_db, text.constData(), static_cast<int>(text.size()),
                                SQLITE_PREPARE_PERSISTENT, &st, &tail);
    if (rc != SQLITE_OK)
        raise(sqlite3_extended_errcode(m_db), sqliteMessage(m_db, rc));
    if (!st)
        throw KrelvanError(DbError::Syntax, QStringLiteral("The statement is empty."));

    // One statement per text: anything but blanks, ";" and comments after it is refused.
    const char* end = text.constData() + text.size();
    if (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        rc = sqlite3_prepare_v2(m_db, tail, static_cast<int>(end - tail), &next, nullptr);
        const bool more = rc != SQLITE_OK || next != nullptr;
        sqlite3_finalize(next);
        if (more) {
            sqlite3_finalize(st);
            throw KrelvanError(DbError::Syntax,
                               QStringLiteral("Characters found after end of SQL statement."));
        }
    }

    if (m_cache.size() >= kCacheSize) {
        auto oldest = m_cache.begin();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        sqlite3_finalize(oldest->stmt);
        m_cache.erase(oldest);
    }
    m_cache.insert(sql, Cached{st, ++m_useCounter});
    m_lastSql = sql;
    m_lastStmt = st;
    return st;
}

DbRows SqliteEngine::Run(const QString& sql, const QVariantList& params) {
    if (!m_db)
        throw KrelvanError(3709, QStringLiteral("The connection is closed."));
    sqlite3_stmt* st = prepare(sql);

    // The bindings point into m_bindText until the reset below clears them.
    struct Reset {
        sqlite3_stmt* st;
        ~Reset() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } reset{st};

    if (sqlite3_bind_parameter_count(st) != params.size())
        throw KrelvanError(DbError::NoSuchColumn,
                           QStringLiteral("No value given for one or more required parameters."));
    m_bindText.clear();
    QVarLengthArray<PendingText, 8> pending;
    for (int i = 0; i < params.size(); ++i)
        bindValue(st, i + 1, params.at(i), m_bindText, pending);
    // A text that ends at its NUL is bound as such, so that SQLite need not copy it to end it
    // with one (the length checks of the columns ask for ended texts); a text with a NUL of
    // its own is bound with its length.
    for (const PendingText& t : pending) {
        if (t.innerNul)
            sqlite3_bind_text64(st, t.index, m_bindText.data() + t.offset,
                                static_cast<sqlite3_uint64>(t.size), SQLITE_STATIC, SQLITE_UTF8);
        else
            sqlite3_bind_text(st, t.index, m_bindText.data() + t.offset, -1, SQLITE_STATIC);
    }

    DbRows out;
    for (;;) {
        const int rc = sqlite3_step(st);
        // Counted after the step: a statement prepared again after a table change may have
        // other columns ("SELECT *").
        out.columnCount = sqlite3_column_count(st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            raise(sqlite3_extended_errcode(m_db), sqliteMessage(m_db, rc));
        std::vector<QVariant> row;
        row.reserve(static_cast<size_t>(out.columnCount));
        for (int c = 0; c < out.columnCount; ++c)
            row.push_back(columnValue(st, c));
        out.rows.push_back(std::move(row));
    }
    // A query returns rows (maybe none). A table change can report columns of its own inner
    // check of the existing rows; it returns none.
    out.returnsRows = out.columnCount > 0 && (sqlite3_stmt_readonly(st) || !out.rows.empty());
    if (!out.returnsRows)
        out.columnCount = 0;
    return out;
}

void SqliteEngine::ForEachRow(const QString& sql, const QVariantList& params,
                              const std::function<void(const std::vector<QVariant>&)>& row) {
    if (!m_db)
        throw KrelvanError(3709, QStringLiteral("The connection is closed."));
    // A statement of its own, outside the cache, and texts bound from a buffer of its own:
    // `row` may run other statements, which reuse the cache and m_bindText.
    const QByteArray text = WithoutAlwaysTrueFilter(AccessSql::ToSqlite(sql)).toUtf8();
    sqlite3_stmt* st = nullptr;
    int rc =
        sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &st, nullptr);
    if (rc != SQLITE_OK)
        raise(sqlite3_extended_errcode(m_db), sqliteMessage(m_db, rc));
    if (!st)
        throw KrelvanError(DbError::Syntax, QStringLiteral("The statement is empty."));
    struct Finalize {
        sqlite3_stmt* st;
        ~Finalize() { sqlite3_finalize(st); }
    } finalize{st};

    if (sqlite3_bind_parameter_count(st) != params.size())
        throw KrelvanError(DbError::NoSuchColumn,
                           QStringLiteral("No value given for one or more required parameters."));
    std::string texts;
    QVarLengthArray<PendingText, 8> pending;
    for (int i = 0; i < params.size(); ++i)
        bindValue(st, i + 1, params.at(i), texts, pending);
    for (const PendingText& t : pending)
        sqlite3_bind_text64(st, t.index, texts.data() + t.offset,
                            static_cast<sqlite3_uint64>(t.size), SQLITE_STATIC, SQLITE_UTF8);

    std::vector<QVariant> values;
    for (;;) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            raise(sqlite3_extended_errcode(m_db), sqliteMessage(m_db, rc));
        const int columns = sqlite3_column_count(st);
        values.clear();
        for (int c = 0; c < columns; ++c)
            values.push_back(columnValue(st, c));
        row(values);
    }
}

int SqliteEngine::stepControl(sqlite3_stmt*& statement, const char* sql) {
    if (!statement) {
        const int rc =
            sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            statement = nullptr;
            return rc;
        }
    }
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void SqliteEngine::BeginBatch() {
    if (!m_db)
        throw KrelvanError(3709, QStringLiteral("The connection is closed."));
    if (InBatch())
        return;
    // Prepared once: a scan starts and ends many batches.
    const int rc = stepControl(m_beginStatement, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        raise(sqlite3_extended_errcode(m_db), sqliteMessage(m_db, rc));
}

void SqliteEngine::CommitBatch() {
    if (!InBatch())
        return;
    const int rc = stepControl(m_commitStatement, "COMMIT");
    if (rc != SQLITE_OK) {
        const QString message = sqliteMessage(m_db, rc);
        const int code = sqlite3_extended_errcode(m_db);
        if (InBatch())
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        raise(code, message);
    }
}

bool SqliteEngine::InBatch() const {
    return m_db && !sqlite3_get_autocommit(m_db);
}

bool SqliteEngine::RemoveLengthLimit(const QString& table, const QString& column) {
    const DbRows schema = Run(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
    if (schema.rows.empty())
        return false;
    const QString sql = schema.rows.front().front().toString();
    const QRegularExpression limit(
        QStringLiteral(
            "\\s*CONSTRAINT\\s+\"?too_long_%1\"?\\s+CHECK\\s*\\(\\s*length\\(\\s*\"?%1\"?\\s*\\)"
            "\\s*<=\\s*\\d+\\s*\\)")
            .arg(QRegularExpression::escape(column)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression head(QStringLiteral("^\\s*CREATE\\s+TABLE\\s+(\"%1\"|%1)")
                                      .arg(QRegularExpression::escape(table)),
                                  QRegularExpression::CaseInsensitiveOption);
    if (!limit.match(sql).hasMatch() || !head.match(sql).hasMatch())
        return false;
    QString widened = sql;
    widened.remove(limit);
    const QString quoted = QLatin1Char('"') + table + QLatin1Char('"');
    const QString temporary = QLatin1Char('"') + table + QStringLiteral("_widened\"");
    widened.replace(head, QStringLiteral("CREATE TABLE ") + temporary);
    const QByteArray script =
        (QStringLiteral("BEGIN IMMEDIATE; ") + widened + QStringLiteral("; INSERT INTO ") +
         temporary + QStringLiteral(" SELECT * FROM ") + quoted +
         QStringLiteral(" ORDER BY rowid; DROP TABLE ") + quoted +
         QStringLiteral("; ALTER TABLE ") + temporary + QStringLiteral(" RENAME TO ") + quoted +
         QStringLiteral("; COMMIT;"))
            .toUtf8();
    clearCache();
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, script.constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString message = err ? QString::fromUtf8(err) : sqliteMessage(m_db, rc);
        sqlite3_free(err);
        const int code = sqlite3_extended_errcode(m_db);
        if (InBatch())
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        raise(code, message);
    }
    return true;
}

void SqliteEngine::Rollback() {
    if (InBatch())
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteEngine::Close() {
    if (!m_db)
        return;
    try {
        CommitBatch();
    } catch (const KrelvanError&) {
        // Nothing more can be saved; the rows of the failed batch are lost.
    }
    clearCache();
    sqlite3_finalize(m_beginStatement);
    sqlite3_finalize(m_commitStatement);
    m_beginStatement = nullptr;
    m_commitStatement = nullptr;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}
