// The local access-list reader against directory trees made with setfacl at test time.
#include "platform/KrelvanError.h"
#include "platform/LocalFileSecurity.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// A user id and a group id that no account uses on a test machine.
constexpr unsigned kUnnamedUid = 4123456;
constexpr unsigned kUnnamedGid = 4123457;

// Runs setfacl with an argument list; fails the test when it does not succeed.
void SetFacl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("setfacl"), args);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
}

struct Expected {
    const char* trustee;
    std::uint32_t mask;
    std::uint32_t flags;
};

void ExpectDacl(const SecurityDescriptor& sd, const std::vector<Expected>& expected) {
    ASSERT_TRUE(sd.hasDacl);
    std::vector<std::string> got;
    for (const AccessEntry& e : sd.dacl)
        got.push_back(e.trustee.toStdString() + " " +
                      QString::number(e.accessMask, 16).toStdString() + " " +
                      std::to_string(e.aceFlags) + " type" + std::to_string(e.aceType));
    std::vector<std::string> want;
    for (const Expected& e : expected) {
        const QString trustee = QString::fromUtf8(e.trustee);
        want.push_back(trustee.toStdString() + " " + QString::number(e.mask, 16).toStdString() +
                       " " + std::to_string(e.flags) + " type0");
    }
    EXPECT_EQ(got, want);
}

class LocalFileSecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        m_security = CreateLocalFileSecurity();
    }

    // Makes a directory below the fixture root, with owner root:root and the given mode.
    QString MakeDir(const QString& relative, mode_t mode = 0750) {
        const QString path = m_root + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        chmod(QFile::encodeName(path).constData(), mode);
        if (geteuid() == 0)
            chown(QFile::encodeName(path).constData(), 0, 0);
        return path;
    }

    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<IFileSecurity> m_security;
};

TEST_F(LocalFileSecurityTest, ModeBitsAloneGiveOwnerGroupAndEveryone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    const QString dir = MakeDir(QStringLiteral("plain"), 0751);
    ExpectDacl(m_security->GetSecurityDescriptor(dir), {
                                                           {"Unix User\\root", 0x1F01FF, 0},
                                                           {"Unix Group\\root", 0x1200A9, 0},
                                                           {"Everyone", 0x20100020, 0},
                                                       });
    // No permission at all is an allow entry with mask 0.
    chmod(QFile::encodeName(dir).constData(), 0700);
    ExpectDacl(m_security->GetSecurityDescriptor(dir), {
                                                           {"Unix User\\root", 0x1F01FF, 0},
                                                           {"Unix Group\\root", 0, 0},
                                                           {"Everyone", 0, 0},
                                                       });
}

TEST_F(LocalFileSecurityTest, MaskLimitsNamedEntriesAndOwningGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    const QString dir = MakeDir(QStringLiteral("named"));
    SetFacl({QStringLiteral("-m"), QStringLiteral("u::rwx,u:daemon:rwx,g::rwx,g:adm:w,m::rx,o::r"),
             dir});
    ExpectDacl(m_security->GetSecurityDescriptor(dir),
               {
                   {"Unix User\\root", 0x1F01FF, 0},   // the owner is not limited by the mask
                   {"Unix User\\daemon", 0x1200A9, 0}, // rwx limited to r-x
                   {"Unix Group\\root", 0x1200A9, 0},  // owning group rwx limited to r-x
                   {"Unix Group\\adm", 0, 0},          // w outside the mask: nothing left
                   {"Everyone", 0x100089, 0},          // other is not limited
               });
}

// With the mask (the mode's group bits) at zero the kernel reads no access ACL: its named users
// and groups get what "other" grants, so their entries are left out; the owning group keeps its
// entry, which the mask empties. The default ACL, what entries made below receive, keeps them.
TEST_F(LocalFileSecurityTest, MaskZeroLeavesTheNamedEntriesOut) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    const QString dir = MakeDir(QStringLiteral("maskzero"));
    SetFacl({QStringLiteral("-m"),
             QStringLiteral("u::rwx,u:daemon:---,g::rwx,g:adm:rwx,m::---,o::rwx"), dir});
    SetFacl({QStringLiteral("-d"), QStringLiteral("-m"),
             QStringLiteral("u::rwx,u:bin:rwx,g::r-x,m::---,o::r-x"), dir});
    ExpectDacl(m_security->GetSecurityDescriptor(dir), {
                                                           {"Unix User\\root", 0x1F01FF, 0},
                                                           {"Unix Group\\root", 0, 0},
                                                           {"Everyone", 0x1F01FF, 0},
                                                           {"CREATOR OWNER", 0x1F01FF, 0x0B},
                                                           {"Unix User\\bin", 0, 0x0B},
                                                           {"CREATOR GROUP", 0, 0x0B},
                                                           {"Everyone", 0x1200A9, 0x0B},
                                                       });
}

