// The directory service of this computer: its workgroup, its users and groups from the system.
#pragma once

#include "platform/DirectoryService.h"

#include <memory>

// Answers the namespace "WinNT:" and the paths of this computer ("WinNT://PC7",
// "WinNT://PC7/jdoe", "WinNT://WORKGROUP/PC7/jdoe", "WinNT://PC7/Unix User/jdoe").
//
// - "WinNT:" lists one domain: the workgroup (or domain) of Samba's configuration, upper case,
//   when there is a configuration file ("WORKGROUP" when it names none, as Samba does), else
//   this computer's name.
// - The computer holds the users (the system's user list, in its order) and then the groups
//   (the system's group list). A user's ADsPath is "WinNT://" + computer + "/Unix User/" + name,
//   a group's "WinNT://" + computer + "/Unix Group/" + name: the account paths made from them
//   are LocalUserAccount and LocalGroupAccount, the names the access lists of local paths carry,
//   so a user and a group of one name stay apart. Bind also takes "WinNT://PC7/jdoe" and
//   "WinNT://WORKGROUP/PC7/jdoe".
// - FullName is the first field of the user's comment (GECOS) field, Description the other
//   non-empty fields joined by ", ". AccountDisabled and UserFlags come from the shadow entry
//   when it can be read (locked password or expired account = disabled; no maximum password age
//   = never expires); without it, both are properties the object does not have. LastLogin
//   comes from the login records; a user with none has no such property.
// - A user's Groups are the groups the system gives for the user (primary group first); a
//   group's Members are the users whose primary group it is, then its listed members. Groups
//   hold no groups.
class LocalDirectoryService : public IDirectoryService {
public:
    // Where the service looks. The defaults are the system's files and ComputerName().
    struct Config {
        QString sambaConfig = QStringLiteral("/etc/samba/smb.conf");
        QString lastlogFile = QStringLiteral("/var/log/lastlog");
        QString computerName; // empty: ComputerName()
    };

    LocalDirectoryService();
    explicit LocalDirectoryService(Config config);
    ~LocalDirectoryService() override;

    // See IDirectoryService::Bind. A path of another domain or computer raises BadPath.
    DirectoryObjectPtr Bind(const QString& path) override;

    // True when `path` is the namespace or a path of this computer (by name, any letter case).
    bool Handles(const QString& path) const;
    // The workgroup of Samba's configuration (upper case), or an empty text without one.
    QString Workgroup() const;
    // The computer's name the service answers for.
    QString Computer() const;

    // The "workgroup" parameter of the [global] section of a Samba configuration file, upper
    // case; "WORKGROUP" when the file names none; an empty text when the file cannot be read.
    static QString ReadWorkgroup(const QString& sambaConfig);
    // The value of `parameter` ("realm", "security") in the [global] section of a Samba
    // configuration file, as written (the last setting wins); empty when it is not set or the
    // file cannot be read.
    static QString ReadSambaParameter(const QString& sambaConfig, const QString& parameter);

    struct Context; // shared by the objects the service hands out

private:
    std::shared_ptr<const Context> m_context;
};
