// "-scan" of a share directory whose listing the server refuses the scanning account, while its
// access list may be read: the directory is named and the run fails; an overwriting scan replaces
// the directory's own rows and keeps what the last complete scan stored below it.
#include "support/EventLog.h"
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/ServerSuite.h"
#include "support/ShareAcl.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kRoot = QStringLiteral("\\\\127.0.0.2\\data\\Denied");

class DeniedListingSamba : public ServerSuite<SambaServer> {
protected:
    // An authentication file for `user` (mode 0600) in `dir`.
    static QString AuthFile(const QTemporaryDir& dir, const QString& user) {
        const QString path = dir.filePath(user);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("username=%1\npassword=%2\ndomain=%3\n")
                    .arg(user, SambaServer::password(), SambaServer::workgroup())
                    .toUtf8());
        f.close();
        EXPECT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        return path;
    }

    // The stored rows by directory, each "member|right|inherited", sorted.
    static QMap<QString, QStringList> Rows(const TempProgram& program) {
        QMap<QString, QStringList> byPath;
        for (const QString& row :
             TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                                 QStringLiteral("select * from Permissions"))) {
            const qsizetype bar = row.indexOf(QLatin1Char('|'));
            byPath[row.left(bar)] << row.mid(bar + 1);
        }
        for (QStringList& rows : byPath)
            rows.sort();
        return byPath;
    }
};

TEST_F(DeniedListingSamba, ADirectoryWhoseListingIsDeniedKeepsWhatLiesBelowIt) {
    const QString tree = s_server->sharePath(QStringLiteral("data")) + QStringLiteral("/Denied");
    for (const char* dir : {"/a0/b0/c0", "/a0/b1", "/a1/b0"})
        ASSERT_TRUE(QDir().mkpath(tree + QLatin1String(dir)));
    QTemporaryDir authDir;
    // kralice: an ordinary account (kradmin is the share's administrator, whom nothing denies).
    const QString auth = AuthFile(authDir, QStringLiteral("kralice"));
    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=0\r\nScanDirectories=1\r\n"
                      "ScanPrograms=0\r\nAllSubdirectories=1\r\nOverwriteData=1\r\n"
                      "[Directories]\r\nDirectoryCount=1\r\nDirectory1=" +
                          kRoot.toUtf8() + "\r\n");

    const RunResult good = program.scanWithAuth(auth);
    ASSERT_TRUE(good.finished);
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const QMap<QString, QStringList> before = Rows(program);
    ASSERT_EQ(before.size(), 7) << S(QStringList(before.keys()).join(QLatin1Char(',')));
    const QStringList date =
        TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                            QStringLiteral("select LastScanDate from settings"));

    // kralice may no longer list a0 (a deny entry for the list right alone), as smbcacls shows.
    const RunResult set = s_server->exec(
        {QStringLiteral("smbcacls"), QStringLiteral("//127.0.0.2/data"),
         QStringLiteral("Denied/a0"), QStringLiteral("-A"), s_server->authFile(),
         QStringLiteral("-a"), QStringLiteral("ACL:KRTESTDOM\\kralice:DENIED/0x0/0x00000001")});
    ASSERT_EQ(set.exitCode, 0) << S(set.out + set.err);
    bool denied = false;
    for (const Ace& ace : ShareAcl(*s_server, QStringLiteral("Denied/a0")))
        denied = denied ||
                 (ace.type == 1 && ace.mask == 0x1 &&
                  ace.name.compare(QStringLiteral("KRTESTDOM\\kralice"), Qt::CaseInsensitive) == 0);
    ASSERT_TRUE(denied);
    // As kralice: the listing is refused, the access list may be read.
    const RunResult list = s_server->exec(
        {QStringLiteral("smbclient"), QStringLiteral("//127.0.0.2/data"), QStringLiteral("-A"),
         auth, QStringLiteral("-c"), QStringLiteral("ls Denied\\a0\\*")});
    EXPECT_TRUE((list.out + list.err).contains(QStringLiteral("NT_STATUS_ACCESS_DENIED")))
        << S(list.out + list.err);
    const RunResult acl =
        s_server->exec({QStringLiteral("smbcacls"), QStringLiteral("//127.0.0.2/data"),
                        QStringLiteral("Denied/a0"), QStringLiteral("-A"), auth});
    ASSERT_EQ(acl.exitCode, 0) << S(acl.out + acl.err);

    const RunResult run = program.scanWithAuth(auth);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << S(run.err);
    const QString a0 = kRoot + QStringLiteral("\\a0");
    EXPECT_TRUE(run.err.contains(QStringLiteral("1 directories could not be listed: ") + a0))
        << S(run.err);
    EXPECT_TRUE(CrLfLines(program.readFile(QStringLiteral("EventLog.txt")))
                    .contains(QStringLiteral("Directory not listed: ") + a0 +
                              QStringLiteral(" (Permission denied)")));

    const QMap<QString, QStringList> after = Rows(program);
    EXPECT_EQ(QStringList(after.keys()), QStringList(before.keys()));
    // What lies below a0 is kept as the good scan stored it; a0 itself was read anew.
    for (const char* below : {"\\a0\\b0", "\\a0\\b0\\c0", "\\a0\\b1"})
        EXPECT_EQ(after.value(kRoot + QLatin1String(below)),
                  before.value(kRoot + QLatin1String(below)))
            << below;
    EXPECT_EQ(
        after.value(a0).filter(QRegularExpression(QStringLiteral("^kralice\\|Deny: "))).size(), 1)
        << S(after.value(a0).join(QLatin1Char(',')));
    EXPECT_EQ(TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                                  QStringLiteral("select LastScanDate from settings")),
              date);
    QDir(tree).removeRecursively();
}

} // namespace
