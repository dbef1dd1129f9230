// Shares of a server, account names of SIDs and network paths through the program's reader,
// against the private Samba server.
#include "core/ShareAddress.h"
#include "core/Sid.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "platform/SmbAuth.h"
#include "support/QtText.h"
#include "support/SambaServer.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class ShareLookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_reason = SambaServer::unavailableReason();
        if (s_reason.isEmpty())
            s_server = new SambaServer;
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // Runs before each test. It skips the test when Samba is unavailable. A working server is
    // entered first, then the test process is pointed at that server's auth file through
    // kAuthFileVariable.
    void SetUp() override {
        if (!s_reason.isEmpty())
            GTEST_SKIP() << S(s_reason);
        ASSERT_TRUE(s_server->ok()) << S(s_server->error());
        QString why;
        ASSERT_TRUE(s_server->enter(&why)) << S(why);
        // The previous value is saved here so TearDown can put it back once the test ends.
        m_oldAuth = qgetenv(kAuthFileVariable);
        qputenv(kAuthFileVariable, QFile::encodeName(s_server->authFile()));
    }
    // Undoes SetUp in reverse order: it restores the auth variable first, then leaves the server.
    void TearDown() override {
        // No server was created, or it failed to start, so there is nothing to undo.
        if (!s_server || !s_server->ok())
            return;
        // A variable that was set but empty before the test ends up unset afterwards.
        if (m_oldAuth.isEmpty())
            qunsetenv(kAuthFileVariable);
        else
            qputenv(kAuthFileVariable, m_oldAuth);
        s_server->leave();
    }

    // Empty when Samba can be used; otherwise it holds the reason every test is skipped.
    static inline QString s_reason;
    // Owned by the suite: created once in SetUpTestSuite and deleted in TearDownTestSuite.
    static inline SambaServer* s_server = nullptr;
    QByteArray m_oldAuth;
};

TEST_F(ShareLookupTest, SharesWithAndWithoutLeadingBackslashes) {
    // The host can be given bare or with a leading double backslash. Either way the result lists
    // full UNC share paths.
    const QStringList bare = GetShares(QStringLiteral("127.0.0.2"));
    const QStringList unc = GetShares(QStringLiteral("\\\\127.0.0.2"));
    EXPECT_EQ(bare, unc);
    for (const char* share : {"data", "pub", "IPC$", "ADMIN$"})
        EXPECT_TRUE(bare.contains(QStringLiteral("\\\\127.0.0.2\\") + QLatin1String(share)))
            << share << " missing from " << S(bare.join(QLatin1Char(' ')));
    for (const QString& entry : bare)
        EXPECT_TRUE(entry.startsWith(QStringLiteral("\\\\127.0.0.2\\"))) << S(entry);

    // No route to this address inside the server's namespace: an empty list, no error.
    EXPECT_TRUE(GetShares(QStringLiteral("192.0.2.1")).isEmpty());
}

TEST_F(ShareLookupTest, AccountNamesComeFromTheServerOfThePath) {
    // The SID the private server assigned to the account kralice.
    const QString alice = s_server->sid(QStringLiteral("kralice"));
    ASSERT_FALSE(alice.isEmpty());
    const QString server = ServerOfPath(QStringLiteral("\\\\127.0.0.2\\data\\Projects\\"));
    EXPECT_EQ(server, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(SidToAccountName(alice, server), QStringLiteral("KRTESTDOM\\kralice"));
    // Written in lower case with an empty field: the same identifier.
    QString odd = alice.toLower();
    odd.replace(QStringLiteral("-21-"), QStringLiteral("-21--"));
    EXPECT_EQ(SidToAccountName(odd, server), QStringLiteral("KRTESTDOM\\kralice"));

    // A well-formed identifier of the domain that names nobody.
    QString nobody = alice.left(alice.lastIndexOf(QLatin1Char('-'))) + QStringLiteral("-987654");
    // An unknown SID resolves to an empty domain and an empty name, joined as a lone backslash.
    EXPECT_EQ(SidToAccountName(nobody, server), QStringLiteral("\\"));
    EXPECT_EQ(SidToAccountName(QStringLiteral("S-1-5-32-544"), server),
              QStringLiteral("BUILTIN\\Administrators"));
    // The same domain identifier asked of this computer is not known here.
    EXPECT_EQ(SidToAccountName(alice, QString()), QStringLiteral("\\"));
}

TEST_F(ShareLookupTest, ReaderRoutesNetworkAndLocalPaths) {
    // One reader handles both UNC paths sent to the server and plain local paths.
    const auto reader = CreateFileSecurity();
    const auto entries = reader->ListDirectory(QStringLiteral("\\\\127.0.0.2\\data\\Projects\\"));
    ASSERT_TRUE(entries.has_value());
    bool alpha = false;
    for (const DirEntry& e : *entries)
        alpha = alpha || (e.name == QLatin1String("Alpha") && e.isDirectory);
    EXPECT_TRUE(alpha);

    // The path is given without its trailing backslash, unlike the ListDirectory call above.
    const SecurityDescriptor sd =
        reader->GetSecurityDescriptor(QStringLiteral("\\\\127.0.0.2\\data\\Projects"));
    ASSERT_TRUE(sd.hasDacl);
    bool namedAlice = false;
    for (const AccessEntry& e : sd.dacl)
        namedAlice = namedAlice || e.trustee == s_server->sid(QStringLiteral("kralice"));
    EXPECT_TRUE(namedAlice);

    // The same reader still reads local paths from the disk.
    const SecurityDescriptor local =
        reader->GetSecurityDescriptor(s_server->sharePath(QStringLiteral("data")));
    EXPECT_TRUE(local.hasDacl);
    // The share's folder on disk is read directly, and its DACL must hold at least three entries.
    EXPECT_GE(local.dacl.size(), 3u);
}

} // namespace
