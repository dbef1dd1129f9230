// The directory search and the permission task over a real local tree with POSIX ACLs.
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "core/ShareAddress.h"
#include "platform/Database.h"
#include "platform/ProgramFolder.h"
#include "scan/ScanDirs.h"
#include "scan/SearchDirs.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <array>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

using Entry = std::array<QString, 3>; // member, rights, inherited

// Starts the program, waits up to 30 seconds, and fails with the command line and its standard
// error if it times out or exits nonzero; because the asserts sit in a void helper, a failure only
// returns from run and the calling test keeps going.
void run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString()
                               << ": " << p.readAllStandardError().toStdString();
}

// Builds a small tree with chosen mode bits and ACLs, searches it one level deep, scans it into
// the Permissions table, then reads back every row grouped by path and compares each directory's
// rows in stored order.
TEST(ScanDirsLocal, StoresTheAccessListsOfTheTree) {
    TestDatabase db;
    const QString folder = db.folder();
    // The local computer is the configured domain: its accounts keep the names that tell a user
    // from the group of the same name.
    {
        QFile ini(folder + QStringLiteral("Krelvan.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The braces end the QFile's life here, closing the file and flushing its contents before
        // the task starts.
        ini.write("[Options]\r\nDomain=" + ComputerName().toUtf8() + "\r\n");
    }
    SetProgramFolder(folder);
    gConnectionString = db.connectionString();

    // Steps up from 4000123 until getpwuid finds no account, so Sub can grant rights to a uid
    // without a name; that entry is expected back as S-1-22-1-<uid>.
    std::uint32_t unnamed = 4000123;
    while (getpwuid(unnamed))
        ++unnamed;

    // Root: named user and group, a default ACL. Sub: owner only and an id without a name.
    // "It's ": plain mode bits, a name with an apostrophe and a blank at its end.
    const QString root = folder + QStringLiteral("Root");
    const QString sub = root + QStringLiteral("/Sub");
    const QString odd = root + QStringLiteral("/It's ");
    ASSERT_TRUE(QDir().mkpath(sub));
    ASSERT_TRUE(QDir().mkpath(odd));
    // TooDeep lies two levels below Root, so the depth-1 search leaves it out and only three
    // directories are found.
    ASSERT_TRUE(QDir().mkpath(sub + QStringLiteral("/TooDeep")));
    run(QStringLiteral("chmod"), {QStringLiteral("755"), odd});
    // The rwx mask leaves the named entries' rights unreduced, and o::- gives others nothing,
    // which is stored as rights "0" for Everyone.
    run(QStringLiteral("setfacl"),
        {QStringLiteral("-m"), QStringLiteral("u:daemon:rx,g:bin:rwx,m::rwx,o::-"), root});
    // Default entries come back as rows with inherited "1": u:: as CREATOR OWNER and g:: as
    // CREATOR GROUP.
    run(QStringLiteral("setfacl"), {QStringLiteral("-d"), QStringLiteral("-m"),
                                    QStringLiteral("u::rwx,u:daemon:rx,g::rx,o::-"), root});
    // Mode 700 leaves the owning group with no rights, so Unix Group\root is expected with "0";
    // the read-only entry added next is expected as "List".
    run(QStringLiteral("chmod"), {QStringLiteral("700"), sub});
    run(QStringLiteral("setfacl"),
        {QStringLiteral("-m"), QStringLiteral("u:%1:r").arg(unnamed), sub});

    QString typed = root;
    QStringList dirs;
    // Root is listed first with a trailing slash, while the subdirectories are listed without one.
    SearchDirs(typed, 1, dirs);
    ASSERT_EQ(dirs.size(), 3);
    ASSERT_EQ(dirs.first(), root + QLatin1Char('/'));
    ASSERT_TRUE(dirs.contains(sub));
    ASSERT_TRUE(dirs.contains(odd));

    ProgressRecorder bar;
    StatusRecorder label;
    // Only a return of 1 together with the final success text counts as a finished scan.
    EXPECT_EQ(ScanDirs(dirs, bar, label, folder + QStringLiteral("NetworkInfo.mdb"),
                       QStringLiteral("Permissions"), true),
              1);
    EXPECT_EQ(label.text(), QStringLiteral("Directories scanned successfully."));

    QMap<QString, std::vector<Entry>> stored;
    {
        Connection conn;
        conn.Open(gConnectionString);
        Recordset rs;
        // Field 0 is the path and fields 1 to 3 fill an Entry in member, rights, inherited order,
        // so each vector keeps the order the rows were read in.
        rs.Open(QStringLiteral("select * from Permissions"), conn, CursorType::Static);
        for (; !rs.Eof(); rs.MoveNext())
            stored[rs.FieldText(0)].push_back({rs.FieldText(1), rs.FieldText(2), rs.FieldText(3)});
    }
    SetProgramFolder(QString());
    gConnectionString.clear();

    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.value(root + QLatin1Char('/')), (std::vector<Entry>{
                                                         {"Unix User\\root", "Full", "0"},
                                                         {"Unix User\\daemon", "List&Read", "0"},
                                                         {"Unix Group\\root", "List&Read", "0"},
                                                         {"Unix Group\\bin", "Full", "0"},
                                                         {"Everyone", "0", "0"},
                                                         {"CREATOR OWNER", "Full", "1"},
                                                         {"Unix User\\daemon", "List&Read", "1"},
                                                         {"CREATOR GROUP", "List&Read", "1"},
                                                         {"Everyone", "0", "1"},
                                                     }));
    EXPECT_EQ(stored.value(sub), (std::vector<Entry>{
                                     {"Unix User\\root", "Full", "0"},
                                     {QStringLiteral("S-1-22-1-%1").arg(unnamed), "List", "0"},
                                     {"Unix Group\\root", "0", "0"},
                                     {"Everyone", "0", "0"},
                                 }));
    QString encodedOdd = odd;
    // The stored path has its apostrophe replaced by '|', so the lookup key is encoded the same
    // way.
    encodedOdd.replace(QLatin1Char('\''), QLatin1Char('|'));
    EXPECT_EQ(stored.value(encodedOdd), (std::vector<Entry>{
                                            {"Unix User\\root", "Full", "0"},
                                            {"Unix Group\\root", "List&Read", "0"},
                                            {"Everyone", "List&Read", "0"},
                                        }));
}

// Names that are not UTF-8 are searched and scanned like any other: the walk opens them by their
// own bytes, and the stored paths and the trace show those bytes as "\xNN".
TEST(ScanDirsLocal, NamesThatAreNotUtf8AreScannedWithTheirBytesShown) {
    TestDatabase db;
    const QString folder = db.folder();
    SetProgramFolder(folder);
    gConnectionString = db.connectionString();

    // The names are raw bytes: a lone \xE9 and \xFF are not valid UTF-8, while \xC3\xA9 is the
    // UTF-8 form of é.
    const QByteArray root = QFile::encodeName(folder) + "Root";
    // Parents come before their children in the list, so each mkdir finds its parent already made.
    for (const QByteArray& dir : {root, root + "/caf\xE9", root + "/caf\xE9/in\xFF",
                                  root + "/caf\xC3\xA9", root + "/a", root + "/a/b"})
        ASSERT_EQ(::mkdir(dir.constData(), 0750), 0) << dir.constData();

    QString typed = QString::fromUtf8(root);
    QStringList dirs;
    // A depth of 100 is far more than the two levels here, so every directory is reached.
    SearchDirs(typed, 100, dirs);
    ProgressRecorder bar;
    StatusRecorder label;
    EXPECT_EQ(ScanDirs(dirs, bar, label, QString(), QStringLiteral("Permissions"), true), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Directories scanned successfully."));

    QMap<QString, int> rowsPerPath;
    {
        Connection conn;
        conn.Open(gConnectionString);
        Recordset rs;
        rs.Open(QStringLiteral("select * from Permissions"), conn, CursorType::Static);
        for (; !rs.Eof(); rs.MoveNext())
            ++rowsPerPath[rs.FieldText(0)];
    }
    QFile log(folder + QStringLiteral("EventLog.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(log.readAll());
    SetProgramFolder(QString());
    gConnectionString.clear();

    const QString base = QString::fromUtf8(root);
    // Invalid bytes are expected as the literal text "\xNN", while the valid UTF-8 name decodes to
    // é, so the two café directories stay distinct.
    const QStringList expected = {base + QStringLiteral("/"),
                                  base + QStringLiteral("/caf\\xE9"),
                                  base + QStringLiteral("/caf\\xE9/in\\xFF"),
                                  base + QStringLiteral("/caf\u00E9"),
                                  base + QStringLiteral("/a"),
                                  base + QStringLiteral("/a/b")};
    // Checking the key count as well makes any extra or wrongly shown path fail, not just a
    // missing one.
    EXPECT_EQ(rowsPerPath.keys().size(), expected.size())
        << rowsPerPath.keys().join(' ').toStdString();
    for (const QString& path : expected) {
        // With mode 0750 and no ACL, each directory gives exactly three rows.
        EXPECT_EQ(rowsPerPath.value(path), 3) << path.toStdString(); // owner, group, Everyone
        // Each trace line is expected to end with CRLF, and the full path in it shows the same
        // escaped bytes as the stored row.
        EXPECT_TRUE(
            trace.contains(QStringLiteral("Scanning dir: ") + path + QStringLiteral("\r\n")))
            << path.toStdString();
    }
}

} // namespace
