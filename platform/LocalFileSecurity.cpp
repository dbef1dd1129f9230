#include "platform/LocalFileSecurity.h"

#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"

#include <QHash>

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// NT access masks of a directory's POSIX permission bits. Samba gives r 0x120089, w 0x120116
// and x 0x1200A0; on a directory the kernel grants less than the words of those masks claim:
// without the search bit (x) a user may list the names but neither enter the directory nor
// create or delete in it, and without the read bit (r) he may enter but not list. So each
// combination gets a mask whose words the kernel confirms for it:
//   r-- and rw-  "List"            the names may be read
//   --x          "Execute"         the directory may be entered (searched), not listed
//   r-x          "List&Read"       listed and entered
//   -wx          "Write&Delete"    entries may be created, renamed and deleted
//   rwx          "Full"
//   --- and -w-  nothing (an allow entry with mask 0)
constexpr std::uint32_t kListMask = 0x100089;     // list directory, read EA and attributes, sync
constexpr std::uint32_t kSearchMask = 0x20100020; // traverse, sync, generic execute
constexpr std::uint32_t kReadMask = 0x1200A9;     // Samba's r and x together
constexpr std::uint32_t kChangeMask = 0x40100062; // add file, traverse, delete child, sync,
                                                  // generic write
constexpr std::uint32_t kAllMask = 0x1F01FF;

constexpr std::uint32_t kAccessAllowed = 0;
// Object inherit, container inherit, inherit only.
constexpr std::uint32_t kDefaultAclFlags = 0x0B;

// The largest buffer offered to the NSS look-ups (groups with many members need a big one).
constexpr std::size_t kMaxNssBuffer = 16 * 1024 * 1024;

constexpr unsigned kRead = 4;
constexpr unsigned kWrite = 2;
constexpr unsigned kExecute = 1;

// The NT mask of a directory's POSIX permission bits (4 read, 2 write, 1 execute).
std::uint32_t NtMask(unsigned perms) {
    const bool r = perms & kRead;
    const bool w = perms & kWrite;
    const bool x = perms & kExecute;
    if (r && w && x)
        return kAllMask;
    if (w && x)
        return kChangeMask;
    if (r && x)
        return kReadMask;
    if (x)
        return kSearchMask;
    if (r)
        return kListMask;
    return 0;
}

// The error of a failed system call on `path`, carrying the system's error text.
KrelvanError ErrnoError(int error) {
    std::uint32_t number = ErrorNumber::PathFileAccess;
    if (error == ENOENT || error == ENOTDIR)
        number = ErrorNumber::FileNotFound;
    else if (error == EACCES || error == EPERM)
        number = ErrorNumber::PermissionDenied;
    return KrelvanError(number, QString::fromLocal8Bit(std::strerror(error)),
                        QStringLiteral("LocalFileSecurity.GetSecurityDescriptor"));
}

// One entry of a POSIX ACL, reduced to what the mapping needs.
struct PosixEntry {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    id_t id = 0; // the qualifier of ACL_USER and ACL_GROUP entries
    unsigned perms = 0;
};

// The entries of a POSIX ACL, in libacl's order; an empty list for a null ACL.
std::vector<PosixEntry> ReadEntries(acl_t acl) {
    std::vector<PosixEntry> entries;
    if (!acl)
        return entries;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        PosixEntry e;
        if (acl_get_tag_type(entry, &e.tag) != 0)
            continue;
        if (e.tag == ACL_USER || e.tag == ACL_GROUP) {
            void* qualifier = acl_get_qualifier(entry);
            if (!qualifier)
                continue;
            e.id = e.tag == ACL_USER ? *static_cast<uid_t*>(qualifier)
                                     : *static_cast<gid_t*>(qualifier);
            acl_free(qualifier);
        }
        acl_permset_t permset;
        if (acl_get_permset(entry, &permset) == 0) {
            if (acl_get_perm(permset, ACL_READ) == 1)
                e.perms |= kRead;
            if (acl_get_perm(permset, ACL_WRITE) == 1)
                e.perms |= kWrite;
            if (acl_get_perm(permset, ACL_EXECUTE) == 1)
                e.perms |= kExecute;
        }
        entries.push_back(e);
    }
    return entries;
}

