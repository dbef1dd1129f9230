/*
 * Gives a test its own temporary folder holding a copy of the built empty database, and reads or
 * changes that file directly through SQLite. The constructor copies the file and makes it writable
 * by its owner, so the read-write opens in Exec and Query succeed. Each static helper opens its
 * own connection through Db, which closes it when the helper returns or throws. Columns is built
 * on Query, and OldSchema gives SQL text that Exec can run to build the older table layout.
 */
#include "support/TestDatabase.h"

#include <QFile>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Opens an existing file read-write without the create flag, so a missing path throws instead of
// leaving a new empty file behind. The busy time-out of 5000 ms lets a call wait while another
// process holds a lock.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const QString& file) {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.toStdString());
        sqlite3_busy_timeout(db, 5000);
    }
    ~Db() { sqlite3_close_v2(db); }
};

} // namespace

TestDatabase::TestDatabase() {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString from = QStringLiteral(KRELVAN_BIN_DIR "/NetworkInfo.mdb");
    // QFile::copy does not overwrite, and the folder is new, so a failure here means the built
    // file is missing or unreadable.
    if (!QFile::copy(from, path()))
        throw std::runtime_error("cannot copy the empty database");
    // The copy can keep the source's read-only mode, and the owner write bit is needed for the
    // read-write opens in Exec and Query.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
}

QString TestDatabase::folder() const {
    return m_dir.path() + QLatin1Char('/');
}

QString TestDatabase::path() const {
    return folder() + QStringLiteral("NetworkInfo.mdb");
}

QString TestDatabase::connectionString() const {
    return QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + path();
}

void TestDatabase::Exec(const QString& file, const QString& sql) {
    Db d(file);
    char* err = nullptr;
    if (sqlite3_exec(d.db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        // err can stay null, so the message falls back to "?". It is freed before the throw
        // because the std::string already holds its own copy.
        const std::string message = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(message);
    }
}

QStringList TestDatabase::Query(const QString& file, const QString& sql) {
    Db d(file);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));
    QStringList rows;
    // The loop stops at the first result other than SQLITE_ROW, so a step error ends the list
    // early without throwing.
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList values;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // Nulls become "<null>" so they differ from empty text. For example, the row (NULL,
            // 'a') reads "<null>|a".
            if (sqlite3_column_type(st, c) == SQLITE_NULL)
                values << QStringLiteral("<null>");
            else
                values << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
        }
        rows << values.join(QLatin1Char('|'));
    }
    sqlite3_finalize(st);
    return rows;
}

QStringList TestDatabase::Columns(const QString& file, const QString& table) {
    QStringList names;
    for (const QString& row :
         Query(file, QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)))
        names << row;
    return names;
}

QString TestDatabase::OldSchema() {
    return QStringLiteral("CREATE TABLE Permissions (Path TEXT, Member TEXT, \"Right\" TEXT);"
                          "CREATE TABLE Users (Username TEXT, UserPath TEXT, AccountDisabled TEXT, "
                          "  PasswordNeverExpires TEXT, LastLogin TEXT);"
                          "CREATE TABLE Groups (Groupname TEXT);"
                          "CREATE TABLE UserGroup (\"User\" TEXT, \"Group\" TEXT);"
                          "CREATE TABLE UsedGroups (UsedGroups TEXT);"
                          "CREATE TABLE settings (LastScanDate TEXT);");
}
