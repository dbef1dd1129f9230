// Task 1 of a scan: the users, groups, memberships and nested groups of the domain and servers.
#include "scan/ScanUsersGroups.h"

#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "core/ShareAddress.h"
#include "core/StoredText.h"
#include "platform/Database.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/LocalDirectoryService.h"

#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <exception>
#include <memory>

namespace {

// The client configuration that says whether this computer is a domain member.
const QString kSambaConfig = QStringLiteral("/etc/samba/smb.conf");
// The text stored for a last login that the directory does not know.
const QString kNoLastLogin = QStringLiteral("01/01/1000");
// Users get detail lines in the event log while the user counter is below this.
constexpr int kDetailedUsers = 10;

// How an error met while reading the directory is handled.
enum class Fault {
    Silent, // abandon the step, no trace (property not found, not implemented)
    Logged, // write "Error: ..." and abandon the step (bad argument, group not found)
    Fatal,  // write "Error: ..." and end the task
};

Fault Classify(const KrelvanError& error) {
    if (error.number() == DirectoryError::PropertyNotFound ||
        error.number() == DirectoryError::NotImplemented)
        return Fault::Silent;
    if (error.number() == ErrorNumber::InvalidArgument ||
        error.number() == DirectoryError::GroupNotFound ||
        error.description().contains(QStringLiteral("The group name could not be found")))
        return Fault::Logged;
    return Fault::Fatal;
}

// The event-log line of an error: the number as a signed 32-bit decimal and the description.
QString ErrorLine(const KrelvanError& error) {
    return QStringLiteral("Error: ") + QString::number(static_cast<std::int32_t>(error.number())) +
           QStringLiteral(",") + error.description();
}

// An INSERT with its values bound, and the same statement as a log line would quote it.
struct Insert {
    QString sql;
    QString shown;
    QVariantList values;
};

Insert MakeInsert(const QString& table, const QStringList& values) {
    Insert insert;
    QStringList marks;
    for (const QString& v : values) {
        marks << QStringLiteral("?");
        insert.values << v;
    }
    insert.sql = QStringLiteral("insert into ") + table + QStringLiteral(" values(") +
                 marks.join(QLatin1Char(',')) + QStringLiteral(")");
    insert.shown = QStringLiteral("insert into ") + table + QStringLiteral(" values('") +
                   values.join(QStringLiteral("','")) + QStringLiteral("')");
    return insert;
}

// The text after the first cut ("WinNT://" dropped) and after the second cut (up to and
// including the first "/" dropped; the whole text when it holds no "/").
QString FirstCut(const QString& adsPath) {
    return adsPath.mid(8);
}
QString SecondCut(const QString& adsPath) {
    const QString first = FirstCut(adsPath);
    return first.mid(first.indexOf(QLatin1Char('/')) + 1);
}

class UsersGroupsRun {
public:
    UsersGroupsRun(IStatusLabel& label, const QString& usersTable, const QString& groupsTable,
                   const QString& userGroupTable, const PumpEvents& pumpEvents,
                   StopRequest* stopRequest)
        : m_label(label), m_usersTable(usersTable), m_groupsTable(groupsTable),
          m_userGroupTable(userGroupTable), m_pumpEvents(pumpEvents),
          m_stop(stopRequest ? *stopRequest : m_ownStop) {}

    std::int32_t run(const QString& domain, bool overwrite);

private:
    // Raised inside the run when a stop request ends the task.
    struct Stopped {};

    // A source of users or groups: a bound container (enumerated) or the organisational unit
    // below the first target (its members).
    struct Source {
        std::shared_ptr<IDirectoryObject> object;
        bool viaMembers = false;
    };

    void scanTarget(const QString& target, bool first);
    // Reads whom the built-in group Users of `container` holds among its users.
    void readBuiltinUsers(IDirectoryObject* container);
    void scanUser(IDirectoryObject& user);
    void scanGroup(IDirectoryObject& group);
    DirectoryObjects list(const Source& source, const QString& className);
    // Binds "WinNT://" + `target`; a workgroup that only this computer's directory lists
    // binds as this computer.
    DirectoryObjectPtr bindTarget(const QString& target);
    // The computer that the namespace lists in the domain (workgroup) `name`, or empty.
    QString computerOfWorkgroup(const QString& name);

