// The directory tree of the rights views: paths into nodes, icon levels, the winning entry of a
// directory, the depth limit, the rights filter and the rebuild over the real database.
#include "analysis/RightsTree.h"
#include "analysis/TreeNodes.h"
#include "analysis/modTree.h"
#include "platform/KrelvanError.h"

#include "support/AnalysisDb.h"

#include <gtest/gtest.h>

namespace {

const QString kRoot = QStringLiteral("Scanned directories");

// One node as "text|key|image|tag|parent text|directory" (tag "-" when empty).
QString describe(const ITreeNodes& tree, int node) {
    const QVariant tag = tree.Tag(node);
    const int parent = tree.Parent(node);
    return QStringList{tree.Text(node),
                       tree.Key(node),
                       QString::number(tree.Image(node)),
                       tag.isValid() ? tag.toString() : QStringLiteral("-"),
                       parent >= 0 ? tree.Text(parent) : QStringLiteral("-"),
                       tree.Directory(node)}
        .join(QLatin1Char('|'));
}

QStringList describeAll(const ITreeNodes& tree) {
    QStringList out;
    for (int i = 0; i < tree.Count(); ++i)
        out << describe(tree, i);
    return out;
}

// AddToTree with a path given by value.
int add(ITreeNodes& tree, QString path, int image, const QString& root = kRoot) {
    return AddToTree(path, tree, root, image);
}

} // namespace

TEST(SplitPath, PiecesAreTrimmedAndTheTextAfterTheLastSeparatorIsDropped) {
    struct Case {
        QString text;
        QStringList pieces;
    };
    const std::vector<Case> cases = {
        {"A\\B\\", {"A", "B"}},
        {"A\\B", {"A", ""}},
        {"\\", {""}},
        {"\\\\srv\\share\\", {"", "", "srv", "share"}},
        {" a \\   \\b\\", {"a", "", "b"}},
        {"No items found.", {""}},
    };
    for (const Case& c : cases) {
        QStringList pieces{"stale"};
        SplitPath(pieces, c.text, QStringLiteral("\\"));
        EXPECT_EQ(pieces, c.pieces) << c.text.toStdString();
    }
    QStringList untouched{"x", "y"};
    SplitPath(untouched, QString(), QStringLiteral("\\"));
    EXPECT_EQ(untouched, (QStringList{"x", "y"}));
}

// The builder's own sequence: a new branch, the same again, a deeper leaf, and a branch whose
// intermediate node shows no right although the node above it has one.
TEST(AddToTree, CreatesOnlyMissingNodesAndIntermediateNodesShowNoRight) {
    MemoryTreeNodes tree;
    QString path = QStringLiteral("C:\\Data\\Sub\\");
    const int sub = AddToTree(path, tree, kRoot, 5);
    EXPECT_EQ(path, QStringLiteral("\\C:\\DATA\\SUB\\"));
    ASSERT_EQ(sub, 3);
    EXPECT_EQ(describeAll(tree),
              (QStringList{"Scanned directories|Scanned directories\\|1|-|-|",
                           "C:|Scanned directories\\C:\\|1|-|Scanned directories|C:\\",
                           "DATA|Scanned directories\\C:\\DATA\\|1|-|C:|C:\\Data\\",
                           "SUB|Scanned directories\\C:\\DATA\\SUB\\|5|-|DATA|C:\\Data\\Sub\\"}));

    EXPECT_EQ(add(tree, QStringLiteral("C:\\Data\\Sub\\"), 5), -1);
    EXPECT_EQ(add(tree, QStringLiteral("c:\\data\\sub\\"), 2), -1); // upper-cased: same nodes
    EXPECT_EQ(tree.Count(), 4);

    const int deeper = add(tree, QStringLiteral("C:\\DATA\\SUB\\DEEPER\\"), 3);
    ASSERT_EQ(deeper, 4);
    EXPECT_EQ(
        describe(tree, deeper),
        "DEEPER|Scanned directories\\C:\\DATA\\SUB\\DEEPER\\|3|-|SUB|C:\\DATA\\SUB\\DEEPER\\");

    // DATA as the rebuild leaves it for a directory of its own.
    MemoryTreeNodes tree2;
    add(tree2, QStringLiteral("C:\\Data\\"), 6);
    tree2.SetTag(tree2.Find(QStringLiteral("Scanned directories\\C:\\DATA\\")), 4);
    const int leaf = add(tree2, QStringLiteral("C:\\Data\\Other\\Leaf\\"), 2);
    EXPECT_EQ(
        describeAll(tree2).mid(3),
        (QStringList{"OTHER|Scanned directories\\C:\\DATA\\OTHER\\|1|-|DATA|C:\\Data\\Other\\",
                     "LEAF|Scanned directories\\C:\\DATA\\OTHER\\LEAF\\|2|-|OTHER|"
                     "C:\\Data\\Other\\Leaf\\"}));
    EXPECT_EQ(leaf, 4);
    EXPECT_EQ(NodeFullPath(tree2, leaf), "Scanned directories\\C:\\DATA\\OTHER\\LEAF");
}

