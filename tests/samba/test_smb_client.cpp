// Network paths, shares, SID names and credentials against the private Samba server.
#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"
#include "platform/SmbAuth.h"
#include "platform/SmbClient.h"
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/ShareAcl.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <tuple>

namespace {

using AceFields = std::tuple<QString, std::uint32_t, std::uint32_t, std::uint32_t>; // sid type flags mask

// Writes an authentication file with the given text and mode into `dir`.
QString WriteAuthFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text,
                      mode_t mode) {
    // The file is truncated on open so that reusing a name replaces its text rather than extending
    // it. The mode is set afterwards with chmod, which the process umask does not narrow, so the
    // refusal tests get exactly 0644, 0640 or 0400.
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// Sets KRELVAN_AUTH_FILE (or removes it for an empty path) for one scope.
class AuthFileVariable {
public:
    // Saves the variable's current value before changing it, so the destructor can put it back. An
    // empty path unsets the variable, so the code under test sees no auth file at all;
    // ReadsSmbclientFormat shows that this switches CurrentSmbCredentials to Kerberos.
    explicit AuthFileVariable(const QString& path) : m_old(qgetenv(kAuthFileVariable)) {
        if (path.isEmpty()) {
            qunsetenv(kAuthFileVariable);
        } else {
            qputenv(kAuthFileVariable, QFile::encodeName(path));
        }
    }
    // Puts the saved value back. A variable that was set to an empty string is unset here rather
    // than restored as empty, because qgetenv gives the same empty array for both.
    ~AuthFileVariable() {
        if (m_old.isEmpty()) {
            qunsetenv(kAuthFileVariable);
        } else {
            qputenv(kAuthFileVariable, m_old);
        }
    }

private:
    // Value of the variable when the object was made, or empty when it was unset.
    QByteArray m_old;
};

// Fixture for tests that need the running Samba server. The server is made once per suite, entered
// before each test and left after it. During each test KRELVAN_AUTH_FILE names the server's own
// auth file.
class SmbClientTest : public ::testing::Test {
protected:
    // A non-empty unavailableReason means no server is made; SetUp then skips every test of the
    // suite with that text instead of failing it.
    static void SetUpTestSuite() {
        s_reason = SambaServer::unavailableReason();
        if (s_reason.isEmpty()) {
            s_server = new SambaServer;
        }
    }
    // Runs after the last test; deleting null is harmless when the suite had no server.
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // Order matters. The skip comes first because s_server is null in that case. The server is
    // then checked and entered, the auth variable is pointed at its file, and the SID name cache
    // is cleared. Clearing it keeps a name cached in an earlier test, perhaps under other
    // credentials, from answering in this one.
    void SetUp() override {
        if (!s_reason.isEmpty()) {
            GTEST_SKIP() << S(s_reason);
        }
        ASSERT_TRUE(s_server->ok()) << S(s_server->error());
        QString why;
        ASSERT_TRUE(s_server->enter(&why)) << S(why);
        m_auth = std::make_unique<AuthFileVariable>(s_server->authFile());
        ClearSidLookupCache();
    }
    // Resetting m_auth restores the variable's value from before SetUp, and a null m_auth after a
    // skip is harmless. leave is called only when a server exists.
    void TearDown() override {
        m_auth.reset();
        if (s_server != nullptr) {
            s_server->leave();
        }
    }

    SambaServer& server() { return *s_server; }
    static QString Unc(const QString& rest) { return QStringLiteral("\\\\127.0.0.2\\") + rest; }

    // The DACL of share "data", directory `dir` ("" for the share root), as smbcacls reports it.
    std::vector<AceFields> Smbcacls(const QString& dir) {
        // ShareAcl reads share "data" through the support code, independently of the client under
        // test. Each ACE becomes the same tuple layout that Aces produces, so the two lists can be
        // compared directly with EXPECT_EQ.
        std::vector<AceFields> aces;
        for (const Ace& a : ShareAcl(server(), dir))
            aces.emplace_back(a.sid, a.type, a.flags, a.mask);
        return aces;
    }

    // Flattens the DACL into trustee, ACE type, flags and mask, keeping the order of the entries,
    // because the tests check position (a deny entry first) as well as content.
    static std::vector<AceFields> Aces(const SecurityDescriptor& sd) {
        std::vector<AceFields> aces;
        for (const AccessEntry& e : sd.dacl) {
            aces.emplace_back(e.trustee, e.aceType, e.aceFlags, e.accessMask);
        }
        return aces;
    }

    // Keeps only directories or only files, depending on the flag, and sorts the names, so the
    // checks do not depend on the order in which the server lists entries.
    static QStringList Names(const std::vector<DirEntry>& entries, bool directories) {
        QStringList names;
        for (const DirEntry& e : entries) {
            if (e.isDirectory == directories) {
                names.append(e.name);
            }
        }
        names.sort();
        return names;
    }

    // Shared by every test of the suite; it stays null when the server is unavailable.
    static inline SambaServer* s_server = nullptr;
    static inline QString s_reason;
    // Made in SetUp and released first in TearDown, so the auth variable is set only for the test
    // itself.
    std::unique_ptr<AuthFileVariable> m_auth;
};

// Each pair gives a UNC path and the URL that UncToSmbUrl must return, or an empty string where it
// must refuse: a drive path, a POSIX path, a bare "\\" and three leading backslashes. Elements are
// percent-encoded one by one. In "x?y#z@w%20/q" the '%' becomes %25, so "%20" does not turn into a
// space, and '/' becomes %2F instead of splitting the element. A trailing backslash adds no empty
// element.
TEST(SmbPaths, UncPathsBecomeUrlsWithEncodedElements) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("\\\\srv\\data\\Projects"), QStringLiteral("smb://srv/data/Projects")},
        {QStringLiteral("\\\\srv\\data\\"), QStringLiteral("smb://srv/data")},
        {QStringLiteral("\\\\srv"), QStringLiteral("smb://srv")},
        {QString::fromUtf8("\\\\srv\\data\\Dave's F\u00fcrth"),
         QStringLiteral("smb://srv/data/Dave%27s%20F%C3%BCrth")},
        // Characters that mean something in a URL stay inside their element.
        {QStringLiteral("\\\\srv\\a b\\x?y#z@w%20/q"),
         QStringLiteral("smb://srv/a%20b/x%3Fy%23z%40w%2520%2Fq")},
        {QStringLiteral("C:\\Data"), QString()},
        {QStringLiteral("/srv/data"), QString()},
        {QStringLiteral("\\\\"), QString()},
        {QStringLiteral("\\\\\\srv\\data"), QString()},
    };
    for (const auto& [unc, url] : cases) {
        EXPECT_EQ(S(UncToSmbUrl(unc)), S(url)) << S(unc);
    }
}