    // Runs one directory step; an error of a skipped kind abandons only that step.
    template <typename F> bool attempt(F&& step) {
        try {
            step();
            return true;
        } catch (const KrelvanError& error) {
            const Fault fault = Classify(error);
            if (fault == Fault::Fatal)
                throw;
            if (fault == Fault::Logged)
                WriteEventLog(ErrorLine(error));
            return false;
        }
    }
    // Reads the groups of a user or the members of a group. A list that could not be read in
    // full ends the task with its error (which names the group and why): stored without it,
    // the memberships would grant less than the server does.
    template <typename F> void readMembers(F&& step) { attempt(step); }
    void execute(const Insert& insert) {
        Recordset rs;
        rs.Open(insert.sql, m_conn, CursorType::Dynamic, insert.values);
        rs.Close();
    }
    void execute(const QString& sql) {
        Recordset rs;
        rs.Open(sql, m_conn, CursorType::Dynamic);
        rs.Close();
    }
    void status(const QString& text) {
        m_label.setText(text);
        pump();
    }
    // Lets window messages through; what was written so far is committed first. A stop asked
    // for meanwhile ends the task here.
    void pump() {
        PumpBetweenBatches(m_conn, m_pumpEvents);
        if (m_stop.Requested())
            throw Stopped{};
    }
    QString errorText(const KrelvanError& error) const;

