// Database files for tests: a copy of the delivered empty database and direct SQLite access.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestDatabase {
public:
    // A temporary folder holding "NetworkInfo.mdb", a copy of the built empty database.
    TestDatabase();

    QString folder() const; // ends with "/"
    QString path() const;   // the database file
    // "DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=" + path().
    QString connectionString() const;

    // Runs SQL on the file straight through SQLite (not through the program's access layer);
    // throws std::runtime_error on failure.
    static void Exec(const QString& file, const QString& sql);
    // The rows of a query, each row's values joined by "|" (Null as "<null>").
    static QStringList Query(const QString& file, const QString& sql);
    // The column names of a table in field order.
    static QStringList Columns(const QString& file, const QString& table);

    // The tables as an older version of the program left them: no GroupRelations, and no
    // Description, FullUsername or Inherited column.
    static QString OldSchema();

private:
    QTemporaryDir m_dir;
};
