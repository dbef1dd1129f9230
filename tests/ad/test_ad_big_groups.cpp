// "-scan" and the rights views of the Active Directory domain (tests/ad/fixture.sh) with groups
// of more members than one answer of the directory holds, on a controller of the test's own
// ("fixture.sh big": each scan of that domain reads 1,000 users more): the global group big
// (1,001 users and the group gsub, which holds usub) and the groups big5k (global) and bigdl
// (domain local) of 5,000 members each. Every member is held against what the controller lists,
// and usub's right on d_big (an entry for big) against what the server lets usub do. A group
// whose member list cannot be read (the shared controller, a stand-in client) fails the users
// task and keeps the stored users and groups and the scan date.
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

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace {

const QString kShare = QStringLiteral("\\\\dc1.adtest.lan\\data");
const QString kDBig = kShare + QStringLiteral("\\d_big");

// Krelvan.ini: the domain by its short name, users and the directory `dir`, overwriting.
void WriteIni(const TempProgram& program, const QString& dir) {
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      (QStringLiteral("[Options]\r\nDomain=ADTEST\r\nScanUsers=1\r\n"
                                      "ScanDirectories=1\r\nScanPrograms=0\r\n"
                                      "OverwriteData=1\r\nSubdirectoryCount=0\r\n"
                                      "[Directories]\r\nDirectoryCount=1\r\nDirectory1=") +
                       dir + QStringLiteral("\r\n"))
                          .toUtf8());
}

QString Db(const TempProgram& program) {
    return program.file(QStringLiteral("NetworkInfo.mdb"));
}

QSet<QString> RowSet(const TempProgram& program, const QString& sql) {
    const QStringList rows = TestDatabase::Query(Db(program), sql);
    return QSet<QString>(rows.begin(), rows.end());
}

// The names the controller of `server` lists for `args` of samba-tool ("group listmembers big").
QSet<QString> ServerNames(const AdServer& server, const QStringList& args) {
    QStringList command{QStringLiteral("samba-tool")};
    command << args << QStringLiteral("-s") << server.folder() + QStringLiteral("/td/etc/smb.conf");
    const RunResult r = server.exec(command, 120000);
    EXPECT_EQ(r.exitCode, 0) << S(args.join(QLatin1Char(' '))) << ": " << S(r.err);
    QSet<QString> names;
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        names.insert(line.trimmed());
    return names;
}

// Whether `user` may list the share's directory `dir` when it signs in (smbclient).
bool MayList(const AdServer& server, const TempProgram& program, const QString& user,
             const QString& dir) {
    const QString auth = program.file(user + QStringLiteral(".auth"));
    program.writeFile(user + QStringLiteral(".auth"),
                      (QStringLiteral("username=") + user + QStringLiteral("\npassword=") +
                       AdServer::password() + QStringLiteral("\ndomain=ADTEST\n"))
                          .toUtf8());
    EXPECT_EQ(chmod(QFile::encodeName(auth).constData(), 0600), 0);
    const RunResult r =
        server.exec({QStringLiteral("smbclient"), QStringLiteral("-A"), auth,
                     QStringLiteral("//") + AdServer::controller() + QStringLiteral("/data"),
                     QStringLiteral("-c"), QStringLiteral("ls ") + dir + QStringLiteral("\\*")});
    return r.exitCode == 0 && !(r.out + r.err).contains(QStringLiteral("NT_STATUS_"));
}

// Whether a rights text lets its holder list the directory.
bool Lists(const QString& rights) {
    return rights.contains(QStringLiteral("List")) || rights.contains(QStringLiteral("Read")) ||
           rights.contains(QStringLiteral("Full"));
}

