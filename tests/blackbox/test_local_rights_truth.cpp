// A local Linux tree with POSIX ACLs, scanned by the built program: the rights that the user view,
// the group view and "-report -UsersIncluded" give each account equal what the file system
// grants that account, whatever the Domain setting: a user as access(2) answers it (tried as the
// user with setpriv, on the directory itself: what its own access list grants), a group by its
// own entries as getfacl shows them. A directory where an account has nothing, between two where
// it has, shows nothing for it.
#include "analysis/RightsTree.h"
#include "analysis/TreeNodes.h"
#include "analysis/clsAnalysis.h"
#include "analysis/modTree.h"
#include "core/DatabaseSetup.h"
#include "platform/FileSecurity.h"
#include "platform/ProgramFolder.h"
#include "support/NssWrapper.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// An account of the fixture: its name, uid and primary gid.
struct Account {
    QString name;
    unsigned uid;
    unsigned gid;
};

// The users and groups the system gives (nss_wrapper files): every user has a group of its own
// name; "users" (gid 100) is a real group with bob alone; staff holds bob and carol; ga holds
// erin, gb erin and dave.
const QList<Account> kUsers = {{"alice", 61001, 61001}, {"bob", 61002, 61002},
                               {"carol", 61003, 61003}, {"dave", 61004, 61004},
                               {"erin", 61005, 61005},  {"dan", 61006, 61006}};
// Groups checked in the group view, with their gid.
const QList<Account> kGroups = {{"users", 0, 100},    {"staff", 0, 61010}, {"alice", 0, 61001},
                                {"gapgrp", 0, 61020}, {"ga", 0, 61030},    {"gb", 0, 61031}};

const char* kPasswd = "root:x:0:0:root:/root:/bin/sh\n"
                      "alice:x:61001:61001::/:/bin/sh\n"
                      "bob:x:61002:61002::/:/bin/sh\n"
                      "carol:x:61003:61003::/:/bin/sh\n"
                      "dave:x:61004:61004::/:/bin/sh\n"
                      "erin:x:61005:61005::/:/bin/sh\n"
                      "dan:x:61006:61006::/:/bin/sh\n"
                      "nobody7:x:61099:61099::/:/bin/sh\n";
const char* kGroup = "root:x:0:\n"
                     "users:x:100:bob\n"
                     "alice:x:61001:\n"
                     "bob:x:61002:\n"
                     "carol:x:61003:\n"
                     "dave:x:61004:\n"
                     "erin:x:61005:\n"
                     "dan:x:61006:\n"
                     "gapgrp:x:61020:\n"
                     "staff:x:61010:bob,carol\n"
                     "ga:x:61030:erin\n"
                     "gb:x:61031:erin,dave\n"
                     "nobody7:x:61099:\n";

// The rights text that the program gives for what an account may do with a directory, each word
// one that the kernel confirms: read, write and search all: "Full"; write and search (create and
// delete entries): "Write&Delete"; read and search: "List&Read"; read alone (names, no entering):
// "List"; search alone (entering, no listing): "Execute"; nothing else (write without search
// creates nothing): empty.
QString rightsOf(const QString& rwx) {
    const bool r = rwx.contains(QLatin1Char('r'));
    const bool w = rwx.contains(QLatin1Char('w'));
    const bool x = rwx.contains(QLatin1Char('x'));
    if (r && w && x)
        return QStringLiteral("Full");
    if (w && x)
        return QStringLiteral("Write&Delete");
    if (r && x)
        return QStringLiteral("List&Read");
    if (r)
        return QStringLiteral("List");
    if (x)
        return QStringLiteral("Execute");
    return {};
}

// The strength of a rights text, to keep the strongest of several (as the report ranks them).
int strength(const QString& right) {
    static const QStringList order = {"", "List", "List&Read", "Execute", "Write&Delete", "Full"};
    return static_cast<int>(order.indexOf(right));
}

// A local directory as the trees key it: in its stored form, a "|" of its name as "\x7C" and a
// "\" as "\x5C" (the stored text writes an apostrophe as "|").
QString shownPath(const QString& directory) {
    return VisiblePathText(directory);
}

