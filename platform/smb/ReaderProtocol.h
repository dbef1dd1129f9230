// The messages between the scan and its reader processes (krelvan-smbread) on their socket.
#pragma once

#include "platform/smb/SmbContext.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace smb {

// One message on the socket between the scan and a reader process: a header of four 32-bit
// numbers (kind or errno, an id, the time the read took in microseconds, the length of what
// follows) and the bytes that follow. A listing answer holds per entry its type and the length
// of its name (32 bits each) and the name; a descriptor answer holds the descriptor text.
struct Message {
    std::uint32_t code = 0;
    std::uint32_t id = 0;
    std::uint32_t micros = 0;
    QByteArray body;
};

constexpr std::uint32_t kListingRequest = 1;
constexpr std::uint32_t kDescriptorRequest = 2;
// The answer of a reader that left the read to the scan (a server that refused its logon).
constexpr std::uint32_t kUnreadAnswer = 0xFFFFFFFFu;

// A reader process that gets no work for this long ends; a reader made later starts it again.
constexpr int kReaderIdleMs = 60000;

// Writes all of `data` on the socket `fd`; false when it is closed or fails (never SIGPIPE).
bool WriteAll(int fd, const char* data, std::size_t size);

// Writes all of `data` on the socket `fd`, waiting at most `limitNs` in all for the socket to
// take it; false when it is closed or fails, or when the time is up first (then part of it may
// have been written). A peer that stopped reading never holds the writer longer.
bool WriteAllWithin(int fd, const char* data, std::size_t size, std::int64_t limitNs);

// The most bytes that follow the header of a message.
constexpr std::uint32_t kLongestMessage = 64u << 20;

// One message written whole, or read whole; false when the socket is closed or fails, or when
// a message read is longer than kLongestMessage.
bool WriteMessage(int fd, const Message& m);
bool ReadMessage(int fd, Message& m);

// The entries of a listing answer of a reader process: per entry its type and the length of its
// name (32 bits each) and the name. std::nullopt unless the answer is one the library could have
// given: every length inside the message, nothing left over, a known type, a name of valid UTF-8
// without "/", "\" or NUL, and no name twice (a directory is found once).
std::optional<std::vector<SmbEntry>> ParseListing(const QByteArray& body);

// Monotonic nanoseconds.
std::int64_t NowNs();

} // namespace smb