// A share and a local directory: no node for the two leading backslashes; a local path outside
// any listed directory hangs below "/", and local names keep their letter case, blanks and
// backslashes.
TEST(AddToTree, NetworkAndLocalRoots) {
    MemoryTreeNodes tree;
    QString share = QStringLiteral("\\\\srv\\Share\\");
    EXPECT_EQ(AddToTree(share, tree, kRoot, 4), 2);
    EXPECT_EQ(share, QStringLiteral("\\\\\\SRV\\SHARE\\"));
    QString local = QStringLiteral("/srv/Data/");
    EXPECT_EQ(AddToTree(local, tree, kRoot, 7), 5);
    EXPECT_EQ(local, QStringLiteral("/SRV/DATA/"));
    EXPECT_EQ(describeAll(tree),
              (QStringList{"Scanned directories|Scanned directories\\|1|-|-|",
                           "SRV|Scanned directories\\SRV\\|1|-|Scanned directories|\\\\srv\\",
                           "SHARE|Scanned directories\\SRV\\SHARE\\|4|-|SRV|\\\\srv\\Share\\",
                           "/|Scanned directories\\/|1|-|Scanned directories|/",
                           "srv|Scanned directories\\/srv/|1|-|/|/srv/",
                           "Data|Scanned directories\\/srv/Data/|7|-|srv|/srv/Data/"}));

    // "/" alone is a node of its own, already there.
    EXPECT_EQ(add(tree, QStringLiteral("/"), 3), -1);
    // A local name in another letter case is another directory.
    EXPECT_GE(add(tree, QStringLiteral("/SRV/data/"), 3), 0);
    EXPECT_GE(tree.Find(QStringLiteral("Scanned directories\\/SRV/data/")), 0);
    EXPECT_EQ(add(tree, QStringLiteral("/srv/Data/"), 3), -1);
    // A backslash inside a local name does not make two levels; blanks stay; "//" is skipped.
    const int ab = add(tree, QStringLiteral("/a\\b/"), 2);
    const int blank = add(tree, QStringLiteral("/a//b /"), 3);
    EXPECT_EQ(describe(tree, ab), "a\\b|Scanned directories\\/a\\b/|2|-|/|/a\\b/");
    EXPECT_EQ(describe(tree, blank), "b |Scanned directories\\/a/b /|3|-|a|/a//b /");
}

TEST(AddToTree, BlankElementsTextsWithoutSeparatorAndLookupCase) {
    MemoryTreeNodes tree;
    add(tree, QStringLiteral("C:\\ a \\b\\"), 2);
    EXPECT_GE(tree.Find(QStringLiteral("Scanned directories\\C:\\A\\B\\")), 0);
    const int b = add(tree, QStringLiteral("C:\\   \\b\\"), 3);
    EXPECT_EQ(describe(tree, b), "B|Scanned directories\\C:\\B\\|3|-|C:|C:\\   \\b\\");

    // A text without separator makes (or finds) only the root.
    MemoryTreeNodes message;
    EXPECT_EQ(add(message, QStringLiteral("No items found."), 1,
                  QStringLiteral("The selected group has no rights in the scanned directories.")),
              -1);
    EXPECT_EQ(describeAll(message),
              (QStringList{"The selected group has no rights in the scanned directories.|The "
                           "selected group has no rights in the scanned directories.\\|1|-|-|"}));
    EXPECT_EQ(add(message, QString(), 1,
                  QStringLiteral("The selected group has no rights in the scanned directories.")),
              -1);
    EXPECT_EQ(message.Count(), 1);

    // Keys compare with letter case; a differently written root text is another tree.
    EXPECT_EQ(FindNode(QStringLiteral("scanned directories\\C:\\"), tree), -1);
    EXPECT_EQ(FindNode(QStringLiteral("Scanned directories\\C:\\"), tree), 1);
    add(tree, QStringLiteral("C:\\"), 1, QStringLiteral("SCANNED DIRECTORIES"));
    EXPECT_GE(FindNode(QStringLiteral("SCANNED DIRECTORIES\\C:\\"), tree), 0);
}

