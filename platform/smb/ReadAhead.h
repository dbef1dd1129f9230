// Directories read ahead of one reader of network paths, in the order it will ask for them.
#pragma once

#include "platform/SmbAuth.h"
#include "platform/smb/ReaderPool.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace smb {

// Directories read ahead of one reader of network paths by the reader processes, which it takes
// in its own order. Two kinds of work: listings (the sub-directories of each listing taken, in
// the order a breadth-first search asks for them) and descriptors (the network paths of a list,
// in list order). Only the first few expected reads (the pool's window) are sent, so answers do
// not pile up.
// Any failure of a reader process leaves its reads to the scan's own connection.
class SmbReadAhead {
public:
    using Kind = ReadItem::Kind;
    using Answer = ReadItem::Answer;

    explicit SmbReadAhead(const SmbCredentials& credentials)
        : m_pool(ReaderPool::For(credentials)) {}

    SmbReadAhead(const SmbReadAhead&) = delete;
    SmbReadAhead& operator=(const SmbReadAhead&) = delete;

    // Reads the descriptors of the network paths of `paths` ahead, in their order.
    void expectDescriptors(const QStringList& paths);

    // Reads the listings of these directories ahead, after those already expected.
    void expectListings(const QStringList& paths);

    // True once a read on this reader's own connection has succeeded: then the reader
    // processes get its work. So the scan's own connection is open before they take theirs,
    // and a server that takes only a few connections at once ("max connections") never
    // leaves the scan without its own.
    bool enabled() const { return m_ownReadDone; }

    // Lets the readers work: called once the scan's own connection has read something.
    void enable();

    // The reader process that gave `answer` failed a read that the scan's own connection then
    // made (ReaderPool::readFailed).
    void readerFailed(const Answer& answer) { m_pool->readFailed(answer.reader, answer.started); }

    // The descriptors read ahead since the last call (their answers stay, for the caller to fill
    // in what it parsed).
    std::vector<std::shared_ptr<ReadItem>> freshDescriptors();

    // The answer for `path` read by a reader process now, when they work (the scan's own
    // connection then is not needed at all); std::nullopt when they do not or it failed.
    std::optional<Answer> readNow(Kind kind, const QString& path);

    // The answer for `path` when it was expected (reads expected before it of the same kind
    // are dropped); waits for it. std::nullopt when it was not expected or not read ahead.
    std::optional<Answer> take(Kind kind, const QString& path);

private:
    // Expects the descriptors of the list's next paths while fewer reads than the window are
    // expected.
    void topUp();

    // Expects the read of `path`; nothing for a path that is not a directory of a share.
    void addItem(Kind kind, const QString& path);

    // Sends the waiting reads of the window to the readers.
    void send();

    std::shared_ptr<ReaderPool> m_pool;
    bool m_ownReadDone = false;                    // enabled()
    std::deque<std::shared_ptr<ReadItem>> m_items; // the reads expected, in the order asked for
    QStringList m_descriptorList;                  // the paths whose descriptors are expected
    qsizetype m_descriptorNext = 0;                // the first of them not yet among m_items
};

} // namespace smb
