// clsAnalysis: the queries of the analysis side over the scan database.
#pragma once

#include <QString>

// The query class of the analysis side. A new instance serves one request; every method opens
// its own connection on the global connection string (gConnectionString) and closes it before
// it returns. The first argument of every method is the database path, which no method uses:
// the connection string names the database.
class clsAnalysis {
public:
    clsAnalysis() = default;

    // The date of the last finished scan as stored in the table `settings` (column 0 of its
    // first row, not decoded), or an empty text when there is none. Every failure (no
    // database, no table, no row, a Null value) is passed over and leaves the result empty.
    // Never raises.
    QString GetLastScanDate(const QString& dbasePath);

    // Stores `datScanDate` as the date of the last scan: every row of `settings` takes the new
    // text when the table has a row, else one row is inserted. The text is stored as given
    // (bound, not encoded). Every failure is passed over silently. Never raises.
    void SetLastScanDate(const QString& dbasePath, const QString& datScanDate);
};
