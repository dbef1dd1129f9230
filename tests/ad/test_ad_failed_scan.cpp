// "-scan" of the Active Directory share after a good scan, failing as a scheduled scan meets it:
// no Kerberos ticket, an expired ticket, a wrong password, a ticket of a user who may read only
// some access lists. Each run exits 1 and says its real cause in the program's own lines; the
// rows of every directory that was not read and the scan date stay as the good scan stored them,
// the rows of what was read are replaced.
#include "ad/KeptRows.h"
#include "support/AdServer.h"
#include "support/QtText.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace adfail;

class AdFailedScan : public ServerSuite<AdServer, true> {
protected:
    // The share's directory that a stored path names, as smbcacls takes it ("/" for the root).
    static QString Relative(const QString& stored) {
        QString rel = stored.mid(kShare.size());
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return rel == QLatin1String("/") ? rel : rel.mid(1);
    }

    // Whether the access list of `stored` can be read with the ticket cache `cache`, as
    // smbcacls answers.
    static bool AclReadable(const QString& stored, const QString& cache) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KRB5CCNAME"), QStringLiteral("FILE:") + cache);
        const RunResult r = s_server->exec(
            {QStringLiteral("smbcacls"), QStringLiteral("--use-kerberos=required"),
             QStringLiteral("-N"), QStringLiteral("//dc1.adtest.lan/data"), Relative(stored)},
            60000, env);
        return r.out.contains(QStringLiteral("REVISION:")) &&
               !(r.out + r.err).contains(QStringLiteral("NT_STATUS_"));
    }
};

TEST_F(AdFailedScan, EachFailureKeepsTheRowsNotReadAndTheDateAndSaysWhy) {
    TempProgram program;
    WriteIni(program);
    const RunResult good = program.scanWithAuth(s_server->authFile(), 600000);
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const std::map<QString, QStringList> rows = RowsByPath(program);
    // The scan reached the directories below nested, which only some accounts may read.
    ASSERT_EQ(rows.count(kShare + QStringLiteral("\\nested\\direct")), 1u);
    QSet<QString> all;
    for (const auto& [path, dirRows] : rows)
        all.insert(path);

    // The ground truth of the partial ticket: adalice may read the access lists of some of
    // the directories, Administrator of all of them.
    const QString admin = program.file(QStringLiteral("admin.cache"));
    const QString alice = program.file(QStringLiteral("alice.cache"));
    QString why;
    ASSERT_TRUE(s_server->kinit(QStringLiteral("Administrator"), admin, &why)) << S(why);
    ASSERT_TRUE(s_server->kinit(QStringLiteral("adalice"), alice, &why)) << S(why);
    QSet<QString> hiddenFromAlice;
    for (const QString& path : all) {
        EXPECT_TRUE(AclReadable(path, admin)) << S(path);
        if (!AclReadable(path, alice))
            hiddenFromAlice.insert(path);
    }
    ASSERT_FALSE(hiddenFromAlice.isEmpty());
    ASSERT_NE(hiddenFromAlice, all);

    program.writeFile(QStringLiteral("wrong.txt"),
                      "username=Administrator\npassword=not-the-password\ndomain=ADTEST\n");
    QFile::setPermissions(program.file(QStringLiteral("wrong.txt")),
                          QFile::ReadOwner | QFile::WriteOwner);
    const QString expired = program.file(QStringLiteral("expired.cache"));
    ASSERT_TRUE(
        s_server->kinit(QStringLiteral("Administrator"), expired, &why, QStringLiteral("5s")))
        << S(why);

    struct Case {
        const char* name;
        QString authFile; // else the ticket cache
        QString cache;
        std::vector<const char*> said;
        QSet<QString> unread;
        std::vector<const char*> notSaid = {"Invalid argument"};
    };
    const std::vector<Case> cases = {
        {"no ticket",
         {},
         program.file(QStringLiteral("none.cache")),
         {"there is no Kerberos ticket", "kinit"},
         all},
        {"expired ticket",
         {},
         expired,
         {"the Kerberos ticket of Administrator@ADTEST.LAN expired at", "kinit"},
         all},
        {"wrong password",
         program.file(QStringLiteral("wrong.txt")),
         {},
         {"ADTEST\\Administrator", "Check the authentication file"},
         all},
        // Access denied on a directory is no refused logon.
        {"a ticket that may read some access lists",
         {},
         alice,
         {"Permission denied"},
         hiddenFromAlice,
         {"Logon", "refused"}},
    };
    // The short ticket's life ends (the KDC counts whole seconds).
    QThread::sleep(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkEveryDirectory(program);
        const QStringList date = ScanDate(program);
        QProcessEnvironment env;
        if (!c.authFile.isEmpty())
            env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), c.authFile);
        else
            env.insert(QStringLiteral("KRB5CCNAME"), QStringLiteral("FILE:") + c.cache);
        const RunResult r = program.run({QStringLiteral("-scan")}, 600000, env);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << S(r.err);
        ExpectOwnMessages(r.err);
        for (const char* said : c.said)
            EXPECT_TRUE(r.err.contains(QLatin1String(said))) << said << "\n" << S(r.err);
        for (const char* wrong : c.notSaid)
            EXPECT_FALSE(r.err.contains(QLatin1String(wrong))) << wrong << "\n" << S(r.err);
        ExpectKept(program, rows, c.unread);
        EXPECT_EQ(ScanDate(program), date);
        // The next case starts from the good rows again.
        TestDatabase::Exec(Db(program), QStringLiteral("delete from Permissions where Member = '") +
                                            kMarker + QLatin1Char('\''));
    }
}

} // namespace
