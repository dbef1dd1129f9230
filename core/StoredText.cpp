/*
 * Converts text to and from the form stored in the database. EncodeDbText swaps "'" for "|" so
 * that a stored value holds no quote, and DecodeDbText swaps it back. The account pair first
 * writes each real "|" and extra "\" as the codes "\x7C" and "\x5C", so a "|" survives that round
 * trip. QuoteSql doubles quotes for text placed inside an SQL literal.
 */
#include "core/StoredText.h"

QString EncodeDbText(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('\''), QLatin1Char('|'));
    result.replace(QChar(0x10), QLatin1Char('_'));
    result.replace(QChar(0xC2), QLatin1Char('_'));
    return result;
}

QString DecodeDbText(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('|'), QLatin1Char('\''));
    return result;
}

QString QuoteSql(const QString& text) {
    QString result = text;
    result.replace(QLatin1String("'"), QLatin1String("''"));
    return result;
}

namespace {

const QLatin1String kBackslashCode("\\x5C");
const QLatin1String kBarCode("\\x7C");

// Whether `text` at `at` reads like one of the two codes, in any letter case ("x7C", "X5c").
bool readsAsCode(QStringView text, qsizetype at) {
    const QStringView rest = text.mid(at, 3);
    return rest.compare(QLatin1String("x5C"), Qt::CaseInsensitive) == 0 ||
           rest.compare(QLatin1String("x7C"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString EncodeDbAccount(const QString& name) {
    const qsizetype separator = name.indexOf(QLatin1Char('\\'));
    // The fast path needs none of the codes: there is no "|", at most one "\", and nothing
    // code-like follows that "\". So "CORP\jdoe" is stored exactly as EncodeDbText gives it.
    if (!name.contains(QLatin1Char('|')) &&
        (separator < 0 || (name.indexOf(QLatin1Char('\\'), separator + 1) < 0 &&
                           !readsAsCode(name, separator + 1))))
        return EncodeDbText(name);
    QString escaped;
    escaped.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // The "\" between domain and name stays, unless what follows it reads like a code.
        if (c == QLatin1Char('\\') && (i != separator || readsAsCode(name, i + 1)))
            escaped += kBackslashCode;
        else if (c == QLatin1Char('|'))
            escaped += kBarCode;
        else
            escaped += c;
    }
    return EncodeDbText(escaped);
}

QString DecodeDbAccount(const QString& stored) {
    const QString text = DecodeDbText(stored);
    // Without any "\x" there is no code to read back, as with every name that the fast path
    // stored.
    if (!text.contains(QLatin1String("\\x")))
        return text;
    QString name;
    name.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QStringView at = QStringView(text).mid(i, 4);
        if (at == kBackslashCode) {
            name += QLatin1Char('\\');
            // The loop's ++i adds one more, so four characters are consumed. For example,
            // "A\B\x5CC" decodes to "A\B\C".
            i += 3;
        } else if (at == kBarCode) {
            name += QLatin1Char('|');
            i += 3;
        } else {
            name += text.at(i);
        }
    }
    return name;
}
