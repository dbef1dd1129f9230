// Task 5 of a scan: the finishing queries that reconcile the account names of the scan's tables.
#include "scan/ExecuteQueries.h"

#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "platform/Database.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/SqliteEngine.h"

#include <QVariantList>
#include <exception>

namespace {

// The members of Permissions that the finishing queries look at: every path but the profile
// and home folders of "Domain Users".
const QString kMembersQuery =
    QStringLiteral("SELECT DISTINCT [Permissions].[Member] From Permissions WHERE path not like "
                   "'%Domain Users\\profiles%' and path not like '%Domain Users\\home%'");

// The rows of kMembersQuery (with `extra`, a further condition on a row, when not empty) in
// the same order and with the same texts, found without walking every row: the query walks
// the member index, keeps the first row of each member (letter case ignored) that passes the
// path filter, in index order; this form jumps from member to member through the index and
// looks only at the rows of a member up to the first that passes. A Null member comes first,
// as in the index.
QString FastMembersQuery(const QString& extra) {
    QString filter = QStringLiteral("path not like '%Domain Users\\profiles%' and path not like "
                                    "'%Domain Users\\home%'");
    if (!extra.isEmpty())
        filter += QStringLiteral(" and ") + extra;
    return QStringLiteral(
               "WITH RECURSIVE m(x) AS (SELECT min(Member) FROM Permissions UNION ALL "
               "SELECT (SELECT min(Member) FROM Permissions WHERE Member > m.x) FROM m "
               "WHERE m.x IS NOT NULL) "
               "SELECT Member FROM (SELECT Member FROM Permissions INDEXED BY "
               "ix_Permissions_Member WHERE Member IS NULL AND %1 LIMIT 1) "
               "UNION ALL SELECT f FROM (SELECT (SELECT Member FROM Permissions INDEXED BY "
               "ix_Permissions_Member WHERE Member = m.x AND %1 LIMIT 1) AS f FROM m "
               "WHERE m.x IS NOT NULL) WHERE f IS NOT NULL")
        .arg(filter);
}

// Whether the connection is the program's own database file with the member index, which
// the fast form needs (another engine, or a file that could not take the index, runs the
// plain query).
bool HasMemberIndex(Connection& conn) {
    if (!dynamic_cast<SqliteEngine*>(conn.engine()))
        return false;
    Recordset rs;
    rs.Open(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                           "'ix_Permissions_Member' AND tbl_name = 'Permissions'"),
            conn, CursorType::Dynamic);
    const bool found = !rs.Eof();
    rs.Close();
    return found;
}

// The six rewrites of step 1: table, column as written in the statement.
struct Rewrite {
    const char* table;
    const char* column;
};
constexpr Rewrite kRewrites[] = {
    {"UserGroup", "[User]"},
    {"Users", "UserPath"},
    {"Groups", "Groupname"},
    {"GroupRelations", "[Group]"},
    {"GroupRelations", "RelatedGroup"},
    {"UserGroup", "[Group]"},
};

// The status text of an error that ended the task; `statement` is the statement last built.
// `unknown` tells whether the error is of no mapped kind.
QString ErrorText(const KrelvanError& error, const QString& tableText, const QString& statement,
                  bool& unknown) {
    unknown = false;
    // This task's type-mismatch text has no period at its end; the other fixed texts are the
    // scan tasks' own.
    if (error.number() == DbError::TypeMismatch)
        return QStringLiteral("Type mismatch during the writing process to the table '") +
               tableText + QStringLiteral("'");
    if (IsMappedDbError(error))
        return DbErrorText(error, tableText);
    unknown = true;
    QString text = QStringLiteral("Unknown error: ") + error.description();
    if (!statement.isEmpty())
        text += QStringLiteral(", QUERY: ") + statement;
    return text;
}

} // namespace