// The three entries that the mode bits alone give (a file system without ACL support).
std::vector<PosixEntry> EntriesFromMode(mode_t mode) {
    return {{ACL_USER_OBJ, 0, static_cast<unsigned>((mode >> 6) & 7)},
            {ACL_GROUP_OBJ, 0, static_cast<unsigned>((mode >> 3) & 7)},
            {ACL_OTHER, 0, static_cast<unsigned>(mode & 7)}};
}

// The extended attributes in which Linux keeps a POSIX ACL, and the version of their format:
// a 32-bit version, then per entry a 16-bit tag, 16-bit permissions and a 32-bit id, all
// little-endian, in the order of the ACL (the order libacl gives too). The tags and permission
// bits are those of libacl (ACL_USER_OBJ 0x01 ... ACL_OTHER 0x20; read 4, write 2, execute 1).
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAclAttribute = "system.posix_acl_default";
constexpr std::uint32_t kAclXattrVersion = 2;
constexpr std::size_t kAclXattrHeader = 4;
constexpr std::size_t kAclXattrEntry = 8;

// Reads the ACL that the attribute `name` of the open file `fd` holds into `entries`. Returns 1
// when there is one, 0 when the file has none (the attribute is missing), -1 with errno set when
// it cannot be read (ENOTSUP: the file system keeps no ACLs).
int ReadAclAttribute(int fd, const char* name, std::vector<PosixEntry>& entries) {
    char small[1024]; // room for 127 entries; a longer list is read into a buffer of its size
    std::vector<char> large;
    const char* data = small;
    ssize_t size = fgetxattr(fd, name, small, sizeof small);
    if (size < 0 && errno == ERANGE) {
        size = fgetxattr(fd, name, nullptr, 0);
        if (size >= 0) {
            large.resize(static_cast<std::size_t>(size));
            size = fgetxattr(fd, name, large.data(), large.size());
            data = large.data();
        }
    }
    if (size < 0)
        return errno == ENODATA ? 0 : -1;
    const auto bytes = static_cast<std::size_t>(size);
    std::uint32_t version = 0;
    if (bytes >= kAclXattrHeader)
        std::memcpy(&version, data, sizeof version);
    if (bytes < kAclXattrHeader || le32toh(version) != kAclXattrVersion ||
        (bytes - kAclXattrHeader) % kAclXattrEntry != 0) {
        errno = EINVAL;
        return -1;
    }
    for (std::size_t at = kAclXattrHeader; at < bytes; at += kAclXattrEntry) {
        std::uint16_t tag = 0;
        std::uint16_t perm = 0;
        std::uint32_t id = 0;
        std::memcpy(&tag, data + at, sizeof tag);
        std::memcpy(&perm, data + at + 2, sizeof perm);
        std::memcpy(&id, data + at + 4, sizeof id);
        PosixEntry e;
        e.tag = static_cast<acl_tag_t>(le16toh(tag));
        e.perms = le16toh(perm) & (kRead | kWrite | kExecute);
        if (e.tag == ACL_USER || e.tag == ACL_GROUP)
            e.id = static_cast<id_t>(le32toh(id));
        entries.push_back(e);
    }
    return 1;
}

// Closes a file descriptor when it goes out of scope.
struct FdHolder {
    int fd = -1;
    ~FdHolder() {
        if (fd >= 0)
            close(fd);
    }
};

// Frees an acl_t when it goes out of scope.
struct AclHolder {
    acl_t acl = nullptr;
    ~AclHolder() {
        if (acl)
            acl_free(acl);
    }
};

// The local directories whose last listing in this process failed other than by being gone (key:
// the path without trailing "/"), with the system's text of what it met. A search and the
// permission task that follows it use readers of their own; this tells the second what the first
// could not list, without opening anything again.
QHash<QString, QString>& ListingFaults() {
    static QHash<QString, QString> faults;
    return faults;
}

// Notes how the listing of `key` ended: `error` 0 for a listing made. A directory that is gone
// (no such file, or no directory any more) is no fault: there is nothing below it to keep.
void NoteListing(const QString& key, int error) {
    QHash<QString, QString>& faults = ListingFaults();
    if (error == 0 || error == ENOENT || error == ENOTDIR) {
        if (!faults.isEmpty()) // a scan without faults never hashes a path for them
            faults.remove(key);
        return;
    }
    faults.insert(key, QString::fromLocal8Bit(std::strerror(error)));
}

