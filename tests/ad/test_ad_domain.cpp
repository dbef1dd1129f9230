// "-scan" and "-report" of the built program against a private Active Directory domain
// controller (tests/ad/fixture.sh): the domain typed as administrators type it, a password file
// or a Kerberos ticket alone, the domain's users, groups and nested groups, nothing of this
// computer's.
#include "analysis/clsAnalysis.h"
#include "core/AccessRights.h"
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "platform/ProgramFolder.h"
#include "support/AdServer.h"
#include "support/QtText.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>

namespace {

const QString kShare = QStringLiteral("\\\\dc1.adtest.lan\\data");

class AdDomain : public ServerSuite<AdServer, true> {
protected:
    // Krelvan.ini: the domain, users and directories, no programs, overwrite; the share.
    static void WriteIni(const TempProgram& program, const QString& domain,
                         const QStringList& dirs = {kShare}) {
        QString ini = QStringLiteral("[Options]\r\nDomain=") + domain +
                      QStringLiteral("\r\nScanUsers=1\r\nScanDirectories=1\r\nScanPrograms=0\r\n"
                                     "OverwriteData=1\r\nSubdirectoryCount=2\r\n"
                                     "[Directories]\r\nDirectoryCount=") +
                      QString::number(dirs.size()) + QStringLiteral("\r\n");
        for (int i = 0; i < dirs.size(); ++i)
            ini += QStringLiteral("Directory%1=%2\r\n").arg(i + 1).arg(dirs[i]);
        program.writeFile(QStringLiteral("Krelvan.ini"), ini.toUtf8());
    }

    // "-scan" with the password file of ADTEST\Administrator.
    static RunResult ScanWithPassword(const TempProgram& program) {
        return program.scanWithAuth(s_server->authFile(), 600000);
    }

    static QStringList Rows(const TempProgram& program, const QString& sql) {
        return TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")), sql);
    }

    // The scan log's texts without their dates.
    static QStringList ScanLog(const TempProgram& program) {
        QStringList texts;
        for (const QString& line :
             QString::fromUtf8(program.readFile(QStringLiteral("ScanLog.log")))
                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            texts << line.section(QStringLiteral("  -  "), 1);
        return texts;
    }

    // What every clean scan of the domain stores: the domain's accounts, each once and in the
    // form its access entries take (the configured domain's own accounts without the prefix,
    // as the directory-permission task stores them), their memberships and the nested group,
    // and none of this computer's accounts.
    static void ExpectTheDomain(const TempProgram& program) {
        const QStringList users =
            Rows(program, QStringLiteral("select UserPath from Users order by UserPath"));
        EXPECT_EQ(users, (QStringList{"adalice", "adbob", "adcarol", "Administrator", "adu0",
                                      "adu2", "adu3", "Guest", "krbtgt"}));
        // Not one account of this computer (root, daemon...) under any name.
        setpwent();
        while (const passwd* pw = getpwent()) {
            const QString local = QString::fromLocal8Bit(pw->pw_name);
            EXPECT_FALSE(users.contains(local, Qt::CaseInsensitive)) << S(local);
        }
        endpwent();

        const QStringList groups = Rows(program, QStringLiteral("select Groupname from Groups"));
        for (const char* group : {"addev", "adops", "adall", "Domain Users", "Domain Admins"})
            EXPECT_EQ(groups.count(QLatin1String(group)), 1)
                << group << " in " << S(groups.join(QLatin1Char(',')));

        const QStringList memberships =
            Rows(program, QStringLiteral("select [User] || '>' || [Group] from UserGroup"));
        for (const char* m :
             {"adbob>addev", "adalice>adops", "adcarol>adops", "Administrator>Domain Admins"})
            EXPECT_TRUE(memberships.contains(QLatin1String(m)))
                << m << " in " << S(memberships.join(QLatin1Char(',')));
        // The nested global group, and the members of a built-in alias, read in the BUILTIN
        // domain (smbcacls names it BUILTIN\Administrators).
        const QStringList relations = Rows(
            program, QStringLiteral("select [Group] || '>' || RelatedGroup from GroupRelations"));
        // Every edge of the chain adg3 in adg2 in adg1 in adg0, and adg2 in the domain local
        // group addl1.
        for (const char* edge :
             {"adall>addev", "adg2>adg3", "adg1>adg2", "adg0>adg1", "addl1>adg2"})
            EXPECT_TRUE(relations.contains(QLatin1String(edge)))
                << edge << " in " << S(relations.join(QLatin1Char(',')));
        EXPECT_FALSE(relations
                         .filter(QRegularExpression(
                             QStringLiteral("^(BUILTIN\\\\)?Administrators>Domain Admins$")))
                         .isEmpty())
            << S(relations.join(QLatin1Char(',')));

        const QStringList log = ScanLog(program);
        EXPECT_TRUE(log.contains(QStringLiteral("Users and groups scanned successfully.")))
            << S(log.join(QLatin1Char('\n')));
        for (const QString& line : log)
            EXPECT_FALSE(line.contains(QStringLiteral("rror"))) << S(line);
        const QString events = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));
        EXPECT_FALSE(events.contains(QStringLiteral("Error:"))) << S(events);
    }

