// The breadth-first directory search: depth rule, separators, skipped entries, loops.
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "scan/PumpTimer.h"
#include "scan/SearchDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// While it lives, the thread checks file permissions even as root (the effective set loses
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so a directory with mode 000 cannot be opened.
class PermissionChecksOn {
public:
    PermissionChecksOn() {
        if (geteuid() != 0)
            return;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~PermissionChecksOn() {
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool active() const { return geteuid() != 0 || m_lowered; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// A tree made for each test:
//   Data/A/A1/A11, Data/A/A1/back -> Data/A (a loop), Data/B, "Data/Blank /Inner",
//   Data/.config/Hidden, Data/file.txt, Data/Locked/Inner (mode 000 while a test needs it).
class SearchDirsTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = m_tmp.path() + QStringLiteral("/Data");
        for (const char* dir : {"A/A1/A11", "B", "Blank /Inner", ".config/Hidden", "Locked/Inner"})
            ASSERT_TRUE(QDir().mkpath(m_root + QLatin1Char('/') + QString::fromUtf8(dir)));
        QFile file(m_root + QStringLiteral("/file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(
            QFile::link(m_root + QStringLiteral("/A"), m_root + QStringLiteral("/A/A1/back")));
    }
    void TearDown() override {
        QFile::setPermissions(m_root + QStringLiteral("/Locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The search with the program's own reader.
    QStringList search(QString root, int depth) {
        QStringList result;
        SearchDirs(root, depth, result);
        return result;
    }

    // The found paths below the root, relative to it, sorted; checks that the root comes
    // first and that no path is found after a deeper one (breadth-first order).
    QStringList below(const QStringList& result, const QString& root) {
        EXPECT_FALSE(result.isEmpty());
        if (result.isEmpty())
            return {};
        EXPECT_EQ(result.first(), root);
        QStringList rest;
        qsizetype level = 0;
        for (qsizetype i = 1; i < result.size(); ++i) {
            EXPECT_TRUE(result[i].startsWith(root)) << result[i].toStdString();
            const QString relative = result[i].mid(root.size());
            const qsizetype thisLevel = relative.count(QLatin1Char('/'));
            EXPECT_GE(thisLevel, level) << "out of breadth-first order: " << relative.toStdString();
            level = thisLevel;
            rest << relative;
        }
        rest.sort();
        return rest;
    }

    QTemporaryDir m_tmp;
    QString m_root;
};

TEST_F(SearchDirsTree, DepthRule) {
    const QStringList level1{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Blank "),
                             QStringLiteral("Locked")};
    QStringList level2 = level1;
    level2 << QStringLiteral("A/A1") << QStringLiteral("Blank /Inner")
           << QStringLiteral("Locked/Inner");
    level2.sort();
    QStringList all = level2;
    all << QStringLiteral("A/A1/A11") << QStringLiteral("A/A1/back");
    all.sort();
    QStringList sortedLevel1 = level1;
    sortedLevel1.sort();

    struct Case {
        int depth;
        QStringList expected;
    };
    const Case cases[] = {{0, {}},  {1, sortedLevel1}, {2, level2},
                          {3, all}, {100, all},        {250, all}};
    for (const Case& c : cases) {
        for (const QString& typed : {m_root, m_root + QLatin1Char('/')}) {
            SCOPED_TRACE(typed.toStdString() + " depth " + std::to_string(c.depth));
            EXPECT_EQ(below(search(typed, c.depth), m_root + QLatin1Char('/')), c.expected);
        }
    }
}

TEST_F(SearchDirsTree, RootGainsSeparatorAndTypedBlanksGo) {
    QString root = QStringLiteral("  ") + m_root + QStringLiteral(" ");
    QStringList result{QStringLiteral("kept")};
    QStringList& returned = SearchDirs(root, 0, result);
    EXPECT_EQ(&returned, &result);
    EXPECT_EQ(root, m_root + QLatin1Char('/'));
    EXPECT_EQ(result, (QStringList{QStringLiteral("kept"), m_root + QLatin1Char('/')}));
}

TEST_F(SearchDirsTree, MissingRootGivesItselfOnly) {
    EXPECT_EQ(search(m_root + QStringLiteral("/Nothing"), 100),
              QStringList{m_root + QStringLiteral("/Nothing/")});
}

TEST_F(SearchDirsTree, UnopenableDirectoryIsListedButNotSearched) {
    ASSERT_TRUE(QFile::setPermissions(m_root + QStringLiteral("/Locked"), QFile::Permissions()));
    PermissionChecksOn checks;
    ASSERT_TRUE(checks.active());
    const QStringList found = below(search(m_root, 100), m_root + QLatin1Char('/'));
    EXPECT_TRUE(found.contains(QStringLiteral("Locked")));
    EXPECT_FALSE(found.contains(QStringLiteral("Locked/Inner")));
    EXPECT_TRUE(found.contains(QStringLiteral("A/A1/A11")));
    // Any reader of this process tells why, without opening it again; a directory listed is no
    // fault.
    const QString locked = m_root + QStringLiteral("/Locked");
    EXPECT_EQ(CreateFileSecurity()->ListingFault(locked), QStringLiteral("Permission denied"));
    EXPECT_EQ(CreateFileSecurity()->ListingFault(m_root + QStringLiteral("/A")), QString());

    // Listed again once it may be: no fault is left.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(below(search(m_root, 100), m_root + QLatin1Char('/'))
                    .contains(QStringLiteral("Locked/Inner")));
    EXPECT_EQ(CreateFileSecurity()->ListingFault(locked), QString());
}

// A directory that is gone (no such file, or no directory) is no listing fault: nothing lies
// below it. Asked now, its listing problem is told all the same.
TEST_F(SearchDirsTree, GoneDirectoryIsNoListingFault) {
    for (const QString& gone :
         {m_root + QStringLiteral("/Nothing"), m_root + QStringLiteral("/file.txt")}) {
        SCOPED_TRACE(gone.toStdString());
        const std::unique_ptr<IFileSecurity> reader = CreateFileSecurity();
        EXPECT_FALSE(reader->ListDirectory(gone).has_value());
        EXPECT_EQ(reader->ListingFault(gone), QString());
        EXPECT_FALSE(reader->ListingProblem(gone).isEmpty());
    }
}

TEST_F(SearchDirsTree, LoopIsFollowedOnce) {
    const QStringList found = below(search(m_root, 100), m_root + QLatin1Char('/'));
    EXPECT_EQ(found.count(QStringLiteral("A/A1/back")), 1);
    for (const QString& path : found)
        EXPECT_FALSE(path.startsWith(QStringLiteral("A/A1/back/"))) << path.toStdString();
}

TEST(SearchDirs, FileSystemRoot) {
    QString root = QStringLiteral("/");
    QStringList result;
    SearchDirs(root, 1, result);
    EXPECT_EQ(root, QStringLiteral("/"));
    ASSERT_FALSE(result.isEmpty());
    EXPECT_EQ(result.first(), QStringLiteral("/"));
    EXPECT_TRUE(result.contains(QStringLiteral("/tmp")));
    for (qsizetype i = 1; i < result.size(); ++i) {
        EXPECT_EQ(result[i].count(QLatin1Char('/')), 1) << result[i].toStdString();
        EXPECT_FALSE(result[i].startsWith(QStringLiteral("/.")));
    }

    QStringList alone;
    SearchDirs(root, 0, alone);
    EXPECT_EQ(alone, QStringList{QStringLiteral("/")});
}

// A reader over a made-up tree, recording what it was asked to list.
class FakeTree : public IFileSecurity {
public:
    QMap<QString, std::vector<DirEntry>> dirs; // key: directory path with its separator
    QStringList listed;

    std::function<void(const QString&)> whileListing; // runs inside each listing

    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        listed << path;
        if (whileListing)
            whileListing(path);
        if (!dirs.contains(path))
            return std::nullopt;
        return dirs.value(path);
    }
    QString DirectoryIdentity(const QString& path) override { return path; }
    SecurityDescriptor GetSecurityDescriptor(const QString&) override { return {}; }
};

TEST(SearchDirs, NetworkPathsKeepBackslashAndOrderOfListing) {
    FakeTree tree;
    const QString share = QStringLiteral("\\\\srv\\share\\");
    tree.dirs[share] = {{QStringLiteral("Sales"), true},
                        {QStringLiteral("notes.txt"), false},
                        {QStringLiteral("Dept"), true}};
    tree.dirs[share + QStringLiteral("Sales\\")] = {{QStringLiteral("2009"), true}};
    tree.dirs[share + QStringLiteral("Dept\\")] = {{QStringLiteral("Team"), true}};

    QString root = QStringLiteral("\\\\srv\\share");
    QStringList result;
    int pumps = 0;
    PumpTimer::SetInterval(std::chrono::milliseconds(0)); // every entry is due
    SearchDirs(tree, root, 2, result, [&] { ++pumps; });
    PumpTimer::SetInterval(std::chrono::milliseconds(100));
    EXPECT_EQ(root, share);
    EXPECT_EQ(
        result,
        (QStringList{share, share + QStringLiteral("Sales"), share + QStringLiteral("Dept"),
                     share + QStringLiteral("Sales\\2009"), share + QStringLiteral("Dept\\Team")}));
    // Messages pass before each listing (5) and before each entry after a listing's first (2).
    EXPECT_EQ(pumps, 7);
}

TEST(SearchDirs, FirstTooDeepDirectoryEndsTheSearch) {
    FakeTree tree;
    tree.dirs[QStringLiteral("/Data/")] = {{QStringLiteral("A"), true},
                                           {QStringLiteral("B"), true}};
    tree.dirs[QStringLiteral("/Data/A/")] = {{QStringLiteral("A1"), true}};
    tree.dirs[QStringLiteral("/Data/B/")] = {{QStringLiteral("B1"), true}};

    QString root = QStringLiteral("/Data");
    QStringList result;
    SearchDirs(tree, root, 1, result);
    EXPECT_EQ(result, (QStringList{QStringLiteral("/Data/"), QStringLiteral("/Data/A"),
                                   QStringLiteral("/Data/B")}));
    EXPECT_EQ(tree.listed, (QStringList{QStringLiteral("/Data/"), QStringLiteral("/Data/A/")}));

    // Depth 0: the first sub-directory ends it; a negative depth does the same.
    for (int depth : {0, -3}) {
        tree.listed.clear();
        QStringList alone;
        QString again = QStringLiteral("/Data/");
        SearchDirs(tree, again, depth, alone);
        EXPECT_EQ(alone, QStringList{QStringLiteral("/Data/")});
        EXPECT_EQ(tree.listed, QStringList{QStringLiteral("/Data/")});
    }
}

// A Stop asked for while a directory is listed (a big network tree takes long) ends the search
// there: nothing more is listed, and what that listing gave is not taken. The next search that
// gets the same request runs in full.
TEST(SearchDirs, AStopDuringAListingEndsTheSearch) {
    FakeTree tree;
    tree.dirs[QStringLiteral("/Data/")] = {
        {QStringLiteral("A"), true}, {QStringLiteral("B"), true}, {QStringLiteral("C"), true}};
    tree.dirs[QStringLiteral("/Data/A/")] = {{QStringLiteral("A1"), true}};
    tree.dirs[QStringLiteral("/Data/B/")] = {{QStringLiteral("B1"), true}};
    StopRequest stop;
    tree.whileListing = [&](const QString& path) {
        if (path == QStringLiteral("/Data/A/"))
            stop.Request();
    };
    QString root = QStringLiteral("/Data");
    QStringList result;
    int pumps = 0;
    SearchDirs(
        tree, root, 100, result, [&] { ++pumps; }, &stop);
    EXPECT_EQ(result, (QStringList{QStringLiteral("/Data/"), QStringLiteral("/Data/A"),
                                   QStringLiteral("/Data/B"), QStringLiteral("/Data/C")}));
    EXPECT_EQ(tree.listed, (QStringList{QStringLiteral("/Data/"), QStringLiteral("/Data/A/")}));

    tree.whileListing = {};
    tree.listed.clear();
    QStringList whole;
    SearchDirs(tree, root, 100, whole, {}, &stop);
    EXPECT_EQ(whole.size(), 6);
    EXPECT_EQ(tree.listed.size(), 6);
}

// A Stop clicked while messages pass ends the search before the next directory or entry is
// taken, also between listings of directories with a single entry each.
TEST(SearchDirs, AStopWhileMessagesPassEndsTheSearch) {
    FakeTree tree;
    tree.dirs[QStringLiteral("/Data/")] = {{QStringLiteral("A"), true}};
    tree.dirs[QStringLiteral("/Data/A/")] = {{QStringLiteral("A1"), true}};
    tree.dirs[QStringLiteral("/Data/A/A1/")] = {{QStringLiteral("A2"), true}};
    for (int stopAtPause : {1, 2, 3}) {
        SCOPED_TRACE(stopAtPause);
        StopRequest stop;
        int pauses = 0;
        tree.listed.clear();
        QString root = QStringLiteral("/Data");
        QStringList result;
        PumpTimer::SetInterval(std::chrono::milliseconds(0)); // every pause is due
        SearchDirs(
            tree, root, 100, result,
            [&] {
                if (++pauses == stopAtPause)
                    stop.Request();
            },
            &stop);
        PumpTimer::SetInterval(std::chrono::milliseconds(100));
        EXPECT_EQ(pauses, stopAtPause);
        // Messages pass before each listing: the stop at the n-th pause leaves n - 1 listings.
        EXPECT_EQ(tree.listed.size(), stopAtPause - 1);
        EXPECT_EQ(result.size(), stopAtPause);
    }
}

TEST(SearchDirs, OverlappingRootsAppendTwice) {
    FakeTree tree;
    tree.dirs[QStringLiteral("/Data/")] = {{QStringLiteral("A"), true}};
    QStringList result;
    for (int i = 0; i < 2; ++i) {
        QString root = QStringLiteral("/Data");
        SearchDirs(tree, root, 100, result);
    }
    EXPECT_EQ(result, (QStringList{QStringLiteral("/Data/"), QStringLiteral("/Data/A"),
                                   QStringLiteral("/Data/"), QStringLiteral("/Data/A")}));
}

// A reader that knows why listings failed and which access lists are missing.
class FailedListings : public IFileSecurity {
public:
    QMap<QString, QString> problems; // why a directory could not be listed
    QStringList missing;             // directories whose access list is "not found"
    QStringList asked;               // access lists asked for

    std::optional<std::vector<DirEntry>> ListDirectory(const QString&) override {
        return std::nullopt;
    }
    QString DirectoryIdentity(const QString& path) override { return path; }
    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        asked << path;
        if (missing.contains(path))
            throw KrelvanError(ErrorNumber::FileNotFound, QStringLiteral("not found"));
        return {};
    }
    QString ListingProblem(const QString& path) override { return problems.value(path); }
};

// A listed directory that could not be listed is named with why: one that does not exist, on
// this computer or on its share, or on a server without its share, and any other failure with
// what the listing met. Only a listing answered "no such file" asks for an access list, so a
// server that does not answer is not asked again.
TEST(SearchDirs, ARootThatCouldNotBeListedIsNamedWithWhy) {
    const QString noSuch = QString::fromLocal8Bit(std::strerror(ENOENT));
    const QString share = QStringLiteral("\\\\srv\\data\\");
    struct Case {
        QString root;
        QString problem;
        QStringList missing;
        QString said;
        QStringList asked;
    };
    const Case cases[] = {
        {QStringLiteral("/srv/a/"), {}, {}, {}, {}},
        {QStringLiteral("/srv/gone/"),
         noSuch,
         {QStringLiteral("/srv/gone/")},
         QStringLiteral("Directory /srv/gone does not exist."),
         {QStringLiteral("/srv/gone/")}},
        {share + QStringLiteral("Missing\\"),
         QStringLiteral("the listing failed at every attempt: ") + noSuch,
         {share + QStringLiteral("Missing\\")},
         QStringLiteral("Directory \\\\srv\\data\\Missing does not exist on the share "
                        "\\\\srv\\data."),
         {share + QStringLiteral("Missing\\"), share}},
        {QStringLiteral("\\\\srv\\nosuch\\x\\"),
         noSuch,
         {QStringLiteral("\\\\srv\\nosuch\\x\\"), QStringLiteral("\\\\srv\\nosuch\\")},
         QStringLiteral("Directory \\\\srv\\nosuch\\x does not exist: the server \\\\srv has no "
                        "share \"nosuch\"."),
         {QStringLiteral("\\\\srv\\nosuch\\x\\"), QStringLiteral("\\\\srv\\nosuch\\")}},
        {QStringLiteral("\\\\srv\\nosuch\\"),
         noSuch,
         {QStringLiteral("\\\\srv\\nosuch\\")},
         QStringLiteral("Directory \\\\srv\\nosuch does not exist: the server \\\\srv has no "
                        "share \"nosuch\"."),
         {QStringLiteral("\\\\srv\\nosuch\\")}},
        // Answered "no such file" for a moment, but there after all.
        {share + QStringLiteral("Back\\"),
         QStringLiteral("the listing failed at every attempt: ") + noSuch,
         {},
         QStringLiteral("Directory \\\\srv\\data\\Back could not be listed (the listing "
                        "failed at every attempt: ") +
             noSuch + QStringLiteral(")."),
         {share + QStringLiteral("Back\\")}},
        {share + QStringLiteral("Far\\"),
         QStringLiteral("the server \\\\srv stopped answering"),
         {},
         QStringLiteral("Directory \\\\srv\\data\\Far could not be listed (the server "
                        "\\\\srv stopped answering)."),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        FailedListings reader;
        if (!c.problem.isEmpty())
            reader.problems[c.root] = c.problem;
        reader.missing = c.missing;
        EXPECT_EQ(RootListingProblem(reader, c.root), c.said);
        EXPECT_EQ(reader.asked, c.asked);
    }
}

} // namespace