// The most directories kept open as parents of directories still to come.
constexpr std::size_t kMaxOpenParents = 256;

// Room for the entries of one read of a directory listing.
constexpr std::size_t kListingBuffer = 32 * 1024;

class LocalFileSecurity : public IFileSecurity {
public:
    LocalFileSecurity() = default;
    ~LocalFileSecurity() override {
        closeCurrent();
        for (const OpenDirectory& parent : m_parents)
            close(parent.fd);
    }
    LocalFileSecurity(const LocalFileSecurity&) = delete;
    LocalFileSecurity& operator=(const LocalFileSecurity&) = delete;

    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        const QString key = KeyOf(path);
        const int fd = takeDirectory(key);
        if (fd < 0) {
            NoteListing(key, errno);
            return std::nullopt;
        }
        std::vector<DirEntry> entries;
        bool hasDirectories = false;
        std::vector<char>& buffer = listingBuffer();
        for (;;) {
            const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
            if (got < 0) {
                NoteListing(key, errno);
                close(fd);
                return std::nullopt;
            }
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* ent = reinterpret_cast<const dirent64*>(buffer.data() + at);
                at += ent->d_reclen;
                const char* name = ent->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                DirEntry entry;
                entry.name = LocalNameText(name, static_cast<qsizetype>(std::strlen(name)));
                if (ent->d_type == DT_DIR) {
                    entry.isDirectory = true;
                } else if (ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN) {
                    // Follows a symbolic link: a link to a directory counts as a directory.
                    struct stat st;
                    entry.isDirectory = fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
                }
                hasDirectories = hasDirectories || entry.isDirectory;
                entries.push_back(std::move(entry));
            }
        }
        NoteListing(key, 0);
        keepOrClose(key, fd, hasDirectories);
        return entries;
    }

    QString DirectoryIdentity(const QString& path) override {
        // The directory is opened here and kept for the listing that follows.
        const QString key = KeyOf(path);
        struct stat st;
        const int fd = takeDirectory(key);
        if (fd >= 0) {
            const bool ok = fstat(fd, &st) == 0;
            closeCurrent();
            m_current = {key, fd};
            if (!ok)
                return {};
        } else if (stat(LocalNameBytes(path).constData(), &st) != 0) {
            return {};
        }
        return QString::number(static_cast<qulonglong>(st.st_dev)) + QLatin1Char(':') +
               QString::number(static_cast<qulonglong>(st.st_ino));
    }

    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        // A directory is opened once, from its parent's descriptor when that is still open,
        // for its mode and both lists. One that this user may not read (but may reach), and
        // anything that is no directory, is read by its path.
        const QString key = KeyOf(path);
        const int fd = takeDirectory(key);
        if (fd < 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM || error == ENOTDIR)
                return DescriptorByPath(LocalNameBytes(path));
            throw ErrnoError(error);
        }
        FdHolder dir{fd};
        struct stat st;
        if (fstat(dir.fd, &st) != 0)
            throw ErrnoError(errno);

        std::vector<PosixEntry> access;
        std::vector<PosixEntry> defaults;
        // Without an access ACL the mode bits are the list, as libacl gives them.
        const int hasAccess = ReadAclAttribute(dir.fd, kAccessAclAttribute, access);
        if (hasAccess == 0 || (hasAccess < 0 && errno == ENOTSUP))
            access = EntriesFromMode(st.st_mode);
        else if (hasAccess < 0)
            throw ErrnoError(errno);
        if (ReadAclAttribute(dir.fd, kDefaultAclAttribute, defaults) < 0) {
            if (errno != ENOTSUP)
                throw ErrnoError(errno);
            defaults.clear();
        }
        SecurityDescriptor sd = Descriptor(access, defaults, st);
        // A directory with two links has no sub-directories (file systems that do not count
        // them give one link): only one that may have some is kept open for them.
        keepOrClose(key, dir.fd, st.st_nlink != 2);
        dir.fd = -1;
        return sd;
    }

    QString ListingProblem(const QString& path) override {
        // Opened as a listing opens it, and closed at once: nothing is read.
        const int fd = open(LocalNameBytes(path).constData(), kOpenFlags);
        if (fd >= 0) {
            close(fd);
            return {};
        }
        return QString::fromLocal8Bit(std::strerror(errno));
    }

    QString ListingFault(const QString& path) override {
        const QHash<QString, QString>& faults = ListingFaults();
        return faults.isEmpty() ? QString() : faults.value(KeyOf(path));
    }