// Leading backslashes are stripped, and the accepted names show that letters, digits, '-', '.' and
// '_' pass. Every name in the list must raise InvalidArgument: the empty name, names starting with
// '-' that a Samba client would read as options, and names holding a space, ';', '/', '\\', '$',
// '(', a newline or ':'.
TEST(SmbPaths, HostNamesForCommandLinesAreChecked) {
    EXPECT_EQ(S(CheckedHostName(QStringLiteral("\\\\KRSRV"))), "KRSRV");
    EXPECT_EQ(S(CheckedHostName(QStringLiteral("srv-01.example_x"))), "srv-01.example_x");
    EXPECT_EQ(S(CheckedHostName(QStringLiteral("127.0.0.2"))), "127.0.0.2");
    for (const char* bad : {"", "\\\\", "-A", "\\\\-U", "--option=x", "a b", "a;b", "a/b", "a\\b",
                            "$(id)", "srv\n", "a:b"}) {
        // A call that returns instead of throwing is recorded as a failure for that name, and the
        // loop goes on with the next one.
        try {
            CheckedHostName(QString::fromUtf8(bad));
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const KrelvanError& e) {
            EXPECT_EQ(e.number(), ErrorNumber::InvalidArgument) << bad;
        }
    }
}

// Lines are smbclient-style "key = value". CRLF endings and blanks around keys and '=' are
// tolerated, keys match regardless of case (PassWord), and a comment line or a line without '='
// ("x") is ignored. Only the leading blanks of a value are dropped: "\t p=ss word \r" keeps its
// inner '=' and its trailing space and gives "p=ss word ".
TEST(SmbAuthFile, ReadsSmbclientFormat) {
    QTemporaryDir dir;
    const QString path = WriteAuthFile(
        dir, QStringLiteral("a"),
        "# comment\r\nusername = kradmin\r\n  PassWord=\t p=ss word \r\nDomain=KRTESTDOM\r\nx\n",
        0600);
    const SmbCredentials c = ReadSmbAuthFile(path);
    EXPECT_FALSE(c.kerberos);
    EXPECT_EQ(S(c.username), "kradmin");
    EXPECT_EQ(S(c.password), "p=ss word ");
    EXPECT_EQ(S(c.domain), "KRTESTDOM");
    EXPECT_EQ(S(c.authFile), S(path));
    // With a file, the clients get only "-A" and the path, so the password does not appear among
    // the arguments.
    EXPECT_EQ(SambaCredentialArguments(c), QStringList({QStringLiteral("-A"), path}));

    {
        // With the variable unset, the credentials switch to Kerberos and still carry a non-empty
        // user name. The clients then get "--use-kerberos=required" and "-N", which asks for no
        // password.
        AuthFileVariable none{QString()};
        const SmbCredentials k = CurrentSmbCredentials();
        EXPECT_TRUE(k.kerberos);
        EXPECT_FALSE(k.username.isEmpty());
        EXPECT_EQ(SambaCredentialArguments(k),
                  QStringList({QStringLiteral("--use-kerberos=required"), QStringLiteral("-N")}));
    }
}

