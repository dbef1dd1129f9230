/*
 * Turns a security identifier text into an account name. ParseSid walks the text dash by dash with
 * NextSidField, checks the number of fields and the range of each, and gives a SidValue whose
 * text() rebuilds a canonical form for lookups. SidToAccountName then tries, in this order, Unix
 * user and group ids of this computer, a fixed table of well-known identifiers and, only for
 * another server, a lookup on that server, with "\" as the answer for no name. Malformed input
 * raises KrelvanError with InvalidArgument, TypeMismatch, Overflow or OutOfRange.
 */
#include "core/Sid.h"

#include "core/ShareAddress.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/LocalFileSecurity.h"
#include "platform/SmbClient.h"

#include <QHash>
#include <limits>

namespace {

// More fields than this (revision, authority and 13 sub-authorities) are refused.
constexpr int kMaxFields = 15;

// The answer whenever no name is found: an unnamed Unix id, an unknown identifier of this
// computer, or an empty account from the server.
const QString kNotFound = QStringLiteral("\\");

// The names that every Windows computer gives the well-known identifiers, as "DOMAIN\name",
// or the name alone where Windows gives no domain part.
const QHash<QString, QString>& WellKnownNames() {
    // Built once on first use and keyed by the canonical text that SidValue::text writes, so an
    // input matches only after ParseSid and text() have rebuilt it.
    static const QHash<QString, QString> names = {
        {QStringLiteral("S-1-0-0"), QStringLiteral("NULL SID")},
        {QStringLiteral("S-1-1-0"), QStringLiteral("Everyone")},
        {QStringLiteral("S-1-2-0"), QStringLiteral("LOCAL")},
        {QStringLiteral("S-1-2-1"), QStringLiteral("CONSOLE LOGON")},
        {QStringLiteral("S-1-3-0"), QStringLiteral("CREATOR OWNER")},
        {QStringLiteral("S-1-3-1"), QStringLiteral("CREATOR GROUP")},
        {QStringLiteral("S-1-3-2"), QStringLiteral("CREATOR OWNER SERVER")},
        {QStringLiteral("S-1-3-3"), QStringLiteral("CREATOR GROUP SERVER")},
        {QStringLiteral("S-1-3-4"), QStringLiteral("OWNER RIGHTS")},
        {QStringLiteral("S-1-5-1"), QStringLiteral("NT AUTHORITY\\DIALUP")},
        {QStringLiteral("S-1-5-2"), QStringLiteral("NT AUTHORITY\\NETWORK")},
        {QStringLiteral("S-1-5-3"), QStringLiteral("NT AUTHORITY\\BATCH")},
        {QStringLiteral("S-1-5-4"), QStringLiteral("NT AUTHORITY\\INTERACTIVE")},
        {QStringLiteral("S-1-5-6"), QStringLiteral("NT AUTHORITY\\SERVICE")},
        {QStringLiteral("S-1-5-7"), QStringLiteral("NT AUTHORITY\\ANONYMOUS LOGON")},
        {QStringLiteral("S-1-5-8"), QStringLiteral("NT AUTHORITY\\PROXY")},
        {QStringLiteral("S-1-5-9"), QStringLiteral("NT AUTHORITY\\ENTERPRISE DOMAIN CONTROLLERS")},
        {QStringLiteral("S-1-5-10"), QStringLiteral("NT AUTHORITY\\SELF")},
        {QStringLiteral("S-1-5-11"), QStringLiteral("NT AUTHORITY\\Authenticated Users")},
        {QStringLiteral("S-1-5-12"), QStringLiteral("NT AUTHORITY\\RESTRICTED")},
        {QStringLiteral("S-1-5-13"), QStringLiteral("NT AUTHORITY\\TERMINAL SERVER USER")},
        {QStringLiteral("S-1-5-14"), QStringLiteral("NT AUTHORITY\\REMOTE INTERACTIVE LOGON")},
        {QStringLiteral("S-1-5-15"), QStringLiteral("NT AUTHORITY\\This Organization")},
        {QStringLiteral("S-1-5-17"), QStringLiteral("NT AUTHORITY\\IUSR")},
        {QStringLiteral("S-1-5-18"), QStringLiteral("NT AUTHORITY\\SYSTEM")},
        {QStringLiteral("S-1-5-19"), QStringLiteral("NT AUTHORITY\\LOCAL SERVICE")},
        {QStringLiteral("S-1-5-20"), QStringLiteral("NT AUTHORITY\\NETWORK SERVICE")},
        {QStringLiteral("S-1-5-32-544"), QStringLiteral("BUILTIN\\Administrators")},
        {QStringLiteral("S-1-5-32-545"), QStringLiteral("BUILTIN\\Users")},
        {QStringLiteral("S-1-5-32-546"), QStringLiteral("BUILTIN\\Guests")},
        {QStringLiteral("S-1-5-32-547"), QStringLiteral("BUILTIN\\Power Users")},
        {QStringLiteral("S-1-5-32-548"), QStringLiteral("BUILTIN\\Account Operators")},
        {QStringLiteral("S-1-5-32-549"), QStringLiteral("BUILTIN\\Server Operators")},
        {QStringLiteral("S-1-5-32-550"), QStringLiteral("BUILTIN\\Print Operators")},
        {QStringLiteral("S-1-5-32-551"), QStringLiteral("BUILTIN\\Backup Operators")},
        {QStringLiteral("S-1-5-32-552"), QStringLiteral("BUILTIN\\Replicator")},
        {QStringLiteral("S-1-5-32-554"),
         QStringLiteral("BUILTIN\\Pre-Windows 2000 Compatible Access")},
        {QStringLiteral("S-1-5-32-555"), QStringLiteral("BUILTIN\\Remote Desktop Users")},
        {QStringLiteral("S-1-5-32-556"),
         QStringLiteral("BUILTIN\\Network Configuration Operators")},
        {QStringLiteral("S-1-5-32-558"), QStringLiteral("BUILTIN\\Performance Monitor Users")},
        {QStringLiteral("S-1-5-32-559"), QStringLiteral("BUILTIN\\Performance Log Users")},
        {QStringLiteral("S-1-5-32-560"),
         QStringLiteral("BUILTIN\\Windows Authorization Access Group")},
        {QStringLiteral("S-1-5-32-561"),
         QStringLiteral("BUILTIN\\Terminal Server License Servers")},
        {QStringLiteral("S-1-5-32-562"), QStringLiteral("BUILTIN\\Distributed COM Users")},
        {QStringLiteral("S-1-5-32-568"), QStringLiteral("BUILTIN\\IIS_IUSRS")},
        {QStringLiteral("S-1-5-32-569"), QStringLiteral("BUILTIN\\Cryptographic Operators")},
        {QStringLiteral("S-1-5-32-573"), QStringLiteral("BUILTIN\\Event Log Readers")},
        {QStringLiteral("S-1-5-32-574"),
         QStringLiteral("BUILTIN\\Certificate Service DCOM Access")},
        {QStringLiteral("S-1-5-32-578"), QStringLiteral("BUILTIN\\Hyper-V Administrators")},
        {QStringLiteral("S-1-5-32-579"),
         QStringLiteral("BUILTIN\\Access Control Assistance Operators")},
        {QStringLiteral("S-1-5-32-580"), QStringLiteral("BUILTIN\\Remote Management Users")},
        {QStringLiteral("S-1-5-64-10"), QStringLiteral("NT AUTHORITY\\NTLM Authentication")},
        {QStringLiteral("S-1-5-64-14"), QStringLiteral("NT AUTHORITY\\SChannel Authentication")},
        {QStringLiteral("S-1-5-64-21"), QStringLiteral("NT AUTHORITY\\Digest Authentication")},
        {QStringLiteral("S-1-5-80-0"), QStringLiteral("NT SERVICE\\ALL SERVICES")},
        {QStringLiteral("S-1-5-113"), QStringLiteral("NT AUTHORITY\\Local account")},
        {QStringLiteral("S-1-5-114"),
         QStringLiteral("NT AUTHORITY\\Local account and member of Administrators group")},
        {QStringLiteral("S-1-15-2-1"),
         QStringLiteral("APPLICATION PACKAGE AUTHORITY\\ALL APPLICATION PACKAGES")},
        {QStringLiteral("S-1-16-0"), QStringLiteral("Mandatory Label\\Untrusted Mandatory Level")},
        {QStringLiteral("S-1-16-4096"), QStringLiteral("Mandatory Label\\Low Mandatory Level")},
        {QStringLiteral("S-1-16-8192"), QStringLiteral("Mandatory Label\\Medium Mandatory Level")},
        {QStringLiteral("S-1-16-12288"), QStringLiteral("Mandatory Label\\High Mandatory Level")},
        {QStringLiteral("S-1-16-16384"), QStringLiteral("Mandatory Label\\System Mandatory Level")},
    };
    return names;
}

// A field read as an unsigned decimal number no greater than `maximum`.
std::uint32_t ParseField(const QString& field, std::uint32_t maximum, const QString& sid,
                         const char* what) {
    // Trimmed first, so " 18" reads as 18; a sign, an inner blank or an empty field raises
    // TypeMismatch before any conversion.
    const QString digits = field.trimmed();
    bool onlyDigits = !digits.isEmpty();
    for (QChar c : digits)
        onlyDigits = onlyDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!onlyDigits)
        throw KrelvanError(ErrorNumber::TypeMismatch,
                           QStringLiteral("Type mismatch: the %1 \"%2\" of the security "
                                          "identifier \"%3\" is not a decimal number")
                               .arg(QLatin1String(what), field, sid),
                           QStringLiteral("modSID3.SidToAccountName"));
    bool ok = false;
    // With only digits left, toULongLong fails only beyond 64 bits; that or a value above maximum
    // raises Overflow, for instance "256" as the authority.
    const qulonglong value = digits.toULongLong(&ok);
    if (!ok || value > maximum)
        throw KrelvanError(ErrorNumber::Overflow,
                           QStringLiteral("Overflow: the %1 %2 of the security identifier "
                                          "\"%3\" is greater than %4")
                               .arg(QLatin1String(what), digits, sid)
                               .arg(maximum),
                           QStringLiteral("modSID3.SidToAccountName"));
    return static_cast<std::uint32_t>(value);
}

