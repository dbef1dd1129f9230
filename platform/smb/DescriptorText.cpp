// A directory's security descriptor as the SMB library gives it: read as text and parsed.
#include "platform/smb/DescriptorText.h"

#include <cerrno>

namespace {

constexpr const char* kSecurityDescriptorAttribute = "system.nt_sec_desc.*"; // numeric SIDs
// The first read takes up to 64 KiB; only an ERANGE answer makes it read once more with 1 MiB, and
// a larger descriptor then fails with ERANGE in err.
constexpr int kFirstBufferSize = 64 * 1024;
constexpr int kLargeBufferSize = 1024 * 1024;

// True for the text of a SID as the library writes it numerically ("S-1-5-21-1-2-3").
bool IsSidText(QByteArrayView text) {
    if (text.size() < 5 || text.at(0) != 'S' || text.at(1) != '-')
        return false;
    int fields = 0;
    qsizetype digits = 0;
    // The loop runs one past the end so the last field is closed like one ending at '-'; each
    // field needs 1 to 10 digits and at least two fields are needed: "S-1-5" passes, "S-1--5"
    // fails on its empty field, "S-123" has only one field.
    for (qsizetype i = 2; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == '-') {
            if (digits == 0 || digits > 10)
                return false;
            ++fields;
            digits = 0;
        } else if (text.at(i) >= '0' && text.at(i) <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return fields >= 2;
}

} // namespace

namespace smb {

std::optional<QByteArray> ReadDescriptorText(SMBCCTX* ctx, const QByteArray& url, int& err) {
    QByteArray buffer(kFirstBufferSize, '\0');
    // Cleared first so a failure that sets no errno is reported as EIO below, not as a stale
    // number.
    errno = 0;
    int rc = smbc_getFunctionGetxattr(ctx)(ctx, url.constData(), kSecurityDescriptorAttribute,
                                           buffer.data(), buffer.size() - 1);
    if (rc < 0 && errno == ERANGE) {
        buffer = QByteArray(kLargeBufferSize, '\0');
        errno = 0;
        rc = smbc_getFunctionGetxattr(ctx)(ctx, url.constData(), kSecurityDescriptorAttribute,
                                           buffer.data(), buffer.size() - 1);
    }
    if (rc < 0) {
        err = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    return QByteArray(buffer.constData()); // the text ends at its NUL
}

std::optional<SecurityDescriptor> ParseDescriptor(const QByteArray& text, bool strict) {
    SecurityDescriptor sd;
    const QByteArrayView all(text);
    if (strict && !all.startsWith("REVISION:"))
        return std::nullopt;
    qsizetype at = 0;
    // Items are split at commas; a trailing comma ends the loop without an empty item, while an
    // empty item between two commas fails in strict mode.
    while (at < all.size()) {
        qsizetype comma = all.indexOf(',', at);
        if (comma < 0)
            comma = all.size();
        const QByteArrayView item = all.sliced(at, comma - at);
        at = comma + 1;
        if (item.size() < 4 || qstrnicmp(item.data(), "ACL:", 4) != 0) {
            if (!strict)
                continue;
            // Strict mode accepts only a decimal REVISION and an OWNER or GROUP that is empty or a
            // SID; any other item name is refused.
            bool ok = false;
            if (item.startsWith("REVISION:"))
                (void)item.sliced(9).toUInt(&ok, 10);
            else if (item.startsWith("OWNER:") || item.startsWith("GROUP:"))
                ok = item.size() == 6 || IsSidText(item.sliced(6));
            if (!ok)
                return std::nullopt;
            continue;
        }
        const QByteArrayView rest = item.sliced(4);
        // The last colon splits the trustee from the numbers: "S-1-5-18:0/3/0x001f01ff" gives
        // "0/3/0x001f01ff", read as type 0, flags 3 and mask 0x1f01ff, since base 0 honours the 0x
        // prefix.
        const qsizetype colon = rest.lastIndexOf(':');
        const QByteArrayView numbers = colon <= 0 ? QByteArrayView() : rest.sliced(colon + 1);
        const qsizetype slash1 = numbers.indexOf('/');
        const qsizetype slash2 = slash1 < 0 ? -1 : numbers.indexOf('/', slash1 + 1);
        bool okType = false;
        bool okFlags = false;
        bool okMask = false;
        AccessEntry entry;
        // Exactly two slashes are required; otherwise the ok flags stay false.
        if (slash2 >= 0 && numbers.indexOf('/', slash2 + 1) < 0) {
            entry.aceType = numbers.first(slash1).trimmed().toUInt(&okType, 0);
            entry.aceFlags =
                numbers.sliced(slash1 + 1, slash2 - slash1 - 1).trimmed().toUInt(&okFlags, 0);
            entry.accessMask = numbers.sliced(slash2 + 1).trimmed().toUInt(&okMask, 0);
        }
        // The ok flags are true only when colon is positive, so rest.first(colon) is never reached
        // with a negative length; a lax parse takes any trustee text.
        if (!okType || !okFlags || !okMask || (strict && !IsSidText(rest.first(colon)))) {
            if (strict)
                return std::nullopt;
            continue;
        }
        entry.trustee = QString::fromUtf8(rest.first(colon));
        sd.dacl.push_back(std::move(entry));
    }
    // A text without any readable ACL item gives hasDacl false.
    sd.hasDacl = !sd.dacl.empty();
    return sd;
}

} // namespace smb