// Every case must throw with its own error number. The description must contain the expected
// phrase and the path, and must not contain the password text from the file. Mode 0400 is refused
// as well, although it grants less than 0600. A user line that is missing or blank gives
// InvalidArgument, a missing file gives FileNotFound, and a directory or FIFO gives
// PermissionDenied.
TEST(SmbAuthFile, RefusesUnsafeOrUselessFiles) {
    QTemporaryDir dir;
    const QByteArray good = "username=kradmin\npassword=secret-word\n";
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // The FIFO is made before the case list so that its path can be one of the cases. Its mode of
    // 0600 matches a good file, so it can only be refused for its type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        std::uint32_t number;
        const char* text;
    };
    const std::vector<Case> cases = {
        {WriteAuthFile(dir, QStringLiteral("m644"), good, 0644), ErrorNumber::PermissionDenied,
         "0644"},
        {WriteAuthFile(dir, QStringLiteral("m640"), good, 0640), ErrorNumber::PermissionDenied,
         "0640"},
        {WriteAuthFile(dir, QStringLiteral("m400"), good, 0400), ErrorNumber::PermissionDenied,
         "0400"},
        {WriteAuthFile(dir, QStringLiteral("nouser"), "password=secret-word\n", 0600),
         ErrorNumber::InvalidArgument, "names no user"},
        {WriteAuthFile(dir, QStringLiteral("emptyuser"), "username= \npassword=secret-word\n",
                       0600),
         ErrorNumber::InvalidArgument, "names no user"},
        {dir.filePath(QStringLiteral("missing")), ErrorNumber::FileNotFound, "cannot be read"},
        {dir.path(), ErrorNumber::PermissionDenied, "not a regular file"},
        // A FIFO is refused at once: reading it would wait for a writer that never comes.
        {fifo, ErrorNumber::PermissionDenied, "not a regular file"},
    };
    for (const Case& c : cases) {
        try {
            ReadSmbAuthFile(c.path);
            ADD_FAILURE() << "accepted: " << S(c.path);
        } catch (const KrelvanError& e) {
            // The three text checks together show that the error names the file, gives the reason,
            // and never quotes the file's contents.
            EXPECT_EQ(e.number(), c.number) << S(c.path);
            EXPECT_TRUE(e.description().contains(QLatin1String(c.text))) << S(e.description());
            EXPECT_TRUE(e.description().contains(c.path)) << S(e.description());
            EXPECT_FALSE(e.description().contains(QLatin1String("secret-word")));
        }
    }
}

// The share root is listed with and without a trailing backslash, and both spellings must give the
// same three directories and one file.
TEST_F(SmbClientTest, ListsSharesAndDirectories) {
    auto fs = CreateSmbFileSecurity();

    for (const QString& root : {Unc(QStringLiteral("data")), Unc(QStringLiteral("data\\"))}) {
        const auto entries = fs->ListDirectory(root);
        ASSERT_TRUE(entries.has_value()) << S(root);
        EXPECT_EQ(Names(*entries, true),
                  QStringList({QStringLiteral("Posix"), QStringLiteral("Projects"),
                               QStringLiteral("Public")}));
        EXPECT_EQ(Names(*entries, false), QStringList({QStringLiteral("readme.txt")}));
    }

    const auto projects = fs->ListDirectory(Unc(QStringLiteral("data\\Projects")));
    ASSERT_TRUE(projects.has_value());
    // ".cache" appears, so names that begin with a dot are not hidden. A name with an apostrophe
    // and a non-ASCII letter also comes back unchanged.
    EXPECT_EQ(Names(*projects, true),
              QStringList({QStringLiteral(".cache"), QStringLiteral("Alpha"),
                           QStringLiteral("Beta"), QString::fromUtf8("Dave's F\u00fcrth")}));
    EXPECT_EQ(Names(*projects, false), QStringList({QStringLiteral("notes.txt")}));

    // The oddly named directory can be reached and is empty. An empty list is a value, unlike a
    // failure, which gives no value at all.
    const auto odd = fs->ListDirectory(Unc(QString::fromUtf8("data\\Projects\\Dave's F\u00fcrth")));
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd->empty());

    const auto deep = fs->ListDirectory(Unc(QStringLiteral("data\\Projects\\Alpha\\Design")));
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(Names(*deep, true), QStringList({QStringLiteral("Drafts")}));

    // What cannot be listed: a missing directory or share, a bare server, a share the user
    // may not open (kradmin may open ADMIN$; the others may not, see below).
    EXPECT_FALSE(fs->ListDirectory(Unc(QStringLiteral("data\\NoSuchDir"))).has_value());
    // These failures come back as an empty optional, not as an exception: a missing share, a bare
    // server with no share, and a path that is not UNC.
    EXPECT_FALSE(fs->ListDirectory(Unc(QStringLiteral("nosuchshare"))).has_value());
    EXPECT_FALSE(fs->ListDirectory(QStringLiteral("\\\\127.0.0.2")).has_value());
    EXPECT_FALSE(fs->ListDirectory(QStringLiteral("/srv")).has_value());

    // The server's NetBIOS name resolves through the client configuration of the namespace.
    if (server().enteredMount()) {
        // Checked only when enteredMount holds, because KRSRV is resolved only through that client
        // configuration.
        EXPECT_TRUE(fs->ListDirectory(QStringLiteral("\\\\KRSRV\\data\\Projects")).has_value());
    }

    // A directory reached under two spellings has one identity.
    EXPECT_EQ(S(fs->DirectoryIdentity(QStringLiteral("\\\\krsrv\\data\\Projects\\"))),
              "smb://KRSRV/data/Projects");
    EXPECT_EQ(fs->DirectoryIdentity(QStringLiteral("\\\\KRSRV\\data\\Projects")),
              fs->DirectoryIdentity(QStringLiteral("\\\\krsrv\\data\\Projects\\")));
    EXPECT_NE(fs->DirectoryIdentity(QStringLiteral("\\\\KRSRV\\data\\Projects")),
              fs->DirectoryIdentity(QStringLiteral("\\\\KRSRV\\data\\Projects\\Alpha")));
    EXPECT_TRUE(fs->DirectoryIdentity(QStringLiteral("/srv/data")).isEmpty());
}

