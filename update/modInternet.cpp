// modInternet: reading the values of the update service's reply.
#include "update/modInternet.h"

QString GetTagValue(const QString& text, const QString& tag) {
    const qsizetype end = text.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'));
    if (end < 0)
        return {};
    const qsizetype start = text.indexOf(QLatin1Char('<') + tag + QLatin1Char('>'));
    if (start < 0)
        return text.left(end);
    // from skips '<', the tag and '>'. For example, with tag "ACK" and "<ACK>ok</ACK>": start 0,
    // from 5, end 7, giving "ok".
    const qsizetype from = start + tag.size() + 2;
    return from <= end ? text.mid(from, end - from) : QString();
}
