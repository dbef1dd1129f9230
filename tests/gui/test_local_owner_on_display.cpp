// The user view of the built program on a real X server, on a local tree that "-scan" read: the
// owner of a directory whose own entry grants him nothing, beside a named entry of his that
// grants everything, is picked as a user would pick him, and each node of the tree shows what
// the kernel lets him do there (access(2) tried as him with setpriv).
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

TEST(LocalOwnerOnDisplay, UserViewShowsTheOwnerWhatTheKernelGrantsHim) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files as another user and to try access as him";
    const QString library = NssWrapperLibrary();
    if (library.isEmpty())
        GTEST_SKIP() << "libnss_wrapper.so is not installed";
    if (const QString why = XSession::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    if (const QString why = XSession::accessibilityUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);

    // The user database: alice (uid 61001) alone besides root.
    QTemporaryDir nss;
    ASSERT_TRUE(nss.isValid());
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(nss.filePath("passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                              "alice:x:61001:61001::/:/bin/sh\n"));
    ASSERT_TRUE(write(nss.filePath("group"), "root:x:0:\nalice:x:61001:\n"));
    QProcessEnvironment env;
    env.insert("LD_PRELOAD", library);
    env.insert("NSS_WRAPPER_PASSWD", nss.filePath("passwd"));
    env.insert("NSS_WRAPPER_GROUP", nss.filePath("group"));
    env.insert("NSS_WRAPPER_HOSTNAME", "pc7.example.org"); // this computer is PC7

    // Tree (root's, open to all): Owner, alice's with "user::---" and "user:alice:rwx"; Mine,
    // alice's alone; Closed, root's alone.
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    chmod(QFile::encodeName(base.path()).constData(), 0755);
    const QString tree = base.path() + QStringLiteral("/Tree");
    for (const char* sub : {"/Owner", "/Mine", "/Closed"})
        ASSERT_TRUE(QDir().mkpath(tree + QLatin1String(sub)));
    chmod(QFile::encodeName(tree).constData(), 0755);
    chmod(QFile::encodeName(tree + "/Mine").constData(), 0700);
    chmod(QFile::encodeName(tree + "/Closed").constData(), 0700);
    auto run = [](const QString& program, const QStringList& args,
                  const QProcessEnvironment& extra = {}) {
        QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
        all.insert(extra);
        return RunProcess(program, args, 60000, all);
    };
    for (const QStringList& args :
         {QStringList{"chown", "61001:0", tree + "/Owner"},
          QStringList{"setfacl", "-m", "u::---,u:61001:rwx,g::r-x,m::rwx,o::r-x", tree + "/Owner"},
          QStringList{"chown", "61001:61001", tree + "/Mine"}}) {
        const RunResult r = run(args.first(), args.mid(1));
        ASSERT_EQ(r.exitCode, 0) << S(args.join(' ')) << ": " << S(r.err);
    }
    const QStringList directories = {tree, tree + "/Owner", tree + "/Mine", tree + "/Closed"};

    // What the kernel lets alice do in each.
    std::map<QString, QString> truth;
    for (const QString& d : directories) {
        const RunResult r = run(QStringLiteral("setpriv"),
                                {"--reuid=61001", "--regid=61001", "--init-groups", "sh", "-c",
                                 "test -r \"$1\" && printf r; test -w \"$1\" && printf w; "
                                 "test -x \"$1\" && printf x; true",
                                 "sh", d},
                                env);
        ASSERT_EQ(r.exitCode, 0) << S(r.err);
        truth[d] = RightsOf(r.out.trimmed());
    }
    ASSERT_EQ(truth[tree + "/Owner"], QStringLiteral("None"));
    ASSERT_EQ(truth[tree + "/Mine"], QStringLiteral("Full"));

    // The scan, then the program on the display on that database, at "User rights".
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());
    TempProgram scanned;
    OpenUserRightsOfScannedTree(x, scanned, tree, env);
    if (HasFatalFailure())
        return;

    const QString alice = QStringLiteral("Unix User\\alice");
    // The member, every level, every node open.
    PickMember(x, alice);
    if (HasFatalFailure())
        return;
    const QList<AccessibleNode> rows = ShowWholeTree(x, 2);
    if (HasFatalFailure())
        return;

    // Each directory's node clicked: "Selected access right:" shows what alice may do there; a
    // directory where she may do nothing may have no node at all.
    QStringList paths;
    const std::map<QString, QString> shown = ShownLocalRights(x, rows, truth, paths);
    x.screenshot(x.program().folder() + QStringLiteral("tree.png"));
    EXPECT_EQ(shown, truth) << S(paths.join(QLatin1Char('\n')));
    EXPECT_TRUE(x.programRuns()) << S(x.programStderr());
}

} // namespace