    IStatusLabel& m_label;
    const QString m_usersTable;
    const QString m_groupsTable;
    const QString m_userGroupTable;
    const PumpEvents& m_pumpEvents;
    StopRequest m_ownStop;
    StopRequest& m_stop;
    Connection m_conn;
    std::unique_ptr<IDirectoryService> m_service;
    int m_userCounter = 0;
    QString m_currentGroupPath;
    QStringList m_readAsComputer; // computers that a workgroup target was read as
    QStringList m_readTargets;    // the ADsPaths of the domains and computers read
    // The users of the target being read that its server's BUILTIN\Users holds, directly or
    // through groups: every user when it holds a member that stands for every user who signs in.
    struct BuiltinUsers {
        bool everyone = false;
        QSet<QString> users; // case-folded account paths
        bool holds(const QString& userPath) const {
            return everyone || users.contains(userPath.toCaseFolded());
        }
    } m_builtinUsers;
};

std::int32_t UsersGroupsRun::run(const QString& domain, bool overwrite) {
    std::int32_t result = 0;
    m_stop.Clear();
    try {
        m_service = CreateDirectoryService();

        // The targets: the domain when overwriting, then the server of every listed directory.
        QStringList targets;
        if (overwrite)
            targets << domain;
        WriteEventLog(QStringLiteral("Domain: ") + domain);
        const QStringList directories = Settings::GetDirectories();
        for (const QString& entry : directories) {
            if (entry.isEmpty())
                continue;
            QString server;
            if (!attempt([&] { server = ServerOfPath(entry); }))
                continue;
            bool known = false;
            for (const QString& t : targets)
                known = known || t.toLower() == server.toLower();
            if (!known) {
                targets << server;
                WriteEventLog(QStringLiteral("Computer to scan found: ") + server);
            }
        }

        m_conn.Open(gConnectionString);
        m_conn.BeginBatch();
        if (overwrite) {
            // The old rows stay, for readers and for a task that does not complete, until the
            // new ones are all written.
            m_conn.BeginWhole();
            for (const QString& table :
                 {m_usersTable, m_groupsTable, m_userGroupTable, QStringLiteral("GroupRelations")})
                execute(QStringLiteral("delete from ") + table + QStringLiteral(" where 1<2"));
        }

        for (int i = 0; i < targets.size(); ++i)
            scanTarget(targets[i], i == 0);
        m_conn.CommitWhole();

        m_label.setText(QStringLiteral("Users and groups scanned successfully."));
        result = 1;
    } catch (const Stopped&) {
        m_label.setText(QStringLiteral("Scan cancelled."));
    } catch (const KrelvanError& error) {
        try {
            WriteEventLog(ErrorLine(error));
        } catch (const KrelvanError&) {
        }
        m_label.setText(errorText(error));
    } catch (const std::exception& error) {
        m_label.setText(errorText(KrelvanError(0, QString::fromLocal8Bit(error.what()))));
    }

    // Clean-up: what was written stays, except the rows of an overwriting run that did not
    // complete, stopped or failed (the old rows stay instead).
    try {
        m_conn.Close();
    } catch (const KrelvanError&) {
    }
    m_service.reset();
    return result;
}

void UsersGroupsRun::scanTarget(const QString& target, bool first) {
    // A workgroup read as this computer has stored this computer's accounts already.
    if (m_readAsComputer.contains(target, Qt::CaseInsensitive))
        return;
    status(QStringLiteral("Scanning users (") + target + QStringLiteral(")..."));
    // No group is being handled until the groups of this target are.
    m_currentGroupPath.clear();

    Source users;
    Source groups;
    const QString rootOU = Settings::GetRootOU();
    if (!rootOU.isEmpty() && first) {
        attempt([&] {
            std::shared_ptr<IDirectoryObject> ou =
                m_service->Bind(QStringLiteral("WinNT://") + target + QStringLiteral("/") + rootOU);
            users = {ou, true};
            groups = {ou, true};
        });
    } else {
        attempt([&] { users = {bindTarget(target), false}; });
        attempt([&] { groups = {bindTarget(target), false}; });
    }

    // A domain or computer that an earlier target already named (the domain and its
    // controller, a name and an address) has stored its accounts already.
    if (users.object) {
        QString read;
        if (!users.viaMembers)
            read = users.object->ADsPath();
        else // the organisational unit's domain or computer is read through the unit
            attempt(
                [&] { read = m_service->Bind(QStringLiteral("WinNT://") + target)->ADsPath(); });
        if (!read.isEmpty() && m_readTargets.contains(read, Qt::CaseInsensitive)) {
            WriteEventLog(QStringLiteral("Already scanned as ") + read + QStringLiteral(": ") +
                          target);
            users = groups = {};
        } else if (!read.isEmpty()) {
            m_readTargets << read;
        }
    }

    if (users.object && groups.object) {
        if (!users.viaMembers) {
            readBuiltinUsers(users.object.get());
        } else { // the organisational unit's domain or computer keeps the group
            DirectoryObjectPtr container;
            attempt([&] { container = m_service->Bind(QStringLiteral("WinNT://") + target); });
            readBuiltinUsers(container.get());
        }
        WriteEventLog(QStringLiteral("Scanning users on: ") + target);
        const QString ou = Settings::GetRootOU();
        if (!ou.isEmpty())
            WriteEventLog(QStringLiteral("Root OU: ") + ou);

        for (const DirectoryObjectPtr& user : list(users, QStringLiteral("User"))) {
            scanUser(*user);
            pump();
        }

        WriteEventLog(QStringLiteral("Start scanning sub-groups (") + target +
                      QStringLiteral(")..."));
        status(QStringLiteral("Scanning groups(") + target + QStringLiteral(")..."));
        for (const DirectoryObjectPtr& group : list(groups, QStringLiteral("Group")))
            scanGroup(*group);
    }
    WriteEventLog(QStringLiteral("Scanning on this computer/domain done."));
}

void UsersGroupsRun::readBuiltinUsers(IDirectoryObject* container) {
    m_builtinUsers = {};
    if (!container)
        return;
    // Only the server knows whom its BUILTIN\Users holds: where it has no such group (a classic
    // Samba domain controller), or the directory keeps none, it holds nobody.
    DirectoryObjects pending;
    readMembers([&] { pending = container->BuiltinUsersMembers(); });
    // Member groups are followed to their users at every depth, each group once.
    QSet<QString> seen;
    while (!pending.empty() && !m_builtinUsers.everyone) {
        const DirectoryObjectPtr member = std::move(pending.back());
        pending.pop_back();
        QString adsPath;
        attempt([&] { adsPath = member->ADsPath(); });
        if (adsPath.compare(QStringLiteral("WinNT://NT AUTHORITY/Authenticated Users"),
                            Qt::CaseInsensitive) == 0 ||
            adsPath.compare(QStringLiteral("WinNT://Everyone"), Qt::CaseInsensitive) == 0) {
            m_builtinUsers.everyone = true;
        } else if (member->Class().compare(QStringLiteral("User"), Qt::CaseInsensitive) == 0) {
            m_builtinUsers.users.insert(AccountPathOf(adsPath).toCaseFolded());
        } else if (!adsPath.isEmpty() && !seen.contains(adsPath.toCaseFolded())) {
            seen.insert(adsPath.toCaseFolded());
            DirectoryObjects inner;
            readMembers([&] { inner = member->Members(); });
            for (DirectoryObjectPtr& m : inner)
                pending.push_back(std::move(m));
        }
    }
}

DirectoryObjectPtr UsersGroupsRun::bindTarget(const QString& target) {
    try {
        return m_service->Bind(QStringLiteral("WinNT://") + target);
    } catch (const KrelvanError& error) {
        if (error.number() != DirectoryError::BadPath)
            throw;
        // The workgroup of a computer that is in no domain: no domain controller answers for
        // it, and this computer, its only member that can be known, stands for it (as the
        // installed-software task reads it).
        const QString computer = computerOfWorkgroup(target);
        if (computer.isEmpty())
            throw;
        DirectoryObjectPtr object = m_service->Bind(QStringLiteral("WinNT://") + computer);
        if (!m_readAsComputer.contains(computer, Qt::CaseInsensitive))
            m_readAsComputer << computer;
        return object;
    }
}

QString UsersGroupsRun::computerOfWorkgroup(const QString& name) {
    // A computer joined to a domain ("security = ads" or "domain") is no workgroup's: a domain
    // that cannot be reached is never read as this computer's own accounts.
    const QString security =
        LocalDirectoryService::ReadSambaParameter(kSambaConfig, QStringLiteral("security"));
    if (security.compare(QStringLiteral("ads"), Qt::CaseInsensitive) == 0 ||
        security.compare(QStringLiteral("domain"), Qt::CaseInsensitive) == 0)
        return {};
    try {
        const DirectoryObjectPtr root = m_service->Bind(QStringLiteral("WinNT:"));
        for (const DirectoryObjectPtr& domain : root->Enumerate({QStringLiteral("domain")})) {
            if (domain->Name().compare(name, Qt::CaseInsensitive) != 0)
                continue;
            for (const DirectoryObjectPtr& computer :
                 domain->Enumerate({QStringLiteral("Computer")}))
                if (computer->Class().compare(QStringLiteral("Computer"), Qt::CaseInsensitive) == 0)
                    return computer->Name();
        }
    } catch (const KrelvanError&) {
    }
    return {};
}

DirectoryObjects UsersGroupsRun::list(const Source& source, const QString& className) {
    DirectoryObjects objects;
    attempt([&] {
        objects = source.viaMembers ? source.object->Members({className})
                                    : source.object->Enumerate({className});
    });
    return objects;
}

void UsersGroupsRun::scanUser(IDirectoryObject& user) {
    ++m_userCounter;
    const bool detailed = m_userCounter < kDetailedUsers;

    // Every value starts empty; a value the directory does not supply stays so.
    std::int32_t flags = 0;
    QString lastLogin = kNoLastLogin;
    QString userPath;
    QString name;
    QString fullName;
    QString description;
    QString disabled;
    attempt([&] { flags = user.UserFlags(); });
    attempt([&] {
        const QDateTime when = user.LastLogin();
        if (when.isValid())
            lastLogin = DateTimeText(when);
    });
    attempt([&] { userPath = AccountPathOf(user.ADsPath()); });
    attempt([&] { name = user.Name(); });
    attempt([&] { fullName = user.FullName(); });
    attempt([&] { description = user.Description(); });
    attempt([&] {
        disabled = user.AccountDisabled() ? QStringLiteral("True") : QStringLiteral("False");
    });
    const QString neverExpires =
        (flags & UserFlag::DontExpirePassword) ? QStringLiteral("True") : QStringLiteral("False");

    const Insert userRow = MakeInsert(
        m_usersTable, {EncodeDbAccount(name), userPath, disabled, neverExpires,
                       EncodeDbText(lastLogin), EncodeDbText(description), EncodeDbText(fullName)});
    if (detailed)
        WriteEventLog(QStringLiteral("User query: ") + userRow.shown);
    execute(userRow);
    if (detailed)
        WriteEventLog(QStringLiteral("Record opened"));

    // A user belongs to "Users" when the server's BUILTIN\Users holds him (on Windows it holds
    // Domain Users and Authenticated Users, so every user); never this computer's Unix accounts:
    // they get only the groups the system gives them, and on Linux "users" is a real group.
    if (!IsLocalAccount(DecodeDbAccount(userPath)) && m_builtinUsers.holds(userPath))
        execute(MakeInsert(m_userGroupTable, {userPath, QStringLiteral("Users")}));
    if (detailed) {
        WriteEventLog(QStringLiteral("Data inserted"));
        WriteEventLog(QStringLiteral("List all groups for this user"));
    }

    DirectoryObjects groups;
    readMembers([&] { groups = user.Groups(); });
    for (const DirectoryObjectPtr& group : groups) {
        QString adsPath;
        attempt([&] { adsPath = group->ADsPath(); });
        if (FirstCut(adsPath).isEmpty())
            continue;
        const QString groupPath = AccountPathOf(adsPath);
        if (detailed)
            WriteEventLog(QStringLiteral("Insert group: ") + groupPath);
        execute(MakeInsert(m_userGroupTable, {userPath, groupPath}));
        if (detailed)
            WriteEventLog(QStringLiteral("Group data inserted"));
    }
}

void UsersGroupsRun::scanGroup(IDirectoryObject& group) {
    m_currentGroupPath.clear();
    QString adsPath;
    attempt([&] { adsPath = group.ADsPath(); });
    const QString groupPath = AccountPathOf(adsPath);
    m_currentGroupPath = groupPath;
    if (!groupPath.isEmpty()) {
        status(QStringLiteral("Scanning group relations (") + SecondCut(adsPath) +
               QStringLiteral(")..."));
        execute(MakeInsert(m_groupsTable, {groupPath}));
    }
    WriteEventLog(QStringLiteral("Groupname: ") + groupPath);

    DirectoryObjects members;
    readMembers([&] { members = group.Members({QStringLiteral("Group")}); });
    for (const DirectoryObjectPtr& member : members) {
        QString memberPath;
        attempt([&] { memberPath = AccountPathOf(member->ADsPath()); });
        if (!memberPath.isEmpty())
            execute(MakeInsert(QStringLiteral("GroupRelations"), {groupPath, memberPath}));
    }
}

QString UsersGroupsRun::errorText(const KrelvanError& error) const {
    // The database texts name the three tables; a bad directory path is "Domain not found!";
    // any other error names the group being read, when there is one.
    const QString tableText =
        m_usersTable + QStringLiteral("', 'GroupRelations' or '") + m_groupsTable;
    const QString unknownPrefix =
        m_currentGroupPath.isEmpty()
            ? QStringLiteral("Unknown error: ")
            : QStringLiteral("Unknown error (") + m_currentGroupPath + QStringLiteral("): ");
    return DbErrorText(error, tableText, unknownPrefix);
}

} // namespace

QString AccountPathOf(const QString& adsPath) {
    QString path = SecondCut(adsPath);
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return EncodeDbAccount(path);
}

std::int32_t ScanUsersGroups(IProgressBar& /*progressBar*/, IStatusLabel& statusLabel,
                             const QString& /*databasePath*/, const QString& usersTable,
                             const QString& groupsTable, const QString& userGroupTable,
                             const QString& domain, bool overwrite, const PumpEvents& pumpEvents,
                             StopRequest* stopRequest) {
    UsersGroupsRun run(statusLabel, usersTable, groupsTable, userGroupTable, pumpEvents,
                       stopRequest);
    return run.run(domain, overwrite);
}
