// Directory listing and access lists of local paths ("/...") and network paths ("\\srv\share\...").
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One entry of a directory listing.
struct DirEntry {
    QString name;             // as found on disk, untrimmed
    bool isDirectory = false; // a symbolic link to a directory counts as one
};

// One access control entry, as Windows would describe it.
struct AccessEntry {
    std::uint32_t accessMask = 0;
    std::uint32_t aceType = 0;  // 0 allowed, 1 denied, 5 allowed object, 6 denied object, ...
    std::uint32_t aceFlags = 0; // 0x01 OI, 0x02 CI, 0x04 NP, 0x08 IO, 0x10 inherited
    QString trustee;            // "DOMAIN\name", or the SID text when no name is known
};

// A directory's security descriptor: its discretionary access list, when it has one.
struct SecurityDescriptor {
    bool hasDacl = false;
    std::vector<AccessEntry> dacl;
};

// Lists directories and reads their access lists. The scan uses one instance per run, so an
// implementation may cache name look-ups for the run.
class IFileSecurity {
public:
    virtual ~IFileSecurity() = default;

    // The entries of a directory (without "." and ".."), in the order the file system gives
    // them; std::nullopt when the directory cannot be listed.
    virtual std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) = 0;

    // An identity of the directory (device and inode, or the normalised SMB path), so that a
    // directory reached twice (symbolic-link loops) is searched once. Empty when unknown.
    virtual QString DirectoryIdentity(const QString& path) = 0;

    // The security descriptor of a directory. Raises KrelvanError when it cannot be read
    // (missing, access denied, server unreachable, failed login).
    virtual SecurityDescriptor GetSecurityDescriptor(const QString& path) = 0;

    // Why the directory `path` cannot be listed, in words for the user ("No such file or
    // directory", "Not a directory", "Permission denied", a broken connection); empty when it can
    // be, or when nothing is known against it. A local path is tried now. A network path tells
    // what its last listing in this process met when it failed (ListingFault), so that a sub-tree
    // lost to a broken connection, a share that refused its listing for a while, or a directory
    // whose listing is denied, is named. Never raises; the default tells nothing.
    virtual QString ListingProblem(const QString& path) {
        (void)path;
        return {};
    }

    // Why the last listing of the directory `path` in this process (by any reader) failed, in
    // words for the user; empty when it succeeded, was not made, or found that the directory is
    // gone (a local directory that no longer exists or is no directory: a network directory that
    // is gone cannot have its access list read either, which tells that). The failure is noted
    // when the listing is made, so nothing is opened again to tell it. Never raises; the default
    // tells nothing.
    virtual QString ListingFault(const QString& path) {
        (void)path;
        return {};
    }

    // Tells the reader that GetSecurityDescriptor will be asked for `paths`, in this order
    // (some may be skipped), so that it may read ahead. Never raises; the default does nothing.
    virtual void ExpectDescriptors(const QStringList& paths) { (void)paths; }
};

// The implementation for this machine: POSIX ACLs for local paths, libsmbclient for network
// paths. Raises KrelvanError when it cannot be created (for example a refused credentials file).
std::unique_ptr<IFileSecurity> CreateFileSecurity();

// Local names are bytes; the texts of the scan hold them as UTF-8 where they are UTF-8. A byte
// that is no part of valid UTF-8 is held as the lone code unit U+DC00 + byte (U+DC80 to U+DCFF,
// which valid UTF-8 never gives), so that the text maps back to the very same bytes.

// The text of a local name or path given as bytes.
QString LocalNameText(const char* bytes, qsizetype size);
inline QString LocalNameText(const QByteArray& bytes) {
    return LocalNameText(bytes.constData(), bytes.size());
}

// The bytes of a text that LocalNameText made (any other text: its UTF-8 form).
QByteArray LocalNameBytes(const QString& text);

// The text as shown and stored: each byte that is not UTF-8 written as "\x" and two upper-case
// hexadecimal digits ("caf\xE9"), and in a local path (one that begins with "/") each backslash
// as "\x5C" and each "|" as "\x7C" (the stored text writes an apostrophe as "|"), so that
// different names never give the same stored text; any other text unchanged.
QString VisiblePathText(const QString& text);

// A path of VisiblePathText as a user reads it: in a local path each "\x5C" and "\x7C" read
// back as "\" and "|", so that a name shows as it is on disk ("back\slash", "=cmd|x"); the
// bytes that are not UTF-8 stay written out ("caf\xE9"), and so does a backslash that "x" and
// two hexadecimal digits follow ("we\x5CxC2ird"), which would read like such a byte. Any other
// text unchanged.
QString ShownPathText(const QString& visible);
// ShownPathText of one name of a local path (no leading "/" needed).
QString ShownNameText(const QString& visible);