TEST(AdBigGroups, EveryMemberOfABigGroupIsKeptAndGrantsWhatTheServerGrants) {
    if (const QString why = AdServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AdServer server(true);
    ASSERT_TRUE(server.ok()) << S(server.error());
    ASSERT_TRUE(server.enter());
    if (!server.enteredMount())
        GTEST_SKIP() << "the controller's mount namespace cannot be joined";
    const RunResult added =
        RunProcess(QStringLiteral("bash"),
                   {QStringLiteral(KRELVAN_SOURCE_DIR) + QStringLiteral("/tests/ad/fixture.sh"),
                    QStringLiteral("big"), server.folder()},
                   600000);
    ASSERT_EQ(added.exitCode, 0) << S(added.err);

    TempProgram program;
    WriteIni(program, kDBig);
    const RunResult r = program.scanWithAuth(server.authFile(), 1200000);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << S(r.err);
    EXPECT_EQ(r.err, QString());
    const QString events = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));
    EXPECT_FALSE(events.contains(QStringLiteral("Error:"))) << S(events.right(2000));

    // Each group's members as the controller lists them, users apart from groups; the sizes are
    // the fixture's own sanity.
    const QSet<QString> groups =
        ServerNames(server, {QStringLiteral("group"), QStringLiteral("list")});
    for (const auto& [group, size] :
         std::map<QString, qsizetype>{{"big", 1002}, {"big5k", 5000}, {"bigdl", 5000}}) {
        SCOPED_TRACE(S(group));
        const QSet<QString> members =
            ServerNames(server, {QStringLiteral("group"), QStringLiteral("listmembers"), group});
        ASSERT_EQ(members.size(), size);
        QSet<QString> memberGroups;
        QSet<QString> memberUsers;
        for (const QString& m : members)
            (groups.contains(m) ? memberGroups : memberUsers).insert(m);
        EXPECT_TRUE(memberGroups.contains(QStringLiteral("gsub")));
        EXPECT_EQ(memberUsers.size(), 1001);

        const QString quoted = QLatin1Char('\'') + group + QLatin1Char('\'');
        const QSet<QString> related = RowSet(
            program,
            QStringLiteral("select RelatedGroup from GroupRelations where [Group] = ") + quoted);
        EXPECT_EQ(related, memberGroups)
            << related.size() << " stored, " << memberGroups.size() << " on the server";
        const QSet<QString> users = RowSet(
            program, QStringLiteral("select [User] from UserGroup where [Group] = ") + quoted);
        EXPECT_EQ(users, memberUsers)
            << users.size() << " stored, " << memberUsers.size() << " on the server";
    }

    // usub, in gsub in big, and adalice, in none of them, on d_big: what the server lets them
    // do there, in the user view and in the report with users.
    const std::map<QString, bool> truth{{"usub", MayList(server, program, "usub", "d_big")},
                                        {"adalice", MayList(server, program, "adalice", "d_big")}};
    ASSERT_TRUE(truth.at("usub"));
    ASSERT_FALSE(truth.at("adalice"));

    SetProgramFolder(program.folder());
    gConnectionString =
        QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + Db(program);
    for (const auto& [user, lists] : truth) {
        SCOPED_TRACE(S(user));
        QStringList paths, rights;
        ProgressRecorder bar;
        StatusRecorder label;
        ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString(), user, paths, rights, &bar,
                                              &label, {}, true),
                  1)
            << S(label.text());
        bool viewLists = false;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            QString path = paths[i];
            if (path.endsWith(QLatin1Char('\\'))) // the listed directory ends with "\"
                path.chop(1);
            if (path.compare(kDBig, Qt::CaseInsensitive) == 0)
                viewLists = viewLists || Lists(rights[i]);
        }
        EXPECT_EQ(viewLists, lists) << S(paths.join(QLatin1Char(',')));
    }
    SetProgramFolder(QString());
    gConnectionString.clear();

    const QString out = program.file(QStringLiteral("report.html"));
    const RunResult report =
        program.run({QStringLiteral("-report"), QStringLiteral("-Dir"), kDBig,
                     QStringLiteral("-Output"), out, QStringLiteral("-UsersIncluded")});
    ASSERT_EQ(report.exitCode, 0) << S(report.err);
    const QString html = QString::fromUtf8(program.readFile(QStringLiteral("report.html")));
    static const QRegularExpression row(QStringLiteral(
        "<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*</tr>"));
    std::map<QString, QString> reported; // member -> rights
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        reported[m.captured(2)] = m.captured(4);
    }
    for (const auto& [user, lists] : truth)
        EXPECT_EQ(reported.count(user) == 1 && Lists(reported[user]), lists)
            << S(user) << " in " << S(html.right(3000));
}

