// Directory listing and POSIX access lists of local paths, described as NT access entries.
#pragma once

#include "platform/FileSecurity.h"

#include <QString>
#include <cstdint>
#include <memory>

// The reader of local paths ("/..."): listing with opendir/readdir, identity from device and
// inode, and the access ACL plus the default ACL of a directory mapped to NT-style entries in the
// order Samba gives them, each with a mask whose rights words the kernel confirms on a directory
// (r-- "List", --x "Execute", r-x "List&Read", -wx "Write&Delete", rwx "Full", w without x
// nothing; access entries with flags 0, default entries inherit-only with flags 0x0B). The mask
// entry limits named users and groups and the owning group; a named entry of the owner's own uid
// grants nothing in the access ACL, where the owner entry alone decides for the owner. While the
// group bits of a directory's mode (its mask) are all zero the kernel reads no access ACL, so its
// named users and groups are left out: they get what "other" grants, as everybody who is neither
// the owner nor in the owning group. Trustees:
// "Unix User\name" for the owner and named users, "Unix Group\name" for the owning group and
// named groups (the names of LocalUserAccount and LocalGroupAccount), "Everyone" for other,
// "CREATOR OWNER" and "CREATOR GROUP" for the owner and group entries of the default ACL, and
// "S-1-22-1-<uid>" or "S-1-22-2-<gid>" for an id without a name. Names are cached for the life of
// the reader. GetSecurityDescriptor raises KrelvanError with the system's error text when the path
// cannot be read (missing, access denied, a symbolic-link loop). ListingFault tells the system's
// text of what the last listing of a directory in this process met, by any reader, when it failed
// other than with ENOENT or ENOTDIR (a directory that is gone); ListingProblem opens the directory
// now.
std::unique_ptr<IFileSecurity> CreateLocalFileSecurity();

// The NT access mask that stands for the POSIX permission bits `perms` (4 read, 2 write, 1
// execute) of a local directory's entry, as the reader stores it: r-- and rw- "List", --x
// "Execute", r-x "List&Read", -wx "Write&Delete", rwx "Full", --- and -w- 0.
std::uint32_t LocalDirectoryMask(unsigned perms);

// The name of a user id in the system's user database (NSS), or an empty text when it has none.
QString UnixUserName(std::uint32_t uid);

// The name of a group id in the system's group database (NSS), or an empty text when it has none.
QString UnixGroupName(std::uint32_t gid);
