// Directories read ahead of one reader of network paths, in the order it will ask for them.
#include "platform/smb/ReadAhead.h"

#include "platform/smb/SmbUrl.h"

#include <algorithm>

namespace smb {

void SmbReadAhead::expectDescriptors(const QStringList& paths) {
    // Replaces the previous list and restarts at its first path; descriptor items already expected
    // stay in m_items.
    m_descriptorList = paths;
    m_descriptorNext = 0;
    topUp();
    send();
}

void SmbReadAhead::expectListings(const QStringList& paths) {
    // Every listing is expected at once, unlike descriptors, but send still passes on only those
    // within the window.
    for (const QString& path : paths)
        addItem(Kind::Listing, path);
    send();
}

void SmbReadAhead::enable() {
    m_ownReadDone = true;
    m_pool->enable();
    send();
}

std::vector<std::shared_ptr<ReadItem>> SmbReadAhead::freshDescriptors() {
    std::vector<std::shared_ptr<ReadItem>> fresh;
    for (auto it = m_items.begin(); it != m_items.end();) {
        ReadItem& item = **it;
        if (item.kind != Kind::Descriptor || item.state != ReadItem::State::Done || item.seen) {
            ++it;
            continue;
        }
        // Each finished descriptor is marked seen so it is reported once; unread or failed ones
        // are marked too but not returned.
        item.seen = true;
        if (!item.answer.unread && item.answer.err == 0)
            fresh.push_back(*it);
        ++it;
    }
    return fresh;
}

std::optional<SmbReadAhead::Answer> SmbReadAhead::readNow(Kind kind, const QString& path) {
    if (!enabled())
        return std::nullopt;
    const std::size_t before = m_items.size();
    addItem(kind, path);
    // addItem adds nothing for a path that is not a directory of a share, which shows as an
    // unchanged size.
    if (m_items.size() == before)
        return std::nullopt;
    // Rotating the new item to the front makes take find it first and send it before anything
    // else.
    std::rotate(m_items.begin(), m_items.end() - 1, m_items.end()); // first in line
    return take(kind, path);
}

std::optional<SmbReadAhead::Answer> SmbReadAhead::take(Kind kind, const QString& path) {
    topUp();
    const QString key = ReadAheadKey(path);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->kind != kind || m_items[i]->key != key)
            continue;
        std::shared_ptr<ReadItem> item = m_items[i];
        // Items before the match of the same kind are dropped as no longer wanted, the others keep
        // their order: taking D b from [D a, L x, D b, D c] leaves [L x, D c].
        std::deque<std::shared_ptr<ReadItem>> kept;
        for (std::size_t j = 0; j < i; ++j)
            if (m_items[j]->kind != kind)
                kept.push_back(m_items[j]);
        m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        m_items.insert(m_items.begin(), kept.begin(), kept.end());
        topUp();
        send();
        // Waits while the item is with a reader, or is a descriptor the pool holds back while
        // earlier descriptor reads are outstanding and none has succeeded; receive returns false
        // once no reader has work, and a dropped reader marks its items Done and unread.
        while ((item->state == ReadItem::State::Sent ||
                (item->state == ReadItem::State::Waiting && kind == Kind::Descriptor &&
                 m_pool->holdsDescriptors())) &&
               m_pool->receive()) {
            send();
        }
        if (item->state != ReadItem::State::Done)
            return std::nullopt;
        return std::move(item->answer);
    }
    return std::nullopt;
}

void SmbReadAhead::topUp() {
    while (m_items.size() < m_pool->window() && m_descriptorNext < m_descriptorList.size()) {
        const QString& path = m_descriptorList.at(m_descriptorNext++);
        // Paths that do not start with two backslashes are skipped but still use up their place in
        // the list.
        if (path.startsWith(QLatin1String("\\\\")))
            addItem(Kind::Descriptor, path);
    }
}

void SmbReadAhead::addItem(Kind kind, const QString& path) {
    int elements = 0;
    QString url = PlainUrl(path, false, elements);
    if (url.isEmpty()) {
        const UncParts unc = SplitUnc(path);
        if (!unc.valid)
            return;
        elements = static_cast<int>(unc.elements.size());
        url = UrlOf(unc.server, unc.elements);
    }
    // A path with no elements below the server gives no item.
    if (elements == 0)
        return;
    auto item = std::make_shared<ReadItem>();
    item->kind = kind;
    item->key = ReadAheadKey(path);
    item->url = url.toUtf8();
    m_items.push_back(std::move(item));
}

void SmbReadAhead::send() {
    if (!m_ownReadDone)
        return;
    // Only the first window items are considered, and the first refusal by the pool stops sending,
    // even of listings behind it; flush then writes whatever the readers' outboxes hold.
    const std::size_t window = std::min(m_items.size(), m_pool->window());
    for (std::size_t i = 0; i < window; ++i)
        if (m_items[i]->state == ReadItem::State::Waiting && !m_pool->send(m_items[i]))
            break;
    m_pool->flush();
}

} // namespace smb
