// Requests to the reader processes are written within a bound: a reader that stopped reading
// (stopped with SIGSTOP, hanging) never holds the scan, and one that reads gets every byte.
#include "platform/smb/ReaderProtocol.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        for (const int f : fd)
            if (f >= 0)
                close(f);
    }
};

QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST(ReaderRequests, APeerThatReadsNothingEndsTheWriteAtItsLimit) {
    SocketPair pair;
    // Far more than the socket holds: the write must give up, not wait for a reader.
    const QByteArray bytes = Pattern(16 << 20);
    EXPECT_FALSE(smb::WriteAllWithin(pair.fd[0], bytes.constData(),
                                     static_cast<std::size_t>(bytes.size()), 200 * 1000000LL));
}

TEST(ReaderRequests, APeerThatReadsGetsEveryByte) {
    SocketPair pair;
    const QByteArray bytes = Pattern(4 << 20);
    QByteArray got;
    std::thread reader([&] {
        char buffer[65536];
        while (got.size() < bytes.size()) {
            const ssize_t n = read(pair.fd[1], buffer, sizeof buffer);
            if (n <= 0)
                return;
            got.append(buffer, n);
        }
    });
    const bool written = smb::WriteAllWithin(
        pair.fd[0], bytes.constData(), static_cast<std::size_t>(bytes.size()), 60 * 1000000000LL);
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(got == bytes);
}

TEST(ReaderRequests, AClosedPeerFailsTheWrite) {
    SocketPair pair;
    close(pair.fd[1]);
    pair.fd[1] = -1;
    const QByteArray bytes = Pattern(1024);
    EXPECT_FALSE(smb::WriteAllWithin(pair.fd[0], bytes.constData(),
                                     static_cast<std::size_t>(bytes.size()), 1000000000LL));
}

} // namespace