// Runs as kralice with her own auth file. ADMIN$ refuses her, and ListDirectory reports that only
// as no value. The same credentials then still list data\Projects, which shows that the refusal of
// one share was not treated as a failed logon to the whole server.
TEST_F(SmbClientTest, AccessDeniedShareIsNotALogonFailure) {
    QTemporaryDir dir;
    const QString alice =
        WriteAuthFile(dir, QStringLiteral("alice"),
                      "username=kralice\npassword=Krelvan-Test1\ndomain=KRTESTDOM\n", 0600);
    AuthFileVariable use(alice);
    auto fs = CreateSmbFileSecurity();
    EXPECT_FALSE(fs->ListDirectory(Unc(QStringLiteral("ADMIN$"))).has_value());
    EXPECT_TRUE(fs->ListDirectory(Unc(QStringLiteral("data\\Projects"))).has_value());
}

// All six named shares must be present and the list must hold nothing else. A host given with a
// leading "\\\\" returns the same list.
TEST_F(SmbClientTest, SharesOfAServer) {
    const QStringList shares = SmbShareNames(QStringLiteral("127.0.0.2"));
    for (const char* name : {"data", "limited", "team", "pub", "ADMIN$", "IPC$"}) {
        EXPECT_TRUE(shares.contains(QLatin1String(name))) << name << " in " << S(shares.join(','));
    }
    EXPECT_EQ(SmbShareNames(QStringLiteral("\\\\127.0.0.2")), shares);
    EXPECT_EQ(shares.size(), 6);
}

