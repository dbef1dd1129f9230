#include "analysis/modTree.h"

#include "core/Logs.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"

#include <QVarLengthArray>
#include <exception>

namespace {

const QChar kBackslash = QLatin1Char('\\');
const QChar kSlash = QLatin1Char('/');

// The text without leading and trailing blanks (spaces only, as the language's Trim).
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char(' '))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(start, end - start);
}

// The text in upper case: ASCII letters directly (the common case, without Qt's case tables),
// any other text as QString::toUpper does it.
QString upperCased(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return text.toString().toUpper();
    QString upper(text.size(), Qt::Uninitialized);
    QChar* out = upper.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        out[i] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c);
    }
    return upper;
}

// One element of a path, as views into the path's texts: nothing is copied until a node is
// created for it.
struct Element {
    bool localRoot = false; // the listed directory (or "/") that begins a local path
    // A local name: the name as written (its text and key part). The listed directory: its
    // path as written, without its trailing "/" unless it is "/" (its text; its key part is the
    // path with its "/"). A drive or network path: the trimmed upper-cased piece (its text and
    // key part).
    QStringView name;
    qsizetype directoryEnd = 0; // the directory is the original path up to here
};

using Elements = QVarLengthArray<Element, 32>;

// The elements of a local path: its listed directory `root` (ending in "/"; "/" when the path
// lies in no listed directory) as one element, then every non-empty name below it followed by
// "/", in its own letter case: /srv/DATA and /srv/data are two directories.
void localElements(QStringView original, QStringView root, Elements& elements) {
    const QStringView rootText = root.size() > 1 ? root.left(root.size() - 1) : root;
    elements.append({true, rootText, root.size()});
    qsizetype start = root.size(); // just after the previous "/"
    for (qsizetype i = start; i < original.size(); ++i) {
        if (original[i] != kSlash)
            continue;
        if (i > start)
            elements.append({false, original.mid(start, i - start), i + 1});
        start = i + 1;
    }
}

// The elements of a drive or network path: the pieces of the upper-cased path that are
// followed by a "\", trimmed of blanks, without the empty ones. The directory of the piece
// before the n-th "\" ends at the n-th "\" of the original path.
void backslashElements(QStringView original, QStringView upper, Elements& elements) {
    QVarLengthArray<qsizetype, 32> ends;
    for (qsizetype i = 0; i < original.size(); ++i)
        if (original[i] == kBackslash)
            ends.append(i + 1);
    qsizetype start = 0;
    qsizetype e = 0;
    for (qsizetype i = 0; i < upper.size(); ++i) {
        if (upper[i] != kBackslash)
            continue;
        qsizetype from = start;
        qsizetype to = i;
        while (from < to && upper[from] == QLatin1Char(' '))
            ++from;
        while (to > from && upper[to - 1] == QLatin1Char(' '))
            --to;
        start = i + 1;
        if (to > from) {
            if (e >= ends.size())
                break;
            elements.append({false, upper.mid(from, to - from), ends[e]});
        }
        ++e;
    }
}

} // namespace

void SplitPath(QStringList& pieces, const QString& text, const QString& separator) {
    if (text.isEmpty() || separator.isEmpty())
        return;
    QStringList out;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype length = text.size();
    while (i < length) {
        if (QStringView(text).mid(i, separator.size()) == separator) {
            out.append(trimBlanks(text.mid(start, i - start)));
            i += separator.size();
            start = i;
        } else {
            ++i;
        }
    }
    if (start < length)
        out.append(QString()); // the text after the last separator is not kept
    pieces = out;
}

int FindNode(const QString& key, const ITreeNodes& tree) {
    return tree.Find(key);
}

int AddToTree(QString& path, ITreeNodes& tree, const QString& rootText, int image,
              const QString& localRoot) {
    const QString original = path;
    const bool local = original.startsWith(kSlash);
    const QString upper = upperCased(original);
    path = local ? upper : kBackslash + upper;
    int result = -1;
    try {
        Elements elements;
        if (local)
            localElements(original,
                          localRoot.size() > 1 && localRoot.endsWith(kSlash) &&
                                  original.startsWith(localRoot)
                              ? QStringView(localRoot)
                              : QStringView(original).left(1),
                          elements);
        else
            backslashElements(original, upper, elements);

        // The key grows by one element at a time; its first `above` characters are the key of
        // the node above the current element. It begins as the root's key.
        QString key;
        key.reserve(rootText.size() + original.size() + elements.size() + 2);
        key += rootText;
        key += kBackslash;
        int parent = -1;
        if (!rootText.isEmpty()) {
            parent = FindNode(key, tree);
            if (parent < 0)
                parent = tree.Add(QString(), QString(key), rootText, kNoRightImage, QString());
        }
        for (qsizetype k = 0; k < elements.size(); ++k) {
            const Element& element = elements[k];
            const qsizetype above = key.size();
            if (element.localRoot) {
                key += QStringView(original).left(element.directoryEnd);
            } else {
                key += element.name;
                key += local ? kSlash : kBackslash;
            }
            const int found = FindNode(key, tree);
            if (found >= 0) {
                parent = found;
                continue;
            }
            // A local name shows as it is on disk ("back\slash", "=cmd|x"); the key and the
            // directory keep the stored form.
            const QString text =
                local ? ShownNameText(element.name.toString()) : element.name.toString();
            const QString directory = original.left(element.directoryEnd);
            // `parent` is the node with the key above (found or made by this call); without
            // one (no root text) the tree is asked by that key.
            if (k + 1 == elements.size()) {
                result = parent >= 0 ? tree.AddChild(parent, key, text, image, directory)
                                     : tree.Add(key.left(above), key, text, image, directory);
            } else {
                if (parent < 0)
                    throw KrelvanError(TreeError::NoObject,
                                       QStringLiteral("Object variable not set"));
                // A node that only holds a deeper one stands for a directory where the member
                // has no entry: it shows no right, whatever the node above it shows.
                const int node = tree.AddChild(parent, key, text, kNoRightImage, directory);
                result = node;
                parent = node;
            }
        }
    } catch (const KrelvanError& e) {
        WriteEventLogQuietly(QStringLiteral("Error in AddToTree (") + QString::number(e.number()) +
                             QStringLiteral("): ") + e.description());
        WriteEventLogQuietly(QStringLiteral("Branch: ") + path);
        WriteEventLogQuietly(QStringLiteral("Parent: ") + rootText);
    } catch (const std::exception& e) {
        WriteEventLogQuietly(QStringLiteral("Error in AddToTree (0): ") +
                             QString::fromUtf8(e.what()));
        WriteEventLogQuietly(QStringLiteral("Branch: ") + path);
        WriteEventLogQuietly(QStringLiteral("Parent: ") + rootText);
    }
    return result;
}

QString NodeFullPath(const ITreeNodes& tree, int node) {
    QStringList texts;
    for (int n = node; n >= 0; n = tree.Parent(n))
        texts.prepend(tree.Text(n));
    return texts.join(kBackslash);
}
