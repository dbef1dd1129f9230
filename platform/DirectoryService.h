// The directory service in place of the "WinNT:" provider: domains, computers, users and groups.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The failures that callers tell apart. Every failure is raised as a KrelvanError with one of
// these numbers (or another number and description of its own).
namespace DirectoryError {
// The object does not have the property asked for (a user without a last login).
constexpr std::uint32_t PropertyNotFound = 0x8000500D;
// The object does not offer the operation (the members of a user).
constexpr std::uint32_t NotImplemented = 0x80004001;
// The path is malformed or names no domain or computer that can be reached.
constexpr std::uint32_t BadPath = 0x80005000;
// A name below a domain or computer that names no account; its description contains
// "The group name could not be found".
constexpr std::uint32_t GroupNotFound = 0x800708AC;
// A server that answered before no longer answers (the network name is no longer available):
// nothing more can be read from it.
constexpr std::uint32_t ServerStoppedAnswering = 0x80070040;
} // namespace DirectoryError

// User-account flag bits of the "UserFlags" property.
namespace UserFlag {
constexpr std::int32_t AccountDisabled = 0x2;
constexpr std::int32_t NormalAccount = 0x200;
constexpr std::int32_t DontExpirePassword = 0x10000;
} // namespace UserFlag

class IDirectoryObject;
using DirectoryObjectPtr = std::unique_ptr<IDirectoryObject>;
using DirectoryObjects = std::vector<DirectoryObjectPtr>;

// One object of the directory: the namespace "WinNT:", a domain (or workgroup), a computer, a
// user or a group. Objects are independent of the service that made them and of each other.
class IDirectoryObject {
public:
    virtual ~IDirectoryObject() = default;

    // The object's class: "Namespace", "domain", "Computer", "User" or "Group".
    virtual QString Class() const = 0;
    // The property `name` (also read as `Name`).
    virtual QString Name() const = 0;
    // The property `ADsPath`: "WinNT://" + domain or computer + "/" + name, with one more level
    // ("WinNT://CORP/PC7/jdoe") for an account of a computer inside a domain or workgroup.
    virtual QString ADsPath() const = 0;

    // Reads a property by name, any letter case: "name", "ADsPath", "Class", "FullName",
    // "Description", "AccountDisabled" (bool), "LastLogin" (QDateTime), "UserFlags" (int).
    // Raises KrelvanError(PropertyNotFound) when the object has no such value.
    virtual QVariant Get(const QString& property) = 0;

    // The objects of a container (namespace, domain, computer), only those whose class is in
    // `filter` (any letter case; an empty filter lets every class through), in the order the
    // service gives them. Raises KrelvanError(NotImplemented) for an object that holds none.
    virtual DirectoryObjects Enumerate(const QStringList& filter = {}) = 0;
    // The groups a user belongs to. Raises KrelvanError(NotImplemented) for other classes.
    virtual DirectoryObjects Groups() = 0;
    // The members of a group, filtered as Enumerate is. Raises KrelvanError(NotImplemented)
    // for other classes.
    virtual DirectoryObjects Members(const QStringList& filter = {}) = 0;

    // The members of the built-in local group Users of a domain or computer (BUILTIN\Users,
    // S-1-5-32-545), as its server lists them: users, groups, and the well-known members that
    // stand for every user who signs in ("WinNT://NT AUTHORITY/Authenticated Users",
    // "WinNT://Everyone"). Empty when the server has no such group or it holds nobody. Raises
    // KrelvanError(NotImplemented) for other objects and where the directory keeps no such
    // group (this computer's own accounts), another error when the server cannot be asked.
    virtual DirectoryObjects BuiltinUsersMembers();

    // Typed reads through Get(); each raises as Get() does.
    QString FullName() { return Get(QStringLiteral("FullName")).toString(); }
    QString Description() { return Get(QStringLiteral("Description")).toString(); }
    bool AccountDisabled() { return Get(QStringLiteral("AccountDisabled")).toBool(); }
    QDateTime LastLogin() { return Get(QStringLiteral("LastLogin")).toDateTime(); }
    std::int32_t UserFlags() { return Get(QStringLiteral("UserFlags")).toInt(); }

protected:
    // For Get(): the properties every object answers from the methods above, "name", "ADsPath"
    // and "Class" (any letter case); an invalid QVariant for any other name.
    QVariant StandardProperty(const QString& property) const;
};

// Binds directory paths: "WinNT:" (the namespace, whose objects are the domains),
// "WinNT://" + domain or computer, "WinNT://" + name + "/" + account or organisational unit,
// and an object's own ADsPath. A class hint after a comma ("WinNT://PC7/jdoe,user") is
// accepted.
class IDirectoryService {
public:
    virtual ~IDirectoryService() = default;

    // The object the path names. Raises KrelvanError(BadPath) for a malformed path or a domain
    // or computer that cannot be reached, KrelvanError(GroupNotFound) for an account name that
    // the domain or computer does not hold.
    virtual DirectoryObjectPtr Bind(const QString& path) = 0;
};

// The service the program uses: the namespace and the local computer's own names are answered
// by LocalDirectoryService, every other domain or computer by the remote implementation.
// Raises nothing itself.
std::unique_ptr<IDirectoryService> CreateDirectoryService();

// Replaces what CreateDirectoryService() returns (tests); an empty function restores it.
void SetDirectoryServiceFactory(std::function<std::unique_ptr<IDirectoryService>()> factory);

// This computer's name as the directory service uses it: the short host name, upper case.
QString ComputerName();

// The names under which this computer's own accounts are stored, listed and matched, as Samba
// names the Unix accounts of a computer: "Unix User\<name>" and "Unix Group\<name>". On Linux a
// user and a group often share a name (every user has a group of its own name, root owns and
// groups most directories): the two forms keep them two members everywhere.
QString LocalUserAccount(const QString& name);
QString LocalGroupAccount(const QString& name);
// The domain part of those names: "Unix User" and "Unix Group".
QString LocalUserDomain();
QString LocalGroupDomain();
// True when `member` is one of those names ("Unix User\..." or "Unix Group\...", any letter case).
bool IsLocalAccount(const QString& member);

// The parts of a "WinNT:" path: the names after "WinNT://" and the class hint after a comma.
// `valid` is false for anything that is not a "WinNT:" path or holds an empty name.
struct DirectoryPath {
    bool valid = false;
    bool isNamespace = false; // "WinNT:" itself
    QStringList names;        // "WinNT://CORP/PC7/jdoe" -> {"CORP", "PC7", "jdoe"}
    QString classHint;        // "user" for "WinNT://PC7/jdoe,user"
};
DirectoryPath ParseDirectoryPath(const QString& path);
