#include "platform/IniFile.h"

#include <QFile>
#include <QSaveFile>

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
    return FromText(QString::fromUtf8(file.readAll()));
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

bool IniFile::Save(const QString& path) const {
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = Text().toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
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

bool IniFile::WriteString(const QString& path, const QString& section, const QString& key,
                          const QString& value) {
    bool ok = true;
    IniFile doc = Load(path, &ok);
    if (!ok)
        return false;
    doc.SetValue(section, key, value);
    return doc.Save(path);
}

bool IniFile::WriteWholeFile(const QString& path, const std::vector<Entry>& entries) {
    IniFile doc;
    for (const Entry& e : entries)
        doc.SetValue(e.section, e.key, e.value);
    return doc.Save(path);
}
