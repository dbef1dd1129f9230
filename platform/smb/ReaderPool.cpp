// The reader processes (krelvan-smbread) that read network directories on connections of their own.
#include "platform/smb/ReaderPool.h"

#include "platform/smb/DescriptorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The name of the helper program that reads ahead, beside the program itself.
constexpr const char* kReaderProgram = "krelvan-smbread";

} // namespace

namespace smb {

std::shared_ptr<ReaderPool> ReaderPool::For(const SmbCredentials& credentials) {
    static std::weak_ptr<ReaderPool> s_current;
    static std::shared_ptr<ReaderPool> s_kept; // the pool lives on between readers
    const QByteArray identity = Identity(credentials);
    std::shared_ptr<ReaderPool> pool = s_current.lock();
    if (!pool || pool->m_identity != identity) {
        s_kept.reset();
        pool = std::make_shared<ReaderPool>(identity);
        s_current = pool;
        s_kept = pool;
    }
    pool->restartEnded();
    return pool;
}

ReaderPool::ReaderPool(QByteArray identity) : m_identity(std::move(identity)) {
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    m_program = QFile::encodeName(QFileInfo(self).absolutePath() + QLatin1Char('/') +
                                  QString::fromLatin1(kReaderProgram));
    if (access(m_program.constData(), X_OK) != 0)
        return; // no helper beside the program: everything is read directly
    m_readers.resize(kFirstReaders);
}

ReaderPool::~ReaderPool() {
    for (Reader& r : m_readers)
        closeReader(r);
}

bool ReaderPool::send(const std::shared_ptr<ReadItem>& item) {
    if (!m_enabled || (item->kind == ReadItem::Kind::Descriptor && holdsDescriptors()))
        return false;
    Reader* reader = nullptr;
    for (Reader& r : m_readers)
        if (r.to >= 0 && (!reader || r.sent.size() < reader->sent.size()))
            reader = &r;
    if (!reader)
        return false;
    const std::uint32_t id = ++m_lastId;
    const std::uint32_t header[4] = {item->kind == ReadItem::Kind::Listing ? kListingRequest
                                                                           : kDescriptorRequest,
                                     id, 0, static_cast<std::uint32_t>(item->url.size())};
    if (reader->sent.empty())
        reader->heardNs = NowNs(); // its time to answer starts now
    reader->outbox.append(reinterpret_cast<const char*>(header), sizeof header);
    reader->outbox.append(item->url);
    item->state = ReadItem::State::Sent;
    reader->sent.emplace_back(id, item);
    return true;
}

void ReaderPool::flush() {
    for (Reader& r : m_readers) {
        if (r.outbox.isEmpty())
            continue;
        // A reader that takes no request for as long as it may take to answer one is stalled.
        if (!WriteAllWithin(r.to, r.outbox.constData(), static_cast<std::size_t>(r.outbox.size()),
                            stallLimitNs()))
            dropReader(r);
        r.outbox.clear();
    }
}

bool ReaderPool::receive() {
    flush();
    std::vector<pollfd> fds;
    std::vector<Reader*> of;
    std::int64_t firstDue = 0;
    const std::int64_t limit = stallLimitNs();
    for (Reader& r : m_readers)
        if (r.from >= 0 && !r.sent.empty()) {
            fds.push_back({r.from, POLLIN, 0});
            of.push_back(&r);
            const std::int64_t due = r.heardNs + limit;
            firstDue = of.size() == 1 ? due : std::min(firstDue, due);
        }
    if (fds.empty())
        return false;
    int n = 0;
    const std::int64_t waitStart = NowNs();
    do {
        const std::int64_t leftMs = (firstDue - NowNs()) / 1000000;
        n = poll(fds.data(), fds.size(),
                 static_cast<int>(std::clamp<std::int64_t>(leftMs + 1, 0, kStalledReaderMs)));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    const std::int64_t now = NowNs();
    m_waitNs += now - waitStart;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Reader& r = *of[i];
        if (fds[i].revents != 0 && !takeAnswers(r, waitStart)) {
            dropReader(r); // it ended, or answered nonsense
        } else if (!r.sent.empty() && now - r.heardNs > limit) {
            // Stalled: stopped, hanging, dribbling, or its server no longer answers it. A few
            // bytes now and then are no answer.
            dropReader(r);
            if (m_renewals < kMostRenewals) {
                ++m_renewals;
                startReader(r);
            }
        }
    }
    growWhenWaiting();
    return true;
}

std::int64_t ReaderPool::stallLimitNs() const {
    return std::clamp<std::int64_t>(kStallFactor * m_slowestAnswerNs,
                                    kStalledReaderFloorMs * 1000000, kStalledReaderMs * 1000000);
}

void ReaderPool::readFailed(int index, unsigned started) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_readers.size())
        return;
    Reader& r = m_readers[static_cast<std::size_t>(index)];
    if (r.started != started || r.to < 0 || ++r.failedInARow < 2)
        return; // renewed or dropped already, or once only
    dropReader(r);
    if (m_renewals < kMostRenewals) {
        ++m_renewals;
        startReader(r);
    }
}

bool ReaderPool::holdsDescriptors() const {
    if (m_descriptorRead)
        return false;
    for (const Reader& r : m_readers)
        for (const auto& sent : r.sent)
            if (sent.second->kind == ReadItem::Kind::Descriptor)
                return true;
    return false;
}