// Names outside ASCII of a network path are upper-cased as Qt does it, even where that changes
// their length; keys and directories keep them as written, and local names show them so.
TEST(AddToTree, NamesOutsideAscii) {
    MemoryTreeNodes tree;
    QString local = QStringLiteral("/srv/Stra\u00dfe/\u00e9t\u00e9/");
    EXPECT_GE(AddToTree(local, tree, kRoot, 2), 0);
    EXPECT_EQ(local, QStringLiteral("/SRV/STRASSE/\u00c9T\u00c9/"));
    QString share = QStringLiteral("\\\\srv\\Stra\u00dfe\\x\\");
    EXPECT_GE(AddToTree(share, tree, kRoot, 3), 0);
    EXPECT_EQ(
        describeAll(tree).mid(3),
        (QStringList{
            "Stra\u00dfe|Scanned directories\\/srv/Stra\u00dfe/|1|-|srv|/srv/Stra\u00dfe/",
            "\u00e9t\u00e9|Scanned directories\\/srv/Stra\u00dfe/\u00e9t\u00e9/|2|-|Stra\u00dfe|"
            "/srv/Stra\u00dfe/\u00e9t\u00e9/",
            "SRV|Scanned directories\\SRV\\|1|-|Scanned directories|\\\\srv\\",
            "STRASSE|Scanned directories\\SRV\\STRASSE\\|1|-|SRV|\\\\srv\\Stra\u00dfe\\",
            "X|Scanned directories\\SRV\\STRASSE\\X\\|3|-|STRASSE|\\\\srv\\Stra\u00dfe\\x\\"}));
}

// Without a root text the tree refuses the nodes; the failure goes to the event log only.
TEST(AddToTree, FailureIsLoggedAndNothingIsCreated) {
    AnalysisDb db;
    MemoryTreeNodes tree;
    EXPECT_EQ(add(tree, QStringLiteral("C:\\"), 2, QString()), -1);
    EXPECT_EQ(add(tree, QStringLiteral("c:\\data\\"), 2, QString()), -1);
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(db.eventLog(),
              (QStringList{"Error in AddToTree (35601): Element not found", "Branch: \\C:\\",
                           "Parent: ", "Error in AddToTree (91): Object variable not set",
                           "Branch: \\C:\\DATA\\", "Parent: "}));
}

