// The rights vocabulary: access mask to rights text, ACE flags to the inherited and inherit-only
// flags, rights rank.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace modAccessRights {

// One row of the rights table: a kind of right and the access-mask bits that grant it.
struct RightsRow {
    const char* name;
    std::uint32_t bits;
};

// The 14 rows, in the order they are tested. One kind may own several rows.
using RightsTableRows = std::array<RightsRow, 14>;
const RightsTableRows& RightsTable();

// Fills the rights table. The table is constant data, so this only keeps the calling order of
// the permission scan (once at its start); calling it again changes nothing.
void InitRightsTable();

// The rights text of an access entry: the kinds whose rows are wholly contained in `mask`,
// each named once and joined by "&", or "Full" alone, or the mask in decimal when no row
// matches; "Deny: " in front for ACE types 1 and 6.
QString RightsText(std::uint32_t mask, std::uint32_t aceType);

// "1" when any ACE flag is set, else "0".
QString FlagText(std::uint32_t flags);

// The inherit-only flag of an access entry (0x08): an entry that only what is made below its
// directory receives, and that grants nothing on the directory itself.
constexpr std::uint32_t kInheritOnlyFlag = 0x08;
// "1" when `flags` hold the inherit-only flag, else "0".
QString InheritOnlyText(std::uint32_t flags);

// The rank 0 to 14 of a rights text: the position 1 to 7 of the last of "list", "read",
// "execute", "modify", "write", "delete", "full" that it contains (any letter case, 0 when
// none), plus 7 when it contains "deny".
std::int16_t RightsRank(const QString& rights);

} // namespace modAccessRights
