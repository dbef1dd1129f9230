// Everyone's entries on another server's share, scanned with this computer as the domain (as the
// default workgroup does where it is this computer's), which stores this computer's own
// accounts beside the share's entries: the per-directory report
// lists no user under Everyone, and this computer's accounts get no rights on the share in the
// user view, while an account of the server's domain keeps Everyone's rights there.
#include "analysis/clsAnalysis.h"
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "platform/DirectoryService.h"
#include "platform/ProgramFolder.h"
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <ostream>

namespace {

const QString kShare = QStringLiteral("\\\\127.0.0.2\\data");

class EveryoneOnAShare : public ServerSuite<SambaServer> {};

TEST_F(EveryoneOnAShare, ThisComputersAccountsGetNothingAndEveryoneListsNoUsers) {
    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      QStringLiteral("[Options]\r\nDomain=%2\r\nScanUsers=1\r\n"
                                     "ScanDirectories=1\r\nScanPrograms=0\r\nOverwriteData=1\r\n"
                                     "SubdirectoryCount=1\r\n[Directories]\r\nDirectoryCount=1\r\n"
                                     "Directory1=%1\r\n")
                          .arg(kShare, ComputerName())
                          .toUtf8());
    const RunResult scan = program.scanWithAuth(s_server->authFile());
    ASSERT_EQ(scan.exitCode, 0) << S(scan.err);
    const QString db = program.file(QStringLiteral("NetworkInfo.mdb"));
    const auto rows = [&](const QString& sql) { return TestDatabase::Query(db, sql); };

    // The case at hand: this computer's accounts stored, Everyone's entries on the share (an
    // inherit-only one grants nothing on its own directory).
    const QStringList local = rows(QStringLiteral(
        "select UserPath from Users where UserPath like 'Unix User\\%' order by UserPath"));
    ASSERT_FALSE(local.isEmpty()) << "this computer as the domain stores its accounts";
    const QStringList everyoneDirs =
        rows(QStringLiteral("select distinct Path from Permissions where Member = 'Everyone' "
                            "and InheritOnly <> '1'"));
    ASSERT_FALSE(everyoneDirs.isEmpty());
    // An account of the server's domain that holds an entry of its own where Everyone holds one.
    const QStringList domainMember =
        rows(QStringLiteral("select Member from Permissions where Member like 'KRTESTDOM\\%' "
                            "and Path in (select Path from Permissions where Member = "
                            "'Everyone') order by Member limit 1"));
    ASSERT_EQ(domainMember.size(), 1);

    // The user view: this computer's accounts get nothing on the share, the domain's account
    // keeps Everyone's entries.
    SetProgramFolder(program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + db;
    const auto view = [](const QString& user) {
        QStringList paths, rights;
        ProgressRecorder bar;
        StatusRecorder label;
        EXPECT_EQ(clsAnalysis().GetUserRights(QString(), QString(), user, paths, rights, &bar,
                                              &label, {}, true),
                  1)
            << S(label.text());
        QStringList out;
        for (qsizetype i = 0; i < paths.size() && i < rights.size(); ++i)
            out << paths[i] + QLatin1Char('|') + rights[i];
        return out;
    };
    for (const QString& user : local)
        EXPECT_EQ(view(user), QStringList()) << S(user);
    const QStringList everyone = rows(
        QStringLiteral("select Path || '|' || [Right] from Permissions where Member = 'Everyone' "
                       "and InheritOnly <> '1'"));
    const QStringList member = view(domainMember.first());
    for (const QString& entry : everyone)
        EXPECT_TRUE(member.contains(entry)) << S(entry) << " in " << S(member.join(", "));
    SetProgramFolder(QString());
    gConnectionString.clear();

    // The report: every row names a member of the directory's entries (its full name when it
    // is a stored user), never a user listed under Everyone.
    const QString out = program.file(QStringLiteral("report.html"));
    const RunResult report =
        program.run({QStringLiteral("-report"), QStringLiteral("-Dir"), kShare,
                     QStringLiteral("-Output"), out, QStringLiteral("-UsersIncluded")});
    ASSERT_EQ(report.exitCode, 0) << S(report.err);
    const QString html = QString::fromUtf8(program.readFile(QStringLiteral("report.html")));
    static const QRegularExpression row(QStringLiteral(
        "<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*</tr>"));
    // What the report would name this computer's accounts by: the full name, else the path.
    const QStringList localNames = rows(QStringLiteral(
        "select case when fullusername <> '' then fullusername else UserPath end from Users "
        "where UserPath like 'Unix User\\%'"));
    const auto unescaped = [](QString text) {
        return text.replace(QStringLiteral("&#39;"), QStringLiteral("'"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    };
    QString dir;
    int everyoneRows = 0;
    bool afterEveryone = false;
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty())
            dir = unescaped(m.captured(1));
        const QString name = unescaped(m.captured(2));
        // The stored members of the directory's entries, and with `names` their full names.
        const auto members = [&](bool names) {
            const QString stored = QString(dir).replace(QLatin1Char('\''), QLatin1Char('|'));
            QString sql = QStringLiteral("select Member from Permissions where Path = '%1'");
            if (names)
                sql += QStringLiteral(" union select fullusername from Users where UserPath in "
                                      "(select Member from Permissions where Path = '%1')");
            return rows(sql.arg(stored));
        };
        // The row after Everyone's in the same directory is another entry's member.
        if (afterEveryone && m.captured(1).isEmpty()) {
            EXPECT_TRUE(members(true).contains(name)) << S(dir) << ": " << S(name);
        }
        // This computer's accounts appear only as the members that the server's entries name.
        if (localNames.contains(name)) {
            EXPECT_TRUE(members(false).contains(name)) << S(dir) << ": " << S(name);
        }
        afterEveryone = name == QLatin1String("Everyone") ||
                        name == QLatin1String("NT AUTHORITY\\Authenticated Users");
        everyoneRows += name == QLatin1String("Everyone") ? 1 : 0;
    }
    EXPECT_EQ(everyoneRows, everyoneDirs.size()) << S(html);
}

} // namespace