    // The rows of a report written with the shipped template: (directory cell, member cell,
    // permission cell), "&amp;" read back as "&".
    static std::vector<QStringList> ReportRows(const QString& html) {
        static const QRegularExpression row(
            QStringLiteral("<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</"
                           "td>\\s*<td>(.*?)</td>\\s*</tr>"));
        std::vector<QStringList> rows;
        for (auto it = row.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            QStringList cells{m.captured(1), m.captured(2), m.captured(4)};
            for (QString& cell : cells)
                cell.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            rows.push_back(cells);
        }
        return rows;
    }

    // What `user` may do in the share's directory `dir` ("nested\dl") when it signs in, as the
    // server answers smbclient: "r" when it may list the directory, "w" when it may make a
    // directory in it (removed again by the administrator).
    static QString Granted(const QString& authFile, const QString& dir) {
        const QString share =
            QStringLiteral("//") + AdServer::controller() + QStringLiteral("/data");
        const auto tried = [&](const QString& command) {
            const RunResult r = s_server->exec({QStringLiteral("smbclient"), QStringLiteral("-A"),
                                                authFile, share, QStringLiteral("-c"), command});
            return r.exitCode == 0 && !(r.out + r.err).contains(QStringLiteral("NT_STATUS_"));
        };
        QString rw;
        if (tried(QStringLiteral("ls ") + dir + QStringLiteral("\\*")))
            rw += QLatin1Char('r');
        const QString probe = dir + QStringLiteral("\\krelvan-probe");
        if (tried(QStringLiteral("mkdir ") + probe)) {
            rw += QLatin1Char('w');
            s_server->exec({QStringLiteral("smbclient"), QStringLiteral("-A"), s_server->authFile(),
                            share, QStringLiteral("-c"), QStringLiteral("rmdir ") + probe});
        }
        return rw;
    }

    // The same for a rights text: a word that holds making entries ("Write", "Full") is "rw", a
    // word of reading alone ("List", "Read") "r", none "".
    static QString Allows(const QString& rights) {
        if (rights.contains(QStringLiteral("Write")) || rights.contains(QStringLiteral("Full")))
            return QStringLiteral("rw");
        if (rights.contains(QStringLiteral("List")) || rights.contains(QStringLiteral("Read")))
            return QStringLiteral("r");
        return QString();
    }

    // Keeps the stronger of two rights texts, as the views rank them.
    static void Strongest(QString& best, const QString& right) {
        if (modAccessRights::RightsRank(right) > modAccessRights::RightsRank(best))
            best = right;
    }
};

TEST_F(AdDomain, TheShortNameWithAPasswordFileStoresTheDomainAndItsNestedGroups) {
    TempProgram program;
    WriteIni(program, QStringLiteral("ADTEST"));
    const RunResult r = ScanWithPassword(program);
    EXPECT_EQ(r.exitCode, 0) << S(r.err);
    EXPECT_EQ(r.err, QString());
    ExpectTheDomain(program);

    // The report lists the users of a group that holds rights through the group nested in it:
    // adall holds Read on ntacl\deny through addev, whose member is adbob.
    const QString out = program.file(QStringLiteral("report.html"));
    const RunResult report =
        program.run({QStringLiteral("-report"), QStringLiteral("-Dir"),
                     kShare + QStringLiteral("\\ntacl\\deny"), QStringLiteral("-Output"), out,
                     QStringLiteral("-UsersIncluded")});
    EXPECT_EQ(report.exitCode, 0) << S(report.err);
    const QString html = QString::fromUtf8(program.readFile(QStringLiteral("report.html")));
    static const QRegularExpression row(QStringLiteral(
        "<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*</tr>"));
    QStringList rows;
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        rows << m.captured(2) + QLatin1Char('|') + m.captured(4);
    }
    const qsizetype adall = rows.indexOf(QStringLiteral("adall|List&amp;Read"));
    ASSERT_GE(adall, 0) << S(rows.join(QLatin1Char('\n')));
    ASSERT_GT(rows.size(), adall + 1) << S(rows.join(QLatin1Char('\n')));
    EXPECT_EQ(rows.at(adall + 1), QStringLiteral("adbob|List&amp;Read"))
        << S(rows.join(QLatin1Char('\n')));
}