// "Unix User\name" or "Unix Group\name" of a Unix identifier (S-1-22-1-uid or S-1-22-2-gid)
// of this computer; "\" when the id has no name.
QString UnixAccountName(const SidValue& sid) {
    // IsUnixSid has made sure of exactly two sub-authorities with the first 1 or 2: S-1-22-1-1000
    // asks for the user with id 1000, S-1-22-2-100 for the group with id 100.
    const std::uint32_t id = sid.subAuthorities[1];
    if (sid.subAuthorities[0] == 1) {
        const QString name = UnixUserName(id);
        return name.isEmpty() ? kNotFound : LocalUserAccount(name);
    }
    const QString name = UnixGroupName(id);
    return name.isEmpty() ? kNotFound : LocalGroupAccount(name);
}

bool IsUnixSid(const SidValue& sid) {
    return sid.authority == 22 && sid.subAuthorities.size() == 2 &&
           (sid.subAuthorities[0] == 1 || sid.subAuthorities[0] == 2);
}

} // namespace

// Always writes "S-1-" and then the numbers in decimal without leading zeros, so "S-1-5-018" and
// "S-1-5-18" give the same text, whatever revision the input held.
QString SidValue::text() const {
    QString result = QStringLiteral("S-1-%1").arg(authority);
    for (std::uint32_t sub : subAuthorities)
        result += QLatin1Char('-') + QString::number(sub);
    return result;
}

