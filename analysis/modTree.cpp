#include "analysis/modTree.h"

#include "core/Logs.h"
#include "platform/KrelvanError.h"

#include <exception>
#include <vector>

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

// One element of a path: its node text, its part of the key, and its directory.
struct Element {
    QString text;
    QString keyPart;
    QString directory;
};

// The positions just after each occurrence of `sep` in `text`, in order.
std::vector<qsizetype> endsOfSeparators(const QString& text, QChar sep) {
    std::vector<qsizetype> ends;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == sep)
            ends.push_back(i + 1);
    return ends;
}

// The elements of a local path: "/" and then every non-empty name followed by "/". The node
// shows the name upper-cased, but its key keeps the name as it is: /srv/DATA and /srv/data are
// two directories.
std::vector<Element> localElements(const QString& original) {
    std::vector<Element> elements;
    elements.push_back({QString(kSlash), QString(kSlash), QString(kSlash)});
    const std::vector<qsizetype> ends = endsOfSeparators(original, kSlash);
    for (std::size_t k = 1; k < ends.size(); ++k) {
        const qsizetype start = ends[k - 1];
        const QString name = original.mid(start, ends[k] - 1 - start);
        if (name.isEmpty())
            continue;
        elements.push_back({name.toUpper(), name + kSlash, original.left(ends[k])});
    }
    return elements;
}

// The elements of a drive or network path: the pieces of "\" + the upper-cased path, without
// the first (always empty) and without the empty ones.
std::vector<Element> backslashElements(const QString& original, const QString& rewritten) {
    QStringList pieces;
    SplitPath(pieces, rewritten, QString(kBackslash));
    // Piece j (j >= 1) ends at the j-th "\" of the original path.
    const std::vector<qsizetype> ends = endsOfSeparators(original, kBackslash);
    std::vector<Element> elements;
    for (qsizetype j = 1; j < pieces.size(); ++j) {
        if (pieces.at(j).isEmpty())
            continue;
        const std::size_t e = static_cast<std::size_t>(j - 1);
        if (e >= ends.size())
            break; // the text after the last separator
        elements.push_back({pieces.at(j), pieces.at(j) + kBackslash, original.left(ends[e])});
    }
    return elements;
}

void logQuietly(const QString& line) {
    try {
        WriteEventLog(line);
    } catch (const std::exception&) {
        // The trace of a failure must not fail the caller.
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

int AddToTree(QString& path, ITreeNodes& tree, const QString& rootText, int image) {
    const QString original = path;
    const bool local = original.startsWith(kSlash);
    path = local ? original.toUpper() : kBackslash + original.toUpper();
    int result = -1;
    try {
        const std::vector<Element> elements =
            local ? localElements(original) : backslashElements(original, path);

        const QString rootKey = rootText + kBackslash;
        int parent = -1;
        if (!rootText.isEmpty()) {
            parent = FindNode(rootKey, tree);
            if (parent < 0)
                parent = tree.Add(QString(), rootKey, rootText, 1, QString());
        }

        QString keyPath = rootKey; // the key of the node above the current element
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const Element& element = elements[k];
            const QString childKey = keyPath + element.keyPart;
            const int found = FindNode(childKey, tree);
            if (found >= 0) {
                parent = found;
            } else if (k + 1 == elements.size()) {
                result = tree.Add(keyPath, childKey, element.text, image, element.directory);
            } else {
                if (parent < 0)
                    throw KrelvanError(TreeError::NoObject,
                                       QStringLiteral("Object variable not set"));
                const int node = tree.Add(keyPath, childKey, element.text, tree.Image(parent),
                                          element.directory);
                result = node;
                tree.SetTag(node, tree.Tag(parent));
                parent = node;
            }
            keyPath = childKey;
        }
    } catch (const KrelvanError& e) {
        logQuietly(QStringLiteral("Error in AddToTree (") + QString::number(e.number()) +
                   QStringLiteral("): ") + e.description());
        logQuietly(QStringLiteral("Branch: ") + path);
        logQuietly(QStringLiteral("Parent: ") + rootText);
    } catch (const std::exception& e) {
        logQuietly(QStringLiteral("Error in AddToTree (0): ") + QString::fromUtf8(e.what()));
        logQuietly(QStringLiteral("Branch: ") + path);
        logQuietly(QStringLiteral("Parent: ") + rootText);
    }
    return result;
}

QString NodeFullPath(const ITreeNodes& tree, int node) {
    QStringList texts;
    for (int n = node; n >= 0; n = tree.Parent(n))
        texts.prepend(tree.Text(n));
    return texts.join(kBackslash);
}