TEST_F(AdDomain, AKerberosTicketAloneIsEnough) {
    TempProgram program;
    const QString cache = program.file(QStringLiteral("ticket.cache"));
    QString why;
    ASSERT_TRUE(s_server->kinit(QStringLiteral("Administrator"), cache, &why)) << S(why);
    WriteIni(program, QStringLiteral("ADTEST"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("KRB5CCNAME"), QStringLiteral("FILE:") + cache);
    const RunResult r = program.run({QStringLiteral("-scan")}, 600000, env);
    EXPECT_EQ(r.exitCode, 0) << S(r.err);
    EXPECT_EQ(r.err, QString());
    ExpectTheDomain(program);
    // The directory scan read the share with the ticket too.
    EXPECT_GT(Rows(program, QStringLiteral("select Path from Permissions")).size(), 0);
}

TEST_F(AdDomain, TheDnsNameAControllersNameAndItsAddressNameTheSameDomain) {
    // Every spelling of the domain stores what the short name stores, access entries included.
    const auto stored = [](const QString& domain) {
        TempProgram program;
        WriteIni(program, domain);
        const RunResult r = ScanWithPassword(program);
        EXPECT_EQ(r.exitCode, 0) << S(domain) << ": " << S(r.err);
        return QStringList{
            Rows(program, QStringLiteral("select UserPath from Users order by UserPath"))
                .join(QLatin1Char(',')),
            Rows(program, QStringLiteral("select distinct Member from Permissions order by Member"))
                .join(QLatin1Char(',')),
            Rows(program, QStringLiteral("select [Group] || '>' || RelatedGroup from "
                                         "GroupRelations order by 1"))
                .join(QLatin1Char(','))};
    };
    const QStringList byShortName = stored(QStringLiteral("ADTEST"));
    ASSERT_TRUE(byShortName.at(1).contains(QStringLiteral("adall"))) << S(byShortName.at(1));
    for (const QString& domain : {QStringLiteral("adtest.lan"), QStringLiteral("dc1.adtest.lan"),
                                  QStringLiteral("127.0.0.11")})
        EXPECT_EQ(stored(domain), byShortName) << S(domain);
}

TEST_F(AdDomain, ADomainThatCannotBeFoundIsNeverThisComputer) {
    // This computer joined to a domain whose controllers cannot be found: the task fails, and
    // this computer's own accounts are not stored as the domain's.
    TempProgram program;
    const QString conf = program.file(QStringLiteral("smb.conf"));
    program.writeFile(QStringLiteral("smb.conf"),
                      "[global]\n   workgroup = NODOM\n   realm = NODOM.LAN\n"
                      "   security = ads\n");
    WriteIni(program, QStringLiteral("NODOM"), {});
    QProcessEnvironment env;
    env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
    // The configuration of this joined computer, in a mount namespace of the run's own.
    const RunResult r = RunProcess(
        QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
         QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount --bind \"$1\" /etc/samba/smb.conf && shift && exec \"$@\""),
         QStringLiteral("sh"), conf, program.folder() + QStringLiteral("krelvan"),
         QStringLiteral("-scan")},
        600000, [&] {
            QProcessEnvironment e = program.environment();
            e.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return e;
        }());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Domain not found!"))) << S(r.err);
    EXPECT_EQ(Rows(program, QStringLiteral("select UserPath from Users")), QStringList());
    EXPECT_EQ(Rows(program, QStringLiteral("select Groupname from Groups")), QStringList());
}

