// The program's reader sends network paths to SMB only when one comes, and local paths to disk.
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// An authentication file that the SMB side refuses (readable by others), named for one test.
class RefusedAuthFile {
public:
    RefusedAuthFile() : m_old(qgetenv("KRELVAN_AUTH_FILE")) {
        const QString path = m_dir.filePath(QStringLiteral("auth.txt"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("username=someone\npassword=secret\n");
        f.close();
        chmod(QFile::encodeName(path).constData(), 0644);
        qputenv("KRELVAN_AUTH_FILE", QFile::encodeName(path));
    }
    ~RefusedAuthFile() {
        if (m_old.isEmpty())
            qunsetenv("KRELVAN_AUTH_FILE");
        else
            qputenv("KRELVAN_AUTH_FILE", m_old);
    }
    QString dir() const { return m_dir.path(); }

private:
    QByteArray m_old;
    QTemporaryDir m_dir;
};

TEST(FileSecurityRouting, LocalScanNeedsNoNetworkCredentials) {
    RefusedAuthFile auth;
    std::unique_ptr<IFileSecurity> reader;
    ASSERT_NO_THROW(reader = CreateFileSecurity());

    const auto listed = reader->ListDirectory(auth.dir());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, QStringLiteral("auth.txt"));
    EXPECT_FALSE(reader->DirectoryIdentity(auth.dir()).isEmpty());
    EXPECT_TRUE(reader->GetSecurityDescriptor(auth.dir()).hasDacl);

    // The first network path meets the refused file, and so does every later one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            reader->GetSecurityDescriptor(QStringLiteral("\\\\127.0.0.1\\share\\dir"));
            FAIL() << "a refused authentication file was used";
        } catch (const KrelvanError& e) {
            EXPECT_EQ(e.number(), ErrorNumber::LogonFailure); // no logon can be made
            EXPECT_FALSE(e.description().contains(QStringLiteral("secret")));
        }
    }
    // Local paths still work after that.
    EXPECT_TRUE(reader->GetSecurityDescriptor(auth.dir()).hasDacl);
}

} // namespace
