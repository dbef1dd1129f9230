// The engine behind a Connection: runs statements of the Access dialect and maps its failures.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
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

    // Starts a transaction unless one is open.
    virtual void BeginBatch() = 0;
    // Commits the open transaction, if any. Raises KrelvanError when the commit fails.
    virtual void CommitBatch() = 0;
    // True while a transaction is open.
    virtual bool InBatch() const = 0;

    // Closes the database; a transaction still open is committed (on failure rolled back).
    // Never raises.
    virtual void Close() = 0;
};
