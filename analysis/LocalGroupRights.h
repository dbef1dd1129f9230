// LocalGroupRights: what the group entries of one local directory allow a user together.
#pragma once

#include <QString>
#include <QStringList>

// The kernel grants a member of several groups of a local directory's access list an operation
// when one of the matching group entries (each as the mask leaves it) holds every bit that the
// operation asks for: listing asks read, entering asks search, creating, renaming and deleting
// ask write and search together. So "Execute" (--x) and "List&Read" (r-x) allow listing and
// entering ("List&Read"), while a write-only entry (-w-) beside "Execute" creates nothing. This
// gathers the rights texts of such entries, as the scan stores a local directory's entries
// (LocalDirectoryMask), and names what they allow together with a word of the same set.
class LocalGroupRights {
public:
    // Adds the stored rights text of one matching group entry. A text that is none of the words
    // of a local directory (no entry that the scan of a local directory writes) makes the
    // gathering unknown.
    void Add(const QString& rightsText);

    // Adds every text that `other` gathered.
    void Add(const LocalGroupRights& other);

    // Whether at least one text was added, and every one was a word of a local directory.
    bool Known() const { return m_added && !m_unknown; }

    // The rights text of what the entries allow together ("0" when nothing). Meaningful when
    // Known().
    QString Text() const;

    // Every text that Text() can give, each once.
    static QStringList Words();

    // Whether `rightsText` is what the scan stores for a local directory's entry that grants
    // nothing ("---", or write without search).
    static bool GrantsNothing(const QString& rightsText);

private:
    bool m_added = false;
    bool m_unknown = false;
    bool m_list = false;   // an entry holds read
    bool m_enter = false;  // an entry holds search
    bool m_change = false; // an entry holds write and search
};
