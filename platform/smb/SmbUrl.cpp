// UNC paths taken apart and written as smb:// URLs.
#include "platform/smb/SmbUrl.h"

#include "platform/SmbClient.h"

#include <QUrl>

namespace {

// Returns the element as it is when all its characters are unreserved; otherwise
// QUrl::toPercentEncoding encodes its UTF-8 bytes, e.g. "a b" becomes "a%20b".
QString Encode(const QString& element) {
    // Most names hold only characters that are never encoded.
    bool plain = true;
    for (const QChar c : element) {
        const char16_t u = c.unicode();
        plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                u == '-' || u == '.' || u == '_' || u == '~';
        if (!plain)
            break;
    }
    return plain ? element : QString::fromLatin1(QUrl::toPercentEncoding(element));
}

} // namespace

namespace smb {

UncParts SplitUnc(const QString& unc) {
    UncParts parts;
    if (!unc.startsWith(QLatin1String("\\\\"))) {
        return parts;
    }
    const QStringView rest = QStringView(unc).mid(2);
    const QList<QStringView> all = rest.split(u'\\', Qt::SkipEmptyParts);
    // A third leading "\" means an empty server name; empty parts after the server are skipped, so
    // "\\s\a\\b" gives the elements {a, b}.
    if (all.isEmpty() || rest.startsWith(u'\\')) {
        return parts;
    }
    parts.valid = true;
    parts.server = all.first().toString();
    parts.elements.reserve(all.size() - 1);
    for (qsizetype i = 1; i < all.size(); ++i) {
        parts.elements.append(all.at(i).toString());
    }
    return parts;
}

QString PlainUrl(const QString& unc, bool upperServer, int& elements) {
    qsizetype end = unc.size();
    while (end > 2 && unc.at(end - 1) == QLatin1Char('\\'))
        --end;
    if (end <= 2 || !unc.startsWith(QLatin1String("\\\\")))
        return {};
    QString url;
    url.reserve(end + 4);
    url += QLatin1String("smb://");
    // Set only once the start is checked; a later failure leaves the count of elements seen so
    // far.
    elements = 0;
    // Starting as "\" makes a "\" right after the leading pair (an empty server) fail.
    char16_t previous = u'\\';
    for (qsizetype i = 2; i < end; ++i) {
        char16_t c = unc.at(i).unicode();
        if (c == u'\\') {
            if (previous == u'\\')
                return {}; // an empty element
            url += QLatin1Char('/');
            ++elements;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~') {
            // No element separator has been seen yet, so this character is still part of the
            // server name.
            if (upperServer && elements == 0 && c >= 'a' && c <= 'z')
                c = static_cast<char16_t>(c - 'a' + 'A');
            url += QChar(c);
        } else {
            return {};
        }
        previous = unc.at(i).unicode();
    }
    return url;
}

QString UrlOf(const QString& server, const QStringList& elements) {
    QString url = QStringLiteral("smb://") + Encode(server);
    for (const QString& e : elements) {
        url += QLatin1Char('/') + Encode(e);
    }
    return url;
}

// Only trailing "\" go: "\\s\a\\" gives "\\s\a", and a path of "\" alone gives an empty key.
QString ReadAheadKey(const QString& path) {
    QString key = path;
    while (key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    return key;
}

} // namespace smb

// Empty for a path that SplitUnc rejects; otherwise the server and every element are encoded.
QString UncToSmbUrl(const QString& unc) {
    const smb::UncParts parts = smb::SplitUnc(unc);
    if (!parts.valid) {
        return {};
    }
    return smb::UrlOf(parts.server, parts.elements);
}
