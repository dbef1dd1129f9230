// clsAnalysis: the queries of the analysis side over the scan database.
#include "analysis/clsAnalysis.h"

#include "core/AccessRights.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/StoredText.h"
#include "platform/Database.h"
#include "platform/KrelvanError.h"

#include <QVariantList>
#include <exception>
#include <new>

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

namespace {

// A statement built twice over: the text that runs, with "?" for every value, and the text
// that the event log shows, with every value written as a quoted literal.
struct Statement {
    QString sql;
    QString shown;
    QVariantList params;

    Statement& text(const QString& t) {
        sql += t;
        shown += t;
        return *this;
    }
    // A value compared with "=" or listed after IN: shown quoted ("'" doubled).
    Statement& value(const QString& v) {
        sql += QLatin1Char('?');
        shown += QLatin1Char('\'') + QuoteSql(v) + QLatin1Char('\'');
        params << v;
        return *this;
    }
    // A LIKE pattern: shown between quotes as it is (an encoded directory holds no "'").
    Statement& pattern(const QString& p) {
        sql += QLatin1Char('?');
        shown += QLatin1Char('\'') + p + QLatin1Char('\'');
        params << p;
        return *this;
    }
    // A member list: "'a','b'" (each name quoted), one bound value per name.
    Statement& list(const QStringList& names) {
        for (int i = 0; i < names.size(); ++i) {
            if (i > 0)
                text(QStringLiteral(","));
            value(names.at(i));
        }
        return *this;
    }
};

// The member list as the event log shows it: "'a','b'".
QString shownList(const QStringList& names) {
    return Statement().list(names).shown;
}

// Runs `st` on `rs` with a static cursor (the row count is known at once).
void openStatement(Recordset& rs, Connection& conn, const Statement& st) {
    rs.Open(st.sql, conn, CursorType::Static, st.params);
}

// The code and description of the failure being handled.
struct Failure {
    std::int32_t code = 0;
    QString description;
};

Failure currentFailure() {
    try {
        throw;
    } catch (const KrelvanError& e) {
        return {static_cast<std::int32_t>(e.number()), e.description()};
    } catch (const std::bad_alloc&) {
        return {7, QStringLiteral("Out of memory")};
    } catch (const std::exception& e) {
        return {0, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {0, QStringLiteral("Unknown failure")};
    }
}

// An event-log line written from an error handler: a log that cannot be written must not
// turn the handled failure into a new one.
void logQuietly(const QString& line) {
    try {
        WriteEventLog(line);
    } catch (...) {
    }
}

// Closes the connection and then the record set(s), as every method does at its end.
void closeAll(Connection& conn, Recordset& rs, Recordset* second = nullptr) {
    try {
        if (conn.IsOpen())
            conn.Close();
    } catch (...) {
    }
    rs.Close();
    if (second)
        second->Close();
}

// The caller's progress bar, status label and message pump, each of them optional.
class Feedback {
public:
    Feedback(IProgressBar* bar, IStatusLabel* label, const PumpEvents& pump)
        : m_bar(bar), m_label(label), m_pump(pump) {}

    // Shows a status text and lets pending window messages through.
    void caption(const QString& text) const {
        if (!m_label)
            return;
        m_label->setText(text);
        if (m_pump)
            m_pump();
    }
    void setValue(int value) const {
        if (m_bar)
            m_bar->setValue(value);
    }
    // The bar for `rows` rows: maximum the row count (with none, the value goes to the maximum),
    // then the value 0.
    void startRows(int rows) const {
        if (!m_bar)
            return;
        if (rows > 0)
            m_bar->setMaximum(rows);
        else
            m_bar->setValue(m_bar->maximum());
        m_bar->setValue(0);
    }
    void step() const {
        if (m_bar)
            m_bar->setValue(m_bar->value() + 1);
    }

private:
    IProgressBar* m_bar;
    IStatusLabel* m_label;
    const PumpEvents& m_pump;
};

// Opens a new connection on the global connection string.
void openConnection(Connection& conn) {
    conn.SetConnectionString(gConnectionString);
    conn.Open();
}

// Appends column 0 of every row (as stored) to `names`; a Null value is passed over.
void appendColumn0(Recordset& rs, QStringList& names) {
    while (!rs.Eof()) {
        if (!rs.IsNull(0))
            names << rs.FieldText(0);
        rs.MoveNext();
    }
}

// Appends the directory condition, the rights filter and the order to the main statement of
// the rights of a group or user, whose member list has been written up to its last name.
void appendDirectoriesAndFilter(Statement& st, const QString& strDirectories,
                                const QString& filter) {
    if (strDirectories.isEmpty() || strDirectories == QStringLiteral("All scanned directories")) {
        st.text(QStringLiteral(") "));
    } else if (strDirectories.contains(QStringLiteral(", "))) {
        Statement condition;
        for (const QString& part : strDirectories.split(QStringLiteral(", ")))
            condition.text(QStringLiteral(" Path LIKE "))
                .pattern(EncodeDbText(part) + QLatin1Char('%'))
                .text(QStringLiteral(" OR"));
        st.text(QStringLiteral(")"));
        if (!condition.sql.isEmpty()) {
            condition.sql.chop(3);
            condition.shown.chop(3);
            st.text(QStringLiteral(" AND ("));
            st.sql += condition.sql;
            st.shown += condition.shown;
            st.params += condition.params;
            st.text(QStringLiteral(")"));
        }
    } else {
        st.text(QStringLiteral(") AND Path LIKE "))
            .pattern(EncodeDbText(strDirectories) + QLatin1Char('%'))
            .text(QStringLiteral(" "));
    }
    if (!filter.isEmpty())
        st.text(QStringLiteral("AND (") + filter + QLatin1Char(')'));
    st.text(QStringLiteral(" ORDER BY Path ASC"));
}

// The main statement of the rights of the members in `members` (stored names).
Statement rightsStatement(const QStringList& members, const QString& strDirectories,
                          const QString& filter) {
    Statement st;
    st.text(QStringLiteral("Select * FROM Permissions WHERE Member IN (")).list(members);
    appendDirectoriesAndFilter(st, strDirectories, filter);
    return st;
}

// Reads the rows of a rights statement into the two collections: path (column 0) and right
// (column 2), decoded. A row with a Null path or right is left out of both, so that they stay
// aligned.
void readRights(Recordset& rs, QStringList& directories, QStringList& rights,
                const Feedback& feedback) {
    while (!rs.Eof()) {
        if (!rs.IsNull(0) && !rs.IsNull(2)) {
            directories << DecodeDbText(rs.FieldText(0));
            rights << DecodeDbText(rs.FieldText(2));
        }
        rs.MoveNext();
        feedback.step();
    }
}

QString decimal(std::int32_t code) {
    return QString::number(code);
}

} // namespace

QString clsAnalysis::GetErrorMessage(std::int32_t code, const QString& description,
                                     const QString& table) {
    return DbQueryErrorText(KrelvanError(static_cast<std::uint32_t>(code), description), table);
}

std::int32_t
clsAnalysis::GetDirectoryRights(const QString& /*dbasePath*/, const QString& strFilterRight,
                                const QString& strNetworkGroup, QStringList& colOutputDirectories,
                                QStringList& colOutputRights, IProgressBar* Progress,
                                IStatusLabel* ProgressLabel, const QString& strDirectories,
                                bool blnAlsoMemberGroups, const PumpEvents& pumpEvents) {
    colOutputDirectories = QStringList();
    colOutputRights = QStringList();
    const Feedback feedback(Progress, ProgressLabel, pumpEvents);
    Connection conn;
    Recordset rs;
    try {
        feedback.caption(QStringLiteral("Gathering information from the database..."));
        openConnection(conn);

        // The group is stored encoded; the names read back are used as stored.
        QStringList members{EncodeDbText(strNetworkGroup)};
        if (blnAlsoMemberGroups) {
            Statement parents;
            parents.text(QStringLiteral("Select Group from GroupRelations Where (RelatedGroup = "))
                .value(members.first())
                .text(QStringLiteral(")"));
            WriteEventLog(QStringLiteral("Query: ") + parents.shown);
            openStatement(rs, conn, parents);
            WriteEventLog(QStringLiteral("Count from query: ") + QString::number(rs.RecordCount()));
            appendColumn0(rs, members);
            rs.Close();
        }
        WriteEventLog(QStringLiteral("Members: ") + shownList(members));

        const Statement st = rightsStatement(members, strDirectories, strFilterRight);
        WriteEventLog(QStringLiteral("Query: ") + st.shown);
        openStatement(rs, conn, st);
        WriteEventLog(QStringLiteral("Count from query: ") + QString::number(rs.RecordCount()));

        feedback.caption(QStringLiteral("Filling the list with directories..."));
        feedback.startRows(rs.RecordCount());
        readRights(rs, colOutputDirectories, colOutputRights, feedback);
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        const Failure f = currentFailure();
        logQuietly(QStringLiteral("Error in GetDirectoryRights: ") + decimal(f.code) +
                   QStringLiteral(", ") + f.description);
        feedback.caption(GetErrorMessage(f.code, f.description,
                                         QStringLiteral("'Permissions' or 'GroupRelations'")));
        closeAll(conn, rs);
        return 0;
    }
}

std::int32_t clsAnalysis::GetUserRights(const QString& /*dbasePath*/, const QString& strFilterRight,
                                        const QString& strUser, QStringList& colOutputDirectories,
                                        QStringList& colOutputRights, IProgressBar* Progress,
                                        IStatusLabel* ProgressLabel, const QString& strDirectories,
                                        bool blnAlsoMemberGroups, const PumpEvents& pumpEvents) {
    colOutputDirectories = QStringList();
    colOutputRights = QStringList();
    const Feedback feedback(Progress, ProgressLabel, pumpEvents);
    Connection conn;
    Recordset rs;
    try {
        feedback.caption(QStringLiteral("Gathering information from the database..."));
        openConnection(conn);

        QStringList members{EncodeDbText(strUser)};
        if (blnAlsoMemberGroups) {
            Statement groups;
            groups.text(QStringLiteral("Select Group from UserGroup Where [User] = "))
                .value(members.first());
            openStatement(rs, conn, groups);
            appendColumn0(rs, members);
            rs.Close();

            Statement parents;
            parents
                .text(QStringLiteral("Select Group from GroupRelations Where (RelatedGroup IN ("))
                .list(members)
                .text(QStringLiteral("))"));
            openStatement(rs, conn, parents);
            appendColumn0(rs, members);
            rs.Close();
        }

        const Statement st = rightsStatement(members, strDirectories, strFilterRight);
        WriteEventLog(QStringLiteral("Executing query (user rights): ") + st.shown);
        openStatement(rs, conn, st);

        feedback.caption(QStringLiteral("Filling the list with directories..."));
        feedback.startRows(rs.RecordCount());
        readRights(rs, colOutputDirectories, colOutputRights, feedback);
        WriteEventLog(QStringLiteral("Result user rights: ") +
                      QString::number(colOutputDirectories.size()) +
                      QStringLiteral(" folders found."));
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        const Failure f = currentFailure();
        feedback.caption(GetErrorMessage(f.code, f.description, QStringLiteral("Permissions")));
        logQuietly(QStringLiteral("Error while loading user rights (") + decimal(f.code) +
                   QStringLiteral("): ") + f.description);
        closeAll(conn, rs);
        return 0;
    }
}

std::int32_t
clsAnalysis::GetAllPermissions(const QString& /*dbasePath*/, const QString& strDirectory,
                               const QString& strRightFilter, QStringList& colOutputDirectories,
                               QStringList& colOutputUsers, QStringList& colOutputRights,
                               IProgressBar* Progress, IStatusLabel* ProgressLabel,
                               bool blnUsersIncluded, const PumpEvents& pumpEvents) {
    colOutputDirectories = QStringList();
    colOutputUsers = QStringList();
    colOutputRights = QStringList();
    const Feedback feedback(Progress, ProgressLabel, pumpEvents);
    Connection conn;
    Recordset rs;
    Recordset members; // the member expansion
    QString lastStatement;
    try {
        feedback.caption(QStringLiteral("Gathering information from the database..."));
        openConnection(conn);

        // Rows of one directory come grouped by member (the Access engine sorts the rows of a
        // DISTINCT query on every column), so each member of a directory makes one run.
        Statement st;
        st.text(QStringLiteral("Select DISTINCT * FROM Permissions WHERE Path LIKE "))
            .pattern(EncodeDbText(strDirectory) + QLatin1Char('%'))
            .text(QStringLiteral(" "));
        if (!strRightFilter.isEmpty())
            st.text(QStringLiteral("AND (") + strRightFilter + QLatin1Char(')'));
        st.text(QStringLiteral(" ORDER BY Path ASC, Member ASC"));
        lastStatement = st.shown;
        openStatement(rs, conn, st);

        feedback.caption(QStringLiteral("Collecting data..."));
        feedback.startRows(rs.RecordCount());

        while (!rs.Eof()) {
            if (rs.IsNull(0) || rs.IsNull(1)) { // never stored by the scan; left out
                rs.MoveNext();
                continue;
            }
            // A run: the consecutive rows of one member in one directory.
            const QString storedMember = rs.FieldText(1);
            const QString directory = DecodeDbText(rs.FieldText(0));
            const QString member = DecodeDbText(storedMember);
            QString strongest;
            while (!rs.Eof() && !rs.IsNull(0) && !rs.IsNull(1) &&
                   DecodeDbText(rs.FieldText(0)) == directory &&
                   DecodeDbText(rs.FieldText(1)) == member) {
                if (!rs.IsNull(2)) {
                    const QString right = DecodeDbText(rs.FieldText(2));
                    if (modAccessRights::RightsRank(right) > modAccessRights::RightsRank(strongest))
                        strongest = right;
                }
                rs.MoveNext();
            }
            colOutputDirectories << directory;
            colOutputUsers << GetFullUsername(member, conn);
            colOutputRights << strongest;

            if (blnUsersIncluded) {
                // The member groups of the member, two levels down, and the member itself.
                QStringList groups{storedMember};
                Statement q;
                q.text(QStringLiteral("Select RelatedGroup from GroupRelations Where [Group] = "))
                    .value(storedMember);
                lastStatement = q.shown;
                openStatement(members, conn, q);
                appendColumn0(members, groups);
                members.Close();

                q = Statement();
                q.text(
                     QStringLiteral("Select RelatedGroup from GroupRelations Where ([Group] IN ("))
                    .list(groups)
                    .text(QStringLiteral("))"));
                lastStatement = q.shown;
                openStatement(members, conn, q);
                appendColumn0(members, groups);
                members.Close();

                QStringList users{storedMember};
                q = Statement();
                q.text(QStringLiteral("Select DISTINCT [User] from UserGroup Where ([Group] IN ("))
                    .list(groups)
                    .text(QStringLiteral("))"));
                lastStatement = q.shown;
                openStatement(members, conn, q);
                appendColumn0(members, users);
                members.Close();

                q = Statement();
                q.text(QStringLiteral("Select DISTINCT Userpath, Description, fullusername from "
                                      "Users Where ([UserPath] IN ("))
                    .list(users)
                    .text(QStringLiteral("))"));
                lastStatement = q.shown;
                openStatement(members, conn, q);
                while (!members.Eof()) {
                    colOutputDirectories << directory;
                    const QString fullName =
                        members.IsNull(2) ? QString() : DecodeDbText(members.FieldText(2));
                    QString name =
                        fullName.isEmpty() ? DecodeDbText(members.FieldText(0)) : fullName;
                    if (!members.IsNull(1))
                        name += QLatin1Char('|') + DecodeDbText(members.FieldText(1));
                    colOutputUsers << name;
                    colOutputRights << strongest;
                    members.MoveNext();
                }
                members.Close();
            }
            feedback.step();
        }
        closeAll(conn, rs, &members);
        return 1;
    } catch (...) {
        const Failure f = currentFailure();
        feedback.caption(GetErrorMessage(f.code, f.description, QStringLiteral("Permissions")));
        logQuietly(QStringLiteral("Error in GetAllPermissions (") + decimal(f.code) +
                   QStringLiteral("): ") + f.description);
        logQuietly(QStringLiteral("Query: ") + lastStatement);
        closeAll(conn, rs, &members);
        return 0;
    }
}

namespace {

// The course shared by the methods that read a whole table for a list: the bar to 0, the first
// status text, the source, the second status text, the progress rule, one item per row
// (`readRow` appends it), and the last status text when there is one.
template <typename Collection, typename ReadRow>
std::int32_t ListQuery(Collection& out, IProgressBar* Progress, IStatusLabel* ProgressLabel,
                       const PumpEvents& pumpEvents, const QString& source,
                       const QString& secondText, const QString& lastText, const QString& table,
                       ReadRow readRow,
                       QString (*errorMessage)(std::int32_t, const QString&, const QString&)) {
    out = Collection();
    const Feedback feedback(Progress, ProgressLabel, pumpEvents);
    Connection conn;
    Recordset rs;
    try {
        feedback.setValue(0);
        feedback.caption(QStringLiteral("Gathering information from the database..."));
        openConnection(conn);
        rs.Open(source, conn, CursorType::Static);
        feedback.caption(secondText);
        feedback.startRows(rs.RecordCount());
        while (!rs.Eof()) {
            readRow(rs, out);
            rs.MoveNext();
            feedback.step();
        }
        if (!lastText.isEmpty())
            feedback.caption(lastText);
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        const Failure f = currentFailure();
        feedback.caption(errorMessage(f.code, f.description, table));
        closeAll(conn, rs);
        return 0;
    }
}

// Column `index` decoded, or nothing when it is Null.
bool decodedField(const Recordset& rs, int index, QString& text) {
    if (rs.IsNull(index))
        return false;
    text = DecodeDbText(rs.FieldText(index));
    return true;
}

// One column of distinct values of `InstalledSoftware`, decoded; a failure is only the result.
std::int32_t DistinctColumn(const QString& sql, QStringList& out) {
    out = QStringList();
    Connection conn;
    Recordset rs;
    try {
        openConnection(conn);
        rs.Open(sql, conn, CursorType::Static);
        QString text;
        while (!rs.Eof()) {
            if (decodedField(rs, 0, text))
                out << text;
            rs.MoveNext();
        }
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        closeAll(conn, rs);
        return 0;
    }
}

} // namespace

std::int32_t clsAnalysis::GetUsedGroups(const QString& /*dbasePath*/, QStringList& colOutputGroups,
                                        IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                        const PumpEvents& pumpEvents) {
    return ListQuery(
        colOutputGroups, Progress, ProgressLabel, pumpEvents, QStringLiteral("Groups"),
        QStringLiteral("Filling the list with groups..."), QString(), QStringLiteral("UsedGroups"),
        [](const Recordset& rs, QStringList& out) {
            QString name;
            if (decodedField(rs, 0, name))
                out << name;
        },
        &clsAnalysis::GetErrorMessage);
}

std::int32_t clsAnalysis::GetUsers(const QString& /*dbasePath*/, QList<clsUser>& colOutputUsers,
                                   IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                   const PumpEvents& pumpEvents) {
    return ListQuery(
        colOutputUsers, Progress, ProgressLabel, pumpEvents, QStringLiteral("Users"),
        QStringLiteral("Filling the list with users..."), QString(), QStringLiteral("Users"),
        [](const Recordset& rs, QList<clsUser>& out) {
            // Each field on its own: a Null value or a text that is no date leaves the new
            // record's value.
            clsUser user;
            QString text;
            if (decodedField(rs, 0, text))
                user.SetUsername(text);
            if (decodedField(rs, 1, text))
                user.SetUserPath(text);
            if (!rs.IsNull(2))
                user.SetAccountDisabled(rs.FieldText(2) == QStringLiteral("True"));
            if (!rs.IsNull(3))
                user.SetPasswordNeverExpires(rs.FieldText(3) == QStringLiteral("True"));
            if (decodedField(rs, 4, text)) {
                const QDateTime when = ParseDateTimeText(text);
                if (when.isValid())
                    user.SetLastLogin(when);
            }
            if (decodedField(rs, 5, text))
                user.SetDescription(text);
            out << user;
        },
        &clsAnalysis::GetErrorMessage);
}

std::int32_t clsAnalysis::GetUserGroupRelations(const QString& /*dbasePath*/,
                                                QStringList& colOutputUserGroups,
                                                IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                                const PumpEvents& pumpEvents) {
    return ListQuery(
        colOutputUserGroups, Progress, ProgressLabel, pumpEvents,
        QStringLiteral("Select * from UserGroup ORDER BY [Group]"),
        QStringLiteral("Getting the list with users..."),
        QStringLiteral("User-group details loaded."), QStringLiteral("Users"),
        [](const Recordset& rs, QStringList& out) {
            QString group;
            QString user;
            if (decodedField(rs, 1, group) && decodedField(rs, 0, user))
                out << group + QLatin1Char(';') + user;
        },
        &clsAnalysis::GetErrorMessage);
}

std::int32_t clsAnalysis::GetInstalledSoftware(const QString& /*dbasePath*/,
                                               QList<clsProgram>& colOutputPrograms,
                                               IProgressBar* Progress, IStatusLabel* ProgressLabel,
                                               const PumpEvents& pumpEvents) {
    return ListQuery(
        colOutputPrograms, Progress, ProgressLabel, pumpEvents, QStringLiteral("InstalledSoftware"),
        QStringLiteral("Filling the list with programs..."), QString(),
        QStringLiteral("InstalledSoftware"),
        [](const Recordset& rs, QList<clsProgram>& out) {
            clsProgram program;
            QString text;
            if (decodedField(rs, 0, text))
                program.SetComputer(text);
            if (decodedField(rs, 1, text))
                program.SetProgram(text);
            if (decodedField(rs, 2, text))
                program.SetVersion(text);
            if (decodedField(rs, 3, text))
                program.SetPublisher(text);
            if (decodedField(rs, 4, text))
                program.SetInstallSource(text);
            out << program;
        },
        &clsAnalysis::GetErrorMessage);
}

std::int32_t clsAnalysis::GetComputers(const QString& /*dbasePath*/,
                                       QStringList& colOutputComputers) {
    return DistinctColumn(QStringLiteral("SELECT DISTINCT [computer] FROM InstalledSoftware"),
                          colOutputComputers);
}

std::int32_t clsAnalysis::GetPrograms(const QString& /*dbasePath*/,
                                      QStringList& colOutputComputers) {
    return DistinctColumn(QStringLiteral("SELECT DISTINCT [Program name] FROM InstalledSoftware"),
                          colOutputComputers);
}
