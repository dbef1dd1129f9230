// clsAnalysis: the queries of the analysis side over the scan database.
#include "analysis/clsAnalysis.h"

#include "analysis/HandledFailure.h"
#include "analysis/LocalGroupRights.h"
#include "core/AccessRights.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/PathText.h"
#include "core/Settings.h"
#include "core/StoredText.h"
#include "platform/Database.h"
#include "platform/DirectoryService.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QVariantList>
#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <vector>

namespace {

// Runs one step of a course whose steps each stand alone: a failing step is passed over and
// the next one still runs.
template <typename Step> void stepAlone(Step step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

} // namespace

QString clsAnalysis::GetLastScanDate(const QString& /*dbasePath*/) {
    QString result;
    Connection conn;
    Recordset rs;
    stepAlone([&] { conn.Open(gConnectionString); });
    stepAlone([&] {
        rs.Open(QStringLiteral("Select LastScanDate from settings"), conn, CursorType::Static);
    });
    stepAlone([&] {
        if (rs.IsOpen() && !rs.Eof() && !rs.IsNull(0))
            result = rs.FieldText(0);
    });
    stepAlone([&] { rs.Close(); });
    stepAlone([&] { conn.Close(); });
    return result;
}

QString clsAnalysis::LastScanDateOfSettings() {
    try {
        return clsAnalysis().GetLastScanDate(Settings::GetDatabasePath());
    } catch (const std::exception&) {
        return QString();
    }
}

bool clsAnalysis::HoldsScanDataOfSettings() {
    if (!LastScanDateOfSettings().isEmpty())
        return true;
    // A scan that failed stores no date, but the rows it could read are there to be shown.
    bool holds = false;
    Connection conn;
    stepAlone([&] { conn.Open(gConnectionString); });
    for (const char* table : {"Permissions", "Users", "Groups", "InstalledSoftware"}) {
        if (holds)
            break;
        stepAlone([&] {
            Recordset rs;
            rs.Open(QStringLiteral("Select count(*) from ") + QString::fromLatin1(table), conn,
                    CursorType::Static);
            holds = rs.IsOpen() && !rs.Eof() && rs.Field(0).toLongLong() > 0;
            rs.Close();
        });
    }
    stepAlone([&] { conn.Close(); });
    return holds;
}

void clsAnalysis::SetLastScanDate(const QString& /*dbasePath*/, const QString& datScanDate) {
    Connection conn;
    Recordset rs;
    stepAlone([&] { conn.Open(gConnectionString); });
    stepAlone([&] { rs.Open(QStringLiteral("Select * from settings"), conn, CursorType::Static); });
    stepAlone([&] {
        // The date goes in as a bound value, which stores exactly what quoting would.
        if (rs.IsOpen() && rs.RecordCount() > 0)
            conn.Execute(QStringLiteral("Update settings set LastScanDate = ?"),
                         QVariantList{datScanDate});
        else
            conn.Execute(QStringLiteral("insert into settings values(?)"),
                         QVariantList{datScanDate});
    });
    stepAlone([&] { rs.Close(); });
    stepAlone([&] { conn.Close(); });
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

// The caller's progress bar, status label and message pump, each of them optional. While
// rows are walked the bar and the window are brought up to date at most every 50 ms, so that a
// long query is not slowed down by painting.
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
    void startRows(int rows) {
        m_clock.start();
        if (!m_bar)
            return;
        if (rows > 0)
            m_bar->setMaximum(rows);
        else
            m_bar->setValue(m_bar->maximum());
        m_bar->setValue(0);
        m_value = 0;
        m_shown = 0;
    }
    // One more row (or run) done.
    void step() {
        ++m_value;
        if (m_clock.isValid() && m_clock.elapsed() < kInterval)
            return;
        flush();
        if (m_pump)
            m_pump();
        m_clock.start();
    }
    // Shows the value reached.
    void flush() {
        if (m_bar && m_value != m_shown) {
            m_bar->setValue(m_bar->value() + (m_value - m_shown));
            m_shown = m_value;
        }
    }

private:
    static constexpr qint64 kInterval = 50;
    IProgressBar* m_bar;
    IStatusLabel* m_label;
    const PumpEvents& m_pump;
    QElapsedTimer m_clock;
    int m_value = 0; // rows done
    int m_shown = 0; // rows done when the bar was last set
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

// The scopes of the chosen directories (as listed, typed), in their stored (encoded) form: a
// local name's "\" and "|" as the scan stores them; none when every directory is chosen (an
// empty list, or one holding "All scanned directories").
std::vector<PathText::DirectoryScope> scopesOf(const QStringList& directories) {
    std::vector<PathText::DirectoryScope> scopes;
    for (const QString& directory : directories) {
        if (directory == QStringLiteral("All scanned directories"))
            return {};
        if (!directory.isEmpty())
            scopes.emplace_back(EncodeDbText(VisiblePathText(directory)));
    }
    return scopes;
}

// Whether a stored path lies in one of the scopes (every path when there are none).
bool inScopes(const std::vector<PathText::DirectoryScope>& scopes, const QString& storedPath) {
    if (scopes.empty())
        return true;
    for (const PathText::DirectoryScope& scope : scopes)
        if (scope.Contains(storedPath))
            return true;
    return false;
}

// The condition that narrows the rows to the scopes on the index of `Path`: one range per
// scope, ignoring letter case; the rows read are then checked with inScopes, which decides.
void appendScopeRanges(Statement& st, const std::vector<PathText::DirectoryScope>& scopes) {
    st.text(QStringLiteral("("));
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        if (i > 0)
            st.text(QStringLiteral(" OR "));
        st.text(QStringLiteral("(Path >= "))
            .value(scopes[i].Lower())
            .text(QStringLiteral(" AND Path < "))
            .value(scopes[i].Upper())
            .text(QStringLiteral(")"));
    }
    st.text(QStringLiteral(")"));
}

// The order of the rows of a directory: by path ignoring letter case and, for local paths
// ("/..."), then in their exact spelling, so that the rows of one directory come together
// whether it is a network path (any letter case) or a local one (its own).
const QString kPathOrder = QStringLiteral(
    "Path ASC, CASE WHEN substr(Path, 1, 1) = '/' THEN Path COLLATE BINARY ELSE '' END ASC");

// An inherit-only entry (InheritOnly "1") is only what new entries below its directory receive
// and grants nothing on the directory itself, so the rights queries leave it out; what lies
// below holds the entries it passed on as rows of its own. Rows stored before the column was
// added (Null there) count as they did: on a local path the default ACL, marked "1" in
// Inherited, is left out; on a network path that mark also stands for inherited entries, which
// do grant, so every such row counts.
const QString kGrantedHere =
    QStringLiteral("(InheritOnly <> '1' OR (InheritOnly IS NULL AND (substr(Path, 1, 1) <> '/' OR "
                   "Inherited IS NULL OR Inherited <> '1')))");

// The members that stand for every user who signs in: every user holds their entries.
const QStringList kEveryUser = {QStringLiteral("Everyone"),
                                QStringLiteral("NT AUTHORITY\\Authenticated Users")};

bool isEveryUser(const QString& storedMember) {
    for (const QString& m : kEveryUser)
        if (storedMember.compare(m, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// How closely a member of an access entry names a user: the user itself, one of its groups,
// or every user. On a local path the file system grants by the closest class that has an
// entry alone (owner or named user, else the groups together, else other); on a network path
// every entry counts.
enum Closeness { Own = 0, OfAGroup = 1, OfEveryUser = 2, NotTheUser = 3 };

bool isLocalPath(const QString& storedPath) {
    return storedPath.startsWith(QLatin1Char('/'));
}

// Whether the stored account can sign in where the stored path lies. This computer's local
// accounts ("Unix User\name") reach only its own local paths ("/..."); every other account
// belongs to a server or domain and reaches only network paths ("\\server\share..."): the
// accounts of this computer cannot log on at another server's share, and a network account
// is no account of this computer.
bool accountFitsPath(const QString& storedAccount, const QString& storedPath) {
    return IsLocalAccount(storedAccount) == isLocalPath(storedPath);
}

// The main statement of the rights of the members in `members` (stored names). With
// `flagFilter` the filter does not drop rows but is returned as a last column (1 or 0), so
// that the rows it leaves out can still decide which entries of a local directory count.
Statement rightsStatement(const QStringList& members,
                          const std::vector<PathText::DirectoryScope>& scopes,
                          const QString& filter, bool flagFilter = false) {
    Statement st;
    const bool flagged = flagFilter && !filter.isEmpty();
    st.text(flagged ? QStringLiteral("Select *, CASE WHEN (") + filter +
                          QStringLiteral(") THEN 1 ELSE 0 END FROM Permissions")
                    : QStringLiteral("Select * FROM Permissions"));
    st.text(QStringLiteral(" WHERE Member IN (")).list(members);
    st.text(QStringLiteral(") AND ") + kGrantedHere);
    if (!scopes.empty()) {
        st.text(QStringLiteral(" AND "));
        appendScopeRanges(st, scopes);
    }
    if (!filter.isEmpty() && !flagged)
        st.text(QStringLiteral(" AND (") + filter + QLatin1Char(')'));
    st.text(QStringLiteral(" ORDER BY ") + kPathOrder);
    return st;
}

// Reads the rows of a rights statement into the two collections: path (column 0) and right
// (column 2), decoded. A row outside the scopes, or with a Null path or right, is left out of
// both, so that they stay aligned; so is an entry of a local directory that grants nothing
// ("---", or write without search).
void readRights(Recordset& rs, const std::vector<PathText::DirectoryScope>& scopes,
                QStringList& directories, QStringList& rights, Feedback& feedback) {
    while (!rs.Eof()) {
        if (!rs.IsNull(0) && !rs.IsNull(2) && inScopes(scopes, rs.FieldText(0))) {
            const QString path = rs.FieldText(0);
            const QString right = DecodeDbText(rs.FieldText(2));
            if (!isLocalPath(path) || !LocalGroupRights::GrantsNothing(right)) {
                directories << DecodeDbText(path);
                rights << right;
            }
        }
        rs.MoveNext();
        feedback.step();
    }
    feedback.flush();
}

// Which of the words that the group entries of a local directory can give together
// (LocalGroupRights) the rights filter `filter` leaves in: the filter is tried on each word as
// the `Right` of a row of its own.
QHash<QString, bool> localWordsPassing(Connection& conn, const QString& filter) {
    QHash<QString, bool> passing;
    QString words;
    QVariantList params;
    for (const QString& word : LocalGroupRights::Words()) {
        words += words.isEmpty() ? QStringLiteral("SELECT ? AS [Right]")
                                 : QStringLiteral(" UNION ALL SELECT ?");
        params << word;
    }
    conn.ForEachRow(QStringLiteral("SELECT [Right], CASE WHEN (") + filter +
                        QStringLiteral(") THEN 1 ELSE 0 END FROM (") + words +
                        QStringLiteral(") AS Permissions"),
                    params, [&](const std::vector<QVariant>& row) {
                        if (row.size() >= 2 && !row[0].isNull())
                            passing.insert(row[0].toString(), row[1].toInt() == 1);
                    });
    return passing;
}

// As readRights for the rows of a user's rights statement, whose members `closeness` ranks
// (by their case-folded stored names). On a local path only the entries of the closest class
// that the directory holds count, and only what they grant: the groups' entries together, as
// the kernel weighs them (LocalGroupRights), one right for the directory. `flagColumn`, when
// not negative, holds whether a row passes the rights filter (the others only take part in
// that choice), and `wordPasses` whether the right of the groups together passes it. Only the
// paths where the user can sign in count (see accountFitsPath): this computer's local paths for
// a local account (`localUser`), network paths for any other.
void readUserRights(Recordset& rs, const std::vector<PathText::DirectoryScope>& scopes,
                    const QHash<QString, int>& closeness, int flagColumn,
                    const QHash<QString, bool>& wordPasses, bool localUser,
                    QStringList& directories, QStringList& rights, Feedback& feedback) {
    struct Row {
        QString right; // Null when none is stored
        int closeness;
        bool passes;
    };
    QString localPath; // the stored path of the local rows held back
    std::vector<Row> local;
    const auto flushLocal = [&] {
        int closest = NotTheUser;
        for (const Row& row : local)
            closest = std::min(closest, row.closeness);
        if (closest == OfAGroup) {
            LocalGroupRights together;
            for (const Row& row : local)
                if (row.closeness == closest && !row.right.isNull())
                    together.Add(DecodeDbText(row.right));
            if (together.Known()) {
                const QString right = together.Text();
                if (modAccessRights::RightsRank(right) > 0 &&
                    (flagColumn < 0 || wordPasses.value(right, false))) {
                    directories << DecodeDbText(localPath);
                    rights << right;
                }
                local.clear();
                return;
            }
        }
        // Entries that grant nothing (a class with "---": "0") show no right here.
        for (const Row& row : local)
            if (row.closeness == closest && row.passes && !row.right.isNull() &&
                modAccessRights::RightsRank(DecodeDbText(row.right)) > 0) {
                directories << DecodeDbText(localPath);
                rights << DecodeDbText(row.right);
            }
        local.clear();
    };
    while (!rs.Eof()) {
        const QString path = rs.IsNull(0) ? QString() : rs.FieldText(0);
        if (!local.empty() && path != localPath)
            flushLocal();
        if (!path.isNull() && isLocalPath(path) == localUser && inScopes(scopes, path)) {
            const QString right = rs.IsNull(2) ? QString() : rs.FieldText(2);
            const bool passes = flagColumn < 0 || rs.Field(flagColumn).toInt() == 1;
            if (isLocalPath(path)) {
                localPath = path;
                const QString member = rs.IsNull(1) ? QString() : rs.FieldText(1);
                local.push_back(
                    {right, closeness.value(member.toCaseFolded(), NotTheUser), passes});
            } else if (passes && !right.isNull()) {
                directories << DecodeDbText(path);
                rights << DecodeDbText(right);
            }
        }
        rs.MoveNext();
        feedback.step();
    }
    if (!local.empty())
        flushLocal();
    feedback.flush();
}

QString decimal(std::int32_t code) {
    return QString::number(code);
}

// The course of the two rights queries: new empty collections, "Gathering information from
// the database...", a connection, then `body` (which fills the collections); 1 when it ran to
// its end. A failure goes to `failed` (which shows and logs it) and gives 0.
template <typename Body, typename Failed>
std::int32_t rightsQuery(QStringList& directories, QStringList& rights, Feedback& feedback,
                         Body body, Failed failed) {
    directories = QStringList();
    rights = QStringList();
    Connection conn;
    Recordset rs;
    try {
        feedback.caption(QStringLiteral("Gathering information from the database..."));
        openConnection(conn);
        body(conn, rs);
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        failed(CurrentFailure());
        closeAll(conn, rs);
        return 0;
    }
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
                                IStatusLabel* ProgressLabel, const QStringList& directories,
                                bool blnAlsoMemberGroups, const PumpEvents& pumpEvents) {
    Feedback feedback(Progress, ProgressLabel, pumpEvents);
    const auto body = [&](Connection& conn, Recordset& rs) {
        // The group is stored encoded; the names read back are used as stored.
        QStringList members{EncodeDbAccount(strNetworkGroup)};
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

        const std::vector<PathText::DirectoryScope> scopes = scopesOf(directories);
        const Statement st = rightsStatement(members, scopes, strFilterRight);
        WriteEventLog(QStringLiteral("Query: ") + st.shown);
        openStatement(rs, conn, st);
        WriteEventLog(QStringLiteral("Count from query: ") + QString::number(rs.RecordCount()));

        feedback.caption(QStringLiteral("Filling the list with directories..."));
        feedback.startRows(rs.RecordCount());
        readRights(rs, scopes, colOutputDirectories, colOutputRights, feedback);
    };
    return rightsQuery(
        colOutputDirectories, colOutputRights, feedback, body, [&](const Failure& f) {
            WriteEventLogQuietly(QStringLiteral("Error in GetDirectoryRights: ") + decimal(f.code) +
                                 QStringLiteral(", ") + f.description);
            feedback.caption(GetErrorMessage(f.code, f.description,
                                             QStringLiteral("'Permissions' or 'GroupRelations'")));
        });
}

std::int32_t clsAnalysis::GetUserRights(const QString& /*dbasePath*/, const QString& strFilterRight,
                                        const QString& strUser, QStringList& colOutputDirectories,
                                        QStringList& colOutputRights, IProgressBar* Progress,
                                        IStatusLabel* ProgressLabel, const QStringList& directories,
                                        bool blnAlsoMemberGroups, const PumpEvents& pumpEvents) {
    Feedback feedback(Progress, ProgressLabel, pumpEvents);
    const auto body = [&](Connection& conn, Recordset& rs) {
        QStringList members{EncodeDbAccount(strUser)};
        QHash<QString, int> closeness;
        closeness.insert(members.first().toCaseFolded(), Own);
        if (blnAlsoMemberGroups) {
            Statement groups;
            groups.text(QStringLiteral("Select Group from UserGroup Where [User] = "))
                .value(members.first());
            openStatement(rs, conn, groups);
            appendColumn0(rs, members);
            rs.Close();

            // The groups that hold one of them, and the groups that hold those, up to the top
            // of every chain; a group met again (a cycle) is not followed twice.
            QSet<QString> seen;
            for (const QString& m : members)
                seen.insert(m.toCaseFolded());
            QStringList level = members;
            while (!level.isEmpty()) {
                Statement parents;
                parents
                    .text(
                        QStringLiteral("Select Group from GroupRelations Where (RelatedGroup IN ("))
                    .list(level)
                    .text(QStringLiteral("))"));
                openStatement(rs, conn, parents);
                QStringList found;
                appendColumn0(rs, found);
                rs.Close();
                level.clear();
                for (const QString& group : found)
                    if (!seen.contains(group.toCaseFolded())) {
                        seen.insert(group.toCaseFolded());
                        members << group;
                        level << group;
                    }
            }
            // Every user also holds the entries of the members that stand for every user.
            for (const QString& m : kEveryUser)
                if (!members.contains(m, Qt::CaseInsensitive))
                    members << m;
            for (const QString& m : members)
                if (!closeness.contains(m.toCaseFolded()))
                    closeness.insert(m.toCaseFolded(), isEveryUser(m) ? OfEveryUser : OfAGroup);
        }

        const std::vector<PathText::DirectoryScope> scopes = scopesOf(directories);
        const Statement st = rightsStatement(members, scopes, strFilterRight, true);
        const QHash<QString, bool> wordPasses = strFilterRight.isEmpty() || !IsLocalAccount(strUser)
                                                    ? QHash<QString, bool>()
                                                    : localWordsPassing(conn, strFilterRight);
        WriteEventLog(QStringLiteral("Executing query (user rights): ") + st.shown);
        openStatement(rs, conn, st);

        feedback.caption(QStringLiteral("Filling the list with directories..."));
        feedback.startRows(rs.RecordCount());
        readUserRights(rs, scopes, closeness, strFilterRight.isEmpty() ? -1 : rs.FieldCount() - 1,
                       wordPasses, IsLocalAccount(strUser), colOutputDirectories, colOutputRights,
                       feedback);
        WriteEventLog(QStringLiteral("Result user rights: ") +
                      QString::number(colOutputDirectories.size()) +
                      QStringLiteral(" folders found."));
    };
    return rightsQuery(
        colOutputDirectories, colOutputRights, feedback, body, [&](const Failure& f) {
            feedback.caption(GetErrorMessage(f.code, f.description, QStringLiteral("Permissions")));
            WriteEventLogQuietly(QStringLiteral("Error while loading user rights (") +
                                 decimal(f.code) + QStringLiteral("): ") + f.description);
        });
}

namespace {

// The users of a member with their texts, read once per member and call.
struct MemberUser {
    QString text; // display name, with "|" and the description when one is stored
    qsizetype nameLength = 0; // the length of the display name in `text`
    QString key;  // the case-folded stored user path
    bool self = false;
};

// The users of the stored member `m` and of its member groups at every depth below it, and `m`
// itself when it is a user: the member first, then the others in the order of their paths. The
// groups below `m` are gathered by a recursive query whose UNION keeps each name once, so a
// cycle of member groups ends.
Statement memberUsersStatement(const QString& m) {
    Statement q;
    q.text(QStringLiteral("WITH RECURSIVE below(name) AS (SELECT "))
        .value(m)
        .text(QStringLiteral(" UNION SELECT GroupRelations.RelatedGroup FROM GroupRelations, "
                             "below WHERE GroupRelations.[Group] = below.name) "
                             "Select DISTINCT Userpath, Description, fullusername from Users "
                             "Where [UserPath] = "))
        .value(m)
        .text(QStringLiteral(" OR [UserPath] IN (Select [User] from UserGroup Where [Group] IN "
                             "(SELECT name FROM below)) "
                             "ORDER BY [UserPath] ASC, Description ASC, fullusername ASC"));
    return q;
}

std::vector<MemberUser> readMemberUsers(Connection& conn, const QString& m,
                                        QString& lastStatement) {
    const Statement q = memberUsersStatement(m);
    lastStatement = q.shown;
    std::vector<MemberUser> users;
    std::optional<MemberUser> self;
    conn.ForEachRow(q.sql, q.params, [&](const std::vector<QVariant>& row) {
        const QString path = row.at(0).isNull() ? QString() : row.at(0).toString();
        const QString fullName =
            row.at(2).isNull() ? QString() : DecodeDbText(row.at(2).toString());
        MemberUser user;
        user.text = fullName.isEmpty() ? DecodeDbAccount(path) : fullName;
        user.nameLength = user.text.size();
        if (!row.at(1).isNull())
            user.text += QLatin1Char('|') + DecodeDbText(row.at(1).toString());
        user.key = path.toCaseFolded();
        user.self = path.compare(m, Qt::CaseInsensitive) == 0;
        if (user.self && !self)
            self = user;
        else
            users.push_back(user);
    });
    if (self)
        users.insert(users.begin(), *self);
    return users;
}

// One run of the walk: the rows of one member in one directory.
struct Run {
    QString directoryKey;
    QString memberKey;
    QString directory; // decoded path of its first row
    QString path;      // stored path of its first row
    QString member;    // stored member of its first row
    QString strongest;
    int strongestRank = 0;
    bool passes = false; // a row of the run passes the rights filter
    // On a local path: what the run's entries allow together, rows left out by the filter too.
    LocalGroupRights together;
};

} // namespace

std::int32_t clsAnalysis::GetAllPermissions(const QString& dbasePath, const QString& strDirectory,
                                            const QString& strRightFilter,
                                            QStringList& colOutputDirectories,
                                            QStringList& colOutputUsers,
                                            QStringList& colOutputRights, IProgressBar* Progress,
                                            IStatusLabel* ProgressLabel, bool blnUsersIncluded,
                                            const PumpEvents& pumpEvents) {
    colOutputDirectories = QStringList();
    colOutputUsers = QStringList();
    colOutputRights = QStringList();
    return GetAllPermissions(
        dbasePath, strDirectory, strRightFilter,
        [&](const PermissionEntry& e) {
            colOutputDirectories << e.directory;
            colOutputUsers << e.user;
            colOutputRights << e.right;
        },
        Progress, ProgressLabel, blnUsersIncluded, pumpEvents);
}

std::int32_t clsAnalysis::GetAllPermissions(const QString& /*dbasePath*/,
                                            const QString& strDirectory,
                                            const QString& strRightFilter,
                                            const PermissionSink& sink, IProgressBar* Progress,
                                            IStatusLabel* ProgressLabel, bool blnUsersIncluded,
                                            const PumpEvents& pumpEvents) {
    Feedback feedback(Progress, ProgressLabel, pumpEvents);
    Connection conn;
    Recordset rs;
    QString lastStatement;
    // A failure of the receiver (a report that cannot be written) is the caller's own.
    std::exception_ptr sinkFailure;
    const auto deliver = [&](const PermissionEntry& entry) {
        try {
            sink(entry);
        } catch (...) {
            sinkFailure = std::current_exception();
            throw;
        }
    };
    try {
        feedback.caption(QStringLiteral("Gathering information from the database..."));
        openConnection(conn);

        std::vector<PathText::DirectoryScope> scopes;
        if (!strDirectory.isEmpty())
            scopes.emplace_back(EncodeDbText(VisiblePathText(strDirectory)));

        // The rows of one directory and member come together, in a fixed order: by path (a
        // local path's spellings apart), member, right.
        Statement where;
        where.text(QStringLiteral(" WHERE ") + kGrantedHere);
        if (!scopes.empty()) {
            where.text(QStringLiteral(" AND "));
            appendScopeRanges(where, scopes);
        }
        // With the users of each member listed, the rows that the filter leaves out still
        // decide which users a local directory's entries reach: the filter comes back as a
        // column.
        const bool flagFilter = blnUsersIncluded && !strRightFilter.isEmpty();
        Statement filtered = where;
        if (!strRightFilter.isEmpty())
            filtered.text(QStringLiteral(" AND (") + strRightFilter + QLatin1Char(')'));

        if (Progress) {
            Statement count;
            count.text(QStringLiteral("Select count(*) FROM Permissions"));
            count.sql += filtered.sql;
            count.shown += filtered.shown;
            count.params += filtered.params;
            lastStatement = count.shown;
            openStatement(rs, conn, count);
        }
        Statement st;
        st.text(flagFilter ? QStringLiteral("Select *, CASE WHEN (") + strRightFilter +
                                 QStringLiteral(") THEN 1 ELSE 0 END FROM Permissions")
                           : QStringLiteral("Select * FROM Permissions"));
        const Statement& chosen = flagFilter ? where : filtered;
        st.sql += chosen.sql;
        st.shown += chosen.shown;
        st.params += chosen.params;
        st.text(QStringLiteral(" ORDER BY ") + kPathOrder +
                QStringLiteral(", Member ASC, [Right] ASC"));

        feedback.caption(QStringLiteral("Collecting data..."));
        feedback.startRows(rs.IsOpen() && !rs.Eof() ? rs.Field(0).toInt() : 0);
        rs.Close();

        // Names and users of a member, looked up once per call.
        QHash<QString, QString> fullNames; // member key -> full name, null when none
        QHash<QString, std::vector<MemberUser>> usersOf;

        // The runs of the local directory being read are held back until it ends, with its
        // members: there a user is listed under a group only when the directory holds no entry
        // of the user's own, which alone decides for it, and with what all the entries of his
        // groups there allow him together (LocalGroupRights). A user is listed only where it
        // can sign in (its own computer's paths for a local account, network paths for another).
        std::vector<Run> held;
        QSet<QString> heldMembers;
        QHash<QString, LocalGroupRights> groupRightsOf; // user key -> his groups' entries here
        const QHash<QString, bool> wordPasses =
            flagFilter ? localWordsPassing(conn, strRightFilter) : QHash<QString, bool>();
        const auto reaches = [&](const Run& run, const MemberUser& user) {
            if (!accountFitsPath(user.key, run.path))
                return false;
            if (user.self || !isLocalPath(run.path))
                return true;
            return !heldMembers.contains(user.key);
        };
        const auto usersOfRun = [&](const Run& run) -> const std::vector<MemberUser>& {
            auto users = usersOf.constFind(run.memberKey);
            if (users == usersOf.constEnd())
                users =
                    usersOf.insert(run.memberKey, readMemberUsers(conn, run.member, lastStatement));
            return *users;
        };

        const auto finish = [&](const Run& run) {
            if (!run.passes) { // only rows that the rights filter leaves out
                feedback.step();
                return;
            }
            PermissionEntry entry;
            entry.directory = run.directory;
            entry.right = run.strongest;
            const QString member = DecodeDbAccount(run.member);
            entry.user = member;
            // A local account named on another server's share is that server's account: this
            // computer's account of that name lends it no full name.
            if (!IsLocalAccount(run.member) || isLocalPath(run.path)) {
                auto name = fullNames.constFind(run.memberKey);
                if (name == fullNames.constEnd()) {
                    const QString found = GetFullUsername(member, conn);
                    name = fullNames.insert(run.memberKey, found == member ? QString() : found);
                }
                if (!name->isNull())
                    entry.user = *name;
            }
            entry.kind = EntryKind::Member;
            entry.nameLength = entry.user.size();
            deliver(entry);

            // The members that stand for every user (Everyone, Authenticated Users) name them
            // all already: no user is listed under them.
            if (blnUsersIncluded && !isEveryUser(run.member)) {
                for (const MemberUser& user : usersOfRun(run)) {
                    if (!reaches(run, user))
                        continue;
                    entry.user = user.text;
                    entry.nameLength = user.nameLength;
                    entry.kind = user.self ? EntryKind::MemberAsUser : EntryKind::User;
                    entry.right = run.strongest;
                    const auto groups =
                        user.self ? groupRightsOf.constEnd() : groupRightsOf.constFind(user.key);
                    if (groups != groupRightsOf.constEnd() && groups->Known()) {
                        const QString together = groups->Text();
                        if (flagFilter && !wordPasses.value(together, false))
                            continue;
                        entry.right =
                            modAccessRights::RightsRank(together) > 0 ? together : QString();
                    }
                    deliver(entry);
                }
            }
            feedback.step();
        };

        const auto flushHeld = [&] {
            // A user without an entry of his own here has what his groups' entries allow him
            // together, under each of them.
            for (const Run& r : held) {
                if (isEveryUser(r.member))
                    continue;
                for (const MemberUser& user : usersOfRun(r))
                    if (!user.self && reaches(r, user))
                        groupRightsOf[user.key].Add(r.together);
            }
            for (const Run& r : held)
                finish(r);
            held.clear();
            heldMembers.clear();
            groupRightsOf.clear();
        };
        const auto endRun = [&](const Run& r) {
            if (!held.empty() && held.front().directoryKey != r.directoryKey)
                flushHeld();
            if (blnUsersIncluded && isLocalPath(r.path)) {
                held.push_back(r);
                heldMembers.insert(r.memberKey);
            } else {
                finish(r);
            }
        };

        std::optional<Run> run;
        QHash<QString, int> ranks;
        lastStatement = st.shown;
        conn.ForEachRow(st.sql, st.params, [&](const std::vector<QVariant>& row) {
            if (row.size() < 3 || row[0].isNull() || row[1].isNull())
                return; // never stored by the scan; left out
            const QString path = row[0].toString();
            if (!inScopes(scopes, path))
                return;
            const QString member = row[1].toString();
            const QString directoryKey = PathText::DirectoryKey(path);
            const QString memberKey = member.toCaseFolded();
            if (!run || run->directoryKey != directoryKey || run->memberKey != memberKey) {
                if (run)
                    endRun(*run);
                run.emplace();
                run->directoryKey = directoryKey;
                run->memberKey = memberKey;
                run->directory = DecodeDbText(path);
                run->path = path;
                run->member = member;
            }
            const bool passes = !flagFilter || row.back().toInt() == 1;
            run->passes = run->passes || passes;
            if (blnUsersIncluded && !row[2].isNull() && isLocalPath(path))
                run->together.Add(DecodeDbText(row[2].toString()));
            if (passes && !row[2].isNull()) {
                const QString right = DecodeDbText(row[2].toString());
                // A database holds few distinct rights texts: each is ranked once.
                auto known = ranks.constFind(right);
                if (known == ranks.constEnd())
                    known = ranks.insert(right, modAccessRights::RightsRank(right));
                const int rank = *known;
                if (rank > run->strongestRank) {
                    run->strongest = right;
                    run->strongestRank = rank;
                }
            }
        });
        if (run)
            endRun(*run);
        flushHeld();
        feedback.flush();
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        if (sinkFailure) {
            closeAll(conn, rs);
            std::rethrow_exception(sinkFailure);
        }
        const Failure f = CurrentFailure();
        feedback.caption(GetErrorMessage(f.code, f.description, QStringLiteral("Permissions")));
        WriteEventLogQuietly(QStringLiteral("Error in GetAllPermissions (") + decimal(f.code) +
                             QStringLiteral("): ") + f.description);
        WriteEventLogQuietly(QStringLiteral("Query: ") + lastStatement);
        closeAll(conn, rs);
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
    Feedback feedback(Progress, ProgressLabel, pumpEvents);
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
        feedback.flush();
        if (!lastText.isEmpty())
            feedback.caption(lastText);
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        const Failure f = CurrentFailure();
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

// Column `index` as an account name (DecodeDbAccount), or nothing when it is Null.
bool accountField(const Recordset& rs, int index, QString& text) {
    if (rs.IsNull(index))
        return false;
    text = DecodeDbAccount(rs.FieldText(index));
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
            if (accountField(rs, 0, name))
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
            if (accountField(rs, 0, text))
                user.SetUsername(text);
            if (accountField(rs, 1, text))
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
        QStringLiteral("Select * from UserGroup ORDER BY [Group], [User]"),
        QStringLiteral("Getting the list with users..."),
        QStringLiteral("User-group details loaded."), QStringLiteral("Users"),
        [](const Recordset& rs, QStringList& out) {
            QString group;
            QString user;
            if (accountField(rs, 1, group) && accountField(rs, 0, user))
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

std::int32_t clsAnalysis::GetListedDirectories(const QString& /*dbasePath*/,
                                               const QStringList& candidates,
                                               QStringList& colOutputDirectories) {
    colOutputDirectories = QStringList();
    Connection conn;
    Recordset rs;
    try {
        openConnection(conn);
        QSet<QString> asked;
        for (const QString& candidate : candidates) {
            if (!candidate.startsWith(QLatin1Char('/')) || !candidate.endsWith(QLatin1Char('/')) ||
                asked.contains(candidate))
                continue;
            asked.insert(candidate);
            // The database compares without regard to letter case: the stored spelling decides.
            const QString stored = EncodeDbText(candidate);
            rs.Open(QStringLiteral("SELECT Path FROM Permissions WHERE Path = ?"), conn,
                    CursorType::Static, {stored});
            bool found = false;
            for (; !found && !rs.Eof(); rs.MoveNext())
                found = !rs.IsNull(0) && rs.FieldText(0) == stored;
            rs.Close();
            if (found)
                colOutputDirectories << candidate;
        }
        closeAll(conn, rs);
        return 1;
    } catch (...) {
        closeAll(conn, rs);
        return 0;
    }
}