TEST_F(LocalFileSecurityTest, DefaultAclGivesInheritOnlyCreatorEntries) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    const QString dir = MakeDir(QStringLiteral("inherit"), 0755);
    SetFacl({QStringLiteral("-d"), QStringLiteral("-m"),
             QStringLiteral("u::rwx,u:bin:rw,g::rwx,g:daemon:wx,m::rw,o::-"), dir});
    ExpectDacl(m_security->GetSecurityDescriptor(dir),
               {
                   {"Unix User\\root", 0x1F01FF, 0},
                   {"Unix Group\\root", 0x1200A9, 0},
                   {"Everyone", 0x1200A9, 0},
                   {"CREATOR OWNER", 0x1F01FF, 0x0B},
                   {"Unix User\\bin", 0x100089, 0x0B}, // rw-: list only
                   {"CREATOR GROUP", 0x100089, 0x0B},  // rwx limited to rw-
                   {"Unix Group\\daemon", 0, 0x0B},    // wx limited to -w-: nothing
                   {"Everyone", 0, 0x0B},
               });
}

// Each set of permission bits gets a mask whose rights words the kernel allows on a directory:
// listing needs r, entering x, creating and deleting w and x together.
TEST_F(LocalFileSecurityTest, EachPermissionSetGivesTheMaskOfWhatTheKernelAllows) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    struct Case {
        mode_t other;
        std::uint32_t mask; // its rights words
    };
    const Case cases[] = {
        {0, 0},           // ---: nothing
        {04, 0x100089},   // r--: "List"
        {02, 0},          // -w-: nothing, no entering
        {01, 0x20100020}, // --x: "Execute"
        {06, 0x100089},   // rw-: "List", no creating without x
        {05, 0x1200A9},   // r-x: "List&Read"
        {03, 0x40100062}, // -wx: "Write&Delete"
        {07, 0x1F01FF},   // rwx: "Full"
    };
    const QString dir = MakeDir(QStringLiteral("bits"));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.other));
        chmod(QFile::encodeName(dir).constData(), 0700 | c.other);
        ExpectDacl(m_security->GetSecurityDescriptor(dir), {
                                                               {"Unix User\\root", 0x1F01FF, 0},
                                                               {"Unix Group\\root", 0, 0},
                                                               {"Everyone", c.mask, 0},
                                                           });
    }
}

// The owner entry alone decides for the owner: a named entry of the owner's uid grants him
// nothing (the kernel never reads it for him), whatever it says; other named users keep theirs,
// and so does the owner's named entry of the default ACL, whose owner is the creator below.
TEST_F(LocalFileSecurityTest, ANamedEntryOfTheOwnerGrantsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    const QString dir = MakeDir(QStringLiteral("owner"), 0700);
    ASSERT_EQ(chown(QFile::encodeName(dir).constData(), 1, 0), 0); // owner daemon (uid 1)
    SetFacl({QStringLiteral("-m"), QStringLiteral("u::-,u:1:rwx,u:2:rwx,g::-,m::rwx,o::-"), dir});
    SetFacl({QStringLiteral("-d"), QStringLiteral("-m"),
             QStringLiteral("u::rwx,u:1:rx,g::-,m::rwx,o::-"), dir});
    ExpectDacl(m_security->GetSecurityDescriptor(dir), {
                                                           {"Unix User\\daemon", 0, 0},
                                                           {"Unix User\\daemon", 0, 0},
                                                           {"Unix User\\bin", 0x1F01FF, 0},
                                                           {"Unix Group\\root", 0, 0},
                                                           {"Everyone", 0, 0},
                                                           {"CREATOR OWNER", 0x1F01FF, 0x0B},
                                                           {"Unix User\\daemon", 0x1200A9, 0x0B},
                                                           {"CREATOR GROUP", 0, 0x0B},
                                                           {"Everyone", 0, 0x0B},
                                                       });
}

TEST_F(LocalFileSecurityTest, IdsWithoutNameBecomeUnixSids) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to own files as root";
    const QString dir = MakeDir(QStringLiteral("unnamed"), 0700);
    ASSERT_EQ(chown(QFile::encodeName(dir).constData(), kUnnamedUid, kUnnamedGid), 0);
    SetFacl({QStringLiteral("-m"),
             QStringLiteral("u:%1:r,g:%2:x").arg(kUnnamedUid + 1).arg(kUnnamedGid + 1), dir});
    ExpectDacl(m_security->GetSecurityDescriptor(dir), {
                                                           {"S-1-22-1-4123456", 0x1F01FF, 0},
                                                           {"S-1-22-1-4123457", 0x100089, 0},
                                                           {"S-1-22-2-4123457", 0, 0},
                                                           {"S-1-22-2-4123458", 0x20100020, 0},
                                                           {"Everyone", 0, 0},
                                                       });
}

