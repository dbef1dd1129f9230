// The directory service of other domains and computers, read over the network with libnetapi.
#pragma once

#include "platform/DirectoryService.h"

#include <memory>

// Answers "WinNT://" paths of every domain or computer other than this one:
//   "WinNT://CORP" (a domain: an Active Directory domain by its short or DNS name through the
//   configured realms and its DNS service records, else its controller by its name, or through
//   `net lookup dc`),
//   "WinNT://FILESRV" (a computer), "WinNT://X/name" (an account or group of X, also a
//   group standing in for an organisational unit), "WinNT://DOMAIN/COMPUTER/name".
// - A server's accounts are named as the server names their SIDs (its account domain): a
//   domain controller, bound by the domain's name, its own name or an address, is the domain
//   (class "domain", named by the domain, accounts "WinNT://CORP/jdoe"); any other server is a
//   computer whose accounts carry the computer's name.
//
// - Users: NetUserEnum (normal accounts), details from NetUserGetInfo level 3: FullName,
//   Description (the comment), UserFlags, AccountDisabled (flag 0x2) and LastLogin (a user who
//   never logged on has no such property). Groups: NetGroupEnum (global) then NetLocalGroupEnum
//   (local). Computers of a domain: NetQueryDisplayInformation level 2.
// - Aliases that "net rpc group members" cannot list (the BUILTIN aliases of an Active
//   Directory controller) are read by SID with rpcclient.
// - With a Kerberos ticket, a controller named by its address or short name is reached by the
//   host name it gives for itself.
// - A user's Groups are its global groups (NetUserGetGroups) and the server's local groups
//   (aliases) that hold the user. A global group's Members are read by RID with rpcclient
//   (querygroupmem, users named with samlookuprids; NetGroupGetUsers lists no nested groups and
//   fails above 1,000 members on Samba), a local group's come from `net rpc group members
//   --long` (libnetapi cannot list them). Members are read whatever their number; a member list
//   that cannot be read in full raises an error naming the group, never gives fewer members.
// - BuiltinUsersMembers of a domain or computer: the members of its alias S-1-5-32-545
//   (`rpcclient queryaliasmem builtin 0x221`, named with lookupsids); none where the server has
//   no such alias (NT_STATUS_NO_SUCH_ALIAS, a classic Samba domain controller).
// - ADsPaths: "WinNT://" + domain + "/" + name for the objects of a domain, "WinNT://" +
//   workgroup + "/" + computer + "/" + name for those of a computer (the names the server gives
//   for itself), and "WinNT://" + domain + "/" + name for a member from another domain.
//
// Credentials come from CurrentSmbCredentials() (the authentication file of KRELVAN_AUTH_FILE,
// else the Kerberos ticket cache); a failed login raises an error (never an anonymous read).
// Host names pass CheckedHostName() before they reach libnetapi or a client; one that does not
// is a bad path. Errors: KrelvanError with DirectoryError::BadPath for a domain or computer
// that cannot be found or reached, DirectoryError::GroupNotFound for an unknown account,
// 0x8007052E for a failed login, otherwise 0x80070000 + the Windows error of the call with the
// library's text.
class RemoteDirectoryService : public IDirectoryService {
public:
    RemoteDirectoryService();
    ~RemoteDirectoryService() override;

    // See IDirectoryService::Bind.
    DirectoryObjectPtr Bind(const QString& path) override;

    struct Context; // shared by the objects the service hands out

private:
    std::shared_ptr<Context> m_context;
};
