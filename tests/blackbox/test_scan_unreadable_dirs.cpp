// An overwriting "-scan" run by an ordinary user over a local tree where that user may not list or
// read some directories: what the user may do is tried as that user (getfacl and a listing under
// setpriv), and the stored rows are held against it. A directory whose access list could not be
// read keeps its rows and those below it; one that could not be listed has its own rows replaced
// and keeps those below it; each is named in the event log and fails the run. A directory that is
// gone loses its rows and fails nothing.
#include "support/EventLog.h"
#include "support/QtText.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ordinary user that scans (nobody).
const QStringList kAsUser{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups")};

// A member that the access lists get after the good scan: rows that carry it were read anew.
const QString kMarker = QStringLiteral("Unix User\\daemon");

// What the user meets at a directory, as the system tells him.
struct Access {
    bool exists = false;      // it is there at all (asked as root)
    bool aclReadable = false; // getfacl works for the user
    bool listable = false;    // the user may list it
};

class ScanUnreadableDirs : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the scan as another user";
        for (const char* dir :
             {"ok/ok1", "none/n1/n2", "ronly/r1/r2", "xonly/x1/x2", "gone/g1", "deep/d1/d2/d3"})
            ASSERT_TRUE(QDir().mkpath(m_tree + QLatin1Char('/') + QLatin1String(dir)));
        program.writeFile(
            QStringLiteral("Krelvan.ini"),
            "[Options]\r\nDomain=WORKGROUP\r\nScanUsers=0\r\nScanPrograms=0\r\nOverwriteData=1\r\n"
            "SubdirectoryCount=100\r\n[Directories]\r\nDirectoryCount=1\r\nDirectory1=" +
                m_tree.toUtf8() + "\r\n");
        // The folder (database, logs, his home) is the user's; the tree is root's, his to read.
        Shell(QStringLiteral("chown -R 65534:65534 %1 && chown -R 0:0 %2 && chmod -R 0755 %2")
                  .arg(program.folder(), m_tree));
    }

    // "-scan" as the user, with a fresh event log.
    RunResult scanAsUser() const {
        QFile::remove(program.file(QStringLiteral("EventLog.txt")));
        QStringList args = kAsUser;
        args << program.file(QStringLiteral("krelvan")) << QStringLiteral("-scan");
        return RunProcess(QStringLiteral("setpriv"), args, 120000, program.environment(),
                          program.folder());
    }

    // What the user meets at `path` (a directory path without trailing "/").
    Access tryAsUser(const QString& path) const {
        Access access;
        access.exists = QFileInfo::exists(path);
        QStringList args = kAsUser;
        args << QStringLiteral("sh") << QStringLiteral("-c")
             << QStringLiteral("getfacl -p -- \"$1\" >/dev/null 2>&1 && printf a; "
                               "ls -f -- \"$1\" >/dev/null 2>&1 && printf l; true")
             << QStringLiteral("sh") << path;
        const RunResult r = RunProcess(QStringLiteral("setpriv"), args, 30000);
        EXPECT_EQ(r.exitCode, 0) << S(r.err);
        access.aclReadable = r.out.contains(QLatin1Char('a'));
        access.listable = r.out.contains(QLatin1Char('l'));
        return access;
    }

    // The stored rows by directory, each "member|right|inherited", sorted.
    QMap<QString, QStringList> rows() const {
        QMap<QString, QStringList> byPath;
        const QStringList all = TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                                                    QStringLiteral("select * from Permissions"));
        for (const QString& row : all) {
            const qsizetype bar = row.indexOf(QLatin1Char('|'));
            byPath[row.left(bar)] << row.mid(bar + 1);
        }
        for (QStringList& list : byPath)
            list.sort();
        return byPath;
    }

    TempProgram program;
    QString m_tree = program.folder() + QStringLiteral("tree");
};

