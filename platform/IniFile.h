// INI files read and written with the rules of the classic profile functions, in UTF-8 with CR LF.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// One INI file held in memory as its lines, so that a change keeps every other line (comments,
// unknown keys, their order) as it was.
//
// The rules: section and key names are compared without regard to letter case and without
// their surrounding blanks; the first matching section and the first matching key count; a
// value is read whole, without its surrounding blanks and without one pair of enclosing quotes
// (" or '); a changed key keeps its line, a new key follows the last line of its section, a new
// section goes to the end of the file. Values that would lose something on reading (surrounding
// blanks, enclosing quotes) are written inside double quotes, and a value with a line break in
// the escaped form $'...' ("\n", "\r", "\\", "\'"), so that what is written comes back unchanged.
// A file with the byte-order mark of UTF-16 is read and written back as UTF-16; a file that is
// valid UTF-8 (with or without a byte-order mark) is read as UTF-8; any other file is an old one
// in the 8-bit Windows code page 1252, read with every byte as its character, and written back
// in that code page as long as every character fits, so that a rewrite keeps each byte of what
// it did not change (a character that does not fit turns the file into UTF-8, still without
// losing a character). A line read ends with CR LF, LF or a lone CR (a file saved on a system
// that ends its lines so); a line written ends with CR LF. Every save goes to a new file beside
// the old one, private (0600) from its creation, given the old file's owner, group and mode,
// written, flushed and synced, each step checked, and renamed over the old one: on any failure
// the old file stays as it was.
class IniFile {
public:
    // The text form of a file.
    enum class Encoding { Utf8, EightBit, Utf16LE, Utf16BE };

    // One key to write: section, key and value.
    struct Entry {
        QString section;
        QString key;
        QString value;
    };

    // An empty file (no lines).
    IniFile() = default;

    // Loads `path`; a missing file gives an empty document. When the file exists but cannot be
    // read (or is UTF-16 that does not decode), the document is empty, `*ok` (when given) is
    // set to false and `*reason` (when given) says why. The file is opened without waiting: a
    // name that is not a regular file (a FIFO, which would block the open until someone writes
    // into it, or a device) is not read.
    static IniFile Load(const QString& path, bool* ok = nullptr, QString* reason = nullptr);
    // Builds a document from its text: CR LF, LF and a lone CR each end a line.
    static IniFile FromText(const QString& text);

    // The value of a key as the profile read sees it, not cut. When the section or the key is
    // missing, returns an empty text and sets `*found` (when given) to false.
    QString Value(const QString& section, const QString& key, bool* found = nullptr) const;
    // The names of the keys of `section`, in file order (empty when the section is missing).
    QStringList Keys(const QString& section) const;
    // The profile read on this document: the whole value, or `defaultValue` when the section or
    // the key is missing.
    QString Read(const QString& section, const QString& key, const QString& defaultValue) const;
    // Sets a key: replaced in its line when present, else added (with its section when that is
    // missing). A value with a line break is written in the escaped form (one key, one line).
    void SetValue(const QString& section, const QString& key, const QString& value);
    // The text of the document, each line ended by CR LF.
    QString Text() const;
    // The bytes of the document as Save writes them.
    QByteArray Bytes() const;
    // True when the document came from a file in the 8-bit code page (see above).
    bool IsEightBit() const { return m_encoding == Encoding::EightBit; }
    Encoding TextEncoding() const { return m_encoding; }
    // Writes the document to `path` through a temporary file renamed over the old one (over the
    // file a symbolic link names, keeping the link). A new file gets mode 0600; a replaced one
    // keeps its mode, owner and group (the owner only where the process may give it away).
    // Returns false when any step fails, also for an existing file this process may not write;
    // the old file then stays and `*error` (when given) says why.
    bool Save(const QString& path, QString* error = nullptr) const;

    // The profile read: the whole value of the key, or `defaultValue` when the file, the section
    // or the key is missing. Reads the file at every call.
    static QString ReadString(const QString& path, const QString& section, const QString& key,
                              const QString& defaultValue);
    // The profile write: sets one key of `path`, creating the file and the section when they are
    // missing. Returns false when the file cannot be read or written (the file is then
    // unchanged, and `*error`, when given, says why).
    static bool WriteString(const QString& path, const QString& section, const QString& key,
                            const QString& value, QString* error = nullptr);
    // Replaces the whole file at once with `entries`, written one after the other as the profile
    // write would (a key of a section that is already in the file joins that section), in the
    // code page of the file it replaces. A reader sees either the old or the new file, never a
    // partial one. Returns false on failure, also when the old file exists but cannot be read
    // (its values were never seen, so they would be lost); `*error` then says why.
    static bool WriteWholeFile(const QString& path, const std::vector<Entry>& entries,
                               QString* error = nullptr);

    // Text of raw file bytes as Load reads them: UTF-8 when the bytes are valid UTF-8, else code
    // page 1252 with every byte kept (`*eightBit`, when given, tells which).
    static QString DecodeBytes(const QByteArray& bytes, bool* eightBit = nullptr);
    // The same, with UTF-16 after its byte-order mark; `*readable` false when such UTF-16 does
    // not decode.
    static QString DecodeBytes(const QByteArray& bytes, Encoding* encoding,
                               bool* readable = nullptr);

private:
    // Index of the header line of `section`, or -1.
    int findSection(const QString& section) const;
    // Index of the line of `key` inside the section whose header is at `header`, or -1.
    int findKey(int header, const QString& key) const;
    // Index of the line after the last non-blank line of the section at `header`.
    int sectionInsertPoint(int header) const;

    QStringList m_lines;
    Encoding m_encoding = Encoding::Utf8;
};
