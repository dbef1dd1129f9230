// The reader of this machine: local paths through POSIX ACLs, network paths through SMB.
#include "platform/FileSecurity.h"

#include "platform/LocalFileSecurity.h"
#include "platform/SmbClient.h"

namespace {

// Sends paths that begin with "\\" to the SMB reader and every other path to the local one.
// The SMB reader is made when the first network path comes, so that a scan of local paths never
// needs SMB credentials; when it cannot be made, each network call raises that error again (and
// tries again, so that a repaired credentials file is taken up).
class CompositeFileSecurity : public IFileSecurity {
public:
    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        return ReaderFor(path).ListDirectory(path);
    }

    QString DirectoryIdentity(const QString& path) override {
        return ReaderFor(path).DirectoryIdentity(path);
    }

    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        return ReaderFor(path).GetSecurityDescriptor(path);
    }

    QString ListingProblem(const QString& path) override {
        try {
            return ReaderFor(path).ListingProblem(path);
        } catch (const std::exception&) {
            return {}; // no network reader: its reads say why
        }
    }

    QString ListingFault(const QString& path) override {
        try {
            return ReaderFor(path).ListingFault(path);
        } catch (const std::exception&) {
            return {}; // no network reader: its reads say why
        }
    }

    void ExpectDescriptors(const QStringList& paths) override {
        m_expected = paths;
        m_local->ExpectDescriptors(paths);
        if (m_smb)
            m_smb->ExpectDescriptors(paths);
    }

private:
    IFileSecurity& ReaderFor(const QString& path) {
        if (!path.startsWith(QLatin1String("\\\\")))
            return *m_local;
        if (!m_smb) {
            m_smb = CreateSmbFileSecurity();
            if (!m_expected.isEmpty())
                m_smb->ExpectDescriptors(m_expected);
        }
        return *m_smb;
    }

    std::unique_ptr<IFileSecurity> m_local = CreateLocalFileSecurity();
    std::unique_ptr<IFileSecurity> m_smb;
    QStringList m_expected; // what ExpectDescriptors announced, for a network reader made later
};

} // namespace

std::unique_ptr<IFileSecurity> CreateFileSecurity() {
    return std::make_unique<CompositeFileSecurity>();
}

namespace {

// The first and last code unit that stand for a byte that is not UTF-8.
constexpr char16_t kFirstEscaped = 0xDC80;
constexpr char16_t kLastEscaped = 0xDCFF;

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when there is none
// (a stray byte, a cut sequence, an over-long form, a surrogate or a value above U+10FFFF).
int ValidSequence(const unsigned char* p, qsizetype left, char32_t& value) {
    const unsigned char b = p[0];
    int length = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        value = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        value = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        value = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

bool HoldsEscapedByte(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= kFirstEscaped && c.unicode() <= kLastEscaped)
            return true;
    return false;
}

} // namespace

QString LocalNameText(const char* bytes, qsizetype size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype at = 0;
    while (at < size && p[at] < 0x80)
        ++at;
    if (at == size)
        return QString::fromLatin1(bytes, size); // plain ASCII, the usual case
    QString text = QString::fromLatin1(bytes, at);
    text.reserve(size);
    while (at < size) {
        if (p[at] < 0x80) {
            text += QChar(p[at++]);
            continue;
        }
        char32_t value = 0;
        const int length = ValidSequence(p + at, size - at, value);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(0xDC00 + p[at++]));
            continue;
        }
        if (value >= 0x10000) {
            text += QChar(QChar::highSurrogate(value));
            text += QChar(QChar::lowSurrogate(value));
        } else {
            text += QChar(static_cast<char16_t>(value));
        }
        at += length;
    }
    return text;
}

QByteArray LocalNameBytes(const QString& text) {
    if (!HoldsEscapedByte(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A low surrogate after a high one is half of a character, not a byte.
        const bool paired = i > 0 && QChar::isHighSurrogate(text.at(i - 1).unicode());
        if (c < kFirstEscaped || c > kLastEscaped || paired)
            continue;
        bytes += QStringView(text).mid(runStart, i - runStart).toUtf8();
        bytes += static_cast<char>(c - 0xDC00);
        runStart = i + 1;
    }
    bytes += QStringView(text).mid(runStart).toUtf8();
    return bytes;
}

QString VisiblePathText(const QString& text) {
    // In a local path a backslash is part of a name; it is written as "\x5C", so that a name
    // that holds "\xC2" as four characters never reads like the byte 0xC2. A "|" is written as
    // "\x7C": the stored text holds "|" for an apostrophe, and "x'y" and "x|y" stay two paths.
    const bool local = text.startsWith(QLatin1Char('/'));
    if (!HoldsEscapedByte(text) &&
        !(local && (text.contains(QLatin1Char('\\')) || text.contains(QLatin1Char('|')))))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool paired = i > 0 && QChar::isHighSurrogate(text.at(i - 1).unicode());
        if (local && c == u'\\')
            shown += QStringLiteral("\\x5C");
        else if (local && c == u'|')
            shown += QStringLiteral("\\x7C");
        else if (c >= kFirstEscaped && c <= kLastEscaped && !paired)
            shown += QStringLiteral("\\x") +
                     QString::number(c - 0xDC00, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            shown += QChar(c);
    }
    return shown;
}

namespace {

// Whether `text` holds "x" and two hexadecimal digits at `at`.
bool readsAsByte(const QString& text, qsizetype at) {
    if (at + 3 > text.size() || text.at(at) != QLatin1Char('x'))
        return false;
    for (qsizetype k = at + 1; k < at + 3; ++k) {
        const char16_t c = text.at(k).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

} // namespace

QString ShownNameText(const QString& visible) {
    if (!visible.contains(QLatin1String("\\x")))
        return visible;
    QString shown;
    shown.reserve(visible.size());
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const QStringView at = QStringView(visible).mid(i, 4);
        if (at == QLatin1String("\\x5C")) {
            // A backslash that would read like a byte written out ("\xC2") stays written out.
            shown += readsAsByte(visible, i + 4) ? at : QStringView(u"\\");
            i += 3;
        } else if (at == QLatin1String("\\x7C")) {
            shown += QLatin1Char('|');
            i += 3;
        } else {
            shown += visible.at(i);
        }
    }
    return shown;
}

QString ShownPathText(const QString& visible) {
    return visible.startsWith(QLatin1Char('/')) ? ShownNameText(visible) : visible;
}
