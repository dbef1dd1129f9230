/*
 * Checks the access-rights helpers against fixed cases. RightsText turns a mask and an entry type
 * into names joined by "&", RightsRank scores such a text, and FlagText maps flags to "1" or "0".
 * The tests call InitRightsTable before any lookup, and one test checks that calling it twice
 * leaves the table unchanged.
 */
#include "core/AccessRights.h"

#include <gtest/gtest.h>

using namespace modAccessRights;

TEST(AccessRights, RightsTextAndRank) {
    struct Case {
        std::uint32_t mask;
        std::uint32_t aceType;
        const char* text;
        int rank;
    };
    // Each case checks the text and the rank together. Types 1 and 6 add "Deny: " and add 7 to the
    // rank, so "Full" at 7 becomes 14 and "List&Read" at 2 becomes 9. A mask with no matching name
    // prints as its decimal value, with rank 0.
    const Case cases[] = {
        {0x0, 0, "0", 0},
        {0x0, 1, "Deny: 0", 7},
        {0x80, 0, "List", 1},
        {0x4, 0, "List", 1},
        {0x84, 0, "List", 1}, // two rows of one kind: named once
        {0x1200A9, 0, "List&Read", 2},
        {0x1301BF, 0, "List&Read&Write&Delete", 6},
        {0x120116, 0, "List&Read&Write&Delete", 6},
        {0x1600A9, 0, "List&Read&Modify", 4},
        {0x1F01FF, 0, "Full", 7},
        {0x10000000, 0, "Full", 7},
        {0x10000080, 0, "Full", 7}, // a Full row replaces what came before
        {0x1F01FF, 1, "Deny: Full", 14},
        {0x80000000, 0, "Read", 2},
        {0xA0000000, 0, "Read&Execute", 3},
        {0xE0000000, 0, "Read&Execute&Write", 5},
        {0x100000, 0, "1048576", 0},
        {0x100000, 1, "Deny: 1048576", 7},
        {0x100000, 6, "Deny: 1048576", 7},
        {0x1200A9, 5, "List&Read", 2}, // allowed object: no prefix
        {0x1200A9, 2, "List&Read", 2}, // audit: no prefix
        {0x1200A9, 6, "Deny: List&Read", 9},
    };
    InitRightsTable();
    for (const Case& c : cases) {
        const QString text = RightsText(c.mask, c.aceType);
        // std::hex prints a failing mask in hexadecimal, matching how the cases above write it.
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << std::hex << c.mask << " type " << c.aceType;
        EXPECT_EQ(RightsRank(text), c.rank) << c.text;
    }
}

// Fixes the row count at 14 and checks a few rows by position, so reordering or adding rows makes
// this test fail.
TEST(AccessRights, TableIsDataInTestOrder) {
    InitRightsTable();
    InitRightsTable(); // filling it again changes nothing
    const auto& rows = RightsTable();
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_STREQ(rows[0].name, "List");
    EXPECT_EQ(rows[8].bits, 0x120116u);
    EXPECT_STREQ(rows[12].name, "Full");
    EXPECT_EQ(rows[13].bits, 0x1F01FFu);
}

// In these cases every nonzero flag value gives "1", and only 0 gives "0".
TEST(AccessRights, FlagText) {
    EXPECT_EQ(FlagText(16), QStringLiteral("1"));
    EXPECT_EQ(FlagText(3), QStringLiteral("1"));
    EXPECT_EQ(FlagText(0x0B), QStringLiteral("1"));
    EXPECT_EQ(FlagText(0), QStringLiteral("0"));
}

// Stored texts rank without regard to letter case, and both an empty text and a bare number rank
// 0. The longest combination ranks 6, the same as "List&Read&Write&Delete", not higher.
TEST(AccessRights, RankOfStoredTexts) {
    struct Case {
        const char* text;
        int rank;
    };
    const Case cases[] = {
        {"LIST&read", 2},
        {"Deny: List", 8},
        {"", 0},
        {"Full", 7},
        {"Deny: Full", 14},
        {"deny: 1048576", 7},
        {"Read&Write", 5},
        {"List&Read&Execute&Modify&Write&Delete", 6},
        {"1179817", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RightsRank(QString::fromLatin1(c.text)), c.rank) << c.text;
}
