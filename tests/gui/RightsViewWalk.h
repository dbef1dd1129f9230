// The steps of a rights view on the display that several tests walk: choosing the member and
// opening the whole tree.
#pragma once

#include "AccessibleTree.h"
#include "XSession.h"

#include <QList>
#include <QString>

// Picks `member` in the open rights view: "..." beside the member's box, the member in the
// list, OK; returns when the box shows the member. Fails the test (fatally) when a step is not
// reached in time.
void PickMember(const XSession& x, const QString& member);

// Shows every level of the view's tree ("99 = unlimited", then "&Refresh directory list") and
// opens every node ("*" on the root). Returns the tree's rows, top to bottom, once every row is
// open and there are at least `minRows` of them; fails the test (fatally) otherwise.
QList<AccessibleNode> ShowWholeTree(const XSession& x, qsizetype minRows);
