// clsAnalysis: the queries of the analysis side over the scan database.
#include "analysis/clsAnalysis.h"

#include "core/DatabaseSetup.h"
#include "platform/Database.h"

#include <QVariantList>
#include <exception>

QString clsAnalysis::GetLastScanDate(const QString& /*dbasePath*/) {
    QString result;
    Connection conn;
    Recordset rs;
    // Each step on its own: a failing step is skipped and the next one still runs.
    try {
        conn.Open(gConnectionString);
    } catch (const std::exception&) {
    }
    try {
        rs.Open(QStringLiteral("Select LastScanDate from settings"), conn, CursorType::Static);
    } catch (const std::exception&) {
    }
    try {
        if (rs.IsOpen() && !rs.Eof() && !rs.IsNull(0))
            result = rs.FieldText(0);
    } catch (const std::exception&) {
    }
    try {
        rs.Close();
    } catch (const std::exception&) {
    }
    try {
        conn.Close();
    } catch (const std::exception&) {
    }
    return result;
}

void clsAnalysis::SetLastScanDate(const QString& /*dbasePath*/, const QString& datScanDate) {
    Connection conn;
    Recordset rs;
    try {
        conn.Open(gConnectionString);
    } catch (const std::exception&) {
    }
    try {
        rs.Open(QStringLiteral("Select * from settings"), conn, CursorType::Static);
    } catch (const std::exception&) {
    }
    try {
        // The date goes in as a bound value, which stores exactly what quoting would.
        if (rs.IsOpen() && rs.RecordCount() > 0)
            conn.Execute(QStringLiteral("Update settings set LastScanDate = ?"),
                         QVariantList{datScanDate});
        else
            conn.Execute(QStringLiteral("insert into settings values(?)"),
                         QVariantList{datScanDate});
    } catch (const std::exception&) {
    }
    try {
        rs.Close();
    } catch (const std::exception&) {
    }
    try {
        conn.Close();
    } catch (const std::exception&) {
    }
}
