// Which computer holds a path, with the CIFS mounts given as data.
#include "core/ShareAddress.h"
#include "platform/KrelvanError.h"
#include "support/HostName.h"

#include <gtest/gtest.h>

namespace {

// The mount lines follow the /proc/mounts layout of source, mount point, type and options. They
// hold a cifs share and an smb3 share, a tmpfs nested inside a share, a space escaped as \040, an
// ext4 mounted later on a share's own point, and a share source with an extra path part, so each
// lookup rule has a line to meet.
const char* const kMounts = "/dev/vda1 / ext4 rw,relatime 0 0\n"
                            "proc /proc proc rw 0 0\n"
                            "//NAS01/Sales /mnt/nas cifs rw,vers=3.0,addr=10.0.0.5 0 0\n"
                            "tmpfs /mnt/nas/local tmpfs rw 0 0\n"
                            "//FILESRV2/Archive /mnt/nas/old smb3 rw 0 0\n"
                            "//NAS02/Team\\040Share /mnt/team\\040share cifs rw 0 0\n"
                            "//NAS03/Hidden /mnt/covered cifs rw 0 0\n"
                            "/dev/vdb1 /mnt/covered ext4 rw 0 0\n"
                            "//NAS04/Root/sub /mnt/sub cifs rw 0 0\n";

class ShareAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every lookup in this fixture reads this fixed text instead of the machine's mounts;
        // TearDown hands back an empty function so tests outside the fixture are not left with it.
        SetMountsTableReader([] { return QString::fromUtf8(kMounts); });
    }
    void TearDown() override { SetMountsTableReader({}); }
};

TEST_F(ShareAddressTest, ServerOfPath) {
    const QString host = Host();
    struct Case {
        const char* path;
        QString server;
    };
    // Worked case: /mnt/nas/old/2001 lies under both /mnt/nas and /mnt/nas/old, and the longer
    // point gives FILESRV2. /mnt/nas2 shares only a text prefix with /mnt/nas, so it stays local.
    // UNC paths keep the case of their server name.
    const Case cases[] = {
        {"\\\\FILESRV\\Data\\Sales", QStringLiteral("FILESRV")},
        {"\\\\FILESRV\\Data\\", QStringLiteral("FILESRV")},
        {"\\\\filesrv\\Data", QStringLiteral("filesrv")},
        {"/srv/data/", host},
        {"/", host},
        {"/mnt/nas", QStringLiteral("NAS01")},
        {"/mnt/nas/", QStringLiteral("NAS01")},
        {"/mnt/nas/Sales/2009", QStringLiteral("NAS01")},
        {"/mnt/nas2/Sales", host},                         // a prefix, but not on a "/" boundary
        {"/mnt/nas/local/x", host},                        // a local mount inside the share
        {"/mnt/nas/old/2001", QStringLiteral("FILESRV2")}, // the longest mount point wins
        {"/mnt/team share/Plans", QStringLiteral("NAS02")},
        {"/mnt/covered/x", host}, // a later mount covers the share
        {"/mnt/sub/deeper", QStringLiteral("NAS04")},
        {"Z:\\Sales\\", host},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerOfPath(QString::fromUtf8(c.path)), c.server) << c.path;
}

TEST_F(ShareAddressTest, RemoteNameOfTheMountHoldingAPath) {
    // The mount source comes back in UNC form: slashes become backslashes and \040 becomes a
    // space, and a path after the share, as in //NAS04/Root/sub, is kept.
    EXPECT_EQ(RemoteNameOfDrive(QStringLiteral("/mnt/nas/Sales")),
              QStringLiteral("\\\\NAS01\\Sales"));
    EXPECT_EQ(RemoteNameOfDrive(QStringLiteral("/mnt/team share")),
              QStringLiteral("\\\\NAS02\\Team Share"));
    EXPECT_EQ(RemoteNameOfDrive(QStringLiteral("/mnt/sub/x")),
              QStringLiteral("\\\\NAS04\\Root\\sub"));
    // A path on no share, or on a local mount inside one, gives an empty name.
    EXPECT_EQ(RemoteNameOfDrive(QStringLiteral("/home/user")), QString());
    EXPECT_EQ(RemoteNameOfDrive(QStringLiteral("/mnt/nas/local")), QString());
}

TEST_F(ShareAddressTest, BareServerNameIsAnInvalidArgument) {
    try {
        ServerOfPath(QStringLiteral("\\\\FILESRV"));
        FAIL() << "no error for a server without a share";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 5u);
    }
}

TEST_F(ShareAddressTest, UnreadableMountsTableMeansLocal) {
    SetMountsTableReader([] { return QString(); });
    // An empty table text leaves no mounts, so every path counts as local.
    EXPECT_EQ(ServerOfPath(QStringLiteral("/mnt/nas/Sales")), Host());
}

TEST(ShareAddress, ComputerNameIsTheShortHostNameInUpperCase) {
    EXPECT_EQ(ComputerName(), Host());
    // The real mounts table of this machine: the root directory is local here.
    EXPECT_EQ(ServerOfPath(QStringLiteral("/")), Host());
}

} // namespace
