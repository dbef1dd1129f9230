// The update check's engine: reading the reply's tags and body, the service's address, the
// page fetch against a local server, the names a download is stored under and the Ed25519
// signature check.
#include "platform/UserStore.h"
#include "support/LoopbackPeer.h"
#include "support/QtText.h"
#include "support/TestSigner.h"
#include "support/UpdateServer.h"
#include "update/UpdateService.h"
#include "update/modInternet.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

class UpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath("config")));
        qunsetenv("KRELVAN_UPDATE_URL");
    }
    void TearDown() override { qunsetenv("KRELVAN_UPDATE_URL"); }
    QTemporaryDir m_home;
};

TEST(GetTagValue, ReadsTheTextBetweenTheTags) {
    struct Case {
        const char* text;
        const char* tag;
        const char* value;
    };
    const Case cases[] = {
        {"<ACK>OK</ACK><VERSION>2.0.1</VERSION>", "VERSION", "2.0.1"},
        {"<ACK></ACK>", "ACK", ""},
        {"before OK</ACK> after", "ACK", "before OK"}, // closing tag without an opening one
        {"<ack>OK</ack>", "ACK", ""},                  // letter case counts
        {"<ACK>OK", "ACK", ""},                        // no closing tag
        {"<ACK>a</ACK><ACK>b</ACK>", "ACK", "a"},      // the first pair
        {"x</ACK><ACK>late", "ACK", ""},               // opening only after the closing one
        {"</ACK>y<ACK>z</ACK>", "ACK", ""},
        {"<UPDATER-URL>http://h/u</UPDATER-URL>", "UPDATER-URL", "http://h/u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetTagValue(QString::fromLatin1(c.text), QString::fromLatin1(c.tag)),
                  QString::fromLatin1(c.value));
    }
}

TEST(ReplyText, IsTheBodyOfThePageOrTheWholeReply) {
    struct Case {
        const char* page;
        const char* text;
    };
    const Case cases[] = {
        {"<html><head><title>t</title></head><body><ACK>1</ACK></body></html>", "<ACK>1</ACK>"},
        {"<HTML><BODY class=\"x\">\n<ACK>1</ACK>\n</BODY></HTML>", "\n<ACK>1</ACK>\n"},
        {"<ACK>1</ACK>", "<ACK>1</ACK>"},
        {"<bodyguard>no body</bodyguard>", "<bodyguard>no body</bodyguard>"},
        {"<body>unclosed", "unclosed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(UpdateService::ReplyText(QString::fromLatin1(c.page)),
                  QString::fromLatin1(c.text));
    }
}

TEST(DownloadFileName, RefusesNamesThatLeaveTheFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/dir/KrelvanSetup", "KrelvanSetup"},
        {"Updater", "Updater"},
        {"http://h/dir/", ""},
        {"http://h/dir/.", ""},
        {"http://h/dir/..", ""},
        {"", ""},
    };
    for (const auto& [url, name] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(UpdateService::DownloadFileName(QString::fromLatin1(url)),
                  QString::fromLatin1(name));
    }
}

TEST_F(UpdateServiceTest, ServiceAddressIsASettingThatTheEnvironmentOverrides) {
    EXPECT_TRUE(UpdateService::ServiceAddress().endsWith('/'));
    UserStore::SaveSetting("Updates", "ServiceAddress", "http://mirror.example/krelvan");
    EXPECT_EQ(UpdateService::ServiceAddress(), "http://mirror.example/krelvan/");
    qputenv("KRELVAN_UPDATE_URL", "http://127.0.0.1:8080/svc/");
    EXPECT_EQ(UpdateService::ServiceAddress(), "http://127.0.0.1:8080/svc/");
    EXPECT_TRUE(
        UpdateService::RequestAddress().startsWith("http://127.0.0.1:8080/svc/updateservice.aspx"));
}