TEST(RightsTree, IconLevelOfARightsText) {
    struct Case {
        const char* text;
        int level;
    };
    const Case cases[] = {
        {"List", 1},
        {"Read", 2},
        {"List&Read", 2},
        {"Read&Execute", 3},
        {"Modify", 4},
        {"Write", 5},
        {"Delete", 6},
        {"Full", 7},
        {"full", 7},
        {"Write&Read", 5},
        {"READ&write&LIST", 5},
        {"1048576", 8},
        {"", 8},
        {"Deny: List", 9},
        {"Deny: Write", 13},
        {"Deny: read", 10},
        {"Deny:Full", 15},
        {"deny: Read", 2},
        {"DENY: Read", 2},
        {" Deny: Read", 2},
        {"Deny: 1048576", 8},
        {"Deny", 8},
        {"Lecture \u00e9criture: Read", 2},
        {"Deny: \u00e9crire READ", 10},
        {"\u00c9crire", 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TreeIconLevel(QString::fromUtf8(c.text)), c.level) << c.text;
}

TEST(RightsTree, RightsFilterOfTheTickedKinds) {
    EXPECT_EQ(RightsFilter({}), QString());
    EXPECT_EQ(RightsFilter({false, true, false, false, false, false, true}),
              "Right LIKE '%Read%' OR Right LIKE '%Full%'");
    EXPECT_EQ(RightsFilter({true, false, false, false, false, false, false}),
              "Right LIKE '%List%'");
    EXPECT_EQ(RightsFilter({true, true, true, true, true, true, true}),
              "Right LIKE '%List%' OR Right LIKE '%Read%' OR Right LIKE '%Execute%' OR Right LIKE "
              "'%Modify%' OR Right LIKE '%Write%' OR Right LIKE '%Delete%' OR Right LIKE '%Full%'");
}

TEST(RightsTree, DepthValueAndDepthTest) {
    const std::pair<const char*, double> values[] = {
        {"3", 3}, {" 2", 2},  {"-1", -1}, {".5", 0.5}, {"1a", 1},    {"a", 0},
        {"", 0},  {"99", 99}, {"+2", 2},  {"-", 0},    {"2.5x", 2.5}};
    for (const auto& [text, value] : values)
        EXPECT_EQ(DepthValue(QString::fromUtf8(text)), value) << text;

    // path, the greatest depth at which it is hidden (it shows from the next whole number on).
    // A local path outside any listed directory counts from "/" as from a listed one.
    const std::pair<const char*, int> depths[] = {
        {"/", 0},         {"/data", 1},         {"/data/sub/", 2},     {"C:\\", -1},
        {"C:\\Data", 0},  {"C:\\Data\\Sub", 1}, {"\\\\srv\\share", 0}, {"\\\\srv\\share\\dir", 1},
        {"\\\\srv\\", -1}};
    for (const auto& [text, hidden] : depths) {
        const QString p = WithSeparator(QString::fromUtf8(text));
        EXPECT_FALSE(IsShownAtDepth(p, hidden)) << text;
        EXPECT_TRUE(IsShownAtDepth(p, hidden + 1)) << text;
        EXPECT_TRUE(IsShownAtDepth(p, 99)) << text;
    }
    // 99 shows every depth; 98 is an ordinary depth.
    const QString deep = QLatin1Char('/') + QStringLiteral("a/").repeated(100);
    EXPECT_FALSE(IsShownAtDepth(deep, 98));
    EXPECT_TRUE(IsShownAtDepth(deep, 99));
    EXPECT_EQ(WithSeparator(QStringLiteral("/data")), "/data/");
    EXPECT_EQ(WithSeparator(QStringLiteral("C:")), "C:\\");
    EXPECT_EQ(WithSeparator(QStringLiteral("\\\\srv\\share\\")), "\\\\srv\\share\\");
}

TEST(RightsTree, NodeRightsText) {
    const QStringList rights{"Read", "1048576", "Deny: Full"};
    EXPECT_EQ(NodeRightsText(QVariant(), 1, rights), "None");
    EXPECT_EQ(NodeRightsText(1, 2, rights), "Read");
    EXPECT_EQ(NodeRightsText(2, 8, rights), "Unknown (1048576)");
    EXPECT_EQ(NodeRightsText(3, 15, rights), "Deny: Full");
    EXPECT_EQ(NodeRightsText(4, 2, rights), "None");
}

namespace {

// The walk of the rebuild over given rows, on a memory tree.
class RightsWalkTest : public ::testing::Test {
protected:
    void walk(const QStringList& paths, const QStringList& rights, const QString& depth = "99",
              RightsView view = RightsView::Users, const QStringList& listed = {}) {
        AddRightsToTree(
            view, paths, rights, [depth] { return depth; }, tree, &bar, &label, [this] { ++pumps; },
            state, listed);
    }
    // "text|image|tag" of the node with this key below the root.
    QString node(const QString& keyBelowRoot) const {
        const int n = tree.Find(kRoot + QLatin1Char('\\') + keyBelowRoot);
        if (n < 0)
            return QStringLiteral("<none>");
        const QVariant tag = tree.Tag(n);
        return tree.Text(n) + QLatin1Char('|') + QString::number(tree.Image(n)) + QLatin1Char('|') +
               (tag.isValid() ? tag.toString() : QStringLiteral("-"));
    }

    MemoryTreeNodes tree;
    ProgressTrail bar;
    StatusRecorder label;
    RightsTreeWalkState state;
    int pumps = 0;
};

} // namespace

// Each directory takes the greatest level other than 8 among its entries, the first on ties,
// and the position of that entry in the whole list.
TEST_F(RightsWalkTest, WinningEntryPerDirectory) {
    struct Case {
        QStringList rights;
        QString expected; // image|tag
    };
    const std::vector<Case> cases = {
        {{"List&Read", "Deny: Write", "Full"}, "13|3"},
        {{"Read", "List&Read"}, "2|2"},
        {{"1048576", "Deny: 1048576"}, "8|2"},
        {{"1048576", "List"}, "1|3"},
        {{"deny: Read"}, "2|2"},
        {{"Deny: read", "Full"}, "10|2"},
        {{"Deny: Full", "Deny: Full"}, "15|2"},
    };
    for (const Case& c : cases) {
        // An other directory first, so that positions count from the start of the list.
        QStringList paths{"/a"};
        QStringList rights{"Full"};
        for (const QString& r : c.rights) {
            paths << QStringLiteral("/data");
            rights << r;
        }
        walk(paths, rights);
        EXPECT_EQ(node(QStringLiteral("/data/")), "data|" + c.expected)
            << c.rights.join(',').toStdString();
        EXPECT_EQ(node(QStringLiteral("/a/")), "a|7|1");
    }
}

// Drive and network paths that differ only in letter case are one directory: their entries
// together decide its icon. Local paths that do are two directories with a node each.
TEST_F(RightsWalkTest, LetterCaseOfDriveNetworkAndLocalPaths) {
    walk({"C:\\Data", "C:\\Data", "c:\\data", "\\\\srv\\share", "\\\\SRV\\Share", "/srv/DATA",
          "/srv/data"},
         {"Read", "List", "Deny: Full", "List", "Full", "Read", "Write"});
    EXPECT_EQ(node(QStringLiteral("C:\\DATA\\")), "DATA|15|3");
    EXPECT_EQ(node(QStringLiteral("SRV\\SHARE\\")), "SHARE|7|5");
    EXPECT_EQ(node(QStringLiteral("C:\\")), "C:|1|-");
    EXPECT_EQ(node(QStringLiteral("/srv/DATA/")), "DATA|2|6");
    EXPECT_EQ(node(QStringLiteral("/srv/data/")), "data|5|7");
    EXPECT_EQ(tree.Count(), 9);
    EXPECT_EQ(bar.calls, (std::vector<std::string>{"value=0", "max=7", "value=3", "value=5",
                                                   "value=6", "value=7"}));
    EXPECT_EQ(label.history(), (std::vector<QString>{"Adding the directories to the tree...",
                                                     "Analyses has been created successfully."}));
    EXPECT_EQ(pumps, 1);
}

// A directory where the member has no entry, between two where it has, shows no right: not
// the right of the directory above it, be that a grant or a denial; the directories with
// entries keep their own. The same on local, drive and network paths.
TEST_F(RightsWalkTest, DirectoriesWithoutEntriesShowNoRight) {
    struct Case {
        QStringList paths;
        QStringList rights;
        QStringList nodes; // keys below the root, then "text|image|tag" of each
    };
    const std::vector<Case> cases = {
        {{"/data", "/data/Mid/Leaf"},
         {"Full", "List&Read"},
         {"/", "/|1|-", "/data/", "data|7|1", "/data/Mid/", "Mid|1|-", "/data/Mid/Leaf/",
          "Leaf|2|2"}},
        {{"/data", "/data/x/y/z", "/data/x/y/z/w"},
         {"Deny: Full", "Modify", "Read"},
         {"/data/", "data|15|1", "/data/x/", "x|1|-", "/data/x/y/", "y|1|-", "/data/x/y/z/",
          "z|4|2", "/data/x/y/z/w/", "w|2|3"}},
        {{"C:\\Data", "C:\\Data\\Mid\\Leaf"},
         {"List&Read&Write&Delete", "1048576"},
         {"C:\\", "C:|1|-", "C:\\DATA\\", "DATA|6|1", "C:\\DATA\\MID\\", "MID|1|-",
          "C:\\DATA\\MID\\LEAF\\", "LEAF|8|2"}},
        {{"\\\\srv\\share", "\\\\srv\\share\\inh\\child"},
         {"Full", "Read"},
         {"SRV\\SHARE\\", "SHARE|7|1", "SRV\\SHARE\\INH\\", "INH|1|-", "SRV\\SHARE\\INH\\CHILD\\",
          "CHILD|2|2"}},
    };
    for (const Case& c : cases) {
        walk(c.paths, c.rights);
        for (qsizetype i = 0; i + 1 < c.nodes.size(); i += 2) {
            EXPECT_EQ(node(c.nodes[i]), c.nodes[i + 1]) << c.paths.join(',').toStdString();
            // What a click on the node shows: "None" where the member has no entry.
            const int n = tree.Find(kRoot + QLatin1Char('\\') + c.nodes[i]);
            ASSERT_GE(n, 0);
            if (c.nodes[i + 1].endsWith(QStringLiteral("|-"))) {
                EXPECT_EQ(NodeRightsText(tree.Tag(n), tree.Image(n), c.rights), "None");
            }
        }
    }
}

TEST_F(RightsWalkTest, DepthLimit) {
    const QStringList paths{"/",        "/data",         "/data/sub",      "C:\\",
                            "C:\\Data", "C:\\Data\\Sub", "\\\\srv\\share", "\\\\srv\\share\\dir"};
    const QStringList rights(paths.size(), QStringLiteral("Read"));
    struct Case {
        QString depth;
        QStringList shown; // keys below the root of the nodes made for a directory (tag set)
    };
    // Local paths outside any listed directory count from "/" as if it were listed (depth 1).
    const std::vector<Case> cases = {
        {"1", {"/", "C:\\", "C:\\DATA\\", "SRV\\SHARE\\"}},
        {"0", {"C:\\"}},
        {" 1.5", {"/", "C:\\", "C:\\DATA\\", "SRV\\SHARE\\"}},
        {"2",
         {"/", "/data/", "C:\\", "C:\\DATA\\", "C:\\DATA\\SUB\\", "SRV\\SHARE\\",
          "SRV\\SHARE\\DIR\\"}},
        {"99",
         {"/", "/data/", "/data/sub/", "C:\\", "C:\\DATA\\", "C:\\DATA\\SUB\\", "SRV\\SHARE\\",
          "SRV\\SHARE\\DIR\\"}},
    };
    for (const Case& c : cases) {
        walk(paths, rights, c.depth);
        QStringList tagged;
        for (int i = 0; i < tree.Count(); ++i)
            if (tree.Tag(i).isValid())
                tagged << tree.Key(i).mid(kRoot.size() + 1);
        EXPECT_EQ(tagged, c.shown) << c.depth.toStdString();
    }
    // Entries, but none shown at this depth: the message says that they lie deeper.
    walk(paths, rights, QStringLiteral("-1"));
    ASSERT_EQ(tree.Count(), 1);
    EXPECT_EQ(tree.Text(0), "The selected user has rights only in directories deeper than the "
                            "number of subdirectories shown.");
    EXPECT_EQ(tree.Image(0), 1);
    EXPECT_FALSE(tree.Tag(0).isValid());
    bar.calls.clear();
    walk({"/srv/data/deep"}, {"Read"}, QStringLiteral("1"), RightsView::Groups, {"/srv/data/"});
    EXPECT_EQ(tree.Text(0), "The selected group has rights only in directories deeper than the "
                            "number of subdirectories shown.");
    // No entries at all: no rights.
    bar.calls.clear();
    walk({}, {}, QStringLiteral("3"), RightsView::Groups);
    EXPECT_EQ(tree.Text(0), "The selected group has no rights in the scanned directories.");
    EXPECT_EQ(bar.calls, (std::vector<std::string>{"value=0", "max=1", "value=1"}));
}

// A listed local directory plays the share's part: one node holding its path as written, at
// depth 1, with the names below it in their own letter case.
TEST_F(RightsWalkTest, ListedLocalDirectoryIsTheTopOfItsTree) {
    const QStringList listed{"/tmp/audit3/work/Tree/", "/tmp/audit3/work/Tree/Beta/", "/srv/"};
    const QStringList paths{"/tmp/audit3/work/Tree/", "/tmp/audit3/work/Tree/Beta/",
                            "/tmp/audit3/work/Tree/Beta/Deep", "/tmp/audit3/work/Tree/beta",
                            "/srv/x"};
    const QStringList rights{"List&Read", "Full", "Modify", "Read", "Write"};
    walk(paths, rights, QStringLiteral("2"), RightsView::Groups, listed);
    EXPECT_EQ(node(QStringLiteral("/tmp/audit3/work/Tree/")), "/tmp/audit3/work/Tree|2|1");
    // The outermost listed directory is the top, a listed one inside it a node below it.
    EXPECT_EQ(node(QStringLiteral("/tmp/audit3/work/Tree/Beta/")), "Beta|7|2");
    EXPECT_EQ(node(QStringLiteral("/tmp/audit3/work/Tree/beta/")), "beta|2|4");
    EXPECT_EQ(node(QStringLiteral("/tmp/audit3/work/Tree/Beta/Deep/")), "<none>"); // depth 3
    EXPECT_EQ(node(QStringLiteral("/srv/")), "/srv|1|-");
    EXPECT_EQ(node(QStringLiteral("/srv/x/")), "x|5|5");
    // No node for "/" or the ancestors of a listed directory.
    EXPECT_EQ(node(QStringLiteral("/")), "<none>");
    EXPECT_EQ(tree.Count(), 6);
    const int beta = tree.Find(kRoot + QStringLiteral("\\/tmp/audit3/work/Tree/Beta/"));
    EXPECT_EQ(tree.Directory(beta), "/tmp/audit3/work/Tree/Beta/");
    EXPECT_EQ(tree.Text(tree.Parent(beta)), "/tmp/audit3/work/Tree");

    EXPECT_EQ(ListedRootOf(QStringLiteral("/tmp/audit3/work/Tree/Beta/"), listed),
              "/tmp/audit3/work/Tree/");
    EXPECT_EQ(ListedRootOf(QStringLiteral("/tmp/audit3/work/TreeX/"), listed), "/");
    EXPECT_EQ(ListedRootOf(QStringLiteral("/tmp/audit3/work/tree/"), listed), "/");
    EXPECT_EQ(ListedRootOf(QStringLiteral("\\\\srv\\share\\"), listed), QString());
    EXPECT_TRUE(IsShownAtDepth(QStringLiteral("/a/b/"), 1, QStringLiteral("/a/b/")));
    EXPECT_FALSE(IsShownAtDepth(QStringLiteral("/a/b/"), 0, QStringLiteral("/a/b/")));
    EXPECT_TRUE(IsShownAtDepth(QStringLiteral("/a/b/c d/"), 2, QStringLiteral("/a/b/")));
    EXPECT_FALSE(IsShownAtDepth(QStringLiteral("/a/b/c d/"), 1, QStringLiteral("/a/b/")));
}

TEST_F(RightsWalkTest, FewerRightsThanPathsIsAnError) {
    try {
        walk({"/a", "/b"}, {"Read"});
        FAIL() << "no error";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 9u);
    }
    EXPECT_TRUE(state.inWalk);
    EXPECT_EQ(state.itemIndex, 2);
    EXPECT_EQ(state.directory, "/b");
}

