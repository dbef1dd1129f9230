// Path text rules shared by every module: local paths use "/", network (UNC) paths "\".
#pragma once

#include <QString>
#include <QStringList>

namespace PathText {

// True for a network path: it begins with two backslashes ("\\server\share\dir").
bool IsNetworkPath(const QString& path);

// True for a local path: it begins with "/".
bool IsLocalPath(const QString& path);

// The separator of this path: "\" for a network path (or any path that holds a "\" and no
// "/"), "/" otherwise.
QChar Separator(const QString& path);

// The path with its separator appended, unless it already ends with one.
QString AppendSeparator(const QString& path);

// The elements of a path, without empty ones: "/Data/Sub" -> {"Data","Sub"},
// "\\srv\share\d" -> {"srv","share","d"}.
QStringList Split(const QString& path);

// A directory filter: the directory itself and whatever lies below it after a separator.
// Local paths ("/...") keep their letter case; drive and network paths ignore it, as Windows
// does. Names are matched literally. A trailing separator on the directory changes nothing
// ("/data/A/" is "/data/A"); a directory made of separators only ("/") takes in every path
// that begins with that separator.
class DirectoryScope {
public:
    explicit DirectoryScope(const QString& directory);

    // The directory without its trailing separators (empty for "/").
    const QString& Base() const { return m_base; }
    // The beginning of every path below the directory: the base and one separator.
    const QString& Prefix() const { return m_prefix; }
    Qt::CaseSensitivity Case() const { return m_case; }

    // True for the directory itself and every path below it.
    bool Contains(const QString& path) const;

    // A range of texts that holds every path of the scope (and maybe a few others, which
    // Contains tells apart) in an order that ignores letter case: from Lower() inclusive up to
    // Upper() exclusive. A query can ask for it on an indexed column and then keep only the
    // rows that Contains accepts.
    QString Lower() const;
    QString Upper() const;

private:
    QString m_base;
    QString m_prefix;
    Qt::CaseSensitivity m_case;
};

// The key under which a path groups with the other spellings of the same directory: the path
// itself for a local path, its case-folded form for a drive or network path.
QString DirectoryKey(const QString& path);

} // namespace PathText