// For each directory, GetSecurityDescriptor must give the same ACEs, in the same order, as the
// independent reading from Smbcacls. An empty expected list stops the test, so the comparison
// cannot pass on two empty lists.
TEST_F(SmbClientTest, AccessListsMatchSmbcacls) {
    auto fs = CreateSmbFileSecurity();
    const QStringList dirs = {QString(),
                              QStringLiteral("Projects"),
                              QStringLiteral("Projects/Alpha/Design/Drafts"),
                              QStringLiteral("Projects/Beta"),
                              QString::fromUtf8("Projects/Dave's F\u00fcrth"),
                              QStringLiteral("Posix")};
    for (const QString& dir : dirs) {
        const QString unc = Unc(QStringLiteral("data\\") + QString(dir).replace('/', '\\'));
        const SecurityDescriptor sd = fs->GetSecurityDescriptor(unc);
        const std::vector<AceFields> expected = Smbcacls(dir);
        ASSERT_FALSE(expected.empty()) << S(dir);
        EXPECT_TRUE(sd.hasDacl) << S(dir);
        EXPECT_EQ(Aces(sd), expected) << S(dir);
    }

    // The SIDs are read from the server, so the expected entries do not hard-code them.
    const QString carol = server().sid(QStringLiteral("krcarol"));
    const QString admins = server().sid(QStringLiteral("Domain Admins"));
    const QString bob = server().sid(QStringLiteral("krbob"));

    // The parent: a deny entry first, entries for sub-folders and files, one for this folder only.
    const auto projects = Aces(fs->GetSecurityDescriptor(Unc(QStringLiteral("data\\Projects\\"))));
    // Projects has five entries. The first is carol's, with type 1 against type 0 for the allow
    // entries. Flags 0x03 set both inheritance bits, 0x01 and 0x02, and the last entry has flags
    // 0x00, so it stays on this folder.
    ASSERT_EQ(projects.size(), 5u);
    EXPECT_EQ(projects[0], AceFields(carol, 1, 0x03, 0x116));
    EXPECT_EQ(projects[1], AceFields(admins, 0, 0x03, 0x1F01FF));
    EXPECT_EQ(projects[4], AceFields(QStringLiteral("S-1-1-0"), 0, 0x00, 0x1200A9));

    // Three levels below, every entry is inherited; the deny entry too.
    const auto drafts = Aces(
        fs->GetSecurityDescriptor(Unc(QStringLiteral("data\\Projects\\Alpha\\Design\\Drafts"))));
    // Drafts has four entries, one fewer than Projects; the flags-0x00 entry of Projects does not
    // reach it. Every remaining entry has flags 0x13, which is the parent's 0x03 plus 0x10, the
    // bit marking an ACE as inherited. Type and mask are unchanged, as carol's 1 and 0x116 show.
    ASSERT_EQ(drafts.size(), 4u);
    EXPECT_EQ(drafts[0], AceFields(carol, 1, 0x13, 0x116));
    for (const AceFields& a : drafts) {
        EXPECT_EQ(std::get<2>(a), 0x13u);
    }

    // An explicit entry beside the inherited ones.
    const auto beta = Aces(fs->GetSecurityDescriptor(Unc(QStringLiteral("data\\Projects\\Beta"))));
    // bob's entry has flags 0x03 without the 0x10 bit, so it is explicit, and carol's inherited
    // deny with 0x13 sits beside it. find is used because only presence is checked, not position.
    EXPECT_NE(std::find(beta.begin(), beta.end(), AceFields(bob, 0, 0x03, 0x1F01FF)), beta.end());
    EXPECT_NE(std::find(beta.begin(), beta.end(), AceFields(carol, 1, 0x13, 0x116)), beta.end());
}

// Each failure says what really failed: a share that holds no directories is named as such, not
// as the refused connection the server answers for its inter-process share.
TEST_F(SmbClientTest, UnreadableAccessListRaisesWithTheRealReason) {
    // Every path must throw, and the description must never start with "Logon". The IPC$ share is
    // recognised regardless of case and of a trailing backslash: "ipc$" gets the same
    // inter-process message as "IPC$\\".
    auto fs = CreateSmbFileSecurity();
    struct Case {
        QString path;
        const char* says; // empty: any text but a logon failure
    };
    const Case cases[] = {
        {Unc(QStringLiteral("data\\NoSuchDir")), ""},
        {Unc(QStringLiteral("nosuchshare\\x")),
         "\\\\127.0.0.2\\nosuchshare does not exist (the server has no share \"nosuchshare\")"},
        {Unc(QStringLiteral("IPC$\\")),
         "\\\\127.0.0.2\\IPC$ is the server's inter-process communication share, which holds no "
         "directories and no access list"},
        {Unc(QStringLiteral("ipc$")), "inter-process communication share"},
        {QStringLiteral("\\\\127.0.0.2"), ""},
    };
    for (const Case& c : cases) {
        try {
            fs->GetSecurityDescriptor(c.path);
            ADD_FAILURE() << "no error for " << S(c.path);
        } catch (const KrelvanError& e) {
            EXPECT_FALSE(e.description().startsWith(QLatin1String("Logon"))) << S(e.description());
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.says))) << S(e.description());
            // Dereferencing tests for a non-empty C string. An empty says matches any description,
            // because contains("") is always true, so those cases check only the "Logon" rule.
            // Cases that do give a reason must also not mention a refused connection.
            if (*c.says != 0) {
                EXPECT_FALSE(e.description().contains(QLatin1String("refused")))
                    << S(e.description());
            }
        }
    }
    // The listing adds nothing for it, as for any share that cannot be listed.
    EXPECT_FALSE(fs->ListDirectory(Unc(QStringLiteral("IPC$"))).has_value());
}