namespace {

// A tree that fails when the rebuild sets the tag of a node to a position.
class FailingTagTree : public MemoryTreeNodes {
public:
    void SetTag(int node, const QVariant& tag) override {
        if (tag.isValid())
            throw KrelvanError(35605, QStringLiteral("Control has been deleted"));
        MemoryTreeNodes::SetTag(node, tag);
    }
};

// The whole rebuild over the real database file.
class FilterListTest : public ::testing::Test {
protected:
    RebuildResult run(RightsView view, const QString& member, RightKindTicks kinds = allKinds(),
                      ITreeNodes* target = nullptr) {
        RightsTreeChoices choices;
        choices.member = member;
        choices.kinds = kinds;
        choices.directories = QStringList{QStringLiteral("All scanned directories")};
        choices.relatedGroups = true;
        choices.depthText = [this] { return depth; };
        return FilterList(view, choices, target ? *target : tree, colRights, &bar, &label,
                          [this] { ++pumps; });
    }
    static RightKindTicks allKinds() { return {true, true, true, true, true, true, true}; }
    // The event-log lines that the rebuild itself writes (not the query's).
    QStringList rebuildLines() const {
        QStringList out;
        for (const QString& line : db.eventLog())
            if (!line.startsWith(QStringLiteral("Query: ")) &&
                !line.startsWith(QStringLiteral("Count from query: ")) &&
                !line.startsWith(QStringLiteral("Members: ")) &&
                !line.startsWith(QStringLiteral("Executing query")) &&
                !line.startsWith(QStringLiteral("Result user rights")))
                out << line;
        return out;
    }