// start is 1-based; the result is the text after the first dash at or after start, up to the next
// dash, and next is the 1-based position of that closing dash (0 after the last field). "S-1-5-18"
// gives "1" with next 4, then "5" with next 6, then "18" with next 0.
QString NextSidField(const QString& text, std::int16_t start, std::int16_t& next) {
    if (start < 1)
        throw KrelvanError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Invalid procedure call or argument: the start "
                                          "position %1 of NextSidField is below 1")
                               .arg(start),
                           QStringLiteral("modSID3.NextSidField"));
    const qsizetype dash = text.indexOf(QLatin1Char('-'), start - 1);
    if (dash < 0) {
        next = 0;
        return {};
    }
    const qsizetype following = text.indexOf(QLatin1Char('-'), dash + 1);
    if (following < 0) {
        next = 0;
        return text.mid(dash + 1);
    }
    // next must fit int16, so a closing dash at index 32767 or beyond raises Overflow.
    if (following + 1 > std::numeric_limits<std::int16_t>::max())
        throw KrelvanError(ErrorNumber::Overflow,
                           QStringLiteral("Overflow: the security identifier text is too long"),
                           QStringLiteral("modSID3.NextSidField"));
    next = static_cast<std::int16_t>(following + 1);
    return text.mid(dash + 1, following - dash - 1);
}