// Global groups nested four deep (adg3 in adg2 in adg1 in adg0) and a domain local group (addl1
// holding adg2): each cell (user x directory) of the user view and of "-report -UsersIncluded"
// allows what the server allows the user who signs in, and the two agree. The report lists no
// user under Everyone: its row names every user already.
TEST_F(AdDomain, NestedGroupsAtEveryDepthGrantWhatTheServerGrants) {
    TempProgram program;
    WriteIni(program, QStringLiteral("ADTEST"), {kShare + QStringLiteral("\\nested")});
    const RunResult r = ScanWithPassword(program);
    ASSERT_EQ(r.exitCode, 0) << S(r.err);

    const QStringList dirs = {"direct", "nest", "dl", "deep", "open"};
    const QStringList users = {"adu3", "adu2", "adu0", "adalice"};
    std::map<QString, std::map<QString, QString>> truth; // user -> directory -> "r", "rw"
    for (const QString& user : users) {
        const QString auth = program.file(user + QStringLiteral(".auth"));
        program.writeFile(user + QStringLiteral(".auth"),
                          (QStringLiteral("username=") + user + QStringLiteral("\npassword=") +
                           AdServer::password() + QStringLiteral("\ndomain=ADTEST\n"))
                              .toUtf8());
        ASSERT_EQ(chmod(QFile::encodeName(auth).constData(), 0600), 0);
        for (const QString& d : dirs)
            truth[user][d] = Granted(auth, QStringLiteral("nested\\") + d);
    }
    // The fixture's own sanity: the chain and the domain local group count on the server.
    ASSERT_EQ(truth["adu3"]["nest"], "r");
    ASSERT_EQ(truth["adu3"]["dl"], "rw");
    ASSERT_EQ(truth["adu3"]["deep"], "rw");
    ASSERT_EQ(truth["adu0"]["dl"], "");
    ASSERT_EQ(truth["adalice"]["open"], "r");

    // The user view, with the user's groups.
    SetProgramFolder(program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        program.file(QStringLiteral("NetworkInfo.mdb"));
    std::map<QString, std::map<QString, QString>> view;
    for (const QString& user : users) {
        QStringList paths, rights;
        ProgressRecorder bar;
        StatusRecorder label;
        ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString(), user, paths, rights, &bar,
                                              &label, {}, true),
                  1)
            << S(label.text());
        for (qsizetype i = 0; i < paths.size(); ++i)
            Strongest(view[user][paths[i].section(QLatin1Char('\\'), -1)], rights[i]);
    }
    SetProgramFolder(QString());
    gConnectionString.clear();

    // The report: a user's cell is the strongest of the rows that list it and of the rows of
    // Everyone and Authenticated Users, which list nobody.
    const QString out = program.file(QStringLiteral("report.html"));
    const RunResult report = program.run(
        {QStringLiteral("-report"), QStringLiteral("-Dir"), kShare + QStringLiteral("\\nested"),
         QStringLiteral("-Output"), out, QStringLiteral("-UsersIncluded")});
    ASSERT_EQ(report.exitCode, 0) << S(report.err);
    const std::vector<QStringList> rows =
        ReportRows(QString::fromUtf8(program.readFile(QStringLiteral("report.html"))));
    std::map<QString, std::map<QString, QString>> cells; // member -> directory -> right
    QString dir;
    bool everyoneSeen = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i][0].isEmpty())
            dir = rows[i][0].section(QLatin1Char('\\'), -1);
        Strongest(cells[rows[i][1]][dir], rows[i][2]);
        if (rows[i][1] == QLatin1String("Everyone")) {
            everyoneSeen = true;
            // The next row is another member of the directory, or another directory.
            if (i + 1 < rows.size() && rows[i + 1][0].isEmpty()) {
                EXPECT_FALSE(users.contains(rows[i + 1][1])) << S(rows[i + 1][1]);
            }
        }
    }
    EXPECT_TRUE(everyoneSeen);

    for (const QString& user : users)
        for (const QString& d : dirs) {
            SCOPED_TRACE(S(user + QStringLiteral(" on ") + d));
            QString reported = cells[user][d];
            Strongest(reported, cells["Everyone"][d]);
            Strongest(reported, cells["NT AUTHORITY\\Authenticated Users"][d]);
            EXPECT_EQ(Allows(view[user][d]), truth[user][d]);
            EXPECT_EQ(Allows(reported), truth[user][d]);
            EXPECT_EQ(view[user][d], reported);
        }
}

} // namespace
