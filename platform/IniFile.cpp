#include "platform/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QLatin1String kLineEnd("\r\n");

bool isQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// True when the text is enclosed in one pair of the same quote character.
bool isEnclosed(const QString& text) {
    return text.size() >= 2 && isQuote(text.front()) && text.back() == text.front();
}

// The name of a section header line ("[Name]"), or a null text when the line is no header.
QString headerName(const QString& line) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return {};
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    const QString name = close < 0 ? t.mid(1) : t.mid(1, close - 1);
    return name.trimmed().isNull() ? QStringLiteral("") : name.trimmed();
}

// The key of a "key=value" line, or a null text when the line holds no "=".
QString keyOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    const QString key = line.left(eq).trimmed();
    return key.isNull() ? QStringLiteral("") : key;
}

// The value of a "key=value" line as a profile read gives it.
QString valueOf(const QString& line) {
    QString v = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (isEnclosed(v))
        v = v.mid(1, v.size() - 2);
    return v;
}

// The text to write for a value, so that valueOf() gives the value back.
QString encodeValue(QString value) {
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (value != value.trimmed() || isEnclosed(value))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

// The first `count` characters (code points, not UTF-16 units) of a text.
QString firstCharacters(const QString& text, int count) {
    qsizetype i = 0;
    for (int n = 0; n < count && i < text.size(); ++n)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    return text.left(i);
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The characters of the bytes 0x80 to 0x9F in code page 1252. The five bytes that the code page
// leaves free stand for the control characters of the same number, as Windows reads them, so that
// every byte has its own character and comes back as itself.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromCp1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        text[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// The text in code page 1252; false when a character has no byte there.
bool toCp1252(const QString& text, QByteArray& bytes) {
    bytes.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        int byte = -1;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = c;
        } else {
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == c)
                    byte = 0x80 + k;
        }
        if (byte < 0)
            return false;
        bytes[i] = static_cast<char>(byte);
    }
    return true;
}

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

IniFile IniFile::Load(const QString& path, bool* ok) {
    if (ok)
        *ok = true;
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (ok)
            *ok = false;
        return {};
    }
    bool eightBit = false;
    IniFile doc = FromText(DecodeBytes(bytes, &eightBit));
    doc.m_eightBit = eightBit;
    return doc;
}

QString IniFile::DecodeBytes(const QByteArray& bytes, bool* eightBit) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    const bool invalid = utf8.hasError();
    if (eightBit)
        *eightBit = invalid;
    return invalid ? fromCp1252(bytes) : text;
}

IniFile IniFile::FromText(const QString& text) {
    IniFile doc;
    QString t = text;
    if (t.startsWith(QChar(0xFEFF)))
        t.remove(0, 1);
    doc.m_lines = t.split(QLatin1Char('\n'));
    if (!doc.m_lines.isEmpty() && doc.m_lines.back().isEmpty())
        doc.m_lines.removeLast(); // the final line end
    for (QString& line : doc.m_lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return doc;
}

int IniFile::findSection(const QString& section) const {
    const QString wanted = section.trimmed();
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString name = headerName(m_lines.at(i));
        if (!name.isNull() && sameName(name, wanted))
            return i;
    }
    return -1;
}

int IniFile::findKey(int header, const QString& key) const {
    const QString wanted = key.trimmed();
    for (int i = header + 1; i < m_lines.size(); ++i) {
        const QString& line = m_lines.at(i);
        if (!headerName(line).isNull())
            break;
        const QString k = keyOf(line);
        if (!k.isNull() && sameName(k, wanted))
            return i;
    }
    return -1;
}

int IniFile::sectionInsertPoint(int header) const {
    int after = header + 1;
    for (int i = header + 1; i < m_lines.size(); ++i) {
        const QString& line = m_lines.at(i);
        if (!headerName(line).isNull())
            break;
        if (!line.trimmed().isEmpty())
            after = i + 1;
    }
    return after;
}

QStringList IniFile::Keys(const QString& section) const {
    QStringList keys;
    const int header = findSection(section);
    if (header < 0)
        return keys;
    for (int i = header + 1; i < m_lines.size(); ++i) {
        const QString& line = m_lines.at(i);
        if (!headerName(line).isNull())
            break;
        const QString k = keyOf(line);
        if (!k.isNull())
            keys.append(k);
    }
    return keys;
}

QString IniFile::Value(const QString& section, const QString& key, bool* found) const {
    if (found)
        *found = false;
    const int header = findSection(section);
    if (header < 0)
        return {};
    const int line = findKey(header, key);
    if (line < 0)
        return {};
    if (found)
        *found = true;
    return valueOf(m_lines.at(line));
}

void IniFile::SetValue(const QString& section, const QString& key, const QString& value) {
    const QString encoded = encodeValue(value);
    int header = findSection(section);
    if (header < 0) {
        m_lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        m_lines.append(key.trimmed() + QLatin1Char('=') + encoded);
        return;
    }
    const int line = findKey(header, key);
    if (line >= 0) {
        m_lines[line] = keyOf(m_lines.at(line)) + QLatin1Char('=') + encoded;
        return;
    }
    m_lines.insert(sectionInsertPoint(header), key.trimmed() + QLatin1Char('=') + encoded);
}

QString IniFile::Text() const {
    QString text;
    for (const QString& line : m_lines)
        text += line + kLineEnd;
    return text;
}

QByteArray IniFile::Bytes() const {
    const QString text = Text();
    QByteArray bytes;
    if (m_eightBit && toCp1252(text, bytes))
        return bytes;
    return text.toUtf8();
}

bool IniFile::Save(const QString& path, QString* error) const {
    // Never written in place: a write that fails half-way would leave the file cut.
    QSaveFile file(path);
    auto fail = [&](const QString& reason) {
        if (file.isOpen())
            file.cancelWriting();
        if (error)
            *error = QStringLiteral("\"%1\" was not saved (%2); the old file is kept.")
                         .arg(path, reason);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray bytes = Bytes();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(file.errorString());
    if (::fsync(file.handle()) != 0)
        return fail(errnoText(errno));
    if (!file.commit())
        return fail(file.errorString());
    // The rename itself reaches the disk with the folder's entry; a failure here leaves the
    // complete new file in place, so it is not one to report.
    const QByteArray folder = QFile::encodeName(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
    const int dir =
        ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

QString IniFile::Read(const QString& section, const QString& key,
                      const QString& defaultValue) const {
    bool found = false;
    const QString value = Value(section, key, &found);
    return firstCharacters(found ? value : defaultValue, MaxValueLength);
}

QString IniFile::ReadString(const QString& path, const QString& section, const QString& key,
                            const QString& defaultValue) {
    return Load(path).Read(section, key, defaultValue);
}

namespace {
bool unreadable(const QString& path, QString* error) {
    if (error)
        *error = QStringLiteral("\"%1\" cannot be read, so it is not rewritten.").arg(path);
    return false;
}
} // namespace

bool IniFile::WriteString(const QString& path, const QString& section, const QString& key,
                          const QString& value, QString* error) {
    bool ok = true;
    IniFile doc = Load(path, &ok);
    if (!ok)
        return unreadable(path, error);
    doc.SetValue(section, key, value);
    return doc.Save(path, error);
}

bool IniFile::WriteWholeFile(const QString& path, const std::vector<Entry>& entries,
                             QString* error) {
    bool ok = true;
    const IniFile old = Load(path, &ok);
    if (!ok)
        return unreadable(path, error);
    IniFile doc;
    doc.m_eightBit = old.m_eightBit;
    for (const Entry& e : entries)
        doc.SetValue(e.section, e.key, e.value);
    return doc.Save(path, error);
}
