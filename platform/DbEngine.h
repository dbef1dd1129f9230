// The engine behind a Connection: runs statements of the Access dialect and maps its failures.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <vector>

// What one statement gave back: for a statement that returns rows (a SELECT), every row with
// one value per column (a null QVariant for Null); for any other statement, no columns.
struct DbRows {
    bool returnsRows = false;
    int columnCount = 0;
    std::vector<std::vector<QVariant>> rows;
};

// One open database. Every failure is raised as KrelvanError with the numbers of Database.h.
class DbEngine {
public:
    virtual ~DbEngine() = default;

    // Runs one statement of the Access dialect with `?` placeholders bound to `params`
    // (null QVariant -> Null, numbers as numbers, everything else as text) and reads all its
    // rows. More than one statement in `sql` is refused as a syntax error.
    virtual DbRows Run(const QString& sql, const QVariantList& params) = 0;

    // Runs one statement that returns rows and hands each row to `row` as it is read, without
    // keeping the rows, so that a query of a million rows needs the memory of one. `row` may run
    // other statements on this engine meanwhile. The default reads all rows first.
    virtual void ForEachRow(const QString& sql, const QVariantList& params,
                            const std::function<void(const std::vector<QVariant>&)>& row) {
        const DbRows rows = Run(sql, params);
        for (const std::vector<QVariant>& r : rows.rows)
            row(r);
    }

    // Starts a transaction unless one is open.
    virtual void BeginBatch() = 0;
    // Commits the open transaction, if any. Raises KrelvanError when the commit fails.
    virtual void CommitBatch() = 0;
    // True while a transaction is open.
    virtual bool InBatch() const = 0;
    // Undoes the open transaction, if any. Never raises.
    virtual void Rollback() = 0;

    // Closes the database; a transaction still open is committed (on failure rolled back).
    // Never raises.
    virtual void Close() = 0;
};
