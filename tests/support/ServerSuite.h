// A GoogleTest suite whose tests share one private server (SambaServer or AdServer).
#pragma once

#include <QString>
#include <gtest/gtest.h>

// The server is started before the suite's first test and the test process's thread joins its
// namespaces; it is taken down after the last test. A test is skipped where this machine
// cannot run the server, and fails where the server did not start or cannot be joined. With
// `needsMount`, a test is also skipped where the server's mount namespace (its client
// configuration, names and Kerberos files) cannot be joined.
template <class Server, bool needsMount = false> class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Server::unavailableReason().isEmpty())
            return;
        s_server = new Server;
        if (s_server->ok())
            s_server->enter();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        if (const QString why = Server::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_server->ok()) << s_server->error().toStdString();
        ASSERT_TRUE(s_server->entered());
        if (needsMount && !s_server->enteredMount())
            GTEST_SKIP() << "the server's mount namespace (its client configuration) cannot be "
                            "joined";
    }

    static inline Server* s_server = nullptr;
};