TEST_F(UpdateServiceTest, FetchReplyGivesTheBodyOrMinusOne) {
    UpdateServer server;
    ASSERT_TRUE(server.running());
    const QString page = server.address() + "updateservice.aspx?product=Krelvan";
    struct Case {
        const char* what;
        QJsonObject config;
        QString url;
        QString reply;
    };
    const Case cases[] = {
        {"page", {{"page", "<html><BODY><ACK>1</ACK></BODY></html>"}}, page, "<ACK>1</ACK>"},
        {"server error", {{"page", "<body><ACK>1</ACK></body>"}, {"page_status", 500}}, page, "-1"},
        {"not found", {}, server.address() + "missing", "-1"},
        {"no answer in time", {{"page_hang", true}}, page, ""},
        {"nobody listens", {}, "http://127.0.0.1:1/updateservice.aspx", "-1"},
        {"a page longer than 64 KiB", {{"page", "<body>" + QString(70000, 'x') + "</body>"}}, page,
         "-1"},
        {"a page of 64 KiB", {{"page", "<body>" + QString(65536 - 13, 'x') + "</body>"}}, page,
         QString(65536 - 13, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.configure(c.config);
        EXPECT_EQ(UpdateService::FetchReply(c.url, 1500), c.reply);
    }
}

// A peer that sends without end, or a byte now and then, never holds the check beyond its
// deadline nor makes it keep what arrives: an endless header line or body ends at its limit as a
// failed fetch, a dribbled reply at the deadline as no answer, and the connection is closed
// either way, so the peer's sending fails soon after.
TEST_F(UpdateServiceTest, FetchReplyBoundsEveryByteAndEndsAtItsDeadline) {
    struct Case {
        const char* what;
        QByteArray start;  // sent once after the request
        QByteArray piece;  // then sent again and again
        int pauseMs;       // between two pieces
        int deadlineMs;
        QString reply;
    };
    const Case cases[] = {
        {"an endless header line", "HTTP/1.0 200 OK\r\nX-Filler: ", QByteArray(4096, 'a'), 0,
         60000, "-1"},
        {"endless header lines", "HTTP/1.0 200 OK\r\n", "X-Filler: aaaa\r\n", 0, 60000, "-1"},
        {"an endless body", "HTTP/1.0 200 OK\r\n\r\n<body>", QByteArray(4096, 'a'), 0, 60000,
         "-1"},
        {"a header a byte at a time", "HTTP/1.0 200 OK\r\nX-Filler: ", "a", 50, 1500, ""},
        {"a body a byte at a time",
         "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n<body>", "a", 50, 1500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackPeer::Listener listener;
        std::atomic<qint64> sent{0};
        std::atomic<bool> refused{false}; // a send failed: the check closed the connection
        std::thread peer([&] {
            const int fd = listener.accept();
            if (fd < 0)
                return;
            QByteArray request;
            while (!request.endsWith("\r\n\r\n")) {
                const QByteArray byte = LoopbackPeer::RecvExactly(fd, 1);
                if (byte.isEmpty())
                    break;
                request += byte;
            }
            bool ok = LoopbackPeer::SendAll(fd, c.start);
            const QDeadlineTimer guard(120000);
            while (ok && !guard.hasExpired()) {
                ok = LoopbackPeer::SendAll(fd, c.piece);
                if (ok)
                    sent += c.piece.size();
                if (c.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            }
            refused = !ok;
            LoopbackPeer::Close(fd);
        });
        const QString address =
            QStringLiteral("http://127.0.0.1:%1/updateservice.aspx").arg(listener.port());
        EXPECT_EQ(UpdateService::FetchReply(address, c.deadlineMs), c.reply);
        peer.join();
        EXPECT_TRUE(refused);
        // What the system's buffers took in before the connection was closed, far below what
        // the peer would have sent until a deadline.
        EXPECT_LT(sent.load(), 32LL * 1024 * 1024);
    }
}

// The signature binds the file's bytes to its role and to the offered version: a file of
// another version, or the other file's signature, does not pass.
TEST(VerifyFileSignature, BindsTheFileToItsRoleAndVersion) {
    TestSigner signer;
    TestSigner other;
    ASSERT_TRUE(signer.ok() && other.ok());
    QTemporaryDir dir;
    const QString path = dir.filePath("KrelvanSetup");
    // Larger than one piece of the reading, so that the pieces join up.
    QByteArray bytes(3 * 1024 * 1024 + 5, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString good = signer.signUpdate("product", "2.0.0", bytes);
    ASSERT_FALSE(good.isEmpty());

    struct Case {
        const char* what;
        QString path;
        QString role;
        QString version;
        QString signature;
        QString key;
        bool valid;
    };
    const QString key = signer.publicKey();
    const Case cases[] = {
        {"raw key", path, "product", "2.0.0", good, key, true},
        {"DER key", path, "product", "2.0.0", good, signer.publicKeyDer(), true},
        {"checked as the updater", path, "updater", "2.0.0", good, key, false},
        {"the updater's signature", path, "product", "2.0.0",
         signer.signUpdate("updater", "2.0.0", bytes), key, false},
        {"another version", path, "product", "0.0.1", good, key, false},
        {"signed for another version", path, "product", "2.0.0",
         signer.signUpdate("product", "0.0.1", bytes), key, false},
        {"the bare file signed", path, "product", "2.0.0", signer.sign(bytes), key, false},
        {"signature of other bytes", path, "product", "2.0.0",
         signer.signUpdate("product", "2.0.0", bytes + "x"), key, false},
        {"another key's signature", path, "product", "2.0.0",
         other.signUpdate("product", "2.0.0", bytes), key, false},
        {"no signature", path, "product", "2.0.0", "", key, false},
        {"not base64", path, "product", "2.0.0", "!!" + good, key, false},
        {"no key", path, "product", "2.0.0", good, "", false},
        {"missing file", dir.filePath("none"), "product", "2.0.0", good, key, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UpdateService::VerifyFileSignature(c.path, c.role, c.version, c.signature, c.key),
                  c.valid);
    }
}

TEST(IsNewerVersion, OnlyAGreaterVersionNumber) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"1.0.1", "1.0.0", true},  {"2", "1.9.9", true},     {"1.10.0", "1.9.0", true},
        {"1.0.0", "1.0.0", false}, {"1.0", "1.0.0", false},  {"0.0.1", "1.0.0", false},
        {"", "1.0.0", false},      {"9.9.9x", "1.0.0", false}, {"9.-1", "1.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(UpdateService::IsNewerVersion(c.offered, c.running), c.newer);
    }
}

} // namespace
