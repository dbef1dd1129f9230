// modTree: places directory paths into a tree as chains of nodes below one root node.
#pragma once

#include "analysis/TreeNodes.h"

#include <QString>
#include <QStringList>

// The image of a node that shows no right: the root's, and that of every node made only to
// hold a deeper one.
constexpr int kNoRightImage = 1;

// Fills `pieces` with the pieces of `text` cut at every occurrence of `separator` (exact
// comparison), each trimmed of leading and trailing blanks: one entry per separator, and for a
// text that does not end with the separator one more, empty entry in place of the text after
// the last separator ("A\B\" -> A, B; "A\B" -> A, ""; "\" -> ""). An empty text (or an empty
// separator) leaves `pieces` as it was. Raises nothing.
void SplitPath(QStringList& pieces, const QString& text, const QString& separator);

// The first node of `tree` whose key equals `key` exactly (letter case included), or -1.
int FindNode(const QString& key, const ITreeNodes& tree);

// Places the directory `path` (ending in its separator) into `tree` below the root node
// `rootText` and returns the node of its last element when this call created it, else -1.
//
// The elements of a drive or network path ("C:\Data\", "\\srv\share\", separator "\") are its
// upper-cased pieces that are followed by a "\", trimmed of blanks; empty pieces make no node.
// A local path ("/srv/data/sub/", separator "/") has as its first element the listed directory
// `localRoot` that it lies in ("/srv/data/", ending in "/"; "/" when `localRoot` is empty or
// does not begin the path), one node that shows that directory as written ("/srv/data"), and
// then its names below it as they are written, letter case kept. The text after the last
// separator is dropped, so a text without separator ("No items found.") only makes the root.
//
// Root node: text `rootText`, key `rootText` + "\", image 1, no tag. Node of an element: text =
// the element, key = the key of the node above followed by the element and the separator (a
// local path's key is `rootText` + "\" + the directory as written, so "/srv/DATA/" and
// "/srv/data/" are two nodes), directory = the path up to and including that element, in its
// own letter case. Missing nodes are created: the last with `image` and no tag, the ones before
// it with kNoRightImage and no tag (they stand for directories where the member has no entry
// of its own, whatever the node above them shows). Existing nodes are left as they are.
//
// `path` is written back as "\" followed by the upper-cased path (a local path: the
// upper-cased path). Failures of the tree (an empty `rootText`) are written to the event log
// ("Error in AddToTree (<n>): <description>", "Branch: <path>", "Parent: <rootText>"); the
// result is then the last node created before the failure, or -1. Raises nothing.
int AddToTree(QString& path, ITreeNodes& tree, const QString& rootText, int image,
              const QString& localRoot = QString());

// The full path of a node: the texts of the nodes from the root down to it, joined by "\"
// ("Scanned directories\C:\DATA"). Empty for -1.
QString NodeFullPath(const ITreeNodes& tree, int node);