private:
    // The descriptor of `file` read by its path through libacl (a directory that may not be
    // opened, or a file).
    SecurityDescriptor DescriptorByPath(const QByteArray& file) {
        struct stat st;
        if (stat(file.constData(), &st) != 0)
            throw ErrnoError(errno);

        std::vector<PosixEntry> access;
        std::vector<PosixEntry> defaults;
        AclHolder accessAcl{acl_get_file(file.constData(), ACL_TYPE_ACCESS)};
        if (accessAcl.acl) {
            access = ReadEntries(accessAcl.acl);
        } else if (errno == ENOTSUP) {
            access = EntriesFromMode(st.st_mode);
        } else {
            throw ErrnoError(errno);
        }
        if (S_ISDIR(st.st_mode)) {
            AclHolder defaultAcl{acl_get_file(file.constData(), ACL_TYPE_DEFAULT)};
            if (defaultAcl.acl)
                defaults = ReadEntries(defaultAcl.acl);
            else if (errno != ENOTSUP)
                throw ErrnoError(errno);
        }
        return Descriptor(access, defaults, st);
    }

    // The NT-style descriptor of a file with these POSIX lists.
    SecurityDescriptor Descriptor(const std::vector<PosixEntry>& access,
                                  const std::vector<PosixEntry>& defaults, const struct stat& st) {
        SecurityDescriptor sd;
        sd.hasDacl = true;
        AppendEntries(sd.dacl, access, st, false);
        AppendEntries(sd.dacl, defaults, st, true);
        return sd;
    }

    // Appends the NT entries of one POSIX ACL: owner, named users, owning group, named
    // groups, other. The mask entry, when there is one, limits all but owner and other. The
    // kernel reads an access ACL only while the group bits of the mode (the mask) are not all
    // zero: with "mask::---" a named user or a member of a named group who is neither the owner
    // nor in the owning group gets what "other" grants, so those named entries are left out.
    void AppendEntries(std::vector<AccessEntry>& dacl, const std::vector<PosixEntry>& entries,
                       const struct stat& st, bool isDefault) {
        if (entries.empty())
            return;
        const bool namedCount = isDefault || (st.st_mode & S_IRWXG) != 0;
        unsigned mask = kRead | kWrite | kExecute;
        for (const PosixEntry& e : entries)
            if (e.tag == ACL_MASK)
                mask = e.perms;
        const std::uint32_t flags = isDefault ? kDefaultAclFlags : 0;
        auto add = [&](const QString& trustee, unsigned perms) {
            dacl.push_back({NtMask(perms), kAccessAllowed, flags, trustee});
        };
        for (const PosixEntry& e : entries)
            if (e.tag == ACL_USER_OBJ)
                add(isDefault ? QStringLiteral("CREATOR OWNER") : UserTrustee(st.st_uid), e.perms);
        // The owner entry alone decides for the owner (acl(5)): a named entry of the owner's
        // own uid grants him nothing. In a default ACL the owner is whoever creates the entry
        // below, so there the named entry stays as it is.
        for (const PosixEntry& e : entries)
            if (e.tag == ACL_USER && namedCount)
                add(UserTrustee(e.id), !isDefault && e.id == st.st_uid ? 0u : e.perms & mask);
        for (const PosixEntry& e : entries)
            if (e.tag == ACL_GROUP_OBJ)
                add(isDefault ? QStringLiteral("CREATOR GROUP") : GroupTrustee(st.st_gid),
                    e.perms & mask);
        for (const PosixEntry& e : entries)
            if (e.tag == ACL_GROUP && namedCount)
                add(GroupTrustee(e.id), e.perms & mask);
        for (const PosixEntry& e : entries)
            if (e.tag == ACL_OTHER)
                add(QStringLiteral("Everyone"), e.perms);
    }

    // "Unix User\name" of a user id, or "S-1-22-1-<uid>" when the id has no name.
    QString UserTrustee(uid_t uid) {
        return trustee(m_users, uid, UnixUserName, LocalUserAccount, "S-1-22-1-");
    }

    // "Unix Group\name" of a group id, or "S-1-22-2-<gid>" when the id has no name.
    QString GroupTrustee(gid_t gid) {
        return trustee(m_groups, gid, UnixGroupName, LocalGroupAccount, "S-1-22-2-");
    }

    // The trustee of `id` from `known`, looked up and kept there on first use: the account of
    // the id's name, or the SID `sidPrefix` and the id when the id has no name.
    static const QString& trustee(std::unordered_map<std::uint32_t, QString>& known,
                                  std::uint32_t id, QString (*nameOf)(std::uint32_t),
                                  QString (*accountOf)(const QString&), const char* sidPrefix) {
        auto it = known.find(id);
        if (it == known.end()) {
            const QString name = nameOf(id);
            it = known
                     .emplace(id, name.isEmpty() ? QLatin1String(sidPrefix) + QString::number(id)
                                                 : accountOf(name))
                     .first;
        }
        return it->second;
    }

    // An open directory and the text of its path without a trailing "/".
    struct OpenDirectory {
        QString key;
        int fd = -1;
    };

    // The path without its trailing "/" ("/" stays "/").
    static QString KeyOf(const QString& path) {
        QString key = path;
        while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
            key.chop(1);
        return key;
    }

    // A descriptor of the directory `key` that the caller owns, or -1 with errno set. The one
    // opened last for the same path is handed over; else the directory is opened from its
    // parent's descriptor when that is kept, else by its whole path. Scans ask for directories
    // breadth-first, so the parents kept before the one found are done with and closed.
    int takeDirectory(const QString& key) {
        if (m_current.fd >= 0 && m_current.key == key) {
            const int fd = m_current.fd;
            m_current.fd = -1;
            return fd;
        }
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0 && slash + 1 < key.size()) {
            const QStringView parent =
                slash == 0 ? QStringView(key).left(1) : QStringView(key).left(slash);
            for (std::size_t i = 0; i < m_parents.size(); ++i) {
                if (m_parents[i].key != parent)
                    continue;
                for (std::size_t j = 0; j < i; ++j) {
                    close(m_parents.front().fd);
                    m_parents.pop_front();
                }
                const QByteArray name = LocalNameBytes(key.mid(slash + 1));
                return openat(m_parents.front().fd, name.constData(), kOpenFlags);
            }
        }
        return open(LocalNameBytes(key).constData(), kOpenFlags);
    }

    // Keeps `fd` open for the sub-directories of `key` when it may have some and there is
    // room; closes it otherwise.
    void keepOrClose(const QString& key, int fd, bool mayHaveSubdirectories) {
        if (mayHaveSubdirectories && m_parents.size() < kMaxOpenParents &&
            (m_parents.empty() || m_parents.back().key != key))
            m_parents.push_back({key, fd});
        else
            close(fd);
    }

    void closeCurrent() {
        if (m_current.fd >= 0)
            close(m_current.fd);
        m_current.fd = -1;
    }

    std::vector<char>& listingBuffer() {
        if (m_listing.empty())
            m_listing.resize(kListingBuffer);
        return m_listing;
    }

    static constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

    OpenDirectory m_current;             // opened for its identity, kept for its listing
    std::deque<OpenDirectory> m_parents; // open directories whose sub-directories may follow
    std::vector<char> m_listing;         // the buffer of the directory listings
    std::unordered_map<std::uint32_t, QString> m_users;  // by uid_t
    std::unordered_map<std::uint32_t, QString> m_groups; // by gid_t
};

} // namespace

std::uint32_t LocalDirectoryMask(unsigned perms) {
    return NtMask(perms & 7u);
}

std::unique_ptr<IFileSecurity> CreateLocalFileSecurity() {
    return std::make_unique<LocalFileSecurity>();
}

QString UnixUserName(std::uint32_t uid) {
    std::vector<char> buffer(16384);
    passwd pw;
    passwd* found = nullptr;
    while (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < kMaxNssBuffer)
        buffer.resize(buffer.size() * 4);
    return found ? QString::fromUtf8(found->pw_name) : QString();
}

QString UnixGroupName(std::uint32_t gid) {
    std::vector<char> buffer(65536);
    group gr;
    group* found = nullptr;
    while (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < kMaxNssBuffer)
        buffer.resize(buffer.size() * 4);
    return found ? QString::fromUtf8(found->gr_name) : QString();
}
