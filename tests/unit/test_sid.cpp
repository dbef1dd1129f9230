// Reading security identifier texts and naming their accounts.
#include "core/Sid.h"
#include "platform/KrelvanError.h"
#include "support/HostName.h"

#include <gtest/gtest.h>

namespace {

// The error number that `call` raises, or -1 when it raises none.
template <typename F> long long ErrorOf(F call) {
    try {
        call();
    } catch (const KrelvanError& e) {
        // Every error raised through this helper must also carry a description, so each use checks
        // that as well.
        EXPECT_FALSE(e.description().isEmpty());
        return e.number();
    }
    // -1 lies outside the error numbers these tests expect, so a call that raises nothing fails
    // its comparison.
    return -1;
}

TEST(Sid, NextSidFieldWalksTheFields) {
    struct Case {
        const char* text;
        std::int16_t start;
        const char* field;
        std::int16_t next;
    };
    // Positions count from 1. The field begins after the first dash at or after start and ends at
    // the next dash, whose position is returned in next, or 0 when no dash follows. Example:
    // S-1-5--18 from 6 finds the dash at 6 and then one at 7, so the field is empty and next is 7.
    const Case cases[] = {
        {"S-1-5-18", 1, "1", 4},  {"S-1-5-18", 4, "5", 6}, {"S-1-5-18", 6, "18", 0},
        {"S-1-5-18", 5, "18", 0}, {"S-1-5-18", 7, "", 0},  {"S-1-5-18", 40, "", 0},
        {"S", 1, "", 0},          {"S-1-5--18", 6, "", 7}, {"S-1-5--18", 7, "18", 0},
        {"S-1-", 2, "1", 4},      {"S-1-", 4, "", 0},      {"", 1, "", 0},
    };
    for (const Case& c : cases) {
        // Preset to -99 so every case shows that next was written, including the cases that find
        // no field.
        std::int16_t next = -99;
        EXPECT_EQ(NextSidField(QString::fromUtf8(c.text), c.start, next),
                  QString::fromUtf8(c.field))
            << c.text << " from " << c.start;
        EXPECT_EQ(next, c.next) << c.text << " from " << c.start;
    }
    std::int16_t next = 0;
    // A start below 1 is an invalid argument, error 5, for zero and for negative positions alike.
    EXPECT_EQ(ErrorOf([&] { NextSidField(QStringLiteral("S-1-5-18"), 0, next); }), 5);
    EXPECT_EQ(ErrorOf([&] { NextSidField(QStringLiteral("S-1-5-18"), -3, next); }), 5);
}

TEST(Sid, ParsesAuthorityAndUnsignedSubAuthorities) {
    struct Case {
        const char* text;
        unsigned authority;
        std::vector<std::uint32_t> subs;
        const char* canonical;
    };
    // The cases show that a lower-case s is accepted, that sub-authorities above 2147483647 are
    // kept as unsigned 32-bit values, that empty fields from doubled or trailing dashes are
    // dropped, and that an authority of 255 and thirteen sub-authorities are accepted.
    const Case cases[] = {
        {"S-1-5-32-544", 5, {32, 544}, "S-1-5-32-544"},
        {"s-1-5-21-2147483648-3000000000-4294967295-1001",
         5,
         {21, 2147483648u, 3000000000u, 4294967295u, 1001},
         "S-1-5-21-2147483648-3000000000-4294967295-1001"},
        {"S-1-5--18", 5, {18}, "S-1-5-18"},
        {"S-1-5-18-", 5, {18}, "S-1-5-18"},
        {"S-1-5", 5, {}, "S-1-5"},
        {"S-1-255-0", 255, {0}, "S-1-255-0"},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13",
         5,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13"},
    };
    for (const Case& c : cases) {
        const SidValue sid = ParseSid(QString::fromUtf8(c.text));
        EXPECT_EQ(sid.authority, c.authority) << c.text;
        EXPECT_EQ(sid.subAuthorities, c.subs) << c.text;
        // text() builds the canonical form from the parsed values, so a dropped empty field or a
        // lower-case s does not come back.
        EXPECT_EQ(sid.text(), QString::fromUtf8(c.canonical)) << c.text;
    }
}

TEST(Sid, MalformedTextsRaiseTheirKindOfError) {
    struct Case {
        const char* text;
        long long number;
    };
    // Error kinds: 5 for too few fields; 13 for a field that is not a plain number, where a + sign
    // also counts; 6 for a value out of range, such as 4294967296, one above the largest unsigned
    // 32-bit value; 9 for more than thirteen sub-authorities. The last case also has a bad
    // authority but still raises 9, so the field count is checked before any field is read.
    const Case cases[] = {
        {"S-1", 5}, // fewer than two fields
        {"S", 5},
        {"", 5},
        {"S-1-", 5},
        {"S-1-X-5", 13}, // authority not a number
        {"S-1-5-1x", 13},
        {"S-1-5-+7", 13},
        {"S-1-300-5", 6}, // authority above 255
        {"S-1-5-4294967296", 6},
        {"S-1-5-99999999999999999999999", 6},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14", 9}, // 14 sub-authorities
        {"S-1-X-1-2-3-4-5-6-7-8-9-10-11-12-13-14", 9}, // too many fields is found first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { SidToAccountName(QString::fromUtf8(c.text), QString()); }),
                  c.number)
            << c.text;
    }
}