SidValue ParseSid(const QString& sid) {
    QStringList fields;
    std::int16_t next = 0;
    // The leading "S" before the first dash is passed over unchecked; keeping the revision even
    // when empty makes fields[1] the authority.
    fields << NextSidField(sid, 1, next); // the revision, held even when empty
    do {
        const QString field = NextSidField(sid, next, next);
        // Empty fields from doubled or trailing dashes are dropped, so "S-1-5--18" parses as
        // S-1-5-18; continue still tests next, so the loop ends after the last field.
        if (field.isEmpty())
            continue;
        // Tested before appending, so 15 fields pass (revision, authority, 13 sub-authorities) and
        // a 14th sub-authority raises OutOfRange.
        if (fields.size() == kMaxFields)
            throw KrelvanError(ErrorNumber::OutOfRange,
                               QStringLiteral("Subscript out of range: the security identifier "
                                              "\"%1\" has more than 13 sub-authorities")
                                   .arg(sid),
                               QStringLiteral("modSID3.SidToAccountName"));
        fields << field;
    } while (next > 0);
    // "S-1-" ends with the revision alone and raises here.
    if (fields.size() < 2)
        throw KrelvanError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Invalid procedure call or argument: the security "
                                          "identifier \"%1\" has no authority")
                               .arg(sid),
                           QStringLiteral("modSID3.SidToAccountName"));

    SidValue value;
    // The authority is limited to 255, so the narrowing cast keeps it; each sub-authority may
    // reach 4294967295.
    value.authority = static_cast<std::uint8_t>(ParseField(fields[1], 255, sid, "authority"));
    for (qsizetype i = 2; i < fields.size(); ++i)
        value.subAuthorities.push_back(
            ParseField(fields[i], std::numeric_limits<std::uint32_t>::max(), sid, "sub-authority"));
    return value;
}

QString SidToAccountName(const QString& sid, const QString& server) {
    const SidValue value = ParseSid(sid);
    const QString canonical = value.text();
    // ComputerName is asked only for a non-empty server and matched ignoring case.
    const bool local = server.isEmpty() || server.compare(ComputerName(), Qt::CaseInsensitive) == 0;

    // Unix ids are this computer's own; another computer names its own ids.
    if (local && IsUnixSid(value))
        return UnixAccountName(value);

    // Consulted for every server, so a well-known identifier is answered here and never sent to a
    // remote server.
    const auto wellKnown = WellKnownNames().constFind(canonical);
    if (wellKnown != WellKnownNames().constEnd())
        return wellKnown.value();

    // On this computer, an identifier outside the Unix ids and the table has no name.
    if (local)
        return kNotFound;

    // An account without a domain part ("\\Everyone" as the server gives it) is named by its
    // name alone, as the local reader and smbcacls name it.
    const QString name = LookupSidOnServer(server, canonical);
    const qsizetype backslash = name.indexOf(QLatin1Char('\\'));
    const QString domain = backslash < 0 ? QString() : name.left(backslash).trimmed();
    const QString account = name.mid(backslash + 1).trimmed();
    if (account.isEmpty())
        return kNotFound;
    return domain.isEmpty() ? account : domain + QLatin1Char('\\') + account;
}
