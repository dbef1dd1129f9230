#include "platform/InstalledSoftware.h"

#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/SambaClients.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Sets `name` to `text` in `entry`, replacing an earlier value of that name.
void SetValue(UninstallEntry& entry, const QString& name, const QString& text) {
    for (auto& [valueName, valueText] : entry.values) {
        if (SameName(valueName, name)) {
            valueText = text;
            return;
        }
    }
    entry.values.emplace_back(name, text);
}

// Reads a .reg quoted string whose opening quote is before `i`; `i` ends after the closing
// quote (or at the end of the text). A string may run across line ends.
QString ReadQuoted(const QString& text, qsizetype& i) {
    QString out;
    while (i < text.size()) {
        const QChar c = text.at(i++);
        if (c == QLatin1Char('"'))
            return out;
        if (c == QLatin1Char('\\') && i < text.size()) {
            const QChar escaped = text.at(i);
            if (escaped == QLatin1Char('\\') || escaped == QLatin1Char('"')) {
                out += escaped;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The end of the line that `i` is on (the position of its "\n", or the end of the text).
qsizetype LineEnd(const QString& text, qsizetype i) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
    return end < 0 ? text.size() : end;
}

// The text of a value written as "hex(n):xx,xx,..." (continued over lines ending in "\"),
// starting at `i`; `i` ends at the end of its last line. Nothing for kinds that are not text.
std::optional<QString> ReadHexValue(const QString& text, qsizetype& i) {
    QString raw;
    for (;;) {
        const qsizetype end = LineEnd(text, i);
        QString line = text.mid(i, end - i).trimmed();
        i = end;
        const bool continued = line.endsWith(QLatin1Char('\\'));
        if (continued)
            line.chop(1);
        raw += line;
        if (!continued || i >= text.size())
            break;
        ++i; // the continuation line
    }
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QString kind = raw.left(colon).trimmed().toLower();
    if (kind != QLatin1String("hex(1)") && kind != QLatin1String("hex(2)"))
        return std::nullopt; // binary, dword as hex, multi-string and the rest
    QByteArray bytes;
    for (const QString& part : raw.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint byte = part.trimmed().toUInt(&ok, 16);
        if (!ok || byte > 0xFF)
            return std::nullopt;
        bytes.append(static_cast<char>(byte));
    }
    QString decoded;
    for (qsizetype k = 0; k + 1 < bytes.size(); k += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                                static_cast<unsigned char>(bytes[k + 1]) << 8);
        if (unit == 0)
            break;
        decoded += QChar(unit);
    }
    return decoded;
}

// The text of a file's bytes: UTF-16LE after its byte-order mark, else UTF-8.
QString DecodeRegFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) {
        auto decode = QStringDecoder(QStringDecoder::Utf16LE);
        return decode(bytes.mid(2));
    }
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace

std::optional<QString> UninstallEntry::value(const QString& valueName) const {
    for (const auto& [name, text] : values)
        if (SameName(name, valueName))
            return text;
    return std::nullopt;
}

UninstallKey ReadDpkgStatus(const QString& statusFile) {
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        throw KrelvanError(ErrorNumber::FileNotFound,
                           QStringLiteral("The package list cannot be read (") + statusFile +
                               QStringLiteral("): ") + file.errorString());
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

    // One paragraph per package: its fields without their continuation lines.
    struct Package {
        QString name, status, version, maintainer, architecture;
    };
    std::vector<Package> packages;
    Package current;
    auto finish = [&] {
        if (!current.name.isEmpty())
            packages.push_back(current);
        current = Package{};
    };
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty()) {
            finish();
            continue;
        }
        if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t')))
            continue; // a continuation line
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString field = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (SameName(field, QStringLiteral("Package")))
            current.name = value;
        else if (SameName(field, QStringLiteral("Status")))
            current.status = value;
        else if (SameName(field, QStringLiteral("Version")))
            current.version = value;
        else if (SameName(field, QStringLiteral("Maintainer")))
            current.maintainer = value;
        else if (SameName(field, QStringLiteral("Architecture")))
            current.architecture = value;
    }
    finish();

    // dpkg's own architecture is the native one; other architectures (but "all") are named.
    QString native;
    for (const Package& p : packages)
        if (p.name == QLatin1String("dpkg"))
            native = p.architecture;

    UninstallKey key;
    QHash<QString, bool> seen;
    for (const Package& p : packages) {
        // "want flag status": only a package whose status is "installed" is installed.
        if (p.status.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2) !=
            QLatin1String("installed"))
            continue;
        QString name = p.name;
        if (!p.architecture.isEmpty() && p.architecture != QLatin1String("all") &&
            !native.isEmpty() && p.architecture != native)
            name += QLatin1Char(':') + p.architecture;
        if (seen.contains(name))
            continue;
        seen.insert(name, true);

        QString version = p.version;
        if (const qsizetype colon = version.indexOf(QLatin1Char(':')); colon >= 0)
            version = version.mid(colon + 1); // the epoch goes
        UninstallEntry entry;
        entry.name = name;
        entry.values = {{QStringLiteral("DisplayName"), name},
                        {QStringLiteral("DisplayVersion"), version},
                        {QStringLiteral("Publisher"), p.maintainer}};
        key.push_back(std::move(entry));
    }
    return key;
}

