// A temporary program folder with the delivered empty database, as the user and group tasks see it.
#include "support/UsersGroupsDb.h"

#include "core/DatabaseSetup.h"
#include "platform/Database.h"
#include "platform/ProgramFolder.h"

#include <QFile>

UsersGroupsDb::UsersGroupsDb() {
    SetProgramFolder(m_program.folder());
    gConnectionString =
        QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + databasePath();
}

UsersGroupsDb::~UsersGroupsDb() {
    SetProgramFolder(QString());
}

QString UsersGroupsDb::databasePath() const {
    return m_program.file(QStringLiteral("NetworkInfo.mdb"));
}

QString UsersGroupsDb::folder() const {
    return m_program.folder();
}

void UsersGroupsDb::exec(const QString& sql, const QVariantList& params) const {
    Connection conn;
    conn.Open(gConnectionString);
    conn.Execute(sql, params);
    conn.Close();
}

QStringList UsersGroupsDb::rows(const QString& sql) const {
    Connection conn;
    conn.Open(gConnectionString);
    Recordset rs;
    rs.Open(sql, conn, CursorType::Static);
    QStringList out;
    while (!rs.Eof()) {
        QStringList fields;
        for (int i = 0; i < rs.FieldCount(); ++i)
            fields << (rs.IsNull(i) ? QStringLiteral("<null>") : rs.FieldText(i));
        out << fields.join(QLatin1Char('|'));
        rs.MoveNext();
    }
    rs.Close();
    conn.Close();
    out.sort();
    return out;
}

QStringList UsersGroupsDb::eventLog() const {
    QFile f(m_program.file(QStringLiteral("EventLog.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
