// The directory tree of the rights views: icon levels, rights filter, depth test and rebuild.
#pragma once

#include "analysis/TreeNodes.h"
#include "core/Progress.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <functional>

// The two rights views: the rights of one user group, the rights of one user.
enum class RightsView { Groups, Users };

// Ticks of the kind check boxes in the fixed order List, Read, Execute, Modify, Write,
// Delete, Full (true: ticked).
using RightKindTicks = std::array<bool, 7>;

// The icon level of one rights text, 1 to 15: the position 1 to 7 of the last of "list",
// "read", "execute", "modify", "write", "delete", "full" that the text contains in any letter
// case, plus 8 when the text begins with "Deny:" (exactly so); 8 when it names no kind.
int TreeIconLevel(const QString& rightsText);

// The SQL condition of the ticked kinds: "Right LIKE '%<Kind>%'" for each, in the fixed
// order, joined by " OR "; empty when none is ticked (no filter). Built from fixed texts only.
QString RightsFilter(const RightKindTicks& ticked);

// The numeric value of a depth text: the number it begins with (leading blanks ignored,
// sign and decimal point included), 0 when it begins with none.
double DepthValue(const QString& text);

// The path with its separator appended unless it ends with one: "/" for a local path (one
// that begins with "/"), "\" for a drive or network path.
QString WithSeparator(const QString& path);

// Whether the directory `directory` (ending in its separator) is shown at the depth `depth`:
// always at 99; else when its depth is at most `depth`, counted from a drive root ("C:\" 0,
// "C:\Data\" 1), from a share ("\\srv\share\" 1, "\\srv\share\dir\" 2), or, for a local path,
// from the listed directory `localRoot` that it lies in, which plays the share's part
// ("/srv/data/" 1, "/srv/data/sub/" 2 for the listed "/srv/data/"; "/" when `localRoot` is
// empty: "/" 1, "/srv/" 2).
bool IsShownAtDepth(const QString& directory, double depth, const QString& localRoot = QString());

// The listed directory that the local path `path` lies in: the shortest of `listed` (local
// directories ending in "/") that begins it on a "/" boundary, letter case kept; "/" when none
// does. Empty for a drive or network path.
QString ListedRootOf(const QString& path, const QStringList& listed);

// The text of the member box while no member is chosen: "<Select a user group>" or
// "<Select an user>".
QString MemberPlaceholder(RightsView view);

// The text of the root node of a rebuilt tree: "Scanned directories".
QString RightsTreeRootText();

// The right a view shows for a node with this tag and image: "None" for an empty tag (or one
// that points outside `colRights`, which a failed rebuild can leave); else the rights text at
// the tag's 1-based position, as "Unknown (<text>)" when the image is 8.
QString NodeRightsText(const QVariant& tag, int image, const QStringList& colRights);

// What a view has chosen when the rebuild runs.
struct RightsTreeChoices {
    QString member;         // the member box: a group name or a user path
    RightKindTicks kinds{}; // the kind check boxes
    // The chosen directories, each as it was picked (a name may hold ", "); empty, or holding
    // "All scanned directories", for every directory.
    QStringList directories;
    bool relatedGroups = true; // "Show also the rights of the related network groups"
    // The depth box's text, read again at every directory.
    std::function<QString()> depthText;
};

// How a rebuild ended.
enum class RebuildResult {
    NoMember,    // the member box holds its placeholder: nothing was done
    QueryFailed, // the rights query failed: the tree is unchanged, the label has its text
    Built,       // the tree was rebuilt
    Failed,      // an error ended the rebuild; the tree keeps the nodes it had then
    Refused      // a rebuild of the same tree was still running (a click while it waits)
};

// Where the walk over the directories was when it failed (for the trace of the group view).
struct RightsTreeWalkState {
    bool inWalk = false;
    int itemIndex = 0; // position i of the step
    QString directory; // path i as the query returned it
    QString treeItem;  // the path last prepared for the tree (rewritten after AddToTree)
    int image = 0;     // the icon level of the last entry examined
};

// Rebuilds the tree from the query's rows: the label reads "Adding the directories to the
// tree...", the bar is reset to the number of paths (maximum 1 and value 1 when none), pending
// events are let through once and every node is removed. Then each directory shown at the
// depth `depthText` gives (with modTree's AddToTree below "Scanned directories") a node whose
// image is its icon level, the greatest level other than 8 among its entries (the entries in a
// row with the same path: a local path spelled exactly so, a drive or network path in any
// letter case; the first on ties; 8 when none) and whose tag is the 1-based
// position of that entry in `colRights` (the first entry for 8). A node that already existed
// keeps its image and tag. With no node at the end, the tree shows the view's empty-result
// message as its root. Finally the label reads "Analyses has been created successfully.".
// The group view writes "Add to tree: " and "Added successfull: " for the first directory to
// the event log. Raises KrelvanError when `colRights` is shorter than `paths`, or when the
// event log cannot be written; `state` then tells where.
//
// A local path hangs below the listed directory it lies in (`listed`: the local directories
// that scans listed, ending in "/"; ListedRootOf), one node that shows that directory as
// written, with the names below it in their own letter case; its depth counts from there.
// When the member has entries but the depth hides them all, the tree's message says that they
// lie deeper instead of claiming that there are none; `filteredOut` (with no paths) says that
// the member has rights, none of them of a kind that is ticked ("No right of the selected user
// matches the chosen kinds of rights.", the group view's likewise).
void AddRightsToTree(RightsView view, const QStringList& paths, const QStringList& colRights,
                     const std::function<QString()>& depthText, ITreeNodes& treeMaps,
                     IProgressBar* bar, IStatusLabel* label, const PumpEvents& pumpEvents,
                     RightsTreeWalkState& state, const QStringList& listed = {},
                     bool filteredOut = false);

// The rebuild of a rights view's tree (its "&Refresh directory list"): unless the member box
// holds its placeholder, runs the view's rights query (GetDirectoryRights or GetUserRights on
// a new clsAnalysis) with the rights filter of the ticked kinds, which replaces `colRights`,
// and then AddRightsToTree. When the filter left no entry, the query runs once more without it
// to tell a member without rights from one whose rights are all of unticked kinds. The group view
// traces its steps in the event log. `bar` and `label` may be null. Raises nothing: an error ends
// the rebuild with Failed after the group view logged "Error in FilterList Groups (<n>):
// <description>" (and where the walk was), or the user view put "Error (<n>):<description>" into
// the label and logged it.
RebuildResult FilterList(RightsView view, const RightsTreeChoices& choices, ITreeNodes& treeMaps,
                         QStringList& colRights, IProgressBar* bar, IStatusLabel* label,
                         const PumpEvents& pumpEvents = {});