UninstallKey ParseRegExport(const QString& text) {
    UninstallKey key;
    QHash<QString, std::size_t> entryAt; // lower-case entry name -> position in `key`
    QString root;                        // the exported key
    bool haveRoot = false;
    qsizetype current = -1; // the entry whose values follow, -1 before the first

    qsizetype i = 0;
    while (i < text.size()) {
        // At the start of a line.
        while (i < text.size() &&
               (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
            ++i;
        if (i >= text.size())
            break;
        const QChar first = text.at(i);
        if (first == QLatin1Char('[')) {
            const qsizetype end = LineEnd(text, i);
            QString header = text.mid(i + 1, end - i - 1).trimmed();
            i = end + 1;
            const qsizetype close = header.lastIndexOf(QLatin1Char(']'));
            if (close >= 0)
                header.truncate(close);
            current = -1;
            if (header.startsWith(QLatin1Char('-')))
                continue; // a key deleted: nothing to read
            if (!haveRoot) {
                root = header;
                haveRoot = true;
                continue;
            }
            const QString prefix = root + QLatin1Char('\\');
            if (header.size() <= prefix.size() || !header.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            const QString name = header.mid(prefix.size());
            if (name.contains(QLatin1Char('\\')))
                continue; // deeper than the entries
            const QString lookup = name.toLower();
            if (!entryAt.contains(lookup)) {
                entryAt.insert(lookup, key.size());
                key.push_back(UninstallEntry{name, {}});
            }
            current = qsizetype(entryAt.value(lookup));
            continue;
        }
        if (first != QLatin1Char('"') && first != QLatin1Char('@')) {
            i = LineEnd(text, i) + 1; // header, comment or anything else
            continue;
        }

        // A value: "name"=... or @=... (the unnamed value).
        QString valueName;
        ++i;
        if (first == QLatin1Char('"'))
            valueName = ReadQuoted(text, i);
        while (i < text.size() && text.at(i) == QLatin1Char(' '))
            ++i;
        if (i >= text.size() || text.at(i) != QLatin1Char('=')) {
            i = LineEnd(text, i) + 1;
            continue;
        }
        ++i;
        while (i < text.size() && text.at(i) == QLatin1Char(' '))
            ++i;
        std::optional<QString> value;
        if (i < text.size() && text.at(i) == QLatin1Char('"')) {
            ++i;
            value = ReadQuoted(text, i);
        } else if (text.mid(i, 3).compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0) {
            value = ReadHexValue(text, i);
        }
        i = LineEnd(text, i) + 1;
        if (value && current >= 0) {
            const qsizetype nul = value->indexOf(QChar(0));
            SetValue(key[std::size_t(current)], valueName, nul >= 0 ? value->left(nul) : *value);
        }
    }
    return key;
}

std::optional<UninstallKey> ReadRemoteRegistryKey(const QString& computer, const QString& subKey,
                                                  int timeoutMs) {
    QString host;
    try {
        host = CheckedHostName(computer);
    } catch (const KrelvanError&) {
        return std::nullopt; // no such computer can be reached
    }
    QTemporaryDir folder; // private (mode 0700), removed with everything in it
    if (!folder.isValid())
        return std::nullopt;
    const QString file = folder.filePath(QStringLiteral("key.reg"));
    const SambaClientResult run =
        RunSambaClient(QStringLiteral("net"),
                       {QStringLiteral("rpc"), QStringLiteral("registry"), QStringLiteral("export"),
                        QStringLiteral("HKLM\\") + subKey, file, QStringLiteral("-S"), host},
                       timeoutMs);
    // Exit status 255: no connection, a refused login, a missing or denied key.
    if (!run.started || !run.finished || run.exitCode != 0)
        return std::nullopt;
    QFile exported(file);
    if (!exported.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseRegExport(DecodeRegFile(exported.readAll()));
}

std::optional<UninstallKey> ReadUninstallKey(const QString& computer, const QString& subKey,
                                             const QString& localComputer) {
    const QString local = localComputer.isEmpty() ? ComputerName() : localComputer;
    if (SameName(computer, local)) {
        if (!SameName(subKey, QString::fromLatin1(kUninstallKeyPath)))
            return std::nullopt;
        return ReadDpkgStatus();
    }
    return ReadRemoteRegistryKey(computer, subKey);
}