TEST_F(LocalFileSecurityTest, ListingKeepsOddNamesAndFollowsLinksToDirectories) {
    const QStringList odd = {QStringLiteral("O'Brien"), QStringLiteral("trailing "),
                             QStringLiteral(" leading"), QStringLiteral("Größe – 資料")};
    for (const QString& name : odd)
        MakeDir(QStringLiteral("list/") + name);
    const QString list = m_root + QStringLiteral("/list");
    QFile file(list + QStringLiteral("/file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(list + QStringLiteral("/O'Brien"), list + QStringLiteral("/to dir")));
    ASSERT_TRUE(QFile::link(list + QStringLiteral("/file.txt"), list + QStringLiteral("/to file")));
    ASSERT_TRUE(QFile::link(list + QStringLiteral("/nowhere"), list + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(list + QStringLiteral("/loop b"), list + QStringLiteral("/loop a")));
    ASSERT_TRUE(QFile::link(list + QStringLiteral("/loop a"), list + QStringLiteral("/loop b")));

    const auto entries = m_security->ListDirectory(list);
    ASSERT_TRUE(entries.has_value());
    std::map<QString, bool> got;
    for (const DirEntry& e : *entries)
        got[e.name] = e.isDirectory;
    const std::map<QString, bool> want = {
        {QStringLiteral("O'Brien"), true},   {QStringLiteral("trailing "), true},
        {QStringLiteral(" leading"), true},  {QStringLiteral("Größe – 資料"), true},
        {QStringLiteral("file.txt"), false}, {QStringLiteral("to dir"), true},
        {QStringLiteral("to file"), false},  {QStringLiteral("dangling"), false},
        {QStringLiteral("loop a"), false},   {QStringLiteral("loop b"), false},
    };
    EXPECT_EQ(got, want);

    // Each odd name can be read back by the path built from the listed name.
    for (const QString& name : odd) {
        const SecurityDescriptor sd = m_security->GetSecurityDescriptor(list + '/' + name);
        EXPECT_TRUE(sd.hasDacl);
        EXPECT_EQ(sd.dacl.size(), 3u) << name.toStdString();
    }
}

TEST_F(LocalFileSecurityTest, IdentityFindsALinkBackToTheParent) {
    const QString parent = MakeDir(QStringLiteral("cycle"));
    const QString child = MakeDir(QStringLiteral("cycle/child"));
    ASSERT_TRUE(QFile::link(parent, child + QStringLiteral("/up")));

    const auto entries = m_security->ListDirectory(child);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_TRUE(entries->front().isDirectory);
    const QString identity = m_security->DirectoryIdentity(parent);
    EXPECT_FALSE(identity.isEmpty());
    EXPECT_EQ(m_security->DirectoryIdentity(child + QStringLiteral("/up")), identity);
    EXPECT_NE(m_security->DirectoryIdentity(child), identity);
}

TEST_F(LocalFileSecurityTest, UnreadablePathsRaiseWithTheSystemText) {
    const QString missing = m_root + QStringLiteral("/does not exist");
    EXPECT_FALSE(m_security->ListDirectory(missing).has_value());
    EXPECT_TRUE(m_security->DirectoryIdentity(missing).isEmpty());
    try {
        m_security->GetSecurityDescriptor(missing);
        FAIL() << "no error for a missing directory";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 53u);
        EXPECT_EQ(e.description(), QStringLiteral("No such file or directory"));
    }

    const QString loop = m_root + QStringLiteral("/self");
    ASSERT_TRUE(QFile::link(loop, loop));
    try {
        m_security->GetSecurityDescriptor(loop);
        FAIL() << "no error for a symbolic-link loop";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Too many levels of symbolic links"));
    }
}

// A directory below one that the reading user may not enter: as root the reader runs in a
// child process that has given up its privileges.
TEST_F(LocalFileSecurityTest, AccessDeniedIsAnError) {
    chmod(QFile::encodeName(m_root).constData(), 0755);
    const QString closed = MakeDir(QStringLiteral("closed"), 0700);
    const QString inner = MakeDir(QStringLiteral("closed/inner"), 0755);
    const bool asRoot = geteuid() == 0;
    if (!asRoot)
        chmod(QFile::encodeName(closed).constData(), 0);

    auto check = [&]() -> int {
        auto security = CreateLocalFileSecurity();
        if (security->ListDirectory(closed).has_value())
            return 1;
        try {
            security->GetSecurityDescriptor(inner);
            return 2;
        } catch (const KrelvanError& e) {
            if (e.number() != 70)
                return 3;
            if (e.description() != QStringLiteral("Permission denied"))
                return 4;
        }
        return 0;
    };

    if (!asRoot) {
        EXPECT_EQ(check(), 0);
        chmod(QFile::encodeName(closed).constData(), 0700);
        return;
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        _exit(check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 listed, 2 read, 3 wrong number, 4 wrong text, 10 could not drop privileges";
}

} // namespace

namespace {

// Local names as bytes, their text and its shown form: the text maps back to the same bytes,
// and only bytes that are not UTF-8 are written out.
TEST(LocalNameText, BytesThatAreNotUtf8RoundTripAndShowAsHex) {
    struct Case {
        QByteArray bytes;
        QString shown;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("plain")},
        {"caf\xC3\xA9", QStringLiteral("caf\u00E9")},                  // UTF-8
        {"caf\xE9", QStringLiteral("caf\\xE9")},                       // Latin-1
        {"\xF0\x9F\x98\x80x\xFF", QStringLiteral("\U0001F600x\\xFF")}, // 4 bytes, then a stray
        {"\xC0\x80", QStringLiteral("\\xC0\\x80")},                    // an over-long NUL
        {"\xED\xB2\x80", QStringLiteral("\\xED\\xB2\\x80")},           // an encoded surrogate
        {"cut\xE2\x82", QStringLiteral("cut\\xE2\\x82")},              // a cut sequence
        {"\\xE9", QStringLiteral("\\xE9")},                            // the shown form itself
        // In a local path a backslash is written out too, so that no two names look alike.
        {"/d/\\xC2name", QStringLiteral("/d/\\x5CxC2name")},
        {"/d/\xC2name", QStringLiteral("/d/\\xC2name")},
        {"/d/a\\b\\", QStringLiteral("/d/a\\x5Cb\\x5C")},
        // "|" too: the stored text writes an apostrophe as "|", and x'y and x|y stay two.
        {"/d/x|y", QStringLiteral("/d/x\\x7Cy")},
        {"/d/x'y", QStringLiteral("/d/x'y")},
        {"/d/\\x7C|", QStringLiteral("/d/\\x5Cx7C\\x7C")},
    };
    for (const Case& c : cases) {
        const QString text = LocalNameText(c.bytes);
        EXPECT_EQ(LocalNameBytes(text), c.bytes) << c.bytes.toHex().constData();
        EXPECT_EQ(VisiblePathText(text), c.shown) << c.bytes.toHex().constData();
    }
    // Network paths keep their separators, and a "|" as it is.
    EXPECT_EQ(VisiblePathText(QStringLiteral("\\\\srv\\share\\d")),
              QStringLiteral("\\\\srv\\share\\d"));
    EXPECT_EQ(VisiblePathText(QStringLiteral("\\\\srv\\share\\x|y")),
              QStringLiteral("\\\\srv\\share\\x|y"));
    // Two names that differ only in their encoding stay two texts.
    EXPECT_NE(LocalNameText(QByteArray("caf\xE9")), LocalNameText(QByteArray("caf\xC3\xA9")));
}

// What a user reads of a stored local path: "\" and "|" as they are on disk, a byte that is not
// UTF-8 written out, and a backslash that would read like such a byte still written out, so
// that no two names read alike.
TEST(LocalNameText, ShownAsOnDiskWhereNoNameReadsLikeAnother) {
    struct Case {
        QByteArray bytes;
        QString shown;
    };
    const Case cases[] = {
        {"/d/back\\slash", QStringLiteral("/d/back\\slash")},
        {"/d/=cmd|x", QStringLiteral("/d/=cmd|x")},
        {"/d/it's", QStringLiteral("/d/it's")},
        {"/d/a\\b\\", QStringLiteral("/d/a\\b\\")},
        {"/d/caf\xE9", QStringLiteral("/d/caf\\xE9")},
        {"/d/caf\\xE9", QStringLiteral("/d/caf\\x5CxE9")},
        {"/d/\\x7C|", QStringLiteral("/d/\\x5Cx7C|")},
        {"/d/\\xg", QStringLiteral("/d/\\xg")},
    };
    QSet<QString> shown;
    for (const Case& c : cases) {
        EXPECT_EQ(ShownPathText(VisiblePathText(LocalNameText(c.bytes))), c.shown)
            << c.bytes.constData();
        shown.insert(c.shown);
    }
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(std::size(cases)));
    // A network path is shown as stored.
    EXPECT_EQ(ShownPathText(QStringLiteral("\\\\srv\\share\\a\\x5Cb")),
              QStringLiteral("\\\\srv\\share\\a\\x5Cb"));
}

} // namespace
