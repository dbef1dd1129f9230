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

} // namespace PathText