TEST(Sid, WellKnownIdentifiersHaveWindowsNames) {
    struct Case {
        const char* sid;
        const char* name;
    };
    const Case cases[] = {
        {"S-1-5-32-544", "BUILTIN\\Administrators"},
        {"S-1-5-32-545", "BUILTIN\\Users"},
        {"S-1-1-0", "Everyone"},
        {"S-1-5-18", "NT AUTHORITY\\SYSTEM"},
        {"s-1-5--18", "NT AUTHORITY\\SYSTEM"},
        {"S-1-3-0", "CREATOR OWNER"},
        {"S-1-3-1", "CREATOR GROUP"},
        {"S-1-5-11", "NT AUTHORITY\\Authenticated Users"},
    };
    for (const Case& c : cases) {
        // Well-known identifiers give the same name with no computer named and with this
        // computer's name in lower case.
        EXPECT_EQ(SidToAccountName(QString::fromUtf8(c.sid), QString()), QString::fromUtf8(c.name))
            << c.sid;
        EXPECT_EQ(SidToAccountName(QString::fromUtf8(c.sid), Host().toLower()),
                  QString::fromUtf8(c.name))
            << c.sid;
    }
}

TEST(Sid, UnixIdentifiersAreNamedByThisComputer) {
    // A user and a group of one name stay two accounts.
    struct Case {
        const char* sid;
        QString name;
    };
    // After 22, sub-authority 1 names a Unix user and 2 names a Unix group, by the id in the last
    // field. An id with no account, or any other kind such as 3, gives a lone backslash.
    const Case cases[] = {
        {"S-1-22-1-0", QStringLiteral("Unix User\\root")},
        {"S-1-22-2-0", QStringLiteral("Unix Group\\root")},
        {"S-1-22-1-1", QStringLiteral("Unix User\\daemon")},
        {"S-1-22-2-4", QStringLiteral("Unix Group\\adm")},
        {"S-1-22-1-4123456", QStringLiteral("\\")},
        {"S-1-22-2-4123457", QStringLiteral("\\")},
        {"S-1-22-3-0", QStringLiteral("\\")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SidToAccountName(QString::fromUtf8(c.sid), QString()), c.name) << c.sid;
        EXPECT_EQ(SidToAccountName(QString::fromUtf8(c.sid), Host()), c.name) << c.sid;
    }
}

TEST(Sid, UnknownIdentifierOnThisComputerIsNotFound) {
    // A domain-style identifier with no account here, and S-1-5 with no sub-authority at all, also
    // give the lone backslash.
    EXPECT_EQ(SidToAccountName(QStringLiteral("S-1-5-21-1-2-3-1001"), QString()),
              QStringLiteral("\\"));
    EXPECT_EQ(SidToAccountName(QStringLiteral("s-1-5-21-2147483648-3000000000-4294967295-1001"),
                               QString()),
              QStringLiteral("\\"));
    EXPECT_EQ(SidToAccountName(QStringLiteral("S-1-5"), QString()), QStringLiteral("\\"));
}

} // namespace
