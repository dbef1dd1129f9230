#include "core/PathText.h"

namespace PathText {

bool IsNetworkPath(const QString& path) { return path.startsWith(QStringLiteral("\\\\")); }

bool IsLocalPath(const QString& path) { return path.startsWith(QLatin1Char('/')); }

QChar Separator(const QString& path) {
    if (IsNetworkPath(path))
        return QLatin1Char('\\');
    if (IsLocalPath(path))
        return QLatin1Char('/');
    return path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/'))
               ? QLatin1Char('\\')
               : QLatin1Char('/');
}

QString AppendSeparator(const QString& path) {
    const QChar sep = Separator(path);
    return path.endsWith(sep) ? path : path + sep;
}

QStringList Split(const QString& path) {
    return path.split(Separator(path), Qt::SkipEmptyParts);
}

} // namespace PathText
