// modSID3: the account name of a security identifier given as text ("S-1-5-32-544").
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// A security identifier read from its text form.
struct SidValue {
    std::uint8_t authority = 0; // the last byte of the identifier authority
    std::vector<std::uint32_t> subAuthorities;

    // The canonical text: "S-1-", the authority and the sub-authorities, joined by "-".
    QString text() const;
};

// The field that follows the first "-" at or after the 1-based position `start`, up to the next
// "-" or the end of `text`. Sets `next` to the position of that next "-", or to 0 when the field
// runs to the end. With no "-" at or after `start`: an empty text and `next` 0. Raises
// KrelvanError (ErrorNumber::InvalidArgument) for a start position below 1, and
// (ErrorNumber::Overflow) when a position does not fit in 16 bits.
QString NextSidField(const QString& text, std::int16_t start, std::int16_t& next);

// Reads the text form of an identifier: the text before the first "-" is ignored, then the
// revision, the authority and up to 13 sub-authorities; empty fields are skipped. Raises
// KrelvanError: ErrorNumber::InvalidArgument for fewer than two fields, OutOfRange for more than
// 15 fields, TypeMismatch for an authority or sub-authority that is not a decimal number,
// Overflow for an authority above 255 or a sub-authority above 4294967295.
SidValue ParseSid(const QString& sid);

// "DOMAIN\account" of the identifier `sid` as the computer `server` names it (a name without
// leading "\\"; empty for this computer), or "\" when no account is found. Unix identifiers
// (S-1-22-1-uid, S-1-22-2-gid) of this computer are named through the system's user and group
// database as "Unix User\name" and "Unix Group\name"; the well-known identifiers come from a table with Windows' own
// names ("Everyone", "NT AUTHORITY\SYSTEM", "BUILTIN\Administrators"); any other identifier is
// asked of `server` when that is another computer (LookupSidOnServer, which keeps the answers
// for the life of the process). An account without a domain part is named without a leading
// "\" ("Everyone", "CREATOR OWNER"), whoever names it. Raises what ParseSid raises, and what
// LookupSidOnServer raises (a failed logon, a refused authentication file, no answer).
QString SidToAccountName(const QString& sid, const QString& server);