// A known SID gives "DOMAIN\\name". An unknown SID of valid form and a malformed one ("S-1-X-5")
// both give "\\", meaning an empty domain and an empty name, instead of throwing. The host may be
// given with or without leading backslashes.
TEST_F(SmbClientTest, NamesOfSidsFromTheServer) {
    const QString alice = server().sid(QStringLiteral("kralice"));
    const QString admins = server().sid(QStringLiteral("Domain Admins"));
    const QString local = server().sid(QStringLiteral("krlocal"));
    ASSERT_FALSE(alice.isEmpty());

    EXPECT_EQ(S(LookupSidOnServer(QStringLiteral("127.0.0.2"), alice)), "KRTESTDOM\\kralice");
    EXPECT_EQ(S(LookupSidOnServer(QStringLiteral("\\\\127.0.0.2"), admins)),
              "KRTESTDOM\\Domain Admins");
    EXPECT_EQ(S(LookupSidOnServer(QStringLiteral("127.0.0.2"), QStringLiteral("S-1-5-21-1-2-3-4"))),
              "\\");
    EXPECT_EQ(S(LookupSidOnServer(QStringLiteral("127.0.0.2"), QStringLiteral("S-1-X-5"))), "\\");

    // Many in one go, an unknown one among them, a lower-case and a doubled "-" spelling.
    QString lowerAlice = alice;
    // Turns alice's "S-1-…" into "s-1-…". The batch answer keeps the order of the input, with "\\"
    // in the slot of the unknown SID, and both respellings resolve to kralice.
    lowerAlice[0] = QLatin1Char('s');
    const QStringList names = LookupSidsOnServer(
        QStringLiteral("127.0.0.2"),
        {local, QStringLiteral("S-1-5-21-9-9-9-9"), lowerAlice,
         QString(alice).replace(QStringLiteral("-21-"), QStringLiteral("--21-"))});
    EXPECT_EQ(names, QStringList({QStringLiteral("KRTESTDOM\\krlocal"), QStringLiteral("\\"),
                                  QStringLiteral("KRTESTDOM\\kralice"),
                                  QStringLiteral("KRTESTDOM\\kralice")}));

    // Kept for the process: a later logon failure does not change an answer already given.
    QTemporaryDir dir;
    // The wrong credentials stay in force for the rest of the test, yet the name comes back. This
    // is why SetUp clears the cache: without that, an answer like this one could carry over into
    // the next test.
    AuthFileVariable wrong(WriteAuthFile(
        dir, QStringLiteral("wrong"), "username=kradmin\npassword=nope\ndomain=KRTESTDOM\n", 0600));
    EXPECT_EQ(S(LookupSidOnServer(QStringLiteral("127.0.0.2"), alice)), "KRTESTDOM\\kralice");
}

// A stand-in rpcclient first on PATH that ends well but names no account: it prints nothing,
// prints lines that name no identifier, or cuts the real answer's last line. Each look-up is no
// answer (never "no such account"); after three in a row the server is not asked again in this
// run (the stand-in is not started), until a new reader begins the next scan.
TEST_F(SmbClientTest, AnAnswerThatNamesNoIdentifierIsNoAnswer) {
    // The real rpcclient is located before PATH changes, so the script can run it by its full path
    // instead of finding itself again.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("rpcclient"));
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Each start of the script appends a line to "calls" and then reads "mode". "silent" prints
    // nothing. "garbage" prints a line with a SID that was never asked for. "cut" runs the real
    // client, drops the last line of its output and keeps its exit status. Any other content, an
    // empty file included, execs the real client unchanged. %1 and %2 are filled with the
    // directory and the real path.
    const QString script = bin.filePath(QStringLiteral("rpcclient"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"SH(#!/bin/sh
echo x >> %1/calls
case "$(cat %1/mode)" in
silent) exit 0 ;;
garbage) printf 'lookupsids done\nS-1-5-21-1 KRTESTDOM\\someone\n'; exit 0 ;;
cut) out=$(%2 "$@"); rc=$?; printf '%s\n' "$out" | sed '$d'; exit $rc ;;
esac
exec %2 "$@"
)SH")
                    .arg(bin.path(), real)
                    .toUtf8());
        f.close();
        // Without the owner execute bit the script could not be started through PATH.
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray oldPath = qgetenv("PATH");
    // Putting the temporary directory first on PATH makes every rpcclient started by the code
    // under test run the script.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
    // Counts the script's starts as the lines of "calls"; a missing file counts as zero.
    auto calls = [&] {
        QFile f(bin.filePath(QStringLiteral("calls")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    const QString alice = server().sid(QStringLiteral("kralice"));
    const QString admins = server().sid(QStringLiteral("Domain Admins"));
    const QString local = server().sid(QStringLiteral("krlocal"));
    for (const char* mode : {"silent", "garbage", "cut"}) {
        SCOPED_TRACE(mode);
        QFile m(bin.filePath(QStringLiteral("mode")));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly | QIODevice::Truncate));
        m.write(mode);
        m.close();
        // Each mode begins with an empty cache and no recorded starts, so the counts below belong
        // to that mode alone.
        ClearSidLookupCache();
        QFile::remove(bin.filePath(QStringLiteral("calls")));
        for (int lookup = 1; lookup <= 4; ++lookup) {
            try {
                LookupSidsOnServer(QStringLiteral("127.0.0.2"), {alice, admins, local});
                ADD_FAILURE() << "named at look-up " << lookup;
            } catch (const KrelvanError& e) {
                EXPECT_EQ(e.number(), ErrorNumber::PathFileAccess);
                EXPECT_TRUE(e.description().contains(QLatin1String("\\\\127.0.0.2")))
                    << S(e.description());
                EXPECT_EQ(e.description().contains(QLatin1String("not asked again")), lookup >= 3)
                    << S(e.description());
            }
        }
        EXPECT_EQ(calls(), 3);
        // A new reader asks again.
        (void)CreateSmbFileSecurity();
        EXPECT_THROW(LookupSidOnServer(QStringLiteral("127.0.0.2"), alice), KrelvanError);
        EXPECT_EQ(calls(), 4);
    }
    // The real client's answer through the same stand-in is kept.
    QFile m(bin.filePath(QStringLiteral("mode")));
    ASSERT_TRUE(m.open(QIODevice::WriteOnly | QIODevice::Truncate));
    m.close();
    ClearSidLookupCache();
    EXPECT_EQ(LookupSidsOnServer(QStringLiteral("127.0.0.2"),
                                 {alice, QStringLiteral("S-1-5-21-9-9-9-9"), local}),
              (QStringList{QStringLiteral("KRTESTDOM\\kralice"), QStringLiteral("\\"),
                           QStringLiteral("KRTESTDOM\\krlocal")}));
    // Restores PATH so later tests run the real rpcclient.
    qputenv("PATH", oldPath);
}