class LocalRightsTruth : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to own files as other users and to try access as them";
        m_library = NssWrapperLibrary();
        if (m_library.isEmpty())
            GTEST_SKIP() << "libnss_wrapper.so is not installed";
        ASSERT_TRUE(m_base.isValid());
        ASSERT_TRUE(m_nss.isValid());
        chmod(QFile::encodeName(m_base.path()).constData(), 0755);
        writeFile(m_nss.filePath("passwd"), kPasswd);
        writeFile(m_nss.filePath("group"), kGroup);
        m_env.insert("LD_PRELOAD", m_library);
        m_env.insert("NSS_WRAPPER_PASSWD", m_nss.filePath("passwd"));
        m_env.insert("NSS_WRAPPER_GROUP", m_nss.filePath("group"));
        m_env.insert("NSS_WRAPPER_HOSTNAME", "pc7.example.org");
        // A template whose rows are easy to read back.
        m_program.writeFile("Directories.html",
                            "<p>[root]</p><table>\n<tr><td>[sub-directory]</td><td>[member]</td>"
                            "<td>[description]</td><td>[permission]</td></tr>\n</table>");

        // Tree: owner alice and group alice (one name), named user dave, the groups users and
        // staff, a mask, and "other" r-x for erin, who has no entry. Shared: root and root,
        // users with rwx, "other" search only; its default ACL also names erin, which grants
        // her nothing on Shared itself but is what Inherited, made below it, takes. Masked:
        // owner carol with nothing, so her group staff's rwx (limited by the mask to r-x, as
        // named dave's rwx) does not reach her; "other" r-x.
        m_tree = m_base.path() + QStringLiteral("/Tree");
        for (const char* sub : {"/Shared", "/Masked"})
            ASSERT_TRUE(QDir().mkpath(m_tree + QLatin1String(sub)));
        run("chown", {"61001:61001", m_tree});
        run("setfacl",
            {"-m", "u::rwx,g::r-x,g:100:r-x,u:61004:r-x,g:61010:r-x,m::r-x,o::r-x", m_tree});
        run("chown", {"0:0", m_tree + "/Shared"});
        run("setfacl", {"-m", "u::rwx,g::r-x,g:100:rwx,m::rwx,o::--x", m_tree + "/Shared"});
        run("setfacl",
            {"-d", "-m", "u::rwx,g::r-x,g:100:rwx,u:61005:rwx,m::rwx,o::---", m_tree + "/Shared"});
        ASSERT_TRUE(QDir().mkpath(m_tree + "/Shared/Inherited"));
        run("chown", {"61003:61010", m_tree + "/Masked"});
        run("setfacl", {"-m", "u::---,u:61004:rwx,g::rwx,m::r-x,o::r-x", m_tree + "/Masked"});

        // Gap: Data grants the group gapgrp and the user dan everything, Data/Mid has no entry
        // for either (and nothing for "other"), Data/Mid/Leaf grants both read and search.
        ASSERT_TRUE(QDir().mkpath(m_tree + "/Data/Mid/Leaf"));
        run("setfacl", {"-m", "u::rwx,g::r-x,o::r-x,g:61020:rwx,u:61006:rwx", m_tree + "/Data"});
        run("setfacl", {"-m", "u::rwx,g::---,o::---", m_tree + "/Data/Mid"});
        run("setfacl",
            {"-m", "u::rwx,g::---,o::---,g:61020:r-x,u:61006:r-x", m_tree + "/Data/Mid/Leaf"});
        m_directories = {m_tree,
                         m_tree + "/Shared",
                         m_tree + "/Shared/Inherited",
                         m_tree + "/Masked",
                         m_tree + "/Data",
                         m_tree + "/Data/Mid",
                         m_tree + "/Data/Mid/Leaf"};
    }

    void run(const char* program, const QStringList& args) {
        const RunResult r = RunProcess(QString::fromLatin1(program), args, 30000);
        ASSERT_EQ(r.exitCode, 0) << program << " " << args.join(' ').toStdString() << ": "
                                 << r.err.toStdString();
    }

    // What the system lets `uid` (primary group `gid`) do with `directory`, for the directory
    // reached through a descriptor that root opened, so that the search right on the
    // directories above (which the views do not weigh) plays no part, while the directory's own
    // search bit still does: "r" and "x" as access(2) answers them, "w" when a directory can be
    // made (and removed) in it, which asks write and search at once. With `initGroups` the
    // account's supplementary groups come from the same user database that the program reads;
    // without, it has its primary group alone.
    QString granted(unsigned uid, unsigned gid, bool initGroups, const QString& directory) {
        QStringList args{"-c",
                         "exec 3<\"$1\"; shift; exec \"$@\"",
                         "sh",
                         directory,
                         "setpriv",
                         QStringLiteral("--reuid=%1").arg(uid),
                         QStringLiteral("--regid=%1").arg(gid)};
        args << (initGroups ? QStringLiteral("--init-groups") : QStringLiteral("--clear-groups"));
        args << "sh"
             << "-c"
             << "d=/proc/self/fd/3; test -r $d && printf r; "
                "mkdir $d/.krelvan-probe 2>/dev/null && rmdir $d/.krelvan-probe && printf w; "
                "test -x $d && printf x; true";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(m_env);
        const RunResult r = RunProcess(QStringLiteral("sh"), args, 30000, env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.trimmed();
    }

    // What the access ACL of `directory` grants the group `gid` by its own entries (the owning
    // group's and a named one, as the mask leaves them), as getfacl shows it: "r", "w", "x".
    QString groupEntries(unsigned gid, const QString& directory) {
        const RunResult r =
            RunProcess(QStringLiteral("getfacl"),
                       {"-n", "--omit-header", "--absolute-names", directory}, 30000);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        struct stat st;
        EXPECT_EQ(stat(QFile::encodeName(directory).constData(), &st), 0);
        QString perms;
        for (const QString& line : r.out.split(QLatin1Char('\n'))) {
            // "group::r-x", "group:100:rwx\t#effective:r-x"
            const QStringList fields = line.section(QLatin1Char('\t'), 0, 0).split(':');
            if (fields.size() != 3 || fields[0] != QLatin1String("group"))
                continue;
            const bool ours =
                fields[1].isEmpty() ? st.st_gid == gid : fields[1] == QString::number(gid);
            if (!ours)
                continue;
            const qsizetype effective = line.indexOf(QLatin1String("#effective:"));
            perms += effective < 0 ? fields[2] : line.mid(effective + 11, 3);
        }
        QString rwx;
        for (const char c : {'r', 'w', 'x'})
            if (perms.contains(QLatin1Char(c)))
                rwx += QLatin1Char(c);
        return rwx;
    }

    // The rights of `member` per directory as a rights view shows them (depth 99, every kind).
    QMap<QString, QString> viewRights(RightsView view, const QString& member) {
        RightsTreeChoices choices;
        choices.member = member;
        choices.kinds = {true, true, true, true, true, true, true};
        choices.directories = QStringList{QStringLiteral("All scanned directories")};
        choices.relatedGroups = true;
        choices.depthText = [] { return QStringLiteral("99"); };
        MemoryTreeNodes tree;
        QStringList colRights;
        EXPECT_EQ(FilterList(view, choices, tree, colRights, nullptr, nullptr),
                  RebuildResult::Built);
        QMap<QString, QString> rights;
        for (const QString& d : m_directories) {
            const int node =
                tree.Find(QStringLiteral("Scanned directories\\") + shownPath(d) + '/');
            const QString shown =
                node < 0 ? QString() : NodeRightsText(tree.Tag(node), tree.Image(node), colRights);
            // Each name reads as it is on disk; the listed directory is its whole path.
            if (node >= 0) {
                EXPECT_EQ(tree.Text(node), d == m_tree ? d : QFileInfo(d).fileName());
            }
            // A node that shows no right has the icon of no right too.
            if (shown == QLatin1String("None")) {
                EXPECT_EQ(tree.Image(node), kNoRightImage) << d.toStdString();
            }
            rights[d] = shown == QLatin1String("None") ? QString() : shown;
        }
        return rights;
    }

    // The strongest right per (directory, member cell) of "-report -UsersIncluded".
    QMap<QString, QMap<QString, QString>> reportRights(const QString& root = QString()) {
        const QString output = m_program.file("report.html");
        const RunResult r = m_program.run({"-report", "-Dir", root.isEmpty() ? m_tree : root,
                                           "-Output", output, "-UsersIncluded"},
                                          60000, m_env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString html = QString::fromUtf8(m_program.readFile("report.html"));

        QMap<QString, QMap<QString, QString>> rights;
        static const QRegularExpression row(
            QStringLiteral("<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>"));
        QString directory;
        for (auto it = row.globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (!m.captured(1).isEmpty()) {
                directory = m.captured(1);
                while (directory.size() > 1 && directory.endsWith('/'))
                    directory.chop(1);
                directory.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
                directory.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            }
            QString right = m.captured(4);
            right.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            QString member = m.captured(2);
            member.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
            member.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            QString& best = rights[directory][member];
            if (strength(right) > strength(best))
                best = right;
        }
        return rights;
    }

    void scanWithDomain(const QString& domain) {
        m_program.writeFile("Krelvan.ini",
                            QStringLiteral("[Options]\r\nDomain=%1\r\nScanUsers=1\r\n"
                                           "ScanDirectories=1\r\nScanPrograms=0\r\n"
                                           "OverwriteData=1\r\nSubdirectoryCount=5\r\n"
                                           "[Directories]\r\nDirectoryCount=1\r\nDirectory1=%2\r\n")
                                .arg(domain, m_tree)
                                .toUtf8());
        const RunResult r = m_program.run({"-scan"}, 120000, m_env);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    QStringList query(const QString& sql) const {
        return TestDatabase::Query(m_program.file("NetworkInfo.mdb"), sql);
    }

    TempProgram m_program;
    QTemporaryDir m_base;
    QTemporaryDir m_nss;
    QString m_library;
    QProcessEnvironment m_env;
    QString m_tree;
    QStringList m_directories;
};

} // namespace

TEST_F(LocalRightsTruth, ViewsAndReportGrantWhatTheFileSystemGrants) {
    // What the file system grants, worked out once: each user with its own memberships, as
    // access(2) answers; each group by its own entries, as getfacl shows them.
    QMap<QString, QMap<QString, QString>> userTruth;
    QMap<QString, QMap<QString, QString>> groupTruth;
    for (const QString& d : m_directories) {
        for (const Account& u : kUsers)
            userTruth[u.name][d] = rightsOf(granted(u.uid, u.gid, true, d));
        for (const Account& g : kGroups)
            groupTruth[g.name][d] = rightsOf(groupEntries(g.gid, d));
    }
    // The fixture's own sanity: the owner, the group "users", the mask, "other", the default
    // ACL and the owner's class before its group's count.
    ASSERT_EQ(userTruth["alice"][m_tree], "Full");
    ASSERT_EQ(userTruth["bob"][m_tree + "/Shared"], "Full");
    ASSERT_EQ(userTruth["erin"][m_tree], "List&Read");
    ASSERT_EQ(userTruth["erin"][m_tree + "/Shared"], "Execute");
    ASSERT_EQ(userTruth["erin"][m_tree + "/Shared/Inherited"], "Full");
    ASSERT_EQ(userTruth["alice"][m_tree + "/Shared/Inherited"], "");
    ASSERT_EQ(userTruth["dave"][m_tree + "/Masked"], "List&Read");
    ASSERT_EQ(userTruth["carol"][m_tree + "/Masked"], "");
    ASSERT_EQ(groupTruth["staff"][m_tree + "/Masked"], "List&Read");
    for (const auto* truth : {&userTruth["dan"], &groupTruth["gapgrp"]}) {
        ASSERT_EQ(truth->value(m_tree + "/Data"), "Full");
        ASSERT_EQ(truth->value(m_tree + "/Data/Mid"), "");
        ASSERT_EQ(truth->value(m_tree + "/Data/Mid/Leaf"), "List&Read");
    }

    // Domain: this computer's name, the workgroup, and none (the first domain listed).
    for (const QString& domain : {QStringLiteral("PC7"), QStringLiteral("WORKGROUP"), QString()}) {
        SCOPED_TRACE("Domain=" + domain.toStdString());
        scanWithDomain(domain);

        // Local users get only the groups the system gives them.
        EXPECT_EQ(query("SELECT COUNT(*) FROM UserGroup WHERE [Group] = 'Users'"),
                  QStringList{"0"});
        EXPECT_EQ(query("SELECT [Group] FROM UserGroup WHERE [User] = 'Unix User\\bob' "
                        "ORDER BY [Group]"),
                  (QStringList{"Unix Group\\bob", "Unix Group\\staff", "Unix Group\\users"}));
        // Every group that holds an entry is offered by its own name.
        EXPECT_EQ(query("SELECT DISTINCT Member FROM Permissions WHERE Member LIKE 'Unix Group%' "
                        "AND Member NOT IN (SELECT Groupname FROM Groups)"),
                  QStringList());

        SetProgramFolder(m_program.folder());
        gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                            m_program.file("NetworkInfo.mdb");
        for (const Account& u : kUsers)
            EXPECT_EQ(viewRights(RightsView::Users, "Unix User\\" + u.name), userTruth[u.name])
                << "user view of " << u.name.toStdString();
        for (const Account& g : kGroups) {
            // The group view shows the group's own entries: one level up adds nothing here.
            EXPECT_EQ(viewRights(RightsView::Groups, "Unix Group\\" + g.name), groupTruth[g.name])
                << "group view of " << g.name.toStdString();
        }
        SetProgramFolder(QString());
        gConnectionString.clear();

        // A user listed under no entry of a directory has what Everyone's row ("other") gives:
        // the report lists nobody under it, the entry names every user already.
        const auto report = reportRights();
        for (const Account& u : kUsers)
            for (const QString& d : m_directories) {
                const QMap<QString, QString> rows = report.value(d);
                const QString user = "Unix User\\" + u.name;
                EXPECT_EQ(rows.contains(user) ? rows.value(user) : rows.value("Everyone"),
                          userTruth[u.name][d])
                    << "report of " << u.name.toStdString() << " on " << d.toStdString();
            }
        // The owner and the owning group of one name are two members of the report (the owner
        // by its full name).
        EXPECT_EQ(report.value(m_tree + "/Shared").value("root"), "Full");
        EXPECT_EQ(report.value(m_tree + "/Shared").value("Unix Group\\root"), "List&Read");
    }
}

// The owner with a named entry of his own, the permission sets that lack the read or the search
// bit (also through a mask), and two names that differ in an apostrophe and a "|": every cell of
// the user view, the group view and "-report -UsersIncluded" is what the kernel grants.
TEST_F(LocalRightsTruth, OwnerSearchBitMaskAndLookAlikeNamesGrantWhatTheKernelGrants) {
    // Owner: alice owns it with nothing; her named entry rwx is never read for her (acl(5)).
    // ReadWrite: bob rw-, no search bit. SearchOnly: carol --x. ReadOnly: staff r--.
    // MaskRw: dave and staff rwx, limited by the mask to rw-; "other" --x.
    // x'y is root's alone, x|y open to everyone; so are Mixed and mixed, one name in two cases.
    const QString cases = m_base.path() + QStringLiteral("/Cases");
    m_tree = cases;
    m_directories = {cases};
    for (const char* sub : {"Owner", "ReadWrite", "SearchOnly", "ReadOnly", "MaskRw", "x'y", "x|y",
                            "Mixed", "mixed"}) {
        ASSERT_TRUE(QDir().mkpath(cases + '/' + QLatin1String(sub)));
        m_directories << cases + '/' + QLatin1String(sub);
    }
    chmod(QFile::encodeName(cases).constData(), 0755);
    run("chown", {"61001:0", cases + "/Owner"});
    run("setfacl", {"-m", "u::---,u:61001:rwx,g::r-x,m::rwx,o::r-x", cases + "/Owner"});
    run("setfacl", {"-m", "u::rwx,g::---,u:61002:rw-,m::rw-,o::---", cases + "/ReadWrite"});
    run("setfacl", {"-m", "u::rwx,g::---,u:61003:--x,m::rwx,o::---", cases + "/SearchOnly"});
    run("setfacl", {"-m", "u::rwx,g::---,g:61010:r--,m::rwx,o::---", cases + "/ReadOnly"});
    run("setfacl",
        {"-m", "u::rwx,g::---,u:61004:rwx,g:61010:rwx,m::rw-,o::--x", cases + "/MaskRw"});
    chmod(QFile::encodeName(cases + "/x'y").constData(), 0700);
    chmod(QFile::encodeName(cases + "/x|y").constData(), 0777);
    chmod(QFile::encodeName(cases + "/Mixed").constData(), 0700);
    chmod(QFile::encodeName(cases + "/mixed").constData(), 0777);

    QMap<QString, QMap<QString, QString>> userTruth;
    QMap<QString, QMap<QString, QString>> groupTruth;
    for (const QString& d : m_directories) {
        for (const Account& u : kUsers)
            userTruth[u.name][d] = rightsOf(granted(u.uid, u.gid, true, d));
        for (const Account& g : kGroups)
            groupTruth[g.name][d] = rightsOf(groupEntries(g.gid, d));
    }
    // The fixture's own sanity: what each case is about, as the kernel answers it.
    ASSERT_EQ(userTruth["alice"][cases + "/Owner"], "");
    ASSERT_EQ(userTruth["bob"][cases + "/Owner"], "List&Read");
    ASSERT_EQ(userTruth["bob"][cases + "/ReadWrite"], "List");
    ASSERT_EQ(userTruth["carol"][cases + "/SearchOnly"], "Execute");
    ASSERT_EQ(userTruth["carol"][cases + "/ReadOnly"], "List");
    ASSERT_EQ(userTruth["dave"][cases + "/MaskRw"], "List");
    ASSERT_EQ(userTruth["erin"][cases + "/MaskRw"], "Execute");
    ASSERT_EQ(groupTruth["staff"][cases + "/MaskRw"], "List");
    ASSERT_EQ(userTruth["erin"][cases + "/x'y"], "");
    ASSERT_EQ(userTruth["erin"][cases + "/x|y"], "Full");
    ASSERT_EQ(userTruth["erin"][cases + "/Mixed"], "");
    ASSERT_EQ(userTruth["erin"][cases + "/mixed"], "Full");

    scanWithDomain(QStringLiteral("PC7"));
    // Each directory, a stored path of its own.
    EXPECT_EQ(query("SELECT COUNT(DISTINCT Path COLLATE BINARY) FROM Permissions"),
              QStringList{QString::number(m_directories.size())});

    SetProgramFolder(m_program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        m_program.file("NetworkInfo.mdb");
    for (const Account& u : kUsers)
        EXPECT_EQ(viewRights(RightsView::Users, "Unix User\\" + u.name), userTruth[u.name])
            << "user view of " << u.name.toStdString();
    for (const Account& g : kGroups)
        EXPECT_EQ(viewRights(RightsView::Groups, "Unix Group\\" + g.name), groupTruth[g.name])
            << "group view of " << g.name.toStdString();
    // A directory chosen as listed (typed) is the directory of that name alone.
    for (const QString& name : {QStringLiteral("x'y"), QStringLiteral("x|y")}) {
        const QString d = cases + '/' + name;
        QStringList dirs, rights;
        ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString(), "Unix User\\erin", dirs, rights,
                                              nullptr, nullptr, {d}, true),
                  1);
        EXPECT_EQ(dirs, userTruth["erin"][d].isEmpty() ? QStringList() : QStringList{shownPath(d)})
            << name.toStdString();
    }
    SetProgramFolder(QString());
    gConnectionString.clear();

    // A user listed under no entry has what Everyone's row gives, as in the table above.
    const auto report = reportRights();
    for (const Account& u : kUsers)
        for (const QString& d : m_directories) {
            const QMap<QString, QString> rows = report.value(d);
            const QString user = "Unix User\\" + u.name;
            EXPECT_EQ(rows.contains(user) ? rows.value(user) : rows.value("Everyone"),
                      userTruth[u.name][d])
                << "report of " << u.name.toStdString() << " on " << d.toStdString();
        }
    // Each of the two look-alike names, asked for by name, is reported alone: root's x'y
    // without the Everyone entry of x|y, and x|y with it.
    for (const QString& name : {QStringLiteral("x'y"), QStringLiteral("x|y")}) {
        const QString d = cases + '/' + name;
        const auto alone = reportRights(d);
        EXPECT_EQ(alone.keys(), QStringList{d}) << name.toStdString();
        EXPECT_EQ(alone.value(d).value("Everyone"), userTruth["erin"][d]) << name.toStdString();
        EXPECT_EQ(alone.value(d).value("root"), "Full") << name.toStdString();
    }
}