// A stand-in rpcclient first on PATH passes every command to the real one but the member list of
// the group adall (which holds addev) of the shared controller: the server refuses it, the
// client's answer is no member list, or the client stops there. Each run exits 1, names the
// member list and why on stderr and in EventLog.txt, never says that users and groups were
// scanned, and keeps the good scan's users, groups, memberships and date.
class AdUnreadMembers : public ServerSuite<AdServer, true> {};

TEST_F(AdUnreadMembers, AGroupWhoseMembersCannotBeReadFailsTheTaskAndKeepsTheTables) {
    TempProgram program;
    WriteIni(program, kShare + QStringLiteral("\\public"));
    const RunResult good = program.scanWithAuth(s_server->authFile(), 600000);
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const QStringList tables{"select * from Users", "select * from Groups",
                             "select * from UserGroup", "select * from GroupRelations",
                             "select LastScanDate from settings"};
    std::map<QString, QSet<QString>> stored;
    for (const QString& sql : tables)
        stored[sql] = RowSet(program, sql);
    ASSERT_TRUE(stored["select * from GroupRelations"].contains(QStringLiteral("adall|addev")));

    const QString sid = s_server->sid(QStringLiteral("adall"));
    ASSERT_FALSE(sid.isEmpty());
    const QString rid =
        QStringLiteral("0x") + QString::number(sid.section(QLatin1Char('-'), -1).toUInt(), 16);
    const QString real = QStandardPaths::findExecutable(QStringLiteral("rpcclient"));
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Replaces the command "querygroupmem <adall's RID>" in the client's command text.
    const QString standIn = QStringLiteral(R"(#!/bin/sh
n=$#
for a in "$@"; do
    a=$(printf '%s' "$a" | sed "s/querygroupmem $KRELVAN_TEST_RID\b/$KRELVAN_TEST_INSTEAD/")
    set -- "$@" "$a"
done
shift $n
exec %1 "$@"
)")
                                .arg(real);
    {
        QFile f(bin.filePath(QStringLiteral("rpcclient")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(standIn.toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    struct Case {
        const char* name;
        QString instead; // what the client is given in place of adall's member list
        QStringList said;
    };
    const std::vector<Case> cases{
        {"refused",
         "querygroupmem 0xfffffff0",
         {"Could not list the members of adall", "NT_STATUS_NO_SUCH_GROUP"}},
        {"no member list",
         "querygroupmem " + rid + " 0x0 extra",
         {"Could not list the members of adall", "Usage: querygroupmem"}},
        {"stops there", "quit", {"Could not list the members of "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype logged = program.readFile(QStringLiteral("EventLog.txt")).size();
        const qsizetype scanLogged = program.readFile(QStringLiteral("ScanLog.log")).size();
        QProcessEnvironment env;
        env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
        env.insert(QStringLiteral("PATH"),
                   bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("KRELVAN_TEST_RID"), rid);
        env.insert(QStringLiteral("KRELVAN_TEST_INSTEAD"), c.instead);
        const RunResult r = program.run({QStringLiteral("-scan")}, 600000, env);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << S(r.err);
        const QString events =
            QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")).mid(logged));
        for (const QString& said : c.said) {
            EXPECT_TRUE(r.err.contains(said)) << S(said) << "\n" << S(r.err);
            EXPECT_TRUE(events.contains(said)) << S(said) << "\n" << S(events.right(3000));
        }
        EXPECT_FALSE(r.err.contains(QStringLiteral("scanned successfully"))) << S(r.err);
        EXPECT_FALSE(
            QString::fromUtf8(program.readFile(QStringLiteral("ScanLog.log")).mid(scanLogged))
                .contains(QStringLiteral("Users and groups scanned successfully.")));
        for (const QString& sql : tables)
            EXPECT_EQ(RowSet(program, sql), stored[sql]) << S(sql);
    }
}

} // namespace
