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
