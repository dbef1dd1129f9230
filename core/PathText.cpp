/*
 * Sorts path text into network paths (leading "\\"), local paths (leading "/") and others, and
 * picks the separator for each kind. Split and AppendSeparator build on that separator.
 * DirectoryScope trims a directory to a base and a prefix, tests which paths lie at or below it,
 * and gives sort bounds for that range.
 */
#include "core/PathText.h"

namespace PathText {

bool IsNetworkPath(const QString& path) {
    return path.startsWith(QStringLiteral("\\\\"));
}

bool IsLocalPath(const QString& path) {
    return path.startsWith(QLatin1Char('/'));
}

QChar Separator(const QString& path) {
    if (IsNetworkPath(path))
        return QLatin1Char('\\');
    if (IsLocalPath(path))
        return QLatin1Char('/');
    // Neither prefix: "\" is used only when the path has no "/", so "a\b" gives "\" and "a\b/c"
    // gives "/".
    return path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/')) ? QLatin1Char('\\')
                                                                                : QLatin1Char('/');
}

QString AppendSeparator(const QString& path) {
    const QChar sep = Separator(path);
    return path.endsWith(sep) ? path : path + sep;
}

QStringList Split(const QString& path) {
    return path.split(Separator(path), Qt::SkipEmptyParts);
}

DirectoryScope::DirectoryScope(const QString& directory) {
    const QChar sep = IsLocalPath(directory) ? QLatin1Char('/') : QLatin1Char('\\');
    m_case = IsLocalPath(directory) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype end = directory.size();
    // Trailing separators are dropped, so "/home//" gives the base "/home" and the prefix
    // "/home/".
    while (end > 0 && directory.at(end - 1) == sep)
        --end;
    m_base = directory.left(end);
    // "/" (or "\\") alone: every path that begins with it.
    m_prefix = m_base.isEmpty() ? directory.left(1) : m_base + sep;
}

bool DirectoryScope::Contains(const QString& path) const {
    if (m_prefix.isEmpty())
        return false;
    if (!m_base.isEmpty() && path.compare(m_base, m_case) == 0)
        return true;
    return path.startsWith(m_prefix, m_case);
}

QString DirectoryScope::Lower() const {
    return m_base.isEmpty() ? m_prefix : m_base;
}

QString DirectoryScope::Upper() const {
    // The separator's successor ("/" -> "0", "\\" -> "]"), which no letter case changes.
    QString upper = m_prefix;
    if (!upper.isEmpty())
        upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
    return upper;
}

QString DirectoryKey(const QString& path) {
    // Non-local paths are case-folded, so two keys that differ only in letter case are equal.
    return IsLocalPath(path) ? path : path.toCaseFolded();
}

} // namespace PathText
