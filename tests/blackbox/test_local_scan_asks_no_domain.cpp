// "-scan" of local directories alone asks nothing of the domain: no Samba client is started to
// find the domain's controller or its short name. Stand-ins for those clients, first on PATH,
// write down every call; the scan runs in a network namespace of its own, so that a look-up
// that does happen never leaves this computer.
#include "support/QtText.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// True when this process may make network namespaces.
bool CanMakeNetworkNamespace() {
    static const bool can =
        ::geteuid() == 0 && RunProcess(QStringLiteral("unshare"),
                                       {QStringLiteral("--net"), QStringLiteral("true")}, 10000)
                                    .exitCode == 0;
    return can;
}

class LocalScanAsksNoDomain : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanMakeNetworkNamespace())
            GTEST_SKIP() << "needs root and network namespaces";
        ASSERT_TRUE(QDir().mkpath(program.file(QStringLiteral("stand-ins"))));
        ASSERT_TRUE(QDir().mkpath(program.file(QStringLiteral("tree/a/b"))));
        // Each client writes down its name and arguments, and fails as a client finding
        // nothing would.
        for (const char* client : {"net", "rpcclient", "nmblookup", "smbclient"}) {
            const QString name = QStringLiteral("stand-ins/") + QLatin1String(client);
            program.writeFile(name, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"" +
                                        calls().toUtf8() + "\"\nexit 1\n");
            ASSERT_TRUE(QFile::setPermissions(
                program.file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }

    QString calls() const { return program.file(QStringLiteral("calls.txt")); }

    // "-scan" with `ini` as the settings file, in a network namespace of its own.
    RunResult scan(const QByteArray& ini) const {
        program.writeFile(QStringLiteral("Krelvan.ini"), ini);
        QFile::remove(calls());
        QProcessEnvironment env = program.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PATH"), program.file(QStringLiteral("stand-ins")) +
                                               QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        env.remove(QStringLiteral("KRELVAN_AUTH_FILE"));
        // Samba's libraries end the process when no network interface is up: lo is.
        return RunProcess(QStringLiteral("unshare"),
                          {QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("ip link set lo up && exec \"$0\" -scan"),
                           program.file(QStringLiteral("krelvan"))},
                          120000, env, program.folder());
    }

    QString called() const {
        return QString::fromUtf8(program.readFile(QStringLiteral("calls.txt")));
    }

    TempProgram program;
};

TEST_F(LocalScanAsksNoDomain, LocalDirectoriesAloneStartNoClient) {
    // The domain as typed, short or long, that no name service knows, and the default workgroup.
    for (const char* domain : {"FEASDOM", "feasdom.example", "WORKGROUP"}) {
        SCOPED_TRACE(domain);
        const RunResult r =
            scan(QByteArray("[Options]\r\nDomain=") + domain +
                 "\r\nScanUsers=0\r\nScanDirectories=1\r\nScanPrograms=0\r\nOverwriteData=1\r\n"
                 "SubdirectoryCount=3\r\n[Directories]\r\nDirectoryCount=1\r\nDirectory1=" +
                 program.file(QStringLiteral("tree")).toUtf8() + "\r\n");
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << S(r.err);
        EXPECT_EQ(called(), QString());
        // The tree was scanned all the same.
        EXPECT_EQ(
            TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")),
                                QStringLiteral("select count(distinct Path) from Permissions")),
            QStringList{QStringLiteral("3")});
    }
}

// The stand-ins are what the program would start: the tasks that need the domain do reach
// them. A domain that no name service knows is said to be so, with where Samba looks names up.
TEST_F(LocalScanAsksNoDomain, TheTasksOfAnUnknownDomainLookItUpAndSayWhereItWasLookedFor) {
    const RunResult r = scan("[Options]\r\nDomain=FEASDOM\r\nScanUsers=1\r\nScanDirectories=0\r\n"
                             "ScanPrograms=1\r\nOverwriteData=1\r\n");
    EXPECT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(called().contains(QStringLiteral("lookup dc FEASDOM"))) << S(called()) << S(r.err);
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("task 1/5 (users and groups) ended with an error: Domain not found!")))
        << S(r.err);
    for (const char* said :
         {"(FEASDOM): no domain controller or computer of that name could be "
          "found.",
          "\"name resolve order\"", "lmhosts", "/etc/hosts and DNS", "WINS", "broadcast"})
        EXPECT_TRUE(r.err.contains(QLatin1String(said))) << said << "\n" << S(r.err);
}

} // namespace