    AnalysisDb db;
    MemoryTreeNodes tree;
    QStringList colRights;
    ProgressTrail bar;
    StatusRecorder label;
    QString depth = QStringLiteral("3");
    int pumps = 0;
};

const QString kRule(54, QLatin1Char('='));

} // namespace

TEST_F(FilterListTest, GroupViewTracesItsStepsAndTagsTheWinningEntries) {
    // The scan stores the listed directory with its "/": the top of the local tree.
    db.permission(QStringLiteral("/srv/data/"), QStringLiteral("Staff"), QStringLiteral("Read"));
    db.permission(QStringLiteral("/srv/data/a"), QStringLiteral("Staff"),
                  QStringLiteral("Deny: Write"));
    db.permission(QStringLiteral("/srv/data/b"), QStringLiteral("Others"), QStringLiteral("Full"));
    db.relation(QStringLiteral("Company"), QStringLiteral("Staff"));
    db.permission(QStringLiteral("/srv/data/c"), QStringLiteral("Company"), QStringLiteral("List"));

    EXPECT_EQ(run(RightsView::Groups, QStringLiteral("Staff"),
                  {false, true, false, false, true, false, true}),
              RebuildResult::Built);
    EXPECT_EQ(colRights, (QStringList{"Read", "Deny: Write"}));
    EXPECT_EQ(describeAll(tree),
              (QStringList{"Scanned directories|Scanned directories\\|1|-|-|",
                           "/srv/data|Scanned directories\\/srv/data/|2|1|Scanned directories|"
                           "/srv/data/",
                           "a|Scanned directories\\/srv/data/a/|13|2|/srv/data|/srv/data/a/"}));
    EXPECT_EQ(rebuildLines(),
              (QStringList{kRule, "Building overview...", kRule,
                           "Filter: Right LIKE '%Read%' OR Right LIKE '%Write%' OR Right LIKE "
                           "'%Full%'",
                           "Result: 1", "Number of dirs: 2", "Number of rights: 2",
                           "Add to tree: /srv/data/", "Added successfull: Yes"}));
    EXPECT_EQ(label.text(), "Analyses has been created successfully.");
    EXPECT_EQ(bar.calls.back(), "value=2");

    // No kind ticked: no filter, every entry of the group and its parent group.
    db.clearEventLog();
    EXPECT_EQ(run(RightsView::Groups, QStringLiteral("Staff"), {}), RebuildResult::Built);
    EXPECT_EQ(colRights, (QStringList{"Read", "Deny: Write", "List"}));
    EXPECT_EQ(rebuildLines().at(3), "Filter: ");
}

