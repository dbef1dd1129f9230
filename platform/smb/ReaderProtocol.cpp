// The messages between the scan and its reader processes (krelvan-smbread) on their socket.
#include "platform/smb/ReaderProtocol.h"

#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Repeats `transfer` (one read or send of at most `size` bytes at `data`, which answers how many
// went through) until all went through; false when the socket is closed or fails.
template <typename Byte, typename Transfer>
bool TransferAll(Byte* data, std::size_t size, Transfer transfer) {
    // Each pass moves what it can and advances by that count, so a transfer split into several
    // short reads or sends still ends with every byte moved. An interrupted call that moved
    // nothing is simply repeated.
    while (size > 0) {
        const ssize_t n = transfer(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A read that returns zero means the peer closed its end, so the rest can never arrive.
        // Any other error ends the transfer as well.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, std::size_t size) {
    return TransferAll(data, size, [fd](char* at, std::size_t n) { return read(fd, at, n); });
}

} // namespace

namespace smb {

bool WriteAll(int fd, const char* data, std::size_t size) {
    return TransferAll(
        data, size, [fd](const char* at, std::size_t n) { return send(fd, at, n, MSG_NOSIGNAL); });
}

bool WriteAllWithin(int fd, const char* data, std::size_t size, std::int64_t limitNs) {
    const std::int64_t deadline = NowNs() + limitNs;
    while (size > 0) {
        // MSG_DONTWAIT keeps send from blocking on a full socket buffer; the wait happens in poll
        // below, so the deadline can bound it.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        // An interrupted send is retried at once, without looking at the deadline.
        if (errno == EINTR)
            continue;
        const std::int64_t leftNs = deadline - NowNs();
        if (leftNs <= 0)
            return false;
        pollfd room{fd, POLLOUT, 0};
        // The wait is rounded up to whole milliseconds plus one, so it is never zero while time is
        // left. For example, 2.5 ms left gives a poll of 3 ms. Whether poll saw room, timed out or
        // was interrupted, the loop goes on, and the next send or deadline check decides.
        const int ready = poll(&room, 1, static_cast<int>(leftNs / 1000000 + 1));
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool WriteMessage(int fd, const Message& m) {
    // The header is written in the host's byte order, which ReadMessage reads back field by field
    // in the same order.
    const std::uint32_t header[4] = {m.code, m.id, m.micros,
                                     static_cast<std::uint32_t>(m.body.size())};
    // The header and body go into one buffer so that a single WriteAll sends the message. A
    // 10-byte body makes 26 bytes in all.
    QByteArray whole(reinterpret_cast<const char*>(header), sizeof header);
    whole += m.body;
    return WriteAll(fd, whole.constData(), static_cast<std::size_t>(whole.size()));
}

bool ReadMessage(int fd, Message& m) {
    std::uint32_t header[4];
    // The length is checked before the resize, so a bad header can never make the reader allocate
    // more than kLongestMessage.
    if (!ReadAll(fd, reinterpret_cast<char*>(header), sizeof header) || header[3] > kLongestMessage)
        return false;
    m.code = header[0];
    m.id = header[1];
    m.micros = header[2];
    m.body.resize(static_cast<qsizetype>(header[3]));
    return ReadAll(fd, m.body.data(), header[3]);
}

std::optional<std::vector<SmbEntry>> ParseListing(const QByteArray& body) {
    std::vector<SmbEntry> entries;
    QSet<QString> names;
    qsizetype at = 0;
    while (at < body.size()) {
        // Each entry starts with 8 bytes of type and length, so a tail of 1 to 7 bytes is a cut
        // entry.
        if (body.size() - at < 8)
            return std::nullopt;
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        std::memcpy(&type, body.constData() + at, 4);
        std::memcpy(&length, body.constData() + at + 4, 4);
        at += 8;
        // The length is compared with what is left in 64 bits. For example, in a 20-byte body, a
        // length of 13 after the first 8 bytes exceeds the 12 left. An empty name is refused too.
        if (type < SMBC_WORKGROUP || type > SMBC_LINK || length == 0 ||
            length > static_cast<std::uint64_t>(body.size() - at))
            return std::nullopt;
        const QByteArrayView bytes(body.constData() + at, static_cast<qsizetype>(length));
        at += static_cast<qsizetype>(length);
        if (bytes.contains('\0') || bytes.contains('/') || bytes.contains('\\'))
            return std::nullopt;
        // Each name gets a fresh stateless decoder, so an invalid or partial sequence in one name
        // is never carried into the next.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString name = utf8.decode(bytes);
        if (utf8.hasError() || names.contains(name))
            return std::nullopt;
        names.insert(name);
        entries.push_back(SmbEntry{type, std::move(name)});
    }
    // An empty body is an empty listing, not an invalid one.
    return entries;
}

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace smb
