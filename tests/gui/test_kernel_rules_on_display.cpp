// The user view of the built program on a real X server, on a local tree that "-scan" read, where
// the kernel's own shortcuts decide: a directory whose mask is zero (the kernel reads no access
// list, so erin's "user:erin:---" does not count and "other" rwx does), and one where two of her
// groups' entries together (--x and r-x) let her list and enter. She is picked as a user would
// pick her, and each node of the tree shows what the kernel lets her do there (tried as her with
// setpriv).
#include "AccessibleTree.h"
#include "RightsViewWalk.h"
#include "XSession.h"
#include "support/NssWrapper.h"
#include "support/TempProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

std::string S(const QString& text) {
    return text.toStdString();
}

TEST(KernelRulesOnDisplay, UserViewShowsWhatMaskZeroAndTwoGroupsGrant) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set access lists and to try access as another user";
    const QString library = NssWrapperLibrary();
    if (library.isEmpty())
        GTEST_SKIP() << "libnss_wrapper.so is not installed";
    if (const QString why = XSession::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    if (const QString why = XSession::accessibilityUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);

    // The user database: erin (uid 61005) besides root, in the groups ga and gb.
    QTemporaryDir nss;
    ASSERT_TRUE(nss.isValid());
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(nss.filePath("passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                              "erin:x:61005:61005::/:/bin/sh\n"));
    ASSERT_TRUE(write(nss.filePath("group"), "root:x:0:\nerin:x:61005:\n"
                                             "ga:x:61030:erin\ngb:x:61031:erin\n"));
    QProcessEnvironment env;
    env.insert("LD_PRELOAD", library);
    env.insert("NSS_WRAPPER_PASSWD", nss.filePath("passwd"));
    env.insert("NSS_WRAPPER_GROUP", nss.filePath("group"));
    env.insert("NSS_WRAPPER_HOSTNAME", "pc7.example.org"); // this computer is PC7

    // Tree (root's, open to all): MaskZero and TwoGroups as above; Closed, root's alone.
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    chmod(QFile::encodeName(base.path()).constData(), 0755);
    const QString tree = base.path() + QStringLiteral("/Tree");
    for (const char* sub : {"/MaskZero", "/TwoGroups", "/Closed"})
        ASSERT_TRUE(QDir().mkpath(tree + QLatin1String(sub)));
    chmod(QFile::encodeName(tree).constData(), 0755);
    chmod(QFile::encodeName(tree + "/Closed").constData(), 0700);
    auto run = [](const QString& program, const QStringList& args,
                  const QProcessEnvironment& extra = {}) {
        QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
        all.insert(extra);
        return RunProcess(program, args, 60000, all);
    };
    for (const QStringList& args :
         {QStringList{"setfacl", "-m", "u::rwx,u:61005:---,g::r-x,m::---,o::rwx",
                      tree + "/MaskZero"},
          QStringList{"setfacl", "-m", "u::rwx,g::---,g:61030:--x,g:61031:r-x,m::r-x,o::---",
                      tree + "/TwoGroups"}}) {
        const RunResult r = run(args.first(), args.mid(1));
        ASSERT_EQ(r.exitCode, 0) << S(args.join(' ')) << ": " << S(r.err);
    }
    const QStringList directories = {tree, tree + "/MaskZero", tree + "/TwoGroups",
                                     tree + "/Closed"};

    // What the kernel lets erin do in each: "w" when she can make a directory there, which asks
    // write and search at once.
    std::map<QString, QString> truth;
    for (const QString& d : directories) {
        const RunResult r = run(QStringLiteral("setpriv"),
                                {"--reuid=61005", "--regid=61005", "--init-groups", "sh", "-c",
                                 "test -r \"$1\" && printf r; mkdir \"$1/.probe\" 2>/dev/null "
                                 "&& rmdir \"$1/.probe\" && printf w; "
                                 "test -x \"$1\" && printf x; true",
                                 "sh", d},
                                env);
        ASSERT_EQ(r.exitCode, 0) << S(r.err);
        truth[d] = RightsOf(r.out.trimmed());
    }
    ASSERT_EQ(truth[tree + "/MaskZero"], QStringLiteral("Full"));
    ASSERT_EQ(truth[tree + "/TwoGroups"], QStringLiteral("List&Read"));
    ASSERT_EQ(truth[tree + "/Closed"], QStringLiteral("None"));

    // The scan, then the program on the display on that database, at "User rights".
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());
    TempProgram scanned;
    OpenUserRightsOfScannedTree(x, scanned, tree, env);
    if (HasFatalFailure())
        return;

    // The member, every level, every node open.
    PickMember(x, QStringLiteral("Unix User\\erin"));
    if (HasFatalFailure())
        return;
    const QList<AccessibleNode> rows = ShowWholeTree(x, 2);
    if (HasFatalFailure())
        return;

    // Each directory's node clicked: "Selected access right:" shows what erin may do there; a
    // directory where she may do nothing may have no node at all.
    QStringList paths;
    const std::map<QString, QString> shown = ShownLocalRights(x, rows, truth, paths);
    x.screenshot(x.program().folder() + QStringLiteral("tree.png"));
    EXPECT_EQ(shown, truth) << S(paths.join(QLatin1Char('\n')));
    EXPECT_TRUE(x.programRuns()) << S(x.programStderr());
}

} // namespace