std::int32_t ExecuteQueries(IProgressBar& progressBar, IStatusLabel& statusLabel,
                            const QString& /*databasePath*/, const QString& collectionTable,
                            const QString& secondTable, const PumpEvents& pumpEvents) {
    Connection conn;
    Recordset walked;      // the query being walked
    QString lastStatement; // the statement last built, as a log line would quote it
    std::int32_t result = 0;

    // Lets window messages through; what was written so far is committed first.
    auto pump = [&] { PumpBetweenBatches(conn, pumpEvents); };
    // Runs one statement on its own record set; `shown` is its text with the values in place.
    auto run = [&](const QString& sql, const QVariantList& params, const QString& shown) {
        lastStatement = shown;
        Recordset rs;
        rs.Open(sql, conn, CursorType::Dynamic, params);
        rs.Close();
    };
    // Inserts every non-empty first field of the walked query into `table`'s one column.
    auto insertEach = [&](const QString& table) {
        while (!walked.Eof()) {
            pump();
            const QString v = walked.FieldText(0);
            if (!v.isEmpty())
                run(QStringLiteral("insert into ") + table + QStringLiteral(" values(?)"), {v},
                    QStringLiteral("insert into ") + table + QStringLiteral(" values('") + v +
                        QStringLiteral("')"));
            walked.MoveNext();
        }
    };

    // An error of no mapped kind also goes to the event log, as the label shows it.
    auto logUnknown = [&] {
        try {
            WriteEventLog(statusLabel.text());
        } catch (const KrelvanError&) {
        }
    };

    try {
        statusLabel.setText(QStringLiteral("Executing queries ( 1 / 3 )"));
        pump();
        conn.Open(gConnectionString);
        // The names are rewritten all at once or not at all: readers see the stored names
        // until the task has completed, and a task that fails or is killed leaves them as
        // they were.
        conn.BeginWhole();
        progressBar.setValue(0);

        const bool fast = HasMemberIndex(conn);

        // Step 1: bare names become the qualified member that Permissions holds.
        walked.Open(fast ? FastMembersQuery({}) : kMembersQuery, conn, CursorType::Keyset);
        const int rowCount = walked.RecordCount();
        if (rowCount != 0)
            progressBar.setMaximum(3 * rowCount);
        while (!walked.Eof()) {
            pump();
            progressBar.setValue(progressBar.value() + 1);
            const QString member = walked.FieldText(0);
            const qsizetype cut = member.lastIndexOf(QLatin1Char('\\'));
            // A Unix account of a computer ("Unix User\x", "Unix Group\x") is stored under that
            // whole name by the users task; its short name is another account (a domain user,
            // the implicit group "Users"), which it must not take over.
            if (cut >= 0 && !IsLocalAccount(member)) {
                const QString shortName = member.mid(cut + 1);
                for (const Rewrite& r : kRewrites) {
                    const QString table = QString::fromLatin1(r.table);
                    const QString column = QString::fromLatin1(r.column);
                    run(QStringLiteral("Update ") + table + QStringLiteral(" Set ") + column +
                            QStringLiteral("=? WHERE ") + column + QStringLiteral(" = ?"),
                        {member, shortName},
                        QStringLiteral("Update ") + table + QStringLiteral(" Set ") + column +
                            QStringLiteral("='") + member + QStringLiteral("' WHERE ") + column +
                            QStringLiteral(" = '") + shortName + QStringLiteral("'"));
                }
                lastStatement.clear();
            }
            walked.MoveNext();
        }

        // Step 2: collect the members that are not user paths, however many there are.
        statusLabel.setText(QStringLiteral("Executing queries ( 2 / 3 )"));
        pump();
        walked.Close();
        const QString empty =
            QStringLiteral("delete from ") + collectionTable + QStringLiteral(" where 1<2");
        run(empty, {}, empty);
        lastStatement =
            kMembersQuery + QStringLiteral(" and member not in (select userpath from users)");
        walked.Open(
            fast ? FastMembersQuery(QStringLiteral("member not in (select userpath from users)"))
                 : lastStatement,
            conn, CursorType::Keyset);
        insertEach(collectionTable);
        progressBar.setValue(2 * rowCount);

        // Step 3: every collected member that Groups lacks becomes a group.
        statusLabel.setText(QStringLiteral("Executing queries ( 3 / 3 )"));
        pump();
        walked.Close();
        lastStatement = QStringLiteral("SELECT DISTINCT UsedGroups From ") + collectionTable +
                        QStringLiteral(" WHERE UsedGroups not in (Select Groupname from Groups)");
        walked.Open(lastStatement, conn, CursorType::Keyset);
        insertEach(QStringLiteral("Groups"));

        walked.Close();
        conn.CommitWhole();
        progressBar.setValue(progressBar.maximum());
        statusLabel.setText(QStringLiteral("Scan finished successfully."));
        pump();
        result = 1;
    } catch (const KrelvanError& error) {
        const QString tableText = secondTable + QStringLiteral("' or '") + collectionTable;
        bool unknown = false;
        statusLabel.setText(ErrorText(error, tableText, lastStatement, unknown));
        if (unknown)
            logUnknown();
    } catch (const std::exception& error) {
        statusLabel.setText(QStringLiteral("Unknown error: ") +
                            QString::fromLocal8Bit(error.what()));
        logUnknown();
    }

    // Clean-up: a task that did not complete leaves the tables as they were.
    try {
        walked.Close();
        conn.Close();
    } catch (const KrelvanError&) {
    }
    return result;
}