// The kernel's own shortcuts on a local directory. MaskZero: the mode's group bits (the mask)
// are zero, so the kernel reads no access list: dave's "user:dave:---" and staff's rwx do not
// count, and they get what "other" grants (rwx); alice, in the owning group, gets the group bits
// (nothing). TwoGroups: erin in ga (--x) and gb (r-x) may list and enter; WriteAndSearch: ga -w-
// and gb --x let her enter but create nothing (no one entry holds write and search);
// ListAndChange: ga r-- and gb -wx give her everything. Sticky: 1777; "Full" for everyone, yet
// no one removes another's entry there, as the README says. Every cell of the user view, the
// group view and "-report -UsersIncluded" is what the kernel grants.
TEST_F(LocalRightsTruth, MaskZeroSeveralGroupsAndStickyGrantWhatTheKernelGrants) {
    const QString kernel = m_base.path() + QStringLiteral("/Kernel");
    m_tree = kernel;
    m_directories = {kernel};
    for (const char* sub : {"MaskZero", "TwoGroups", "WriteAndSearch", "ListAndChange", "Sticky"}) {
        ASSERT_TRUE(QDir().mkpath(kernel + '/' + QLatin1String(sub)));
        m_directories << kernel + '/' + QLatin1String(sub);
    }
    chmod(QFile::encodeName(kernel).constData(), 0755);
    run("chown", {"0:61001", kernel + "/MaskZero"});
    run("setfacl",
        {"-m", "u::rwx,u:61004:---,g::r-x,g:61010:rwx,m::---,o::rwx", kernel + "/MaskZero"});
    run("setfacl",
        {"-m", "u::rwx,g::---,g:61030:--x,g:61031:r-x,m::r-x,o::---", kernel + "/TwoGroups"});
    run("setfacl",
        {"-m", "u::rwx,g::---,g:61030:-w-,g:61031:--x,m::rwx,o::---", kernel + "/WriteAndSearch"});
    run("setfacl",
        {"-m", "u::rwx,g::---,g:61030:r--,g:61031:-wx,m::rwx,o::---", kernel + "/ListAndChange"});
    const QString sticky = kernel + "/Sticky";
    chmod(QFile::encodeName(sticky).constData(), 01777);
    writeFile(sticky + "/bobs", "bob's\n");
    run("chown", {"61002:61002", sticky + "/bobs"});

    QMap<QString, QMap<QString, QString>> userTruth;
    QMap<QString, QMap<QString, QString>> groupTruth;
    for (const QString& d : m_directories) {
        for (const Account& u : kUsers)
            userTruth[u.name][d] = rightsOf(granted(u.uid, u.gid, true, d));
        for (const Account& g : kGroups)
            groupTruth[g.name][d] = rightsOf(groupEntries(g.gid, d));
    }
    // The fixture's own sanity: each shortcut as the kernel answers it.
    ASSERT_EQ(userTruth["dave"][kernel + "/MaskZero"], "Full");
    ASSERT_EQ(userTruth["bob"][kernel + "/MaskZero"], "Full");
    ASSERT_EQ(userTruth["alice"][kernel + "/MaskZero"], "");
    ASSERT_EQ(groupTruth["staff"][kernel + "/MaskZero"], "");
    ASSERT_EQ(userTruth["erin"][kernel + "/TwoGroups"], "List&Read");
    ASSERT_EQ(userTruth["erin"][kernel + "/WriteAndSearch"], "Execute");
    ASSERT_EQ(userTruth["erin"][kernel + "/ListAndChange"], "Full");
    ASSERT_EQ(userTruth["dave"][kernel + "/ListAndChange"], "Write&Delete");
    ASSERT_EQ(userTruth["erin"][sticky], "Full");
    // Full on a sticky directory: erin may not remove bob's entry there, only her own.
    const RunResult removal = RunProcess(
        QStringLiteral("setpriv"),
        {"--reuid=61005", "--regid=61005", "--clear-groups", "sh", "-c",
         "rm -f \"$1/bobs\" 2>/dev/null; mkdir \"$1/erins\" && rmdir \"$1/erins\"", "sh", sticky},
        30000);
    EXPECT_EQ(removal.exitCode, 0) << removal.err.toStdString();
    EXPECT_TRUE(QFile::exists(sticky + "/bobs"));

    scanWithDomain(QStringLiteral("PC7"));

    SetProgramFolder(m_program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        m_program.file("NetworkInfo.mdb");
    for (const Account& u : kUsers)
        EXPECT_EQ(viewRights(RightsView::Users, "Unix User\\" + u.name), userTruth[u.name])
            << "user view of " << u.name.toStdString();
    for (const Account& g : kGroups)
        EXPECT_EQ(viewRights(RightsView::Groups, "Unix Group\\" + g.name), groupTruth[g.name])
            << "group view of " << g.name.toStdString();
    // Chosen by their kinds, the groups' entries together are what is filtered: erin's List&Read
    // in TwoGroups is a "List" right and no "Execute" one; ListAndChange is "Full" though
    // neither of its entries is.
    const struct {
        const char* filter;
        QStringList directories;
    } filtered[] = {
        {"Right LIKE '%List%'", {kernel, kernel + "/TwoGroups"}},
        {"Right LIKE '%Execute%'", {kernel + "/WriteAndSearch"}},
        {"Right LIKE '%Full%'", {kernel + "/MaskZero", kernel + "/ListAndChange", sticky}},
    };
    for (const auto& c : filtered) {
        QStringList dirs, rights;
        ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString::fromLatin1(c.filter),
                                              "Unix User\\erin", dirs, rights, nullptr, nullptr, {},
                                              true),
                  1);
        QStringList expected;
        for (const QString& d : c.directories)
            expected << shownPath(d);
        for (QString& d : dirs) // the listed directory is stored with its "/"
            if (d.size() > 1 && d.endsWith(QLatin1Char('/')))
                d.chop(1);
        dirs.sort();
        expected.sort();
        EXPECT_EQ(dirs.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n'))) << c.filter;
    }
    SetProgramFolder(QString());
    gConnectionString.clear();

    const auto report = reportRights();
    for (const Account& u : kUsers)
        for (const QString& d : m_directories) {
            const QMap<QString, QString> rows = report.value(d);
            const QString user = "Unix User\\" + u.name;
            EXPECT_EQ(rows.contains(user) ? rows.value(user) : rows.value("Everyone"),
                      userTruth[u.name][d])
                << "report of " << u.name.toStdString() << " on " << d.toStdString();
        }
    // Under each of her groups erin is listed with what they allow her together.
    SetProgramFolder(m_program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        m_program.file("NetworkInfo.mdb");
    QStringList dirs, users, rights;
    ASSERT_EQ(clsAnalysis().GetAllPermissions(QString(), kernel + "/TwoGroups", QString(), dirs,
                                              users, rights, nullptr, nullptr, true),
              1);
    SetProgramFolder(QString());
    gConnectionString.clear();
    QMap<QString, QString> erinUnder; // member -> erin's right listed under it
    QString member;
    for (qsizetype i = 0; i < users.size(); ++i) {
        if (!users[i].startsWith(QLatin1String("Unix User\\")))
            member = users[i];
        else if (users[i].section(QLatin1Char('|'), 0, 0) == QLatin1String("Unix User\\erin"))
            erinUnder[member] = rights[i];
    }
    EXPECT_EQ(erinUnder, (QMap<QString, QString>{{"Unix Group\\ga", "List&Read"},
                                                 {"Unix Group\\gb", "List&Read"}}));
}

// Two local users whose names differ only in an apostrophe and a "|" (tq'y, tq|y), two such
// groups (tqg'q, tqg|q), and directory names with a "|", a "\" and an apostrophe: each account
// is a member of its own, picked by its own name, with its own rights in the user view, the
// group view and "-report -UsersIncluded", as the kernel grants them; every name reads as it is
// on disk and in the user database.
TEST_F(LocalRightsTruth, LookAlikeAccountsAndNamesStayApart) {
    writeFile(m_nss.filePath("passwd"), QByteArray(kPasswd) + "tq'y:x:61051:61051::/:/bin/sh\n"
                                                              "tq|y:x:61052:61052::/:/bin/sh\n");
    writeFile(m_nss.filePath("group"), QByteArray(kGroup) + "tqp1:x:61051:\n"
                                                            "tqp2:x:61052:\n"
                                                            "tqg'q:x:61061:tq'y\n"
                                                            "tqg|q:x:61062:tq|y\n");
    const QList<Account> users = {{"tq'y", 61051, 61051}, {"tq|y", 61052, 61052}};
    const QList<Account> groups = {{"tqg'q", 0, 61061}, {"tqg|q", 0, 61062}};

    const QString names = m_base.path() + QStringLiteral("/Names");
    m_tree = names;
    m_directories = {names};
    const QList<std::pair<QString, const char*>> acls = {
        {"only'y", "u::rwx,g::---,o::---,u:61051:rwx,m::rwx"},
        {"only|y", "u::rwx,g::---,o::---,u:61052:r-x,m::rwx"},
        {"g'q", "u::rwx,g::---,o::---,g:61061:rwx,m::rwx"},
        {"g|q", "u::rwx,g::---,o::---,g:61062:--x,m::rwx"},
        {"=cmd|x", "u::rwx,g::---,o::r-x,u:61052:rwx,m::rwx"},
        {"back\\slash", "u::rwx,g::---,o::---,u:61051:r-x,g:61062:rwx,m::rwx"},
        {"it's", "u::rwx,g::---,o::--x,g:61061:r-x,u:61052:-wx,m::rwx"},
    };
    ASSERT_TRUE(QDir().mkpath(names));
    chmod(QFile::encodeName(names).constData(), 0755);
    for (const auto& [name, acl] : acls) {
        const QString d = names + '/' + name;
        ASSERT_TRUE(QDir().mkpath(d));
        run("setfacl", {"-m", QString::fromLatin1(acl), d});
        m_directories << d;
    }

    QMap<QString, QMap<QString, QString>> userTruth;
    QMap<QString, QMap<QString, QString>> groupTruth;
    for (const QString& d : m_directories) {
        for (const Account& u : users)
            userTruth[u.name][d] = rightsOf(granted(u.uid, u.gid, true, d));
        for (const Account& g : groups)
            groupTruth[g.name][d] = rightsOf(groupEntries(g.gid, d));
    }
    // The fixture's own sanity: the two users and the two groups are granted apart.
    ASSERT_EQ(userTruth["tq'y"][names + "/only'y"], "Full");
    ASSERT_EQ(userTruth["tq|y"][names + "/only'y"], "");
    ASSERT_EQ(userTruth["tq|y"][names + "/only|y"], "List&Read");
    ASSERT_EQ(userTruth["tq'y"][names + "/only|y"], "");
    ASSERT_EQ(userTruth["tq'y"][names + "/back\\slash"], "List&Read");
    ASSERT_EQ(userTruth["tq|y"][names + "/back\\slash"], "Full");
    ASSERT_EQ(userTruth["tq'y"][names + "/it's"], "List&Read");
    ASSERT_EQ(userTruth["tq|y"][names + "/it's"], "Write&Delete");
    ASSERT_EQ(groupTruth["tqg'q"][names + "/g'q"], "Full");
    ASSERT_EQ(groupTruth["tqg|q"][names + "/g'q"], "");
    ASSERT_EQ(groupTruth["tqg|q"][names + "/g|q"], "Execute");

    scanWithDomain(QStringLiteral("PC7"));
    // Stored apart; the apostrophe's name is stored as it always was.
    EXPECT_EQ(query("SELECT DISTINCT Member FROM Permissions WHERE Member LIKE 'Unix User\\tq%' "
                    "ORDER BY Member COLLATE BINARY"),
              (QStringList{"Unix User\\tq\\x7Cy", "Unix User\\tq|y"}));
    EXPECT_EQ(query("SELECT UserPath FROM Users WHERE UserPath LIKE 'Unix User\\tq%' "
                    "ORDER BY UserPath COLLATE BINARY"),
              (QStringList{"Unix User\\tq\\x7Cy", "Unix User\\tq|y"}));
    EXPECT_EQ(query("SELECT [User] || ' > ' || [Group] FROM UserGroup WHERE [Group] LIKE "
                    "'Unix Group\\tqg%' ORDER BY [Group] COLLATE BINARY"),
              (QStringList{"Unix User\\tq\\x7Cy > Unix Group\\tqg\\x7Cq",
                           "Unix User\\tq|y > Unix Group\\tqg|q"}));

    SetProgramFolder(m_program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        m_program.file("NetworkInfo.mdb");
    // The pick lists name each account as the user database does.
    QList<clsUser> listedUsers;
    ASSERT_EQ(clsAnalysis().GetUsers(QString(), listedUsers, nullptr, nullptr), 1);
    QStringList userPaths;
    for (const clsUser& u : listedUsers)
        if (u.UserPath().startsWith("Unix User\\tq"))
            userPaths << u.UserPath() + " / " + u.Username();
    userPaths.sort();
    EXPECT_EQ(userPaths, (QStringList{"Unix User\\tq'y / tq'y", "Unix User\\tq|y / tq|y"}));
    QStringList listedGroups;
    ASSERT_EQ(clsAnalysis().GetUsedGroups(QString(), listedGroups, nullptr, nullptr), 1);
    for (const char* g : {"Unix Group\\tqg'q", "Unix Group\\tqg|q"})
        EXPECT_TRUE(listedGroups.contains(QString::fromUtf8(g))) << g;

    for (const Account& u : users)
        EXPECT_EQ(viewRights(RightsView::Users, "Unix User\\" + u.name), userTruth[u.name])
            << "user view of " << u.name.toStdString();
    for (const Account& g : groups)
        EXPECT_EQ(viewRights(RightsView::Groups, "Unix Group\\" + g.name), groupTruth[g.name])
            << "group view of " << g.name.toStdString();
    SetProgramFolder(QString());
    gConnectionString.clear();

    // The report names each directory and each account as it is: a user listed under no entry
    // has what Everyone's row ("other") gives.
    const auto report = reportRights();
    EXPECT_EQ(report.keys(), [&] {
        QStringList sorted = m_directories;
        sorted.sort();
        return sorted;
    }());
    for (const Account& u : users)
        for (const QString& d : m_directories) {
            const QMap<QString, QString> rows = report.value(d);
            const QString user = "Unix User\\" + u.name;
            EXPECT_EQ(rows.contains(user) ? rows.value(user) : rows.value("Everyone"),
                      userTruth[u.name][d])
                << "report of " << u.name.toStdString() << " on " << d.toStdString();
        }
    for (const Account& g : groups)
        for (const QString& d : m_directories)
            EXPECT_EQ(report.value(d).value("Unix Group\\" + g.name), groupTruth[g.name][d])
                << "report of " << g.name.toStdString() << " on " << d.toStdString();
    // A directory asked for as typed is found and named as typed.
    for (const QString& name : {QStringLiteral("=cmd|x"), QStringLiteral("back\\slash")}) {
        const QString d = names + '/' + name;
        EXPECT_EQ(reportRights(d).keys(), QStringList{d}) << name.toStdString();
        EXPECT_TRUE(QString::fromUtf8(m_program.readFile("report.html"))
                        .startsWith("<p>" + d.toHtmlEscaped() + "</p>"))
            << name.toStdString();
    }
}
