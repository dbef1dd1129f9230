/*
 * Answers "WinNT:" directory paths for this computer from the system's user, group, shadow and
 * login records, read afresh on each request rather than cached. The service builds one immutable
 * Context (computer name, workgroup, login-record file) and hands a shared pointer to it to every
 * object it creates, so objects outlive the service safely. Bind parses a path, reduces it to
 * names below this computer with localNames, and creates a namespace, domain, computer, user or
 * group object. Enumerate, Groups and Members build fresh objects the same way. Operations a class
 * lacks raise NotImplemented, and unknown or unreadable properties raise PropertyNotFound.
 */
#include "platform/LocalDirectoryService.h"

#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"

#include <QFile>
#include <ctime>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <shadow.h>
#include <utmp.h>

// Filled once by the constructor and then only read through a const pointer. When the
// configuration names a computer it is stored upper case.
struct LocalDirectoryService::Context {
    QString computer;
    QString workgroup;
    QString lastlogFile;

    // ADsPath of this computer.
    QString computerPath() const {
        return workgroup.isEmpty()
                   ? QStringLiteral("WinNT://") + computer
                   : QStringLiteral("WinNT://") + workgroup + QLatin1Char('/') + computer;
    }
    // ADsPath of a user or group of this computer: "WinNT://" + computer + "/Unix User/" (or
    // "/Unix Group/") + name, so that the account path made from it is the name the access
    // lists carry ("Unix User\jdoe", "Unix Group\jdoe").
    QString userPath(const QString& name) const {
        // The workgroup is never part of an account path, so Bind always sees such a path as three
        // names: computer, account domain, name.
        return QStringLiteral("WinNT://") + computer + QLatin1Char('/') + LocalUserDomain() +
               QLatin1Char('/') + name;
    }
    QString groupPath(const QString& name) const {
        return QStringLiteral("WinNT://") + computer + QLatin1Char('/') + LocalGroupDomain() +
               QLatin1Char('/') + name;
    }
};

