// "-scan" of the Active Directory domain typed by its short name, when the controller refuses
// the logon (a wrong password, no Kerberos ticket): stderr says that the logon was refused, for
// which account and what to check, never that the domain was not found, and carries none of the
// client libraries' own debug lines.
#include "support/AdServer.h"
#include "support/QtText.h"
#include "support/ServerSuite.h"
#include "support/TempProgram.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class AdRefusedLogon : public ServerSuite<AdServer, true> {};

TEST_F(AdRefusedLogon, StderrSaysTheLogonWasRefusedForWhichAccountAndWhatToCheck) {
    struct Case {
        const char* name;
        bool passwordFile; // else the Kerberos ticket cache, which holds no ticket
        std::vector<const char*> said;
    };
    const Case cases[] = {
        {"wrong password",
         true,
         {"refused the logon of ADTEST\\Administrator", "Check the user name, password and domain",
          "KRELVAN_AUTH_FILE"}},
        {"no ticket", false, {"refused the logon of", "there is no Kerberos ticket", "kinit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempProgram program;
        program.writeFile(QStringLiteral("Krelvan.ini"),
                          "[Options]\r\nDomain=ADTEST\r\nScanUsers=1\r\nScanDirectories=0\r\n"
                          "ScanPrograms=0\r\nOverwriteData=1\r\n");
        QProcessEnvironment env;
        if (c.passwordFile) {
            program.writeFile(QStringLiteral("auth.txt"),
                              "username=Administrator\npassword=not-the-password\ndomain=ADTEST\n");
            QFile::setPermissions(program.file(QStringLiteral("auth.txt")),
                                  QFile::ReadOwner | QFile::WriteOwner);
            env.insert(QStringLiteral("KRELVAN_AUTH_FILE"),
                       program.file(QStringLiteral("auth.txt")));
        } else {
            env.insert(QStringLiteral("KRB5CCNAME"),
                       QStringLiteral("FILE:") + program.file(QStringLiteral("no-ticket")));
        }
        const RunResult r = program.run({QStringLiteral("-scan")}, 300000, env);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << S(r.err);
        EXPECT_FALSE(r.err.contains(QStringLiteral("Domain not found!"))) << S(r.err);
        EXPECT_FALSE(r.err.contains(QStringLiteral("not-the-password")));
        for (const char* said : c.said)
            EXPECT_TRUE(r.err.contains(QLatin1String(said)))
                << said << "\n"
                << S(r.err)
                << S(QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt"))));
        // Every line is the program's own.
        for (const QString& line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(QStringLiteral("Krelvan: "))) << S(line);
    }
}

} // namespace