TEST_F(SmbClientTest, WrongCredentialsAreErrorsNeverAnonymous) {
    // The share "pub" lets guests in and the server lists its shares anonymously, so a client
    // that fell back to an anonymous session would succeed here.
    const RunResult anonymous = server().exec({QStringLiteral("smbclient"), QStringLiteral("-N"),
                                               QStringLiteral("//127.0.0.2/pub"),
                                               QStringLiteral("-c"), QStringLiteral("ls")});
    ASSERT_EQ(anonymous.exitCode, 0) << S(anonymous.err);

    QTemporaryDir dir;
    const QString wrongPassword = WriteAuthFile(
        dir, QStringLiteral("wrong"), "username=kradmin\npassword=nope\ndomain=KRTESTDOM\n", 0600);
    const QString unknownUser =
        WriteAuthFile(dir, QStringLiteral("unknown"),
                      "username=nosuchuser\npassword=nope\ndomain=KRTESTDOM\n", 0600);
    const QString disabledUser =
        WriteAuthFile(dir, QStringLiteral("disabled"),
                      "username=krcarol\npassword=Krelvan-Test1\ndomain=KRTESTDOM\n", 0600);
    for (const QString& file : {wrongPassword, unknownUser, disabledUser}) {
        SCOPED_TRACE(S(file));
        AuthFileVariable use(file);
        // The cache is cleared for each file, so the lookup below has to go to the server with
        // these credentials instead of using a name cached under good ones.
        ClearSidLookupCache();
        auto fs = CreateSmbFileSecurity();
        for (const QString& path : {Unc(QStringLiteral("pub")), Unc(QStringLiteral("data"))}) {
            try {
                fs->ListDirectory(path);
                ADD_FAILURE() << "listed " << S(path);
            } catch (const KrelvanError& e) {
                EXPECT_EQ(e.number(), ErrorNumber::LogonFailure);
                EXPECT_TRUE(e.description().startsWith(QLatin1String("Logon to \\\\127.0.0.2")))
                    << S(e.description());
                EXPECT_FALSE(e.description().contains(QLatin1String("Krelvan-Test1")));
            }
        }
        EXPECT_THROW(fs->GetSecurityDescriptor(Unc(QStringLiteral("pub\\Open"))), KrelvanError);

        QString error;
        EXPECT_TRUE(SmbShareNames(QStringLiteral("127.0.0.2"), &error).isEmpty());
        EXPECT_TRUE(error.startsWith(QLatin1String("Logon"))) << S(error);

        try {
            LookupSidOnServer(QStringLiteral("127.0.0.2"), server().sid(QStringLiteral("kralice")));
            ADD_FAILURE() << "looked up";
        } catch (const KrelvanError& e) {
            EXPECT_TRUE(e.description().startsWith(QLatin1String("Logon"))) << S(e.description());
        }
    }

    // No file and no Kerberos ticket: no anonymous session either.
    AuthFileVariable none{QString()};
    // With no auth file, the Kerberos path is taken. Pointing KRB5CCNAME at a cache file that does
    // not exist leaves it with no ticket, so the listing and the share list must both fail. The
    // old value is restored afterwards, or the variable is unset if it was empty.
    const QByteArray oldCache = qgetenv("KRB5CCNAME");
    qputenv("KRB5CCNAME", QFile::encodeName(QStringLiteral("FILE:") + dir.filePath("no-cache")));
    auto fs = CreateSmbFileSecurity();
    EXPECT_THROW(fs->ListDirectory(Unc(QStringLiteral("pub"))), KrelvanError);
    EXPECT_TRUE(SmbShareNames(QStringLiteral("127.0.0.2")).isEmpty());
    if (oldCache.isEmpty()) {
        qunsetenv("KRB5CCNAME");
    } else {
        qputenv("KRB5CCNAME", oldCache);
    }
}

