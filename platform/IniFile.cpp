#include "platform/IniFile.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// True for a value in the escaped form $'...' (the shell's own quoting with backslash
// escapes), the one form that can carry a line break inside one line.
bool isEscapedForm(const QString& text) {
    return text.size() >= 3 && text.startsWith(QLatin1String("$'")) &&
           text.back() == QLatin1Char('\'');
}

// The value of an escaped form: "\n" and "\r" are the line breaks, a backslash followed by any
// other character is that character.
QString unescape(const QString& text) {
    QString value;
    const QStringView inner = QStringView(text).mid(2, text.size() - 3);
    value.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        QChar c = inner.at(i);
        if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
            c = inner.at(++i);
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('r'))
                c = QLatin1Char('\r');
        }
        value.append(c);
    }
    return value;
}

// The value of a "key=value" line as a profile read gives it.
QString valueOf(const QString& line) {
    QString v = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (isEscapedForm(v))
        return unescape(v);
    if (isEnclosed(v))
        v = v.mid(1, v.size() - 2);
    return v;
}

// The text to write for a value, so that valueOf() gives the value back. A value with a line
// break (Linux allows one in a directory's name) cannot stand on its line as it is: it is
// written in the escaped form, as is a value that would read as one.
QString encodeValue(const QString& value) {
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
        isEscapedForm(value.trimmed())) {
        QString escaped = QStringLiteral("$'");
        for (const QChar c : value) {
            if (c == QLatin1Char('\n'))
                escaped += QLatin1String("\\n");
            else if (c == QLatin1Char('\r'))
                escaped += QLatin1String("\\r");
            else if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
                escaped += QLatin1Char('\\') + c;
            else
                escaped += c;
        }
        return escaped + QLatin1Char('\'');
    }
    if (value != value.trimmed() || isEnclosed(value))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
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

IniFile IniFile::Load(const QString& path, bool* ok, QString* reason) {
    if (ok)
        *ok = true;
    auto unreadable = [&](const QString& why) {
        if (ok)
            *ok = false;
        if (reason)
            *reason = why;
        return IniFile();
    };
    int error = 0;
    QString why;
    const int fd = OpenRegularFile(path, O_RDONLY, 0, &why, &error);
    if (fd < 0) {
        if (error == ENOENT)
            return {};
        return unreadable(why);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unreadable(file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    Encoding encoding = Encoding::Utf8;
    bool readable = true;
    IniFile doc = FromText(DecodeBytes(bytes, &encoding, &readable));
    if (!readable) // not text this reader can take whole: read as no file, never written over
        return unreadable(QStringLiteral("it is not text in a known encoding"));
    doc.m_encoding = encoding;
    return doc;
}

QString IniFile::DecodeBytes(const QByteArray& bytes, bool* eightBit) {
    Encoding encoding = Encoding::Utf8;
    const QString text = DecodeBytes(bytes, &encoding);
    if (eightBit)
        *eightBit = encoding == Encoding::EightBit;
    return text;
}

QString IniFile::DecodeBytes(const QByteArray& bytes, Encoding* encoding, bool* readable) {
    if (readable)
        *readable = true;
    // A byte-order mark of UTF-16 (as an editor saves "Unicode" text): read in that form.
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    if (littleEndian || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                             QStringConverter::Flag::Stateless);
        const QString text = utf16(bytes.mid(2));
        if (encoding)
            *encoding = littleEndian ? Encoding::Utf16LE : Encoding::Utf16BE;
        if (readable && (utf16.hasError() || bytes.size() % 2 != 0))
            *readable = false;
        return text;
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    const bool invalid = utf8.hasError();
    if (encoding)
        *encoding = invalid ? Encoding::EightBit : Encoding::Utf8;
    return invalid ? fromCp1252(bytes) : text;
}

IniFile IniFile::FromText(const QString& text) {
    IniFile doc;
    QString t = text;
    if (t.startsWith(QChar(0xFEFF)))
        t.remove(0, 1);
    // CR LF, LF and a lone CR (a file saved on a system that ends its lines so) each end a line.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    doc.m_lines = t.split(QLatin1Char('\n'));
    if (!doc.m_lines.isEmpty() && doc.m_lines.back().isEmpty())
        doc.m_lines.removeLast(); // the final line end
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
    switch (m_encoding) {
    case Encoding::EightBit:
        if (toCp1252(text, bytes))
            return bytes;
        break;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        // Kept in the form it came in, with its byte-order mark.
        const bool littleEndian = m_encoding == Encoding::Utf16LE;
        QStringEncoder utf16(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                             QStringConverter::Flag::Stateless);
        return QByteArray(littleEndian ? "\xFF\xFE" : "\xFE\xFF") + QByteArray(utf16(text));
    }
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

bool IniFile::Save(const QString& path, QString* error) const {
    // Never written in place: a write that fails half-way would leave the file cut. The new
    // file is made beside the old one, private from its first byte (it may hold a connection
    // string with its password), given the old file's owner, group and mode, and renamed over it.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath(); // the link stays, its file is replaced
    const QByteArray native = QFile::encodeName(target);
    QByteArray temporary;
    int fd = -1;
    auto fail = [&](const QString& reason) {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        if (error)
            *error = QStringLiteral("\"%1\" was not saved (%2); the old file is kept.")
                         .arg(path, reason);
        return false;
    };
    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return fail(QStringLiteral("not a regular file"));
    if (exists && ::access(native.constData(), W_OK) != 0)
        return fail(errnoText(errno));

    QByteArray name = native + ".XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return fail(errnoText(errno));
    temporary = name;
    if (exists) {
        // Owner and group first: changing them clears the set-id bits of the mode. Only root
        // may give the file away; anyone may keep a group they belong to.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail(errnoText(errno));
    }
    const QByteArray bytes = Bytes();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(errnoText(n < 0 ? errno : ENOSPC));
        done += n;
    }
    if (::fsync(fd) != 0)
        return fail(errnoText(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errnoText(errno));
    if (::rename(temporary.constData(), native.constData()) != 0)
        return fail(errnoText(errno));
    temporary.clear();
    // The rename itself reaches the disk with the folder's entry; a failure here leaves the
    // complete new file in place, so it is not one to report.
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : native.left(slash + 1);
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    return found ? value : defaultValue;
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
    doc.m_encoding = old.m_encoding;
    for (const Entry& e : entries)
        doc.SetValue(e.section, e.key, e.value);
    return doc.Save(path, error);
}