TEST_F(FilterListTest, UserViewWritesNoTraceAndShowsItsEmptyResult) {
    db.userGroup(QStringLiteral("DOM\\bob"), QStringLiteral("Staff"));
    db.permission(QStringLiteral("\\\\srv\\share\\dir"), QStringLiteral("Staff"),
                  QStringLiteral("1048576"));
    // A text that names no kind passes no kind's filter: only without filter is it shown.
    EXPECT_EQ(run(RightsView::Users, QStringLiteral("DOM\\bob")), RebuildResult::Built);
    EXPECT_EQ(colRights, QStringList());
    EXPECT_EQ(run(RightsView::Users, QStringLiteral("DOM\\bob"), {}), RebuildResult::Built);
    EXPECT_EQ(rebuildLines(), QStringList()) << db.eventLog().join('\n').toStdString();
    EXPECT_EQ(colRights, QStringList{"1048576"});
    ASSERT_EQ(tree.Count(), 4);
    EXPECT_EQ(describe(tree, 3), "DIR|Scanned directories\\SRV\\SHARE\\DIR\\|8|1|SHARE|"
                                 "\\\\srv\\share\\dir\\");

    // Too deep for depth 1: only the message, which says that the rights lie deeper.
    depth = QStringLiteral("1");
    EXPECT_EQ(run(RightsView::Users, QStringLiteral("DOM\\bob"), {}), RebuildResult::Built);
    EXPECT_EQ(
        describeAll(tree),
        (QStringList{"The selected user has rights only in directories deeper than the number "
                     "of subdirectories shown.|The selected user has rights only in "
                     "directories deeper than the number of subdirectories shown.\\|1|-|-|"}));
    EXPECT_EQ(label.text(), "Analyses has been created successfully.");
}

