// The user view of the built program on a real X server, on a database that "-scan" filled
// from the private Samba domain: the domain user with a deny is picked as a user would pick
// her, and the tree shows, directory by directory, the rights that smbcacls gives her, her
// groups and every signed-in user.
#include "AccessibleTree.h"
#include "RightsViewWalk.h"
#include "XSession.h"
#include "support/SambaServer.h"
#include "support/ShareAcl.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <map>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Converts through toStdString, which encodes as UTF-8, so failure messages can stream a QString
// as a std::string.
std::string S(const QString& text) {
    return text.toStdString();
}

// The share the scan lists as its one directory; its length, plus one for the backslash after it,
// also strips the share prefix from stored paths below.
const QString kShare = QStringLiteral("\\\\127.0.0.2\\data");

TEST(DomainUserOnDisplay, UserViewShowsTheRightsAndTheDenyTheServerGives) {
    // Each missing prerequisite (an X server, accessibility support, a Samba server) makes the
    // test report as skipped rather than failed.
    if (const QString why = XSession::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    if (const QString why = XSession::accessibilityUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    if (const QString why = SambaServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);

    // The scan, inside the server's namespaces, with the domain typed by its name.
    SambaServer server;
    ASSERT_TRUE(server.ok()) << S(server.error());
    TempProgram scanned;
    {
        // The scan runs inside the server's namespaces; if the mount namespace was not joined,
        // leave() comes before the skip so the test process is not left inside.
        ASSERT_TRUE(server.enter());
        if (!server.enteredMount()) {
            server.leave();
            GTEST_SKIP() << "the server's mount namespace (its client configuration) cannot be "
                            "joined";
        }
        // AllSubdirectories makes the scan walk every level of the share; the "\\" before "\r\n"
        // ends Directory1 with a backslash after the share.
        scanned.writeFile(QStringLiteral("Krelvan.ini"),
                          QStringLiteral("[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=1\r\n"
                                         "ScanDirectories=1\r\nScanPrograms=0\r\n"
                                         "OverwriteData=1\r\nAllSubdirectories=1\r\n"
                                         "ShowQuickStart=0\r\nCheckForUpdates=0\r\n"
                                         "[Directories]\r\nDirectoryCount=1\r\nDirectory1=%1\\\r\n")
                              .arg(kShare)
                              .toUtf8());
        // leave() comes before the exit code is checked, so a failing ASSERT cannot return while
        // still inside the namespaces.
        const RunResult scan = scanned.scanWithAuth(server.authFile());
        server.leave();
        ASSERT_EQ(scan.exitCode, 0) << S(scan.err);
    }
    const QString db = scanned.file(QStringLiteral("NetworkInfo.mdb"));
    // The account may be stored bare or after a domain and a backslash; exactly one row must
    // match, and a failure lists every stored UserPath.
    const QStringList stored =
        TestDatabase::Query(db, QStringLiteral("select UserPath from Users where UserPath = "
                                               "'krcarol' or UserPath like '%\\krcarol'"));
    ASSERT_EQ(stored.size(), 1) << S(TestDatabase::Query(db, QStringLiteral("select UserPath "
                                                                            "from Users"))
                                         .join(QLatin1Char(',')));
    const QString carol = stored.first();

    // What the server grants krcarol and the groups it lists her in (directly or through a
    // member group), as "path|right".
    std::map<QString, QString> membersOf; // group -> the output of "net rpc group members"
    // Each group's member listing is kept as raw output; the search below looks for a backslash,
    // the account and a newline, so only a whole name ending a line matches.
    for (const char* group : {"Domain Users", "Domain Admins", "krdev", "kropps", "krlocal"}) {
        const RunResult r =
            server.exec({QStringLiteral("net"), QStringLiteral("rpc"), QStringLiteral("group"),
                         QStringLiteral("members"), QLatin1String(group), QStringLiteral("-S"),
                         QStringLiteral("127.0.0.2"), QStringLiteral("-A"), server.authFile()});
        ASSERT_EQ(r.exitCode, 0) << group << ": " << S(r.err);
        membersOf[QLatin1String(group)] = r.out;
    }
    QStringList accounts = {QStringLiteral("krcarol")};
    // Passes repeat until one adds nothing, so nesting counts: if the account is in krdev and
    // krdev is in Domain Users, pass one adds krdev and pass two adds Domain Users. The inner loop
    // walks a copy, because accounts grows while it runs.
    for (bool more = true; more;) {
        more = false;
        for (const auto& [group, members] : membersOf)
            for (const QString& account : QStringList(accounts))
                if (!accounts.contains(group) &&
                    members.contains(QLatin1Char('\\') + account + QLatin1Char('\n'))) {
                    accounts << group;
                    more = true;
                }
    }
    // Reaching Domain Users shows the membership walk followed at least the default group.
    ASSERT_TRUE(accounts.contains(QStringLiteral("Domain Users")));
    // With the members that stand for every user who signs in.
    QStringList sids = {QStringLiteral("S-1-1-0"), QStringLiteral("S-1-5-11")};
    for (const QString& account : accounts)
        sids << server.sid(account);
    QStringList granted;
    for (const QString& path :
         TestDatabase::Query(db, QStringLiteral("select distinct Path from Permissions"))) {
        const QString relative = QString(path)
                                     .mid(kShare.size() + 1)
                                     .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                     .replace(QLatin1Char('|'), QLatin1Char('\''));
        // Only entries whose SID belongs to the account, one of its groups or the two every-user
        // SIDs count; each becomes "path|right", with any '|' in the path turned back into a
        // quote.
        for (const Ace& ace : ShareAcl(server, relative))
            if (sids.contains(ace.sid))
                granted << QString(path).replace(QLatin1Char('|'), QLatin1Char('\'')) +
                               QLatin1Char('|') + RightsOfAce(ace);
    }
    granted.sort();
    // At least one deny must be granted, or the deny and red-folder checks below would prove
    // nothing.
    ASSERT_FALSE(granted.filter(QStringLiteral("|Deny: ")).isEmpty())
        << S(granted.join(QLatin1Char('\n')));

    // The program on the display, on that database.
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());
    // The display session gets copies of the scanned database and settings, so the program opens
    // on what the scan stored.
    x.program().writeFile(QStringLiteral("NetworkInfo.mdb"),
                          scanned.readFile(QStringLiteral("NetworkInfo.mdb")));
    x.program().writeFile(QStringLiteral("Krelvan.ini"),
                          scanned.readFile(QStringLiteral("Krelvan.ini")));
    x.startProgram({});
    // The splash counts as a second window; waiting for it to appear and then go leaves only the
    // main window to activate, so F3 reaches it.
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() >= 2; }, 20000)) << "no splash";
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() == 1; }, 20000));
    x.activate(x.mainWindow());
    x.key(QStringLiteral("F3")); // "&View analyses"
    const AccessibleNode* tab = nullptr;
    AccessibleTree tree(x);
    // The tree is rebuilt on each poll and tab points into it; it lives in the outer variable, so
    // tab stays valid after the wait for the click.
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            tree = AccessibleTree(x);
            return (tab = tree.find(QStringLiteral("page tab"), QStringLiteral("User rights")));
        },
        20000));
    x.click(tab->centre());

    // The member, every level, every node open.
    PickMember(x, carol);
    // Fatal failures in the helpers end only the helper, so the test stops here itself.
    if (HasFatalFailure())
        return;
    const QList<AccessibleNode> rows = ShowWholeTree(x, 2);
    if (HasFatalFailure())
        return;
    const QString shot = x.program().folder() + QStringLiteral("tree.png");
    x.screenshot(shot);

    // Each directory's path, from the indentation of its row (the root is "Scanned
    // directories", the server's node below it).
    QStringList paths;
    {
        // Rows at the same or a larger left edge than the current row are popped, leaving its
        // parent on top. Example: root at x=10 gets an empty path, the server row at x=30 gets
        // "\\" plus its name, a row at x=50 appends "\" and its name to that.
        QList<std::pair<int, QString>> stack; // (left edge, path)
        for (const AccessibleNode& row : rows) {
            while (!stack.isEmpty() && stack.last().first >= row.box.x())
                stack.removeLast();
            const QString path = stack.size() <= 1
                                     ? QStringLiteral("\\\\") + row.name
                                     : stack.last().second + QLatin1Char('\\') + row.name;
            paths << (stack.isEmpty() ? QString() : path);
            stack.append({row.box.x(), path});
        }
    }
    // Each node clicked: "Selected access right:" shows its right.
    auto selectedRight = [&](const AccessibleTree& now) {
        // Returns the label that follows "Selected access right:" in the tree's order, or an empty
        // string if none follows.
        bool next = false;
        for (const AccessibleNode& label : now.all(QStringLiteral("label"))) {
            if (next)
                return label.name;
            next = label.name == QLatin1String("Selected access right:");
        }
        return QString();
    };
    QStringList shown;
    // Row 0 is the root. Each wait ends once the cell with this row's box is selected; right keeps
    // the text read on the last poll.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        x.click(rows[i].centre());
        QString right;
        XSession::waitFor(
            [&] {
                const AccessibleTree now(x);
                bool selected = false;
                for (const AccessibleNode& n : now.all(QStringLiteral("table cell")))
                    selected = selected || (n.box == rows[i].box && n.has("selected"));
                right = selectedRight(now);
                return selected;
            },
            5000);
        // Nodes showing "None" are left out, so only nodes with a right are compared with what the
        // server grants.
        if (right != QLatin1String("None"))
            shown << paths[i].toUpper() + QLatin1Char('|') + right;
    }
    shown.sort();
    QStringList expected;
    // The trailing backslash goes so the share root matches the tree's path, which has none; both
    // sides are uppercased so case cannot cause a mismatch.
    for (const QString& entry : granted) {
        QString path = entry.section(QLatin1Char('|'), 0, 0);
        if (path.endsWith(QLatin1Char('\\')))
            path.chop(1);
        expected << path.toUpper() + QLatin1Char('|') + entry.section(QLatin1Char('|'), 1);
    }
    expected.sort();
    // A node shows one right: one that the server grants there, a deny before any allow; and
    // every directory where something is granted has its node.
    std::map<QString, QStringList> grantedAt, shownAt;
    // Grouped by path, since one directory may be granted several rights while its node must show
    // exactly one.
    for (const QString& entry : expected)
        grantedAt[entry.section(QLatin1Char('|'), 0, 0)] << entry.section(QLatin1Char('|'), 1);
    for (const QString& entry : shown)
        shownAt[entry.section(QLatin1Char('|'), 0, 0)] << entry.section(QLatin1Char('|'), 1);
    QStringList grantedPaths, shownPaths;
    for (const auto& [path, rights] : grantedAt)
        grantedPaths << path;
    for (const auto& [path, rights] : shownAt) {
        shownPaths << path;
        ASSERT_EQ(rights.size(), 1) << S(path);
        const QStringList there = grantedAt[path];
        EXPECT_TRUE(there.contains(rights.first()))
            << S(path) << ": " << S(rights.first()) << " of " << S(there.join(QLatin1Char(',')));
        // Where any deny is granted there, the shown right must be a deny.
        if (!there.filter(QStringLiteral("Deny: ")).isEmpty()) {
            EXPECT_TRUE(rights.first().startsWith(QStringLiteral("Deny: "))) << S(path);
        }
    }
    // Map keys come out sorted, so equal lists mean every granted directory has a node with a
    // right and no node shows one elsewhere.
    EXPECT_EQ(shownPaths, grantedPaths);

    // A denied directory shows a red folder, an allowed one none.
    auto redPart = [&](const AccessibleNode& row) {
        // Crops a 24-pixel strip at the row's left edge, paints pixels within 6% of the given
        // colour white and the rest black, and prints the mean: the share of pixels near that
        // colour, 0 when there are none.
        const RunResult r = RunProcess(
            QStringLiteral("convert"),
            {shot, QStringLiteral("-crop"),
             QStringLiteral("24x%1+%2+%3").arg(row.box.height()).arg(row.box.x()).arg(row.box.y()),
             QStringLiteral("+repage"), QStringLiteral("-fuzz"), QStringLiteral("6%"),
             QStringLiteral("-fill"), QStringLiteral("black"), QStringLiteral("+opaque"),
             QStringLiteral("#D83A2E"), QStringLiteral("-fill"), QStringLiteral("white"),
             QStringLiteral("-opaque"), QStringLiteral("#D83A2E"), QStringLiteral("-format"),
             QStringLiteral("%[fx:mean]"), QStringLiteral("info:")},
            20000);
        return r.out.trimmed().toDouble();
    };
    int denied = 0;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QString path = paths[i].toUpper();
        const bool deny = !expected.filter(path + QStringLiteral("|Deny: ")).isEmpty();
        // A row counts as allowed only with some entry and no deny; rows with neither are not
        // checked.
        const bool allow = !expected.filter(path + QLatin1Char('|')).isEmpty() && !deny;
        if (deny) {
            ++denied;
            EXPECT_GT(redPart(rows[i]), 0.02) << S(path);
        } else if (allow) {
            EXPECT_EQ(redPart(rows[i]), 0.0) << S(path);
        }
    }
    // At least one denied row must have been seen on the display.
    EXPECT_GE(denied, 1);
    EXPECT_TRUE(x.programRuns()) << S(x.programStderr());
}

} // namespace
