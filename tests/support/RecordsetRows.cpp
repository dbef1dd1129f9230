// Query results read through the program's own database access objects.
#include "support/RecordsetRows.h"

#include "platform/Database.h"

// Opens a static cursor and reads to Eof, moving with MoveNext. For example, a row (1, Null, "a")
// gives "1|<null>|a".
QStringList RowsOf(Connection& conn, const QString& sql, const QVariantList& params) {
    Recordset rs;
    rs.Open(sql, conn, CursorType::Static, params);
    QStringList out;
    while (!rs.Eof()) {
        QStringList fields;
        for (int i = 0; i < rs.FieldCount(); ++i)
            fields << (rs.IsNull(i) ? QStringLiteral("<null>") : rs.FieldText(i));
        out << fields.join(QLatin1Char('|'));
        rs.MoveNext();
    }
    rs.Close();
    return out;
}