// An empty tree says why: no rights at all, or rights of none of the ticked kinds.
TEST_F(FilterListTest, EmptyTreeTellsAFilterThatHidesEveryRightFromNoRights) {
    db.userGroup(QStringLiteral("Unix User\\www-data"), QStringLiteral("Web"));
    db.permission(QStringLiteral("/srv/www"), QStringLiteral("Unix User\\www-data"),
                  QStringLiteral("List&Read"));
    db.permission(QStringLiteral("/srv/www/html"), QStringLiteral("Web"),
                  QStringLiteral("List&Read"));
    db.permission(QStringLiteral("/srv/odd"), QStringLiteral("Odd"), QStringLiteral("1048576"));
    const RightKindTicks noListReadExecute{false, false, false, true, true, true, true};
    struct Case {
        RightsView view;
        QString member;
        RightKindTicks kinds;
        QString message; // the only node's text; empty when the tree shows directories
    };
    const std::vector<Case> cases = {
        {RightsView::Users, "Unix User\\www-data", noListReadExecute,
         "No right of the selected user matches the chosen kinds of rights."},
        {RightsView::Groups, "Web", noListReadExecute,
         "No right of the selected group matches the chosen kinds of rights."},
        // A right that names no kind matches no kind, even with every kind ticked.
        {RightsView::Groups, "Odd", allKinds(),
         "No right of the selected group matches the chosen kinds of rights."},
        {RightsView::Users,
         "Unix User\\www-data",
         {true, false, false, false, false, false, false},
         ""},
        {RightsView::Users, "Unix User\\nobody", noListReadExecute,
         "The selected user has no rights in the scanned directories."},
        {RightsView::Groups, "Nobody", allKinds(),
         "The selected group has no rights in the scanned directories."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member.toStdString());
        ASSERT_EQ(run(c.view, c.member, c.kinds), RebuildResult::Built);
        if (c.message.isEmpty()) {
            EXPECT_GE(tree.Find(kRoot + QStringLiteral("\\/srv/www/")), 0);
            continue;
        }
        ASSERT_EQ(tree.Count(), 1);
        EXPECT_EQ(tree.Text(0), c.message);
        EXPECT_FALSE(tree.Tag(0).isValid());
        EXPECT_EQ(colRights, QStringList());
        EXPECT_EQ(label.text(), "Analyses has been created successfully.");
    }
}

TEST_F(FilterListTest, PlaceholderAndFailedQueryLeaveTheTree) {
    db.permission(QStringLiteral("/srv"), QStringLiteral("Staff"), QStringLiteral("Read"));
    ASSERT_EQ(run(RightsView::Groups, QStringLiteral("Staff")), RebuildResult::Built);
    const QStringList built = describeAll(tree);
    db.clearEventLog();

    label.setText(QStringLiteral("before"));
    EXPECT_EQ(run(RightsView::Groups, QStringLiteral("<Select a user group>")),
              RebuildResult::NoMember);
    EXPECT_EQ(run(RightsView::Users, QStringLiteral("<Select an user>")), RebuildResult::NoMember);
    EXPECT_EQ(label.text(), "before");
    EXPECT_EQ(colRights, QStringList{"Read"});
    EXPECT_EQ(db.eventLog(), QStringList());

    db.exec(QStringLiteral("DROP TABLE Permissions"));
    EXPECT_EQ(run(RightsView::Groups, QStringLiteral("Staff")), RebuildResult::QueryFailed);
    EXPECT_EQ(describeAll(tree), built);
    EXPECT_TRUE(label.text().endsWith(QStringLiteral("not found in database!")))
        << label.text().toStdString();
    const QStringList lines = rebuildLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Result: 0")));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("Add to tree")));

    EXPECT_EQ(run(RightsView::Users, QStringLiteral("DOM\\bob")), RebuildResult::QueryFailed);
    EXPECT_EQ(describeAll(tree), built);
}

// An error during the walk ends the rebuild: the group view traces where, the user view shows
// the error in its label.
TEST_F(FilterListTest, ErrorDuringTheWalk) {
    db.permission(QStringLiteral("C:\\Data"), QStringLiteral("Staff"), QStringLiteral("Read"));
    db.userGroup(QStringLiteral("DOM\\bob"), QStringLiteral("Staff"));
    FailingTagTree failing;
    EXPECT_EQ(run(RightsView::Groups, QStringLiteral("Staff"), allKinds(), &failing),
              RebuildResult::Failed);
    EXPECT_EQ(failing.Count(), 3); // the nodes made before the error stay
    const QStringList lines = rebuildLines();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(lines.size() - 6),
              (QStringList{"Error in FilterList Groups (35605): Control has been deleted",
                           "Dir: C:\\Data", "ItemIndex: 1", "TreeItem: \\C:\\DATA\\",
                           "Parent: Scanned directories", "Image: 2"}));

    db.clearEventLog();
    EXPECT_EQ(run(RightsView::Users, QStringLiteral("DOM\\bob"), allKinds(), &failing),
              RebuildResult::Failed);
    EXPECT_EQ(label.text(), "Error (35605):Control has been deleted");
    EXPECT_EQ(rebuildLines(),
              QStringList{"Error while showing user rights (35605):Control has been deleted"});
}
