// NodeReport: the rows of the report of one node of a rights tree and the nodes below it.
#pragma once

#include "analysis/TreeNodes.h"

#include <QString>
#include <QStringList>
#include <vector>

// One row of the node report ("Permissions.html").
struct NodeReportRow {
    QString subDirectory;
    QString permission;
};

// The rows of the report of node `node` of `tree` (-1: no node, no rows), in the order the
// nodes were added. The node itself and every node below it give a row; a sibling whose name
// only begins with the node's name ("DATA2" beside "DATA") does not.
// - sub-directory: for the node itself, its whole stored directory ("/srv/data/Beta",
//   "\\fs1\share\dir"), so that the report names the directory it is about (its text for a
//   node without directory, such as the root); the root "Scanned directories" gives no row. For a node below, the rest of its stored directory below the chosen node, after a
//   separator ("/sub/deep", "\dir"); below the root, the whole stored directory ("/srv/data",
//   "\\fs1\share"). Stored directories keep their letter case; a local one reads as it is on
//   disk (ShownPathText: "back\slash", "=cmd|x").
// - permission: the node's right as the view shows it on a click (NodeRightsText): "None" for
//   an empty tag or one past the end of `colRights`, "Unknown (<text>)" for image 8.
std::vector<NodeReportRow> NodeReportRows(const ITreeNodes& tree, int node,
                                          const QStringList& colRights);
