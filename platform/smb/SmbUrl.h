// UNC paths ("\\server\share\dir") taken apart and written as smb:// URLs.
#pragma once

#include <QString>
#include <QStringList>

namespace smb {

// A UNC path taken apart: "\\server\share\a\b" -> server, {share, a, b}.
struct UncParts {
    bool valid = false;
    QString server;
    QStringList elements; // share first; empty for a bare "\\server"
};

// The server and elements of `unc`; not valid unless it begins with "\\" and a server name.
UncParts SplitUnc(const QString& unc);

// The smb:// URL of the UNC path `unc` built in one pass, for the usual path: "\\server\a\b" (a
// trailing "\" allowed) of characters that need no encoding and without empty elements; the
// server in upper case with `upperServer`. `elements` gets the number of elements after the
// server. Empty for any other path (UrlOf of SplitUnc gives the same URL for a plain path).
QString PlainUrl(const QString& unc, bool upperServer, int& elements);

// The smb:// URL of a server and the elements below it, each element percent-encoded (UTF-8).
QString UrlOf(const QString& server, const QStringList& elements);

// The key under which a path is read ahead: the path without trailing "\".
QString ReadAheadKey(const QString& path);

} // namespace smb
