// The reader processes (krelvan-smbread) that read network directories on connections of their own.
#pragma once

#include "platform/FileSecurity.h"
#include "platform/SmbAuth.h"
#include "platform/smb/ReaderProtocol.h"
#include "platform/smb/SmbContext.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace smb {

// One read ahead of the scan, and what a reader process read for it.
struct ReadItem {
    enum class Kind { Listing, Descriptor };
    enum class State { Waiting, Sent, Done };
    struct Answer {
        bool unread = false;  // not read ahead: read it directly
        int err = 0;          // errno of a failed read
        int reader = -1;      // the reader process that read it (ReaderPool::readFailed) ...
        unsigned started = 0; // ... and which of the processes started in its place
        std::vector<SmbEntry> entries;
        QByteArray descriptor;
        std::optional<SecurityDescriptor> parsed; // the descriptor read, once it was parsed
    };
    Kind kind = Kind::Listing;
    QString key;
    QByteArray url;
    State state = State::Waiting;
    Answer answer;
    bool seen = false; // a descriptor whose names were looked at (freshDescriptors)
};

// The reader processes of this program (krelvan-smbread), each with a connection of its own, so
// that several directories are in flight at once. (The SMB library cannot serve several threads
// of one process.) They serve every network reader of the process that logs on with the same
// credentials, one after another: the directory search and the permission task of a scan, and
// every root of it, use the same processes and logons. They are started with the first reader,
// so that they load and read the configuration while its first read is made on its own
// connection; they get work only once such a read has succeeded, so that credentials that the
// server refuses are not tried on every reader's connection. They end with the program (their
// input closes), when the credentials change, or after kReaderIdleMs without work.
class ReaderPool {
public:
    // The pool of `credentials`: the running one when it logs on with the same, else a new one
    // (the one before ends with its last user). Readers that ended are started again.
    static std::shared_ptr<ReaderPool> For(const SmbCredentials& credentials);

    explicit ReaderPool(QByteArray identity);

    ~ReaderPool();

    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    void enable() { m_enabled = true; }

    // Gives `item` to the least busy reader (flush sends it); false when no reader runs or they
    // are not enabled.
    bool send(const std::shared_ptr<ReadItem>& item);

    // Sends what send gave each reader, with one write per reader; the reads of a reader that
    // cannot be written to are left to the scan's own connection.
    void flush();

    // Waits for one answer of any reader (for any user of the pool), or until a reader that
    // has work has given no whole answer within stallLimitNs() (it is dropped: its reads are
    // left to the scan's own connection, and a new reader starts in its place while renewals
    // are left); false when no reader has anything outstanding.
    bool receive();

    // The reader `index` failed a read that the scan's own connection then made. Once that
    // happened twice in a row, the reader ends (its outstanding reads are left to the scan's own
    // connection) and a new one starts in its place, at most kMostRenewals times in all: a
    // connection on which the server could not set up what reading descriptors needs (its
    // security-descriptor names service starting while a scan begins) fails every descriptor read
    // after it, and a server that refuses more connections ("max connections") fails every read
    // of a reader beyond its limit. Once the renewals are spent, such a reader just ends: the scan
    // goes on with the readers that work. A single failure (a connection that the server ended,
    // which the library opens again at the next read) changes nothing.
    void readFailed(int index, unsigned started);

    // True while descriptors are read one at a time: until the first one was read, so that the
    // readers do not all ask the server at once for what reading descriptors needs (a server
    // that starts its security-descriptor names service on demand fails or delays such a rush).
    bool holdsDescriptors() const;

    // How many reads a user of the pool keeps expected: a few for each reader.
    std::size_t window() const { return std::max<std::size_t>(64, 4 * m_readers.size()); }

private:
    // The readers at the start, and the most there may be: one reader does one read at a time,
    // so where each read waits for the network (a server far away) rather than for the
    // processors, more readers read more directories at once.
    static constexpr std::size_t kFirstReaders = 8;
    static constexpr std::size_t kMostReaders = 32;
    // The readers grow when a read takes longer than this on average (the few round trips of
    // a read on the local network or the loopback take far less) while every reader has work and
    // the scan spends most of its time waiting for them.
    static constexpr std::int64_t kSlowReadNs = 1500000;
    static constexpr int kReadsPerLook = 64;
    static constexpr int kMostRenewals = 16;
    // A reader with reads outstanding that gives no whole answer for longer than
    // stallLimitNs() is taken for stalled: it has been stopped, hangs, dribbles its answer, or
    // waits for a server that no longer answers (the scan's own connection then makes the read,
    // with the library's own time-out). The limit is a multiple of the slowest answer seen, so
    // that a far server's slow reads are waited for, between a floor and a ceiling: a stalled
    // reader costs the scan a few seconds, not a time-out per directory.
    static constexpr std::int64_t kStalledReaderFloorMs = 3000;
    static constexpr std::int64_t kStalledReaderMs = 30000;
    static constexpr std::int64_t kStallFactor = 8;
    std::int64_t stallLimitNs() const;

    struct Reader {
        pid_t pid = -1;
        int to = -1;   // its standard input
        int from = -1; // its standard output
        std::deque<std::pair<std::uint32_t, std::shared_ptr<ReadItem>>> sent;
        unsigned started = 0;     // how many processes were started in this place
        QByteArray outbox;        // requests given by send, not yet written
        QByteArray inbox;         // what it wrote that does not make a whole answer yet
        std::int64_t heardNs = 0; // when it last gave a whole answer, or got work while idle
        int failedInARow = 0;     // reads it failed that the scan's own connection made
    };

    // Reads what the reader wrote (its socket is readable since the scan began to wait at
    // `waitStartNs`) and fills the items of its whole answers; false when it ended, or answered
    // what it was not asked.
    bool takeAnswers(Reader& r, std::int64_t waitStartNs);

    // Every kReadsPerLook answers: more readers when the reads were slow, the scan waited for
    // them more than half of the time and every reader has work waiting.
    void growWhenWaiting();

    // What tells one set of credentials from another (the Kerberos cache included).
    static QByteArray Identity(const SmbCredentials& c);

    // Checks the answer `m` for `item` and fills the item with it; false, leaving the item as
    // it was, when the answer cannot be one that a reader gives (see ParseListing and
    // ParseDescriptor; an error is an errno with nothing after it).
    static bool Fill(ReadItem& item, const Message& m);

    // Starts the readers that are not running: not yet started, ended after their idle time,
    // or dropped after a failure.
    void restartEnded();

    // A reader that failed: its outstanding reads are left to the scan's own connection.
    static void dropReader(Reader& r);

    static void closeReader(Reader& r);

    void startReader(Reader& r);

    QByteArray m_identity;
    QByteArray m_program;
    std::vector<Reader> m_readers;
    std::uint32_t m_lastId = 0;
    bool m_enabled = false;
    bool m_descriptorRead = false; // a reader read a descriptor (holdsDescriptors)
    // Since the last look at the readers' pace: the answers, the time their reads took, the
    // time the scan waited for answers.
    int m_served = 0;
    int m_renewals = 0;                 // readers put in the place of failing or stalled ones
    std::int64_t m_slowestAnswerNs = 0; // the longest wait for a whole answer that came
    std::int64_t m_readNs = 0;
    std::int64_t m_waitNs = 0;
    std::int64_t m_lookStart = NowNs();
};

} // namespace smb
