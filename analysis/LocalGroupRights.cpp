#include "analysis/LocalGroupRights.h"

#include "core/AccessRights.h"
#include "platform/LocalFileSecurity.h"

#include <array>

namespace {

constexpr unsigned kRead = 4;
constexpr unsigned kWrite = 2;
constexpr unsigned kSearch = 1;

// The stored rights text of each set of permission bits of a local directory's entry (index:
// 4 read, 2 write, 1 search).
const std::array<QString, 8>& WordsOfBits() {
    static const std::array<QString, 8> words = [] {
        std::array<QString, 8> all;
        for (unsigned bits = 0; bits < all.size(); ++bits)
            all[bits] = modAccessRights::RightsText(LocalDirectoryMask(bits), 0);
        return all;
    }();
    return words;
}

} // namespace

void LocalGroupRights::Add(const QString& rightsText) {
    m_added = true;
    const std::array<QString, 8>& words = WordsOfBits();
    // Sets that share a word (r-- and rw-, --- and -w-) allow the same: write without search
    // allows nothing, so the smaller set stands for both.
    for (unsigned bits = 0; bits < words.size(); ++bits) {
        if (words[bits] != rightsText)
            continue;
        m_list = m_list || (bits & kRead) != 0;
        m_enter = m_enter || (bits & kSearch) != 0;
        m_change = m_change || (bits & (kWrite | kSearch)) == (kWrite | kSearch);
        return;
    }
    m_unknown = true;
}

void LocalGroupRights::Add(const LocalGroupRights& other) {
    m_added = m_added || other.m_added;
    m_unknown = m_unknown || other.m_unknown;
    m_list = m_list || other.m_list;
    m_enter = m_enter || other.m_enter;
    m_change = m_change || other.m_change;
}

QString LocalGroupRights::Text() const {
    unsigned bits = 0;
    if (m_list)
        bits |= kRead;
    if (m_enter)
        bits |= kSearch;
    if (m_change)
        bits |= kWrite | kSearch;
    return WordsOfBits()[bits];
}

QStringList LocalGroupRights::Words() {
    QStringList words;
    for (const QString& word : WordsOfBits())
        if (!words.contains(word))
            words << word;
    return words;
}

bool LocalGroupRights::GrantsNothing(const QString& rightsText) {
    return rightsText == WordsOfBits()[0];
}
