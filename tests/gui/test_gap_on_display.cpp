// The group view of the built program on a real X server, on a local tree that "-scan" read:
// Data grants the group everything, Data/Mid has no entry for it, Data/Mid/Leaf grants it read
// and search. Clicked as a user clicks them, Mid shows no right and the icon of no right, not
// the Full of the directory above it; Data and Leaf show their own.
#include "AccessibleTree.h"
#include "RightsViewWalk.h"
#include "XSession.h"
#include "support/NssWrapper.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

std::string S(const QString& text) {
    return text.toStdString();
}

void run(const char* program, const QStringList& args) {
    const RunResult r = RunProcess(QString::fromLatin1(program), args, 30000);
    ASSERT_EQ(r.exitCode, 0) << program << " " << S(args.join(' ')) << ": " << S(r.err);
}

TEST(GapOnDisplay, GroupViewShowsNoRightWhereTheGroupHasNoEntry) {
    if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a group of the test's own user database entries";
    const QString library = NssWrapperLibrary();
    if (library.isEmpty())
        GTEST_SKIP() << "libnss_wrapper.so is not installed";

    // The test's own group, gapgrp, in a user database that only the scan sees.
    QTemporaryDir nss;
    ASSERT_TRUE(nss.isValid());
    TempProgram scanned;
    {
        QFile passwd(nss.filePath(QStringLiteral("passwd")));
        ASSERT_TRUE(passwd.open(QIODevice::WriteOnly));
        passwd.write("root:x:0:0:root:/root:/bin/sh\n");
        QFile group(nss.filePath(QStringLiteral("group")));
        ASSERT_TRUE(group.open(QIODevice::WriteOnly));
        group.write("root:x:0:\ngapgrp:x:61020:\n");
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), library);
    env.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), nss.filePath(QStringLiteral("passwd")));
    env.insert(QStringLiteral("NSS_WRAPPER_GROUP"), nss.filePath(QStringLiteral("group")));

    const QString tree = scanned.folder() + QStringLiteral("Tree");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/Data/Mid/Leaf")));
    run("setfacl", {"-m", "g:61020:rwx", tree + "/Data"});
    run("setfacl", {"-m", "g:61020:r-x", tree + "/Data/Mid/Leaf"});
    scanned.writeFile(QStringLiteral("Krelvan.ini"),
                      QStringLiteral("[Options]\r\nScanUsers=1\r\nScanDirectories=1\r\n"
                                     "ScanPrograms=0\r\nOverwriteData=1\r\nAllSubdirectories=1\r\n"
                                     "ShowQuickStart=0\r\nCheckForUpdates=0\r\n[Directories]\r\n"
                                     "DirectoryCount=1\r\nDirectory1=%1\r\n")
                          .arg(tree)
                          .toUtf8());
    const RunResult scan = scanned.run({QStringLiteral("-scan")}, 120000, env);
    ASSERT_TRUE(scan.finished);
    ASSERT_EQ(scan.exitCode, 0) << S(scan.err);
    const QStringList stored = TestDatabase::Query(
        scanned.file(QStringLiteral("NetworkInfo.mdb")),
        QStringLiteral("select distinct Member from Permissions where Member like '%gapgrp'"));
    ASSERT_EQ(stored.size(), 1) << S(stored.join(QLatin1Char(',')));
    const QString group = stored.first();

    // The program on the display, on that database.
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());
    x.program().writeFile(QStringLiteral("NetworkInfo.mdb"),
                          scanned.readFile(QStringLiteral("NetworkInfo.mdb")));
    x.program().writeFile(QStringLiteral("Krelvan.ini"),
                          scanned.readFile(QStringLiteral("Krelvan.ini")));
    x.startProgram({});
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() >= 2; }, 20000)) << "no splash";
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() == 1; }, 20000));
    x.activate(x.mainWindow());
    x.key(QStringLiteral("F3")); // "&View analyses"
    const AccessibleNode* tab = nullptr;
    AccessibleTree now(x);
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            now = AccessibleTree(x);
            return (tab =
                        now.find(QStringLiteral("page tab"), QStringLiteral("User group rights")));
        },
        20000));
    x.click(tab->centre());

    // The member, every level, every node open.
    PickMember(x, group);
    if (HasFatalFailure())
        return;
    const QList<AccessibleNode> rows = ShowWholeTree(x, 5);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(rows.size(), 5);
    const QString shot = x.program().folder() + QStringLiteral("tree.png");
    x.screenshot(shot);

    // The node of each directory, by its text: the listed directory shows its path.
    std::map<QString, AccessibleNode> rowOf;
    for (const AccessibleNode& row : rows)
        rowOf[row.name] = row;
    for (const char* name : {"Data", "Mid", "Leaf"})
        ASSERT_TRUE(rowOf.count(QLatin1String(name))) << name;
    ASSERT_TRUE(rowOf.count(tree)) << S(tree);

    // Each node clicked: "Selected access right:" shows its right.
    auto selectedRight = [&](const AccessibleNode& row) {
        x.click(row.centre());
        QString right;
        XSession::waitFor(
            [&] {
                const AccessibleTree after(x);
                bool selected = false;
                for (const AccessibleNode& n : after.all(QStringLiteral("table cell")))
                    selected = selected || (n.box == row.box && n.has("selected"));
                bool next = false;
                right.clear();
                for (const AccessibleNode& label : after.all(QStringLiteral("label"))) {
                    if (next && right.isEmpty())
                        right = label.name;
                    next = label.name == QLatin1String("Selected access right:");
                }
                return selected;
            },
            5000);
        return right;
    };
    EXPECT_EQ(selectedRight(rowOf[QStringLiteral("Data")]), "Full");
    EXPECT_EQ(selectedRight(rowOf[QStringLiteral("Mid")]), "None");
    EXPECT_EQ(selectedRight(rowOf[QStringLiteral("Leaf")]), "List&Read");
    EXPECT_EQ(selectedRight(rowOf[tree]), "None");

    // The icons as the screen showed them before the clicks (the root was selected then): Mid
    // has the same icon as the listed directory, where the group has no entry either, and not
    // Data's red exclamation mark of Full.
    auto icon = [&](const AccessibleNode& row, const QString& file) {
        const RunResult r = RunProcess(
            QStringLiteral("convert"),
            {shot, QStringLiteral("-crop"),
             QStringLiteral("16x%1+%2+%3").arg(row.box.height()).arg(row.box.x()).arg(row.box.y()),
             QStringLiteral("+repage"), file},
            20000);
        EXPECT_EQ(r.exitCode, 0) << S(r.err);
        return file;
    };
    auto differing = [&](const QString& a, const QString& b) {
        const RunResult r =
            RunProcess(QStringLiteral("compare"),
                       {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                        QStringLiteral("3%"), a, b, QStringLiteral("null:")},
                       20000);
        return (r.err.trimmed().isEmpty() ? r.out : r.err).trimmed().section(' ', 0, 0).toDouble();
    };
    const QString folder = x.program().folder();
    const QString mid = icon(rowOf[QStringLiteral("Mid")], folder + QStringLiteral("mid.png"));
    const QString top = icon(rowOf[tree], folder + QStringLiteral("top.png"));
    const QString data = icon(rowOf[QStringLiteral("Data")], folder + QStringLiteral("data.png"));
    EXPECT_EQ(differing(mid, top), 0.0);
    EXPECT_GT(differing(mid, data), 10.0);
    EXPECT_TRUE(x.programRuns()) << S(x.programStderr());
}

} // namespace