bool ReaderPool::takeAnswers(Reader& r, std::int64_t waitStartNs) {
    char buffer[64 * 1024];
    ssize_t n = 0;
    do {
        n = read(r.from, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    r.inbox.append(buffer, n);
    const std::int64_t now = NowNs();
    const std::size_t outstanding = r.sent.size();
    std::int64_t longestReadNs =
        0; // the longest read among the answers taken, as the reader timed it
    qsizetype at = 0;
    while (r.inbox.size() - at >= 16) {
        std::uint32_t header[4];
        std::memcpy(header, r.inbox.constData() + at, sizeof header);
        // Each answer is for the oldest request still pending with this reader, and its
        // length is one that a reader writes: checked before its body is waited for.
        if (header[3] > kLongestMessage || r.sent.empty() || r.sent.front().first != header[1])
            return false;
        if (r.inbox.size() - at - 16 < static_cast<qsizetype>(header[3]))
            break;
        Message m;
        m.code = header[0];
        m.id = header[1];
        m.micros = header[2];
        m.body = r.inbox.mid(at + 16, static_cast<qsizetype>(header[3]));
        at += 16 + static_cast<qsizetype>(header[3]);
        std::shared_ptr<ReadItem> item = r.sent.front().second;
        if (!Fill(*item, m))
            return false; // nonsense: this read too is left to the scan's own connection
        r.sent.pop_front();
        if (m.code == 0)
            r.failedInARow = 0;
        item->answer.reader = static_cast<int>(&r - m_readers.data());
        item->answer.started = r.started;
        if (item->kind == ReadItem::Kind::Descriptor && !item->answer.unread &&
            item->answer.err == 0)
            m_descriptorRead = true;
        m_readNs += static_cast<std::int64_t>(m.micros) * 1000;
        longestReadNs = std::max(longestReadNs, static_cast<std::int64_t>(m.micros) * 1000);
        ++m_served;
    }
    r.inbox.remove(0, at);
    if (r.sent.size() < outstanding) {
        // Whole answers came: the time to the next one starts now. What the read took is known
        // only while the scan waited for it (an answer that waited for the scan says nothing),
        // and it is never more than the reader took for its reads: a scan that was itself held
        // (stopped, then continued) waited for no slow server.
        m_slowestAnswerNs = std::max(
            m_slowestAnswerNs, std::min(now - std::max(r.heardNs, waitStartNs), longestReadNs));
        r.heardNs = now;
    }
    return true;
}

void ReaderPool::growWhenWaiting() {
    if (m_served < kReadsPerLook)
        return;
    const std::int64_t now = NowNs();
    const std::int64_t average = m_readNs / m_served;
    const bool waited = 2 * m_waitNs > now - m_lookStart;
    m_served = 0;
    m_readNs = 0;
    m_waitNs = 0;
    m_lookStart = now;
    if (average < kSlowReadNs || !waited || m_readers.size() >= kMostReaders)
        return;
    for (const Reader& r : m_readers)
        if (r.to < 0 || r.sent.empty())
            return;
    const std::size_t before = m_readers.size();
    m_readers.resize(std::min(kMostReaders, before + kFirstReaders));
    for (std::size_t i = before; i < m_readers.size(); ++i)
        startReader(m_readers[i]);
}

QByteArray ReaderPool::Identity(const SmbCredentials& c) {
    QByteArray text;
    for (const QString& part : {c.kerberos ? QStringLiteral("k") : QStringLiteral("f"), c.authFile,
                                c.username, c.password, c.domain})
        text += part.toUtf8() + '\0';
    return text + qgetenv("KRB5CCNAME");
}

bool ReaderPool::Fill(ReadItem& item, const Message& m) {
    ReadItem::Answer answer;
    if (m.code == kUnreadAnswer) {
        if (!m.body.isEmpty())
            return false;
        answer.unread = true;
    } else if (m.code != 0) {
        if (m.code > 4095 || !m.body.isEmpty())
            return false;
        answer.err = static_cast<int>(m.code);
    } else if (item.kind == ReadItem::Kind::Descriptor) {
        answer.parsed = ParseDescriptor(m.body, true);
        if (!answer.parsed)
            return false;
        answer.descriptor = m.body;
    } else {
        auto entries = ParseListing(m.body);
        if (!entries)
            return false;
        answer.entries = std::move(*entries);
    }
    item.answer = std::move(answer);
    item.state = ReadItem::State::Done;
    return true;
}

void ReaderPool::restartEnded() {
    for (Reader& r : m_readers) {
        if (r.pid > 0) {
            int status = 0;
            pid_t done = 0;
            do {
                done = waitpid(r.pid, &status, WNOHANG);
            } while (done < 0 && errno == EINTR);
            if (done == 0 && r.to >= 0)
                continue; // running
            if (done != 0)
                r.pid = -1; // reaped
            dropReader(r);
        }
        startReader(r);
    }
}

void ReaderPool::dropReader(Reader& r) {
    for (auto& sent : r.sent) {
        sent.second->answer.unread = true;
        sent.second->state = ReadItem::State::Done;
    }
    r.sent.clear();
    closeReader(r);
}

void ReaderPool::closeReader(Reader& r) {
    r.outbox.clear();
    r.inbox.clear();
    if (r.from >= 0)
        close(r.from); // the same socket as r.to
    r.to = r.from = -1;
    if (r.pid > 0) {
        // Not SIGTERM: a reader that was stopped (SIGSTOP) would not end before it is
        // continued, and waiting for it would hang the scan.
        kill(r.pid, SIGKILL);
        int status = 0;
        while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    r.pid = -1;
}

void ReaderPool::startReader(Reader& r) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    char* argv[] = {m_program.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, m_program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        return;
    }
    r.pid = pid;
    r.to = pair[0];
    r.from = pair[0];
    ++r.started;
    r.heardNs = NowNs();
    r.failedInARow = 0;
}

} // namespace smb
