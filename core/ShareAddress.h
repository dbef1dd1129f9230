// modShareAddress: which computer holds a path, the computer's own name, and a server's shares.
#pragma once

#include "platform/DirectoryService.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The server of a path: for "\\SERVER\share\..." the text between the two leading backslashes
// and the next "\"; for a local path under a CIFS mount, the server of that mount
// (RemoteNameOfDrive); otherwise ComputerName(). Raises KrelvanError
// (ErrorNumber::InvalidArgument) for "\\SERVER" without a further "\".
QString ServerOfPath(const QString& path);

// The remote name ("\\server\share") of the CIFS mount that holds the local path `path`: the
// mount whose mount point is the longest prefix of the path on a "/" boundary. Empty when no
// CIFS mount holds it or the mounts table cannot be read.
QString RemoteNameOfDrive(QString path);

// ComputerName(), the name of this computer, comes with the directory service, which names this
// computer the same way.

// Every share of `server` (given with or without leading "\\"), each as "\\SERVER\share", in the
// order the server gives them; disk, printer, IPC and administrative shares included. Empty when
// the server cannot be asked.
QStringList GetShares(const QString& server);

// The mounts table read once, so that the servers of many paths (every directory of a scan) are
// found without reading it again for each. Answers as ServerOfPath and RemoteNameOfDrive do for
// the table as it was when the snapshot was made.
class MountsSnapshot {
public:
    // Reads the mounts table now; an unreadable table holds no mounts.
    MountsSnapshot();

    // As ServerOfPath(path), against this snapshot. Raises what ServerOfPath raises.
    QString ServerOfPath(const QString& path) const;

    // As RemoteNameOfDrive(path), against this snapshot.
    QString RemoteNameOfDrive(const QString& path) const;

private:
    struct Mount {
        QString point;  // the mount point, escapes undone
        QString type;   // the file-system type ("cifs", "ext4")
        QString source; // what is mounted ("//server/share"), escapes undone
    };
    std::vector<Mount> m_mounts;
    mutable QString m_computer; // ComputerName(), asked once
};

// Reads the mounts table in the format of /proc/mounts.
using MountsTableReader = std::function<QString()>;

// Makes RemoteNameOfDrive read its mounts table through `reader` (tests give the table as data);
// an empty reader goes back to /proc/mounts.
void SetMountsTableReader(MountsTableReader reader);