TEST_F(ScanUnreadableDirs, WhatCouldNotBeReadKeepsItsRowsAndIsNamed) {
    const RunResult good = scanAsUser();
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const QMap<QString, QStringList> before = rows();
    ASSERT_EQ(before.size(), 18) << S(QStringList(before.keys()).join(QLatin1Char(',')));
    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    const QString goodCopy = program.file(QStringLiteral("good.mdb"));
    ASSERT_TRUE(QFile::copy(database, goodCopy));
    // Every directory read from now on shows the marker.
    Shell(QStringLiteral("setfacl -R -m u:daemon:rx %1").arg(m_tree));

    struct Case {
        const char* name;
        const char* make;    // shell, in the tree
        const char* restore; // shell, in the tree
        int failed;          // directories that the user cannot read or list (a check of the test)
    };
    const Case cases[] = {
        {"000 directory", "chmod 000 none", "chmod 755 none", 1},
        {"r-- directory", "chmod 444 ronly", "chmod 755 ronly", 1},
        {"--x directory", "chmod 111 xonly", "chmod 755 xonly", 1},
        {"000 at a deeper level", "chmod 000 deep/d1/d2", "chmod 755 deep/d1/d2", 1},
        {"all at once", "chmod 000 none deep/d1/d2 && chmod 444 ronly && chmod 111 xonly",
         "chmod 755 none deep/d1/d2 ronly xonly", 4},
        {"directory removed", "rm -rf gone", "", 0},
        {"directory removed and a 000 directory", "chmod 000 none", "chmod 755 none", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(database));
        ASSERT_TRUE(QFile::copy(goodCopy, database));
        Shell(QStringLiteral("chown 65534:65534 %1 && cd %2 && %3")
                  .arg(database, m_tree, QString::fromUtf8(c.make)));
        const RunResult r = scanAsUser();
        ASSERT_TRUE(r.finished);

        // The outcome of each directory of the good scan, from the first directory on its way
        // down that the user could not read or list.
        QMap<QString, Access> tried;
        const auto access = [&](const QString& path) {
            if (!tried.contains(path))
                tried.insert(path, tryAsUser(path));
            return tried.value(path);
        };
        QSet<QString> named; // "Access list not read: <path>" or "Directory not listed: <path>"
        const QMap<QString, QStringList> after = rows();
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const QString stored = it.key();
            const QString dir = stored.endsWith(QLatin1Char('/')) ? stored.chopped(1) : stored;
            enum { Gone, Kept, Replaced } expected = Replaced;
            const QStringList steps =
                dir.mid(m_tree.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            QString at = m_tree;
            for (qsizetype i = 0; i <= steps.size(); ++i) {
                if (i > 0)
                    at += QLatin1Char('/') + steps.at(i - 1);
                const bool self = i == steps.size();
                const Access a = access(at);
                if (!a.exists) {
                    expected = Gone;
                    break;
                }
                if (!a.aclReadable) {
                    named.insert(QStringLiteral("Access list not read: ") + at);
                    expected = Kept;
                    break;
                }
                if (!a.listable) {
                    named.insert(QStringLiteral("Directory not listed: ") + at);
                    expected = self ? Replaced : Kept;
                    break;
                }
            }
            SCOPED_TRACE(S(stored));
            switch (expected) {
            case Gone:
                EXPECT_FALSE(after.contains(stored));
                break;
            case Kept:
                EXPECT_EQ(after.value(stored), it.value());
                break;
            case Replaced: {
                // Read afresh: the marker, a named user's entry, is there unless the mode's
                // group bits (the mask) are zero, when the kernel reads no access list.
                struct stat st {};
                const bool maskZero =
                    stat(QFile::encodeName(dir).constData(), &st) == 0 && (st.st_mode & 070) == 0;
                EXPECT_EQ(after.value(stored).filter(kMarker + QLatin1Char('|')).size(),
                          maskZero ? 0 : 1)
                    << S(after.value(stored).join(QLatin1Char(',')));
                break;
            }
            }
        }
        EXPECT_EQ(named.size(), c.failed);
        EXPECT_EQ(r.exitCode, named.isEmpty() ? 0 : 1) << S(r.err);
        EXPECT_EQ(r.err.isEmpty(), named.isEmpty()) << S(r.err);

        // The event log names each of them with its reason, and nothing else.
        QSet<QString> logged;
        for (const QString& line : EventLogLines(program.folder())) {
            if (!line.startsWith(QStringLiteral("Access list not read: ")) &&
                !line.startsWith(QStringLiteral("Directory not listed: ")))
                continue;
            const qsizetype reason = line.lastIndexOf(QStringLiteral(" ("));
            EXPECT_TRUE(reason > 0 && line.endsWith(QLatin1Char(')'))) << S(line);
            logged.insert(line.left(reason));
        }
        EXPECT_EQ(logged, named);
        for (const QString& name : named)
            EXPECT_TRUE(r.err.contains(name.mid(name.indexOf(QStringLiteral(": ")) + 2)))
                << S(name) << S(r.err);
        // Nothing was stored twice; the date stays that of the good scan when the run failed.
        QStringList all =
            TestDatabase::Query(database, QStringLiteral("select * from Permissions"));
        const qsizetype count = all.size();
        all.removeDuplicates();
        EXPECT_EQ(all.size(), count);
        const auto date = [](const QString& file) {
            return TestDatabase::Query(file, QStringLiteral("select LastScanDate from settings"));
        };
        if (named.isEmpty())
            EXPECT_EQ(date(database).size(), 1);
        else
            EXPECT_EQ(date(database), date(goodCopy));

        if (*c.restore)
            Shell(QStringLiteral("cd %1 && %2").arg(m_tree, QString::fromUtf8(c.restore)));
    }
}

} // namespace