namespace {

using Context = LocalDirectoryService::Context;
using ContextPtr = std::shared_ptr<const Context>;

// Raised errors carry no source.
[[noreturn]] void raise(std::uint32_t number, const QString& description) {
    throw KrelvanError(number, description);
}

[[noreturn]] void propertyNotFound(const QString& property) {
    raise(DirectoryError::PropertyNotFound,
          QStringLiteral("The directory property cannot be found in the cache: ") + property);
}

[[noreturn]] void notImplemented() {
    raise(DirectoryError::NotImplemented, QStringLiteral("Not implemented"));
}

// An empty filter lets every class through; class names compare without letter case.
bool passes(const QStringList& filter, const QString& className) {
    return filter.isEmpty() || filter.contains(className, Qt::CaseInsensitive);
}

bool is(const QString& property, const char* name) {
    return property.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Null fields, such as a missing GECOS, become a null text instead of being dereferenced.
QString text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// A user as the system lists it.
struct UserEntry {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    QString gecos;
};

// A group as the system lists it.
struct GroupEntry {
    QString name;
    gid_t gid = 0;
    QStringList members;
};

UserEntry userFrom(const passwd* pw) {
    return {text(pw->pw_name), pw->pw_uid, pw->pw_gid, text(pw->pw_gecos)};
}

GroupEntry groupFrom(const group* gr) {
    // The member list is a null-terminated array that the next group look-up may overwrite, so it
    // is copied here.
    GroupEntry g{text(gr->gr_name), gr->gr_gid, {}};
    for (char** m = gr->gr_mem; m && *m; ++m)
        g.members.append(text(*m));
    return g;
}

std::vector<UserEntry> allUsers() {
    std::vector<UserEntry> users;
    // setpwent rewinds the process-wide enumeration, so each call walks the whole list from its
    // start; a look-up inside the loop that reuses that enumeration would disturb it.
    setpwent();
    while (const passwd* pw = getpwent())
        users.push_back(userFrom(pw));
    endpwent();
    return users;
}

std::vector<GroupEntry> allGroups() {
    std::vector<GroupEntry> groups;
    setgrent();
    while (const group* gr = getgrent())
        groups.push_back(groupFrom(gr));
    endgrent();
    return groups;
}

// The user of this name: the exact name first, else the first whose name differs only in
// letter case (account names of the "WinNT:" provider ignore letter case).
std::optional<UserEntry> findUser(const QString& name) {
    // The exact look-up is tried first; only when it fails is every user scanned, and the first
    // case-insensitive match in system order wins.
    if (const passwd* pw = getpwnam(name.toUtf8().constData()))
        return userFrom(pw);
    for (const UserEntry& u : allUsers())
        if (u.name.compare(name, Qt::CaseInsensitive) == 0)
            return u;
    return std::nullopt;
}

std::optional<GroupEntry> findGroup(const QString& name) {
    if (const group* gr = getgrnam(name.toUtf8().constData()))
        return groupFrom(gr);
    for (const GroupEntry& g : allGroups())
        if (g.name.compare(name, Qt::CaseInsensitive) == 0)
            return g;
    return std::nullopt;
}

// The shadow entry of a user, when it can be read.
struct ShadowEntry {
    bool disabled = false;
    bool neverExpires = false;
};

std::optional<ShadowEntry> shadowOf(const QString& name) {
    // Returns nothing when the shadow entry cannot be read, for example without permission;
    // callers then raise PropertyNotFound.
    const spwd* sp = getspnam(name.toUtf8().constData());
    if (!sp)
        return std::nullopt;
    // Shadow dates count days since the epoch, so today is measured in the same unit. An account
    // whose expiry day is 100 is already expired on day 100 because of the >=. An expiry of 0 or
    // less never expires it.
    const long today = static_cast<long>(std::time(nullptr) / 86400);
    ShadowEntry e;
    const bool locked = sp->sp_pwdp && sp->sp_pwdp[0] == '!';
    const bool expired = sp->sp_expire > 0 && today >= sp->sp_expire;
    e.disabled = locked || expired;
    // A negative maximum age (unset) or 99999 days or more counts as no password expiry.
    e.neverExpires = sp->sp_max < 0 || sp->sp_max >= 99999;
    return e;
}

// The last login of a uid from the login records, when one is recorded.
std::optional<QDateTime> lastLoginOf(const QString& lastlogFile, uid_t uid) {
    QFile file(lastlogFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file holds one fixed-size record per uid, so uid 1000 starts at 1000 times
    // sizeof(lastlog). A uid whose record lies past the end of the file has no login.
    const qint64 offset = static_cast<qint64>(uid) * static_cast<qint64>(sizeof(struct lastlog));
    if (offset + static_cast<qint64>(sizeof(struct lastlog)) > file.size() || !file.seek(offset))
        return std::nullopt;
    struct lastlog record {};
    if (file.read(reinterpret_cast<char*>(&record), sizeof record) !=
        static_cast<qint64>(sizeof record))
        return std::nullopt;
    // A zero time marks a uid that never logged in.
    if (record.ll_time <= 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(record.ll_time));
}

// The common part of every object: class, name, path, and the operations it lacks.
class LocalObject : public IDirectoryObject {
public:
    LocalObject(ContextPtr context, QString className, QString name, QString path)
        : m_context(std::move(context)), m_class(std::move(className)), m_name(std::move(name)),
          m_path(std::move(path)) {}

    QString Class() const override { return m_class; }
    QString Name() const override { return m_name; }
    QString ADsPath() const override { return m_path; }

    // The shared properties come first; only when StandardProperty gives an invalid value is the
    // class's own getMore asked.
    QVariant Get(const QString& property) override {
        const QVariant standard = StandardProperty(property);
        return standard.isValid() ? standard : getMore(property);
    }

    // These raise NotImplemented unless a subclass overrides them.
    DirectoryObjects Enumerate(const QStringList&) override { notImplemented(); }
    DirectoryObjects Groups() override { notImplemented(); }
    DirectoryObjects Members(const QStringList&) override { notImplemented(); }

protected:
    // The properties of the object's own class.
    virtual QVariant getMore(const QString& property) { propertyNotFound(property); }

    ContextPtr m_context;

private:
    QString m_class;
    QString m_name;
    QString m_path;
};

class UserObject : public LocalObject {
public:
    // The base is built before m_user, so user.name is read there before the move into m_user. The
    // context is copied into the base, not moved, so it is still valid for userPath.
    UserObject(ContextPtr context, UserEntry user)
        : LocalObject(context, QStringLiteral("User"), user.name, context->userPath(user.name)),
          m_user(std::move(user)) {}

    DirectoryObjects Groups() override;

protected:
    QVariant getMore(const QString& property) override {
        // GECOS "Jane Doe,Room 4,555-1234" gives FullName "Jane Doe" (untrimmed) and Description
        // "Room 4, 555-1234"; an empty GECOS gives an empty text for both.
        if (is(property, "FullName"))
            return m_user.gecos.section(QLatin1Char(','), 0, 0);
        if (is(property, "Description")) {
            QStringList rest = m_user.gecos.split(QLatin1Char(',')).mid(1);
            for (QString& field : rest)
                field = field.trimmed();
            // Fields that trimming left empty are dropped: ",,x" yields "x".
            rest.removeAll(QString());
            return rest.join(QStringLiteral(", "));
        }
        if (is(property, "AccountDisabled")) {
            if (const auto sh = shadowOf(m_user.name))
                return sh->disabled;
            propertyNotFound(property);
        }
        if (is(property, "UserFlags")) {
            if (const auto sh = shadowOf(m_user.name)) {
                // NormalAccount is always set; the disabled and no-expiry bits are added from the
                // shadow entry.
                std::int32_t flags = UserFlag::NormalAccount;
                if (sh->disabled)
                    flags |= UserFlag::AccountDisabled;
                if (sh->neverExpires)
                    flags |= UserFlag::DontExpirePassword;
                return flags;
            }
            propertyNotFound(property);
        }
        if (is(property, "LastLogin")) {
            if (const auto when = lastLoginOf(m_context->lastlogFile, m_user.uid))
                return *when;
            propertyNotFound(property);
        }
        // Any other name, and any of the above whose source cannot be read, raises.
        propertyNotFound(property);
    }

private:
    UserEntry m_user;
};

class GroupObject : public LocalObject {
public:
    GroupObject(ContextPtr context, GroupEntry group)
        : LocalObject(context, QStringLiteral("Group"), group.name,
                      context->groupPath(group.name)),
          m_group(std::move(group)) {}

    // Users whose primary gid is the group's come first, in system order, then the listed members;
    // a listed name with no user entry is skipped.
    DirectoryObjects Members(const QStringList& filter) override {
        DirectoryObjects members;
        if (!passes(filter, QStringLiteral("User")))
            return members; // local groups hold no groups
        QStringList seen;
        // Duplicates are found by exact name, so a user both primary and listed appears once.
        auto add = [&](const UserEntry& u) {
            if (seen.contains(u.name))
                return;
            seen.append(u.name);
            members.push_back(std::make_unique<UserObject>(m_context, u));
        };
        for (const UserEntry& u : allUsers())
            if (u.gid == m_group.gid)
                add(u);
        for (const QString& name : m_group.members)
            if (const passwd* pw = getpwnam(name.toUtf8().constData()))
                add(userFrom(pw));
        return members;
    }

protected:
    QVariant getMore(const QString& property) override {
        // Local groups carry no description, so every group answers an empty text.
        if (is(property, "Description"))
            return QString();
        propertyNotFound(property);
    }

private:
    GroupEntry m_group;
};

DirectoryObjects UserObject::Groups() {
    const QByteArray name = m_user.name.toUtf8();
    // getgrouplist returns -1 when the array is too small and puts the needed count into count.
    // With 40 groups and 32 slots the array grows to 40 and the call is repeated; otherwise it
    // doubles. After success, count holds the number stored.
    std::vector<gid_t> gids(32);
    int count = static_cast<int>(gids.size());
    while (getgrouplist(name.constData(), m_user.gid, gids.data(), &count) < 0) {
        gids.resize(static_cast<std::size_t>(count) > gids.size() ? count : gids.size() * 2);
        count = static_cast<int>(gids.size());
    }
    DirectoryObjects groups;
    // Gids with no group entry are left out.
    for (int i = 0; i < count; ++i)
        if (const group* gr = getgrgid(gids[static_cast<std::size_t>(i)]))
            groups.push_back(std::make_unique<GroupObject>(m_context, groupFrom(gr)));
    return groups;
}

class ComputerObject : public LocalObject {
public:
    explicit ComputerObject(const ContextPtr& context)
        : LocalObject(context, QStringLiteral("Computer"), context->computer,
                      context->computerPath()) {}

    // Users are listed before groups; the entries are moved out of the temporary lists.
    DirectoryObjects Enumerate(const QStringList& filter) override {
        DirectoryObjects objects;
        if (passes(filter, QStringLiteral("User")))
            for (UserEntry& u : allUsers())
                objects.push_back(std::make_unique<UserObject>(m_context, std::move(u)));
        if (passes(filter, QStringLiteral("Group")))
            for (GroupEntry& g : allGroups())
                objects.push_back(std::make_unique<GroupObject>(m_context, std::move(g)));
        return objects;
    }
};

// A domain as the namespace lists it: the workgroup, or this computer when there is none.
class DomainObject : public LocalObject {
public:
    DomainObject(const ContextPtr& context, const QString& name)
        : LocalObject(context, QStringLiteral("domain"), name, QStringLiteral("WinNT://") + name) {}

    // The temporary computer only lives for this call; the objects it returns hold the shared
    // context themselves.
    DirectoryObjects Enumerate(const QStringList& filter) override {
        ComputerObject computer(m_context);
        // Without a workgroup the domain is this computer, so its users and groups are listed
        // directly; with one, the domain lists only the computer.
        if (m_context->workgroup.isEmpty())
            return computer.Enumerate(filter); // the computer stands for its own domain
        DirectoryObjects objects;
        if (passes(filter, QStringLiteral("Computer")))
            objects.push_back(std::make_unique<ComputerObject>(m_context));
        return objects;
    }
};

class NamespaceObject : public LocalObject {
public:
    explicit NamespaceObject(const ContextPtr& context)
        : LocalObject(context, QStringLiteral("Namespace"), QStringLiteral("WinNT:"),
                      QStringLiteral("WinNT:")) {}

    DirectoryObjects Enumerate(const QStringList& filter) override {
        DirectoryObjects objects;
        // The namespace lists exactly one domain, named by the workgroup or else by the computer.
        if (passes(filter, QStringLiteral("domain"))) {
            const QString name =
                m_context->workgroup.isEmpty() ? m_context->computer : m_context->workgroup;
            objects.push_back(std::make_unique<DomainObject>(m_context, name));
        }
        return objects;
    }
};

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The names of a path below this computer ({"PC7", ...}), or an empty list when the path
// names another domain or computer.
QStringList localNames(const Context& context, const DirectoryPath& path) {
    // With workgroup "WORKGROUP" and computer "PC7", {"workgroup","pc7","jdoe"} becomes
    // {"pc7","jdoe"}. {"OTHER","jdoe"} gives an empty list. Without a workgroup, a path that
    // starts with any workgroup is foreign. The caller's letter case is kept.
    QStringList names = path.names;
    if (names.size() >= 2 && !context.workgroup.isEmpty() &&
        sameName(names.at(0), context.workgroup) && sameName(names.at(1), context.computer))
        names.removeFirst();
    if (names.isEmpty() || !sameName(names.at(0), context.computer))
        return {};
    return names;
}

[[noreturn]] void badPath() {
    raise(DirectoryError::BadPath, QStringLiteral("An invalid directory pathname was passed"));
}

} // namespace

LocalDirectoryService::LocalDirectoryService() : LocalDirectoryService(Config{}) {}

LocalDirectoryService::LocalDirectoryService(Config config) {
    auto context = std::make_shared<Context>();
    context->computer =
        config.computerName.isEmpty() ? ComputerName() : config.computerName.toUpper();
    context->workgroup = ReadWorkgroup(config.sambaConfig);
    context->lastlogFile = config.lastlogFile;
    m_context = std::move(context);
}

LocalDirectoryService::~LocalDirectoryService() = default;

QString LocalDirectoryService::Workgroup() const {
    return m_context->workgroup;
}

QString LocalDirectoryService::Computer() const {
    return m_context->computer;
}

bool LocalDirectoryService::Handles(const QString& path) const {
    const DirectoryPath parsed = ParseDirectoryPath(path);
    // Invalid paths are never handled, so Handles does not raise.
    return parsed.valid && (parsed.isNamespace || !localNames(*m_context, parsed).isEmpty());
}

DirectoryObjectPtr LocalDirectoryService::Bind(const QString& path) {
    const DirectoryPath parsed = ParseDirectoryPath(path);
    if (!parsed.valid)
        badPath();
    if (parsed.isNamespace)
        return std::make_unique<NamespaceObject>(m_context);
    QStringList names = localNames(*m_context, parsed);
    // An account's own ADsPath names its kind: "WinNT://PC7/Unix User/jdoe".
    QString hint = parsed.classHint;
    // A three-name path must have the user or group domain in the middle, which decides the kind
    // and overrides any class hint; any other middle name is BadPath.
    if (names.size() == 3 && sameName(names.at(1), LocalUserDomain()))
        hint = QStringLiteral("user");
    else if (names.size() == 3 && sameName(names.at(1), LocalGroupDomain()))
        hint = QStringLiteral("group");
    else if (names.size() == 3)
        badPath();
    if (names.size() == 3)
        names.removeAt(1);
    // An empty list means the path names another computer or domain.
    if (names.isEmpty() || names.size() > 2)
        badPath();
    if (names.size() == 1)
        return std::make_unique<ComputerObject>(m_context);

    const QString& name = names.at(1);
    if (hint.isEmpty() || sameName(hint, QStringLiteral("user")))
        if (auto u = findUser(name))
            return std::make_unique<UserObject>(m_context, std::move(*u));
    if (hint.isEmpty() || sameName(hint, QStringLiteral("group")))
        if (auto g = findGroup(name))
            return std::make_unique<GroupObject>(m_context, std::move(*g));
    raise(DirectoryError::GroupNotFound, QStringLiteral("The group name could not be found."));
}

QString LocalDirectoryService::ReadWorkgroup(const QString& sambaConfig) {
    // When the configuration cannot be read the workgroup stays empty and the computer stands for
    // the domain; a file without the parameter gives "WORKGROUP".
    const auto globals = SambaGlobalParameters(sambaConfig);
    if (!globals)
        return {};
    const QString workgroup = globals->value(QStringLiteral("workgroup"));
    return workgroup.isEmpty() ? QStringLiteral("WORKGROUP") : workgroup.toUpper();
}

QString LocalDirectoryService::ReadSambaParameter(const QString& sambaConfig,
                                                  const QString& parameter) {
    const auto globals = SambaGlobalParameters(sambaConfig);
    if (!globals)
        return {};
    // The name is reduced before the look-up to lower case without blanks, tabs or underscores, so
    // "Server String" and "server_string" both become "serverstring".
    QString key = parameter.toLower();
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).remove(QLatin1Char('_'));
    return globals->value(key);
}