// A 0644 file makes CreateSmbFileSecurity itself throw LogonFailure with a message that names the
// required 0600. SmbShareNames reports the file's actual mode 0644 in its error text. The SID
// lookup and RunSambaClient throw as well, so all four entry points refuse the file.
TEST_F(SmbClientTest, AuthFileReadableByOthersIsRefused) {
    QTemporaryDir dir;
    const QString open =
        WriteAuthFile(dir, QStringLiteral("open"),
                      "username=kradmin\npassword=Krelvan-Test1\ndomain=KRTESTDOM\n", 0644);
    AuthFileVariable use(open);
    try {
        CreateSmbFileSecurity();
        ADD_FAILURE() << "created with a 0644 file";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::LogonFailure);
        EXPECT_TRUE(e.description().contains(QLatin1String("0600"))) << S(e.description());
    }
    QString error;
    EXPECT_TRUE(SmbShareNames(QStringLiteral("127.0.0.2"), &error).isEmpty());
    EXPECT_TRUE(error.contains(QLatin1String("0644"))) << S(error);
    EXPECT_THROW(
        LookupSidOnServer(QStringLiteral("127.0.0.2"), server().sid(QStringLiteral("kralice"))),
        KrelvanError);
    EXPECT_THROW(RunSambaClient(QStringLiteral("rpcclient"), {QStringLiteral("127.0.0.2")}),
                 KrelvanError);
}

// An address that nothing routes to must fail without being taken for a logon failure.
// ListDirectory gives no value, GetSecurityDescriptor throws an error not starting with "Logon",
// and SmbShareNames gives an empty list with a non-empty error.
TEST_F(SmbClientTest, UnreachableServer) {
    // Nothing routes to this address inside the namespace.
    const QString far = QStringLiteral("192.0.2.1");
    auto fs = CreateSmbFileSecurity();
    EXPECT_FALSE(fs->ListDirectory(QStringLiteral("\\\\192.0.2.1\\data")).has_value());
    try {
        fs->GetSecurityDescriptor(QStringLiteral("\\\\192.0.2.1\\data\\Projects"));
        ADD_FAILURE() << "no error";
    } catch (const KrelvanError& e) {
        EXPECT_FALSE(e.description().startsWith(QLatin1String("Logon"))) << S(e.description());
    }
    QString error;
    EXPECT_TRUE(SmbShareNames(far, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // No answer is not "no such account".
    try {
        // Must throw PathFileAccess naming the address, rather than return "\\" as it does for an
        // unknown SID in NamesOfSidsFromTheServer.
        LookupSidOnServer(far, server().sid(QStringLiteral("kralice")));
        ADD_FAILURE() << "looked up";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::PathFileAccess);
        EXPECT_TRUE(e.description().contains(QLatin1String("192.0.2.1"))) << S(e.description());
    }
    // A name that resolves nowhere.
    EXPECT_TRUE(SmbShareNames(QStringLiteral("nosuchhost")).isEmpty());
    // An unresolvable name gives the same results as an unreachable address: an empty share list
    // and no listing.
    EXPECT_FALSE(fs->ListDirectory(QStringLiteral("\\\\nosuchhost\\data")).has_value());
}

// The argument lists carry no credentials, yet rpcclient resolves kralice to her SID and net lists
// krdev among krlocal's members, so RunSambaClient supplies the credentials itself. The last
// argument is a timeout in milliseconds: sleep 30 with a limit of 50 is started but not finished,
// and a program that cannot be found is not started at all.
TEST_F(SmbClientTest, SambaClientsRunWithTheAuthFile) {
    const SambaClientResult r = RunSambaClient(
        QStringLiteral("rpcclient"),
        {QStringLiteral("-c"), QStringLiteral("lookupnames kralice"), QStringLiteral("127.0.0.2")},
        30000);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << S(r.err);
    EXPECT_TRUE(r.out.contains(server().sid(QStringLiteral("kralice")))) << S(r.out);

    const SambaClientResult members =
        RunSambaClient(QStringLiteral("net"), {QStringLiteral("rpc"), QStringLiteral("group"),
                                               QStringLiteral("members"), QStringLiteral("krlocal"),
                                               QStringLiteral("-S"), QStringLiteral("127.0.0.2")});
    EXPECT_EQ(members.exitCode, 0) << S(members.err);
    EXPECT_TRUE(members.out.contains(QLatin1String("KRTESTDOM\\krdev"))) << S(members.out);

    const SambaClientResult missing =
        RunSambaProgram(QStringLiteral("no-such-samba-client"), {}, 1000);
    EXPECT_FALSE(missing.started);

    const SambaClientResult slow =
        RunSambaProgram(QStringLiteral("sleep"), {QStringLiteral("30")}, 50);
    EXPECT_TRUE(slow.started);
    EXPECT_FALSE(slow.finished);
}

} // namespace
