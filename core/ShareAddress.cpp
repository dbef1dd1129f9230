/*
 * Finds the server that holds a path and lists a server's shares. A network path names its server
 * in its own text; a local path is matched against the mounts table, where the innermost cifs or
 * smb3 mount gives a remote name, and any other path belongs to this computer. MountsSnapshot
 * parses the table once; the free ServerOfPath and RemoteNameOfDrive build a fresh snapshot on
 * every call.
 */
#include "core/ShareAddress.h"

#include "platform/KrelvanError.h"
#include "platform/SmbClient.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_readerMutex;
MountsTableReader g_mountsReader;

QString ReadProcMounts() {
    QFile file(QStringLiteral("/proc/mounts"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString ReadMountsTable() {
    MountsTableReader reader;
    {
        QMutexLocker lock(&g_readerMutex);
        // Copied under the lock and called after it is released, so a slow reader holds no lock
        // and a reader that itself calls SetMountsTableReader does not block on the non-recursive
        // mutex.
        reader = g_mountsReader;
    }
    return reader ? reader() : ReadProcMounts();
}

// A field of the mounts table with its octal escapes ("\040" for a blank) undone.
QString UnescapeMountField(const QString& field) {
    // Works on UTF-8 bytes so that the escaped bytes of one character join before decoding; only a
    // backslash with three octal digits, the first 0 to 3, is undone, so "my\040share" gives "my
    // share" while "\09x" stays as it is.
    QByteArray bytes = field.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] >= '0' &&
            bytes[i + 1] <= '3' && bytes[i + 2] >= '0' && bytes[i + 2] <= '7' &&
            bytes[i + 3] >= '0' && bytes[i + 3] <= '7') {
            out.append(static_cast<char>((bytes[i + 1] - '0') * 64 + (bytes[i + 2] - '0') * 8 +
                                         (bytes[i + 3] - '0')));
            i += 3;
        } else {
            out.append(bytes[i]);
        }
    }
    return QString::fromUtf8(out);
}

// True when `mountPoint` is `path` or a prefix of it that ends on a "/" boundary.
bool HoldsPath(const QString& mountPoint, const QString& path) {
    // Compared with case: "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not "/mnt/ab"; the root needs
    // its own test because the character after "/" is not a separator.
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.startsWith(mountPoint) &&
           (path.size() == mountPoint.size() || path.at(mountPoint.size()) == QLatin1Char('/'));
}

// The server of a network path: the text between the leading "\\" and the next "\".
QString ServerOfNetworkPath(const QString& path) {
    const qsizetype end = path.indexOf(QLatin1Char('\\'), 2);
    if (end < 0)
        throw KrelvanError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Invalid procedure call or argument: \"%1\" names a "
                                          "server but no share")
                               .arg(path),
                           QStringLiteral("modShareAddress.ServerOfPath"));
    return path.mid(2, end - 2);
}

} // namespace

QString ServerOfPath(const QString& path) {
    if (path.startsWith(QLatin1String("\\\\")))
        return ServerOfNetworkPath(path);
    return MountsSnapshot().ServerOfPath(path);
}

QString RemoteNameOfDrive(QString path) {
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    return MountsSnapshot().RemoteNameOfDrive(path);
}

MountsSnapshot::MountsSnapshot() {
    // Blanks inside fields are escaped in the table, so splitting on single blanks keeps each
    // field whole; the fields taken are source, mount point and type, and lines with fewer than
    // three are skipped.
    const QStringList lines = ReadMountsTable().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        m_mounts.push_back(
            {UnescapeMountField(fields[1]), fields[2], UnescapeMountField(fields[0])});
    }
}

QString MountsSnapshot::ServerOfPath(const QString& path) const {
    if (path.startsWith(QLatin1String("\\\\")))
        return ServerOfNetworkPath(path);
    const QString remote = RemoteNameOfDrive(path);
    // A remote name such as \\srv\share gives srv.
    if (!remote.isEmpty())
        return remote.mid(2).section(QLatin1Char('\\'), 0, 0);
    // Asked once per snapshot and kept in the mutable member even in this const method; an empty
    // answer is asked again on the next call.
    if (m_computer.isEmpty())
        m_computer = ComputerName();
    return m_computer;
}

QString MountsSnapshot::RemoteNameOfDrive(const QString& path) const {
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    // The mount that holds the path is the longest mount point that is a prefix of it; of two
    // mounts on the same point the later one covers the earlier.
    const Mount* best = nullptr;
    for (const Mount& mount : m_mounts) {
        // The strict < lets a later mount on an equal point replace the earlier one, and a longer
        // point always wins, so "/mnt/s" beats "/" for "/mnt/s/x".
        if (!HoldsPath(mount.point, path) || (best && mount.point.size() < best->point.size()))
            continue;
        best = &mount;
    }
    // The innermost mount decides, so a mount of another type inside a CIFS one hides it.
    if (!best || (best->type != QLatin1String("cifs") && best->type != QLatin1String("smb3")))
        return {};
    // "//server/share" (or "\\server\share") becomes "\\server\share".
    QString remote = best->source;
    remote.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!remote.startsWith(QLatin1String("\\\\")))
        return {};
    while (remote.size() > 2 && remote.endsWith(QLatin1Char('\\')))
        remote.chop(1);
    return remote;
}

QStringList GetShares(const QString& server) {
    const QString serverName =
        server.startsWith(QLatin1String("\\\\")) ? server : QStringLiteral("\\\\") + server;
    QStringList shares;
    for (const QString& share : SmbShareNames(serverName.mid(2)))
        shares << serverName + QLatin1Char('\\') + share;
    return shares;
}

void SetMountsTableReader(MountsTableReader reader) {
    QMutexLocker lock(&g_readerMutex);
    g_mountsReader = std::move(reader);
}
