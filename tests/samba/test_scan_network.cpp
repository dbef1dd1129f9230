// "-scan" of the built program against the private Samba server: every access entry of every
// directory found on the share ends up in Permissions as smbcacls reports it.
#include "analysis/RightsTree.h"
#include "analysis/TreeNodes.h"
#include "analysis/clsAnalysis.h"
#include "core/AccessRights.h"
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "platform/ProgramFolder.h"
#include "support/EventLog.h"
#include "support/QtText.h"
#include "support/SambaServer.h"
#include "support/ServerSuite.h"
#include "support/ShareAcl.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kShare = QStringLiteral("\\\\127.0.0.2\\data");
const QString kOddName = QString::fromUtf8("Dave's F\u00fcrth");

class ScanNetworkSamba : public ServerSuite<SambaServer> {
protected:
    // Writes Krelvan.ini: the given options, the domain KRTESTDOM, no users or programs, and
    // the directory list.
    static void WriteIni(const TempProgram& program, const QString& options,
                         const QStringList& dirs) {
        QString ini = QStringLiteral("[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=0\r\n"
                                     "ScanDirectories=1\r\nScanPrograms=0\r\n") +
                      options + QStringLiteral("[Directories]\r\nDirectoryCount=") +
                      QString::number(dirs.size()) + QStringLiteral("\r\n");
        for (int i = 0; i < dirs.size(); ++i)
            ini += QStringLiteral("Directory%1=%2\r\n").arg(i + 1).arg(dirs[i]);
        program.writeFile(QStringLiteral("Krelvan.ini"), ini.toUtf8());
    }

    // Runs "-scan" inside the server's namespaces with the given authentication file.
    static RunResult Scan(const TempProgram& program, const QString& authFile,
                          int timeoutMs = 180000) {
        return program.scanWithAuth(authFile, timeoutMs);
    }

    // What a scan of a whole tree gives: the run and the stored rows in the order written.
    struct Scanned {
        RunResult run;
        QStringList rows;
    };
    // Scans `root` with all its subdirectories, overwriting, in a new program folder that
    // `prepare` may change first (its reader program, say); `extra` adds to the environment.
    static Scanned ScanTree(const QString& root,
                            const std::function<void(const TempProgram&)>& prepare = {},
                            const QProcessEnvironment& extra = {}, int timeoutMs = 180000) {
        TempProgram program;
        WriteIni(program, QStringLiteral("AllSubdirectories=1\r\nOverwriteData=1\r\n"), {root});
        if (prepare)
            prepare(program);
        QProcessEnvironment env = extra;
        env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
        const RunResult run = program.run({QStringLiteral("-scan")}, timeoutMs, env);
        EXPECT_TRUE(run.finished);
        return {run, Query(program, QStringLiteral("select * from Permissions order by rowid"))};
    }

    // Removes the program folder's reader program: the scan reads on its own connection alone.
    static void WithoutReaders(const TempProgram& program) {
        EXPECT_TRUE(QFile::remove(program.file(QStringLiteral("krelvan-smbread"))));
    }

    // Writes `text` as the program `path` (mode 0700).
    static void WriteScript(const QString& path, const QString& text) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << S(path);
        f.write(text.toUtf8());
        f.close();
        EXPECT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The folder on disk of the directory `name` of share "data", with `outer` by `inner`
    // directories below it named by `pattern` ("/a%1/b%2") with their two numbers.
    static QString MakeTree(const QString& name, const char* pattern, int outer, int inner) {
        const QString tree = s_server->sharePath(QStringLiteral("data")) + QLatin1Char('/') + name;
        for (int i = 0; i < outer; ++i)
            for (int j = 0; j < inner; ++j)
                EXPECT_TRUE(QDir().mkpath(tree + QString::fromLatin1(pattern).arg(i).arg(j)));
        return tree;
    }

    // The access list of `dir` of share "data" ("" for the share's root, "/" between levels).
    static std::vector<Ace> Smbcacls(const QString& dir) { return ShareAcl(*s_server, dir); }

    // The member the scan stores for an entry of the fixture: the account name with the
    // configured domain's "KRTESTDOM\" removed; an account without a domain part (Everyone,
    // CREATOR OWNER) exactly as smbcacls names it, with no leading "\".
    static QString StoredMember(const Ace& ace) {
        // Windows' spelling of the names; smbcacls may spell them in another letter case, which
        // the database does not tell apart.
        static const std::map<QString, QString> wellKnown = {
            {QStringLiteral("S-1-1-0"), QStringLiteral("Everyone")},
            {QStringLiteral("S-1-3-0"), QStringLiteral("CREATOR OWNER")},
            {QStringLiteral("S-1-3-1"), QStringLiteral("CREATOR GROUP")},
        };
        const QString sid = ace.sid;
        if (const auto found = wellKnown.find(sid); found != wellKnown.end()) {
            EXPECT_EQ(ace.name.compare(found->second, Qt::CaseInsensitive), 0)
                << S(ace.name) << " named by smbcacls";
            return found->second;
        }
        for (const char* name : {"kradmin", "kralice", "krbob", "krcarol", "krdave",
                                 "Domain Admins", "Domain Users", "krdev", "kropps", "krlocal"}) {
            if (s_server->sid(QLatin1String(name)) == sid)
                return QLatin1String(name);
        }
        ADD_FAILURE() << "an identifier the test does not know: " << S(sid);
        return sid;
    }

    static QString Rights(const Ace& ace) { return RightsOfAce(ace); }

    // The rows ("Member|Right|Inherited|InheritOnly") the scan must store for `dir`, in
    // access-list order.
    static QStringList ExpectedRows(const QString& dir) {
        QStringList rows;
        for (const Ace& ace : Smbcacls(dir))
            rows << StoredMember(ace) + QLatin1Char('|') + Rights(ace) + QLatin1Char('|') +
                        (ace.flags != 0 ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('|') +
                        ((ace.flags & 0x08) != 0 ? QLatin1Char('1') : QLatin1Char('0'));
        return rows;
    }

    // The rows stored for the path as the scan stores it ("'" as "|"), in the order written.
    static QStringList StoredRows(const TempProgram& program, const QString& storedPath) {
        return TestDatabase::Query(
            program.file(QStringLiteral("NetworkInfo.mdb")),
            QStringLiteral("select Member, [Right], Inherited, InheritOnly from "
                           "Permissions where Path = '%1' order by rowid")
                .arg(QString(storedPath).replace(QLatin1Char('\''), QStringLiteral("''"))));
    }

    static QStringList Query(const TempProgram& program, const QString& sql) {
        return TestDatabase::Query(program.file(QStringLiteral("NetworkInfo.mdb")), sql);
    }

    // An authentication file for kradmin with another password, mode 0600.
    static QString WrongAuthFile(const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("auth.txt"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("username=kradmin\npassword=not-the-password\ndomain=KRTESTDOM\n");
        f.close();
        EXPECT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        return path;
    }

};


} // namespace

TEST_F(ScanNetworkSamba, EveryAccessEntryOfEveryDirectoryIsStored) {
    TempProgram program;
    // Depth 4 reaches Projects\Alpha\Design\Drafts; the odd-named directory is listed once more
    // as a root of its own.
    const QString oddRoot = kShare + QStringLiteral("\\Projects\\") + kOddName;
    WriteIni(program, QStringLiteral("SubdirectoryCount=4\r\nOverwriteData=1\r\n"),
             {kShare, oddRoot});
    // What an earlier scan left: replaced, since the scan overwrites.
    TestDatabase::Exec(program.file(QStringLiteral("NetworkInfo.mdb")),
                       QStringLiteral("insert into Permissions values('\\\\OLDSRV\\old\\',"
                                      "'kralice','Read','0','0')"));

    const RunResult run = Scan(program, s_server->authFile());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << S(run.err);

    // Each directory as found (relative to the share, as smbcacls names it) and as stored:
    // roots with their "\", "'" stored as "|"; ".cache" and the files are not directories
    // the scan takes.
    struct Dir {
        QString relative;
        QString stored;
    };
    const QString oddStored = QString(oddRoot).replace(QLatin1Char('\''), QLatin1Char('|'));
    const std::vector<Dir> dirs = {
        {QString(), kShare + QStringLiteral("\\")},
        {QStringLiteral("Posix"), kShare + QStringLiteral("\\Posix")},
        {QStringLiteral("Projects"), kShare + QStringLiteral("\\Projects")},
        {QStringLiteral("Public"), kShare + QStringLiteral("\\Public")},
        {QStringLiteral("Projects/Alpha"), kShare + QStringLiteral("\\Projects\\Alpha")},
        {QStringLiteral("Projects/Beta"), kShare + QStringLiteral("\\Projects\\Beta")},
        {QStringLiteral("Projects/") + kOddName, oddStored},
        {QStringLiteral("Projects/Alpha/Design"),
         kShare + QStringLiteral("\\Projects\\Alpha\\Design")},
        {QStringLiteral("Projects/Alpha/Design/Drafts"),
         kShare + QStringLiteral("\\Projects\\Alpha\\Design\\Drafts")},
        {QStringLiteral("Projects/") + kOddName, oddStored + QStringLiteral("\\")},
    };

    QStringList expectedPaths;
    qsizetype expectedCount = 0;
    for (const Dir& dir : dirs) {
        const QStringList expected = ExpectedRows(dir.relative);
        EXPECT_EQ(StoredRows(program, dir.stored), expected) << S(dir.stored);
        expectedPaths << dir.stored;
        expectedCount += expected.size();
    }
    QStringList storedPaths =
        Query(program, QStringLiteral("select distinct Path from Permissions"));
    storedPaths.sort();
    expectedPaths.sort();
    EXPECT_EQ(storedPaths, expectedPaths);
    EXPECT_EQ(Query(program, QStringLiteral("select count(*) from Permissions")),
              QStringList{QString::number(expectedCount)});

    // The same written out: the deny entry, explicit entries with inheritance flags, one for
    // this folder only, and three levels below every entry inherited; on the share's root
    // (no stored NT ACL) the entries Samba derives for what is made below it, inherit-only.
    EXPECT_EQ(StoredRows(program, kShare + QStringLiteral("\\Projects")),
              (QStringList{QStringLiteral("krcarol|Deny: List&Delete|1|0"),
                           QStringLiteral("Domain Admins|Full|1|0"),
                           QStringLiteral("krdev|List&Read&Write&Delete|1|0"),
                           QStringLiteral("kralice|List&Read|1|0"),
                           QStringLiteral("Everyone|List&Read|0|0")}));
    EXPECT_EQ(StoredRows(program, kShare + QStringLiteral("\\Projects\\Alpha\\Design\\Drafts")),
              (QStringList{QStringLiteral("krcarol|Deny: List&Delete|1|0"),
                           QStringLiteral("Domain Admins|Full|1|0"),
                           QStringLiteral("krdev|List&Read&Write&Delete|1|0"),
                           QStringLiteral("kralice|List&Read|1|0")}));
    EXPECT_EQ(StoredRows(program, kShare + QStringLiteral("\\")),
              (QStringList{QStringLiteral("kradmin|Full|0|0"),
                           QStringLiteral("Domain Users|List&Read|0|0"),
                           QStringLiteral("Everyone|List&Read|0|0"),
                           QStringLiteral("CREATOR OWNER|Full|1|1"),
                           QStringLiteral("CREATOR GROUP|List&Read|1|1"),
                           QStringLiteral("Everyone|List&Read|1|1")}));

    // The event log: the search, the count, and the trace of the first nine directories.
    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    const auto at = [&](const QString& line) { return events.indexOf(line); };
    const int read1 = at(QStringLiteral("Read dir ") + kShare + QStringLiteral(" (subdirs: 4)"));
    ASSERT_GE(read1, 0) << S(events.join('\n'));
    EXPECT_EQ(events.value(read1 + 1), QStringLiteral("Result (number of directories found): 9"));
    EXPECT_EQ(events.value(read1 + 2),
              QStringLiteral("Read dir ") + oddRoot + QStringLiteral(" (subdirs: 4)"));
    EXPECT_EQ(events.value(read1 + 3), QStringLiteral("Result (number of directories found): 10"));
    EXPECT_GT(at(QStringLiteral("Start scanning (dir count: 10)")), read1);

    const int root = at(QStringLiteral("Scanning dir: ") + kShare + QStringLiteral("\\"));
    ASSERT_GE(root, 0) << S(events.join('\n'));
    QStringList trace = {QStringLiteral("Security description found: Yes"),
                         QStringLiteral("ACL found: Yes")};
    for (const Ace& ace : Smbcacls(QString()))
        trace << QStringLiteral("Permission found: ") + Rights(ace)
              << QStringLiteral("Member found: ") + ace.sid << QStringLiteral("Saved in database");
    EXPECT_EQ(events.mid(root + 1, trace.size()), trace);
    EXPECT_EQ(events.filter(QRegularExpression(QStringLiteral("^Scanning dir: "))).size(), 9);
    EXPECT_GE(at(QStringLiteral("Scanning dir: ") + kShare +
                 QStringLiteral("\\Projects\\Alpha\\Design\\Drafts")),
              0);
    // The tenth directory writes no trace.
    EXPECT_LT(at(QStringLiteral("Scanning dir: ") + oddRoot + QStringLiteral("\\")), 0);
    EXPECT_TRUE(events.filter(QStringLiteral("Error: (")).isEmpty()) << S(events.join('\n'));

    // The scan log: the permissions task and the finishing queries.
    const QStringList scanLog = CrLfLines(program.readFile(QStringLiteral("ScanLog.log")));
    ASSERT_EQ(scanLog.size(), 2) << S(scanLog.join('\n'));
    EXPECT_TRUE(scanLog[0].endsWith(QStringLiteral(")  -  Directories scanned successfully.")))
        << S(scanLog[0]);
    EXPECT_TRUE(scanLog[1].endsWith(QStringLiteral(")  -  Scan finished successfully.")))
        << S(scanLog[1]);

    const QStringList dates = Query(program, QStringLiteral("select LastScanDate from settings"));
    ASSERT_EQ(dates.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(dates[0])
                    .hasMatch())
        << S(dates[0]);

    // The list comes back into the settings file as it was, odd name and all.
    const QString ini = QString::fromUtf8(program.readFile(QStringLiteral("Krelvan.ini")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Directory2=") + oddRoot + QStringLiteral("\r\n")))
        << S(ini);
}

TEST_F(ScanNetworkSamba, BadEntriesBesideTheGoodShareAndRowsOfAnEarlierRunStay) {
    TempProgram program;
    // 192.0.2.1 answers nothing inside the namespace; the second share does not exist.
    const QString far = QStringLiteral("\\\\192.0.2.1\\data");
    const QString missing = QStringLiteral("\\\\127.0.0.2\\nosuchshare");
    const QString projects = kShare + QStringLiteral("\\Projects");
    WriteIni(program, QStringLiteral("SubdirectoryCount=1\r\nOverwriteData=0\r\n"),
             {far, missing, projects});

    const RunResult run = Scan(program, s_server->authFile());
    ASSERT_TRUE(run.finished);
    // The two roots whose access lists could not be read fail the run, by name.
    const QString unread = QStringLiteral("Access lists not read for 2 network directories: ") +
                           far + QStringLiteral("\\, ") + missing +
                           QStringLiteral("\\ (each in EventLog.txt)");
    EXPECT_EQ(run.exitCode, 1) << S(run.err);
    EXPECT_TRUE(run.err.contains(unread)) << S(run.err);

    // The good share's rows, as smbcacls reports them; nothing for the two bad entries.
    const QString oddStored = projects + QStringLiteral("\\Dave|s F\u00fcrth");
    for (const auto& [relative, stored] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("Projects"), projects + QStringLiteral("\\")},
             {QStringLiteral("Projects/Alpha"), projects + QStringLiteral("\\Alpha")},
             {QStringLiteral("Projects/Beta"), projects + QStringLiteral("\\Beta")},
             {QStringLiteral("Projects/") + kOddName, oddStored}}) {
        const QStringList rows = StoredRows(program, stored);
        EXPECT_FALSE(rows.isEmpty()) << S(stored);
        EXPECT_EQ(rows, ExpectedRows(relative)) << S(stored);
    }
    QStringList paths = Query(program, QStringLiteral("select distinct Path from Permissions"));
    paths.sort();
    EXPECT_EQ(paths,
              (QStringList{projects + QStringLiteral("\\"), projects + QStringLiteral("\\Alpha"),
                           projects + QStringLiteral("\\Beta"), oddStored}));

    // The bad roots are searched and walked like any other: an error line in the trace, no
    // access list, and the run goes on.
    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    const auto at = [&](const QString& line) { return events.indexOf(line); };
    const int read1 = at(QStringLiteral("Read dir ") + far + QStringLiteral(" (subdirs: 1)"));
    ASSERT_GE(read1, 0) << S(events.join('\n'));
    EXPECT_EQ(events.mid(read1 + 1, 5),
              (QStringList{QStringLiteral("Result (number of directories found): 1"),
                           QStringLiteral("Read dir ") + missing + QStringLiteral(" (subdirs: 1)"),
                           QStringLiteral("Result (number of directories found): 2"),
                           QStringLiteral("Read dir ") + projects + QStringLiteral(" (subdirs: 1)"),
                           QStringLiteral("Result (number of directories found): 6")}));
    EXPECT_GE(at(QStringLiteral("Start scanning (dir count: 6)")), 0);
    for (const QString& bad : {far, missing}) {
        const int walked = at(QStringLiteral("Scanning dir: ") + bad + QStringLiteral("\\"));
        ASSERT_GE(walked, 0) << S(bad);
        EXPECT_TRUE(events.value(walked + 1).startsWith(QStringLiteral("Error: (")))
            << S(events.value(walked + 1));
        EXPECT_EQ(events.value(walked + 2), QStringLiteral("Security description found: No"));
        EXPECT_EQ(events
                      .filter(QStringLiteral("Access list not read: ") + bad +
                              QStringLiteral("\\ (The access list of "))
                      .size(),
                  1)
            << S(events.join('\n'));
    }
    // The error texts shown on the way are replaced by the progress and, at the end of the
    // task, by the names of the directories whose access lists were not read.
    const QStringList scanLog = CrLfLines(program.readFile(QStringLiteral("ScanLog.log")));
    ASSERT_GE(scanLog.size(), 2) << S(scanLog.join('\n'));
    EXPECT_TRUE(scanLog[0].contains(QStringLiteral(")  -  ") + unread +
                                    QStringLiteral(". The last of them: ")))
        << S(scanLog[0]);

    // A second run without overwrite adds to what the first one stored.
    const QStringList before =
        Query(program, QStringLiteral("select * from Permissions order by rowid"));
    WriteIni(program, QStringLiteral("SubdirectoryCount=0\r\nOverwriteData=0\r\n"),
             {kShare + QStringLiteral("\\Public")});
    const RunResult again = Scan(program, s_server->authFile());
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << S(again.err);
    const QStringList after =
        Query(program, QStringLiteral("select * from Permissions order by rowid"));
    EXPECT_EQ(after.mid(0, before.size()), before);
    EXPECT_EQ(StoredRows(program, kShare + QStringLiteral("\\Public\\")),
              ExpectedRows(QStringLiteral("Public")));
    EXPECT_EQ(after.size(), before.size() + ExpectedRows(QStringLiteral("Public")).size());
}

// A listed directory that is not on the share, or whose share the server does not have, is
// named as missing by the search, before the access lists are read; the good root is scanned.
TEST_F(ScanNetworkSamba, AListedDirectoryMissingOnTheShareIsNamedAsMissing) {
    TempProgram program;
    const QString projects = kShare + QStringLiteral("\\Projects");
    const QString gone = kShare + QStringLiteral("\\NoSuchDir");
    const QString noShare = QStringLiteral("\\\\127.0.0.2\\nosuchshare\\Dept");
    WriteIni(program, QStringLiteral("SubdirectoryCount=1\r\nOverwriteData=1\r\n"),
             {gone, projects, noShare});
    const RunResult run = Scan(program, s_server->authFile());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << S(run.err);

    const QStringList events = CrLfLines(program.readFile(QStringLiteral("EventLog.txt")));
    const qsizetype scanning = events.indexOf(QStringLiteral("Scanning directories..."));
    ASSERT_GE(scanning, 0) << S(events.join('\n'));
    EXPECT_EQ(events.mid(scanning - 2, 2),
              (QStringList{QStringLiteral("Directory ") + gone +
                               QStringLiteral(" does not exist on the share ") + kShare +
                               QLatin1Char('.'),
                           QStringLiteral("Directory ") + noShare +
                               QStringLiteral(" does not exist: the server \\\\127.0.0.2 has no "
                                              "share \"nosuchshare\".")}))
        << S(events.join('\n'));
    EXPECT_EQ(StoredRows(program, projects + QStringLiteral("\\")),
              ExpectedRows(QStringLiteral("Projects")));
}

// A refused logon skips the roots of that server, never with an anonymous session; the local
// root listed after them is scanned, and the unattended run fails with the reason on stderr.
TEST_F(ScanNetworkSamba, AWrongPasswordSkipsThatServersRootsNeverAnonymously) {
    TempProgram program;
    QTemporaryDir dir;
    const QString auth = WrongAuthFile(dir);
    // "pub" lets guests in: an anonymous session would list it and read its access list.
    const QString pub = QStringLiteral("\\\\127.0.0.2\\pub");
    const QString local = program.folder() + QStringLiteral("local");
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/sub")));
    WriteIni(program, QStringLiteral("SubdirectoryCount=4\r\nOverwriteData=1\r\n"),
             {pub, kShare, local});
    // The users task too: the Samba library prints its own refusal of the logon on stdout
    // ("session setup failed: NT_STATUS_LOGON_FAILURE"), which an unattended run must not.
    program.writeFile(
        QStringLiteral("Krelvan.ini"),
        program.readFile(QStringLiteral("Krelvan.ini")).replace("ScanUsers=0", "ScanUsers=1"));

    const RunResult run = Scan(program, auth);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_TRUE(run.err.contains(QStringLiteral("task 1/5 (users and groups) ended with an error")))
        << S(run.err);
    for (const QString& root : {pub, kShare}) {
        const QString skipped = QStringLiteral("Directory ") + root +
                                QStringLiteral(" skipped: Logon to \\\\127.0.0.2 failed");
        EXPECT_TRUE(run.err.contains(skipped)) << S(run.err);
        bool logged = false;
        for (const QString& line : CrLfLines(program.readFile(QStringLiteral("ScanLog.log"))))
            logged = logged || line.contains(skipped);
        EXPECT_TRUE(logged) << S(root);
    }
    EXPECT_FALSE(run.err.contains(QStringLiteral("not-the-password")));

    // Only the local root's rows; the run went to its end, but with a failed task it keeps the
    // date of the data it could not replace.
    const QStringList paths =
        Query(program, QStringLiteral("select distinct Path from Permissions"));
    EXPECT_FALSE(paths.isEmpty());
    for (const QString& path : paths)
        EXPECT_TRUE(path.startsWith(local)) << S(path);
    EXPECT_EQ(Query(program, QStringLiteral("select * from settings")).size(), 0);

    const QString events = QString::fromUtf8(program.readFile(QStringLiteral("EventLog.txt")));
    EXPECT_TRUE(events.contains(QStringLiteral("Read dir ") + local +
                                QStringLiteral(" (subdirs: 4)\r\n"
                                               "Result (number of directories found): 2")))
        << S(events);
    EXPECT_FALSE(events.contains(QStringLiteral("not-the-password")));
}

// The reader processes that read directories ahead change nothing that the scan stores or logs:
// a program without them (one directory at a time) stores the same rows in the same order and
// writes the same log lines, for a tree wide and deep enough to keep every reader busy, roots
// that overlap, a depth that ends the search early and a root that does not exist.
TEST_F(ScanNetworkSamba, ReadersAheadStoreAndLogExactlyWhatOneAtATimeDoes) {
    const QString wide = MakeTree(QStringLiteral("Wide"), "/w%1/v%2/u", 12, 12);
    ASSERT_FALSE(HasFailure());
    const QStringList roots = {kShare + QStringLiteral("\\Wide"), kShare,
                               kShare + QStringLiteral("\\Wide\\w3"),
                               kShare + QStringLiteral("\\Missing")};

    struct Outcome {
        QStringList rows;
        QString eventLog;
        QString scanLog;
    };
    auto scan = [&](bool readers, const QString& depth) {
        TempProgram program;
        if (!readers)
            WithoutReaders(program);
        WriteIni(program, depth + QStringLiteral("OverwriteData=1\r\n"), roots);
        const RunResult run = Scan(program, s_server->authFile());
        EXPECT_TRUE(run.finished);
        // The root that does not exist is the one directory whose access list is not read.
        EXPECT_EQ(run.exitCode, 1) << S(run.err);
        EXPECT_TRUE(
            run.err.contains(QStringLiteral("Access lists not read for 1 network directories: ") +
                             kShare + QStringLiteral("\\Missing\\ (each in EventLog.txt)")))
            << S(run.err);
        // Dates and times aside, the logs must match.
        static const QRegularExpression when(
            QStringLiteral("\\d+/\\d+/\\d+ *\\(?\\d+:\\d+:\\d+\\)?"));
        auto read = [&](const QString& name) {
            QFile f(program.file(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << S(name);
            return QString::fromUtf8(f.readAll()).replace(when, QString());
        };
        return Outcome{Query(program, QStringLiteral("select * from Permissions order by rowid")),
                       read(QStringLiteral("EventLog.txt")), read(QStringLiteral("ScanLog.log"))};
    };
    for (const QString& depth :
         {QStringLiteral("AllSubdirectories=1\r\n"), QStringLiteral("SubdirectoryCount=2\r\n")}) {
        const Outcome ahead = scan(true, depth);
        const Outcome single = scan(false, depth);
        EXPECT_GT(ahead.rows.size(), 100) << S(depth);
        EXPECT_EQ(ahead.rows, single.rows) << S(depth);
        EXPECT_EQ(ahead.eventLog, single.eventLog) << S(depth);
        EXPECT_EQ(ahead.scanLog, single.scanLog) << S(depth);
    }
    QDir(wide).removeRecursively();
}

// A reader process whose connection fails costs no row: what it could not read is read on the
// scan's own connection. Stand-in readers (the same messages on the same socket) fail every
// access list with "no data" (a server whose access-list service restarts), or end after their
// first answer (a reader that crashes); the rows and logs are those of a scan without readers.
TEST_F(ScanNetworkSamba, AFailingReaderCostsNoRow) {
    const QString tree = MakeTree(QStringLiteral("Flaky"), "/f%1/g%2", 6, 6);
    ASSERT_FALSE(HasFailure());

    // The stand-in answers a listing with "not read" (the scan lists it itself) and an access
    // list as `mode` says.
    const QString standIn = QStringLiteral(R"(#!/usr/bin/env python3
import os, struct, sys
mode = "%1"
inp, out = sys.stdin.buffer, sys.stdout.buffer
def read(n):
    data = b""
    while len(data) < n:
        more = inp.read(n - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data
answered = 0
while True:
    kind, ident, _, length = struct.unpack("<4I", read(16))
    read(length)
    if mode == "crash" and answered == 1:
        os._exit(1)
    code = 61 if kind == 2 and mode == "nodata" else 0xFFFFFFFF
    out.write(struct.pack("<4I", code, ident, 0, 0))
    out.flush()
    answered += 1
)");
    auto scan = [&](const QString& mode) {
        const Scanned s = ScanTree(kShare + QStringLiteral("\\Flaky"), [&](const TempProgram& p) {
            WithoutReaders(p);
            if (!mode.isEmpty())
                WriteScript(p.file(QStringLiteral("krelvan-smbread")), standIn.arg(mode));
        });
        EXPECT_EQ(s.run.exitCode, 0) << S(mode) << S(s.run.err);
        return s.rows;
    };
    const QStringList single = scan(QString());
    EXPECT_GT(single.size(), 40);
    for (const QString& mode : {QStringLiteral("nodata"), QStringLiteral("crash")})
        EXPECT_EQ(scan(mode), single) << S(mode);
    QDir(tree).removeRecursively();
}

// The rights that the user view, the group view and "-report -UsersIncluded" give a few domain
// accounts equal what the server grants: the entries of smbcacls whose trustee is the account
// or one of the groups that the server lists it in (one level of nesting, as the views look),
// with the domain typed by its name and by its controller's address.
TEST_F(ScanNetworkSamba, ViewsAndReportGiveDomainAccountsTheRightsTheServerGrants) {
    // The server's memberships: the accounts (users and groups) that each group lists.
    const QStringList groups = {QStringLiteral("Domain Admins"), QStringLiteral("Domain Users"),
                                QStringLiteral("krdev"), QStringLiteral("kropps"),
                                QStringLiteral("krlocal")};
    std::map<QString, QStringList> membersOf;
    for (const QString& g : groups) {
        const RunResult r = s_server->exec({QStringLiteral("net"), QStringLiteral("rpc"),
                                            QStringLiteral("group"), QStringLiteral("members"), g,
                                            QStringLiteral("-S"), QStringLiteral("127.0.0.2"),
                                            QStringLiteral("-A"), s_server->authFile()});
        ASSERT_EQ(r.exitCode, 0) << S(g) << ": " << S(r.err);
        for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            membersOf[g] << line.trimmed().section(QLatin1Char('\\'), -1);
    }
    auto groupsOf = [&](const QString& account) {
        QStringList out;
        for (const QString& g : groups)
            if (membersOf[g].contains(account))
                out << g;
        return out;
    };
    ASSERT_EQ(groupsOf(QStringLiteral("krdave")),
              (QStringList{QStringLiteral("Domain Users"), QStringLiteral("kropps"),
                           QStringLiteral("krlocal")}));
    // The users a report lists under a group: its users and those of its member groups.
    const std::map<QString, QString> shownAs = {
        {QStringLiteral("kradmin"), QStringLiteral("kradmin")},
        {QStringLiteral("kralice"), QStringLiteral("Alice Adams")},
        {QStringLiteral("krbob"), QStringLiteral("Bob Brown")},
        {QStringLiteral("krcarol"), QStringLiteral("krcarol")},
        {QStringLiteral("krdave"), QStringLiteral("Dave O&#39;Brien")}};
    auto usersOf = [&](const QString& group) {
        QStringList out;
        for (const QString& m : membersOf[group]) {
            if (shownAs.count(m))
                out << shownAs.at(m);
            else if (membersOf.count(m))
                for (const QString& inner : membersOf[m])
                    if (shownAs.count(inner))
                        out << shownAs.at(inner);
        }
        out.removeDuplicates();
        out.sort();
        return out;
    };

    std::map<QString, std::vector<Ace>> acl; // stored path -> the server's access list
    for (const char* domain : {"KRTESTDOM", "127.0.0.2"}) {
        SCOPED_TRACE(domain);
        TempProgram program;
        program.writeFile(QStringLiteral("Krelvan.ini"),
                          QStringLiteral("[Options]\r\nDomain=%1\r\nScanUsers=1\r\n"
                                         "ScanDirectories=1\r\nScanPrograms=0\r\n"
                                         "OverwriteData=1\r\nAllSubdirectories=1\r\n"
                                         "[Directories]\r\nDirectoryCount=1\r\nDirectory1=%2\\\r\n")
                              .arg(QLatin1String(domain), kShare)
                              .toUtf8());
        const RunResult scan = Scan(program, s_server->authFile());
        ASSERT_EQ(scan.exitCode, 0) << S(scan.err);

        const QStringList paths =
            Query(program, QStringLiteral("select distinct Path from Permissions order by 1"));
        ASSERT_GE(paths.size(), 8);
        for (const QString& path : paths)
            if (!acl.count(path))
                acl[path] = Smbcacls(QString(path)
                                         .mid(kShare.size() + 1)
                                         .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                         .replace(QLatin1Char('|'), QLatin1Char('\'')));
        // What the server grants to the accounts `sids`, as "path|right": an inherit-only entry
        // grants nothing on its own directory.
        auto granted = [&](const QStringList& sids) {
            QStringList out;
            for (const auto& [path, aces] : acl)
                for (const Ace& ace : aces)
                    if (sids.contains(ace.sid) &&
                        (ace.flags & 0x08) == 0) // the views show the path decoded
                        out << QString(path).replace(QLatin1Char('|'), QLatin1Char('\'')) +
                                   QLatin1Char('|') + Rights(ace);
            out.sort();
            return out;
        };
        auto zipped = [](const QStringList& dirs, const QStringList& rights) {
            QStringList out;
            for (qsizetype i = 0; i < dirs.size() && i < rights.size(); ++i)
                out << dirs[i] + QLatin1Char('|') + rights[i];
            out.sort();
            return out;
        };
        // The name under which an account is stored: once, whatever the domain setting.
        auto stored = [&](const char* table, const char* column, const QString& name) {
            const QStringList found =
                Query(program, QStringLiteral("select %1 from %2 where %1 = "
                                              "'%3' or %1 like '%\\%3'")
                                   .arg(QLatin1String(column), QLatin1String(table), name));
            EXPECT_EQ(found.size(), 1) << S(name) << ": " << S(found.join(QLatin1Char(',')));
            return found.value(0);
        };

        SetProgramFolder(program.folder());
        gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                            program.file(QStringLiteral("NetworkInfo.mdb"));
        ProgressRecorder bar;
        StatusRecorder label;
        // The user view, with the groups of the user: a full right (krbob on Beta), a deny
        // (krcarol on Projects and below), a group's rights (krdev for kralice and krbob).
        for (const char* user : {"krbob", "krcarol", "kralice", "krdave", "kradmin"}) {
            SCOPED_TRACE(user);
            const QString name = QLatin1String(user);
            // Her groups, and the members that stand for every user who signs in (Everyone,
            // Authenticated Users), as the server puts them in her token.
            QStringList sids = {s_server->sid(name), QStringLiteral("S-1-1-0"),
                                QStringLiteral("S-1-5-11")};
            for (const QString& g : groupsOf(name)) {
                sids << s_server->sid(g);
                for (const QString& parent : groupsOf(g))
                    sids << s_server->sid(parent);
            }
            QStringList dirs, rights;
            ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString(),
                                                  stored("Users", "UserPath", name), dirs, rights,
                                                  &bar, &label, {}, true),
                      1)
                << S(label.text());
            EXPECT_EQ(zipped(dirs, rights), granted(sids));
        }
        EXPECT_FALSE(granted({s_server->sid(QStringLiteral("krbob"))}).isEmpty());
        EXPECT_FALSE(granted({s_server->sid(QStringLiteral("krcarol"))})
                         .filter(QStringLiteral("|Deny: "))
                         .isEmpty());
        // The group view of each group that holds rights.
        for (const char* group : {"krdev", "Domain Admins"}) {
            SCOPED_TRACE(group);
            const QString name = QLatin1String(group);
            QStringList dirs, rights;
            ASSERT_EQ(clsAnalysis().GetDirectoryRights(QString(), QString(),
                                                       stored("Groups", "Groupname", name), dirs,
                                                       rights, &bar, &label, {}, false),
                      1);
            EXPECT_EQ(zipped(dirs, rights), granted({s_server->sid(name)}));
        }
        SetProgramFolder(QString());

        // "-report -UsersIncluded": under each group, the users the server lists in it.
        const QString out = program.file(QStringLiteral("report.html"));
        const RunResult report =
            program.run({QStringLiteral("-report"), QStringLiteral("-Dir"),
                         kShare + QStringLiteral("\\Projects"), QStringLiteral("-Output"), out,
                         QStringLiteral("-UsersIncluded")});
        ASSERT_EQ(report.exitCode, 0) << S(report.err);
        static const QRegularExpression row(
            QStringLiteral("<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</"
                           "td>\\s*<td>(.*?)</td>\\s*</tr>"));
        const QString html = QString::fromUtf8(program.readFile(QStringLiteral("report.html")));
        std::vector<std::pair<QString, QString>> rows; // (directory, name)
        QString dir;
        for (auto it = row.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            if (!m.captured(1).isEmpty())
                dir = m.captured(1);
            rows.emplace_back(dir, m.captured(2));
        }
        // A group's row is followed by its users (a member that is a user itself is listed
        // once, so what follows them is the next member).
        int groupsSeen = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QString account = rows[i].second.section(QLatin1Char('\\'), -1);
            if (!groups.contains(account))
                continue;
            ++groupsSeen;
            const QStringList expected = usersOf(account);
            QStringList users;
            for (std::size_t j = i + 1; j < rows.size() && users.size() < expected.size(); ++j)
                if (rows[j].first == rows[i].first) // "KRTESTDOM\\kradmin" is kradmin
                    users << rows[j].second.section(QLatin1Char('\\'), -1);
            users.sort();
            EXPECT_EQ(users, expected) << S(rows[i].first) << " " << S(account);
        }
        EXPECT_GE(groupsSeen, 6) << S(html);
    }
}

// A directory made on the server's side with mode 0700 and no stored NT ACL: Samba derives its
// access list from the mode, Everyone with no rights plus inherit-only entries for what is made
// below it (Everyone, CREATOR OWNER, CREATOR GROUP). Beside it one made over SMB, which receives
// the share root's inherit-only entries as entries of its own. Each cell
// (user x directory) of the user view and of "-report -UsersIncluded" allows what the server
// allows the user who signs in (smbclient as that user), and the view and the report agree;
// the group view gives the entries that are not inherit-only. kradmin is left out: the share
// makes him an "admin user", whom the server lets in whatever the access list says.
TEST_F(ScanNetworkSamba, InheritOnlyEntriesGrantNothingOnTheirOwnDirectory) {
    const QString disk = s_server->sharePath(QStringLiteral("data"));
    const auto cleanUp = qScopeGuard([&] {
        QDir(disk + QStringLiteral("/Private")).removeRecursively();
        QDir(disk + QStringLiteral("/Shared")).removeRecursively();
    });
    const QByteArray privateDir = QFile::encodeName(disk + QStringLiteral("/Private"));
    ASSERT_EQ(mkdir(privateDir.constData(), 0700), 0);
    ASSERT_EQ(chmod(privateDir.constData(), 0700), 0);
    ASSERT_EQ(chown(privateDir.constData(), 20003, 20100), 0); // krbob, Domain Users

    const QStringList users = {QStringLiteral("kralice"), QStringLiteral("krbob"),
                               QStringLiteral("krdave")};
    QTemporaryDir dir;
    std::map<QString, QString> auth;
    for (const QString& user : users) {
        auth[user] = dir.filePath(user);
        QFile f(auth[user]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("username=%1\npassword=%2\ndomain=KRTESTDOM\n")
                    .arg(user, SambaServer::password())
                    .toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    const auto smbclient = [&](const QString& authFile, const QString& command) {
        const RunResult r =
            s_server->exec({QStringLiteral("smbclient"), QStringLiteral("//127.0.0.2/data"),
                            QStringLiteral("-A"), authFile, QStringLiteral("-c"), command});
        return r.exitCode == 0 && !(r.out + r.err).contains(QStringLiteral("NT_STATUS_"));
    };
    ASSERT_TRUE(smbclient(s_server->authFile(), QStringLiteral("mkdir Shared")));

    // The fixture's own sanity: Everyone with no rights and inherit-only entries on Private.
    const std::vector<Ace> acl = Smbcacls(QStringLiteral("Private"));
    const auto has = [&](const QString& sid, std::uint32_t flags, std::uint32_t mask) {
        for (const Ace& ace : acl)
            if (ace.sid == sid && ace.type == 0 && ace.flags == flags &&
                (mask == 0xFFFFFFFF || ace.mask == mask))
                return true;
        return false;
    };
    ASSERT_TRUE(has(QStringLiteral("S-1-1-0"), 0, 0)) << "Everyone:ALLOWED/0x0/0x0";
    ASSERT_TRUE(has(QStringLiteral("S-1-1-0"), 0x0B, 0xFFFFFFFF)) << "Everyone OI|CI|IO";
    ASSERT_TRUE(has(QStringLiteral("S-1-3-0"), 0x0B, 0xFFFFFFFF)) << "CREATOR OWNER OI|CI|IO";

    TempProgram program;
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      QStringLiteral("[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=1\r\n"
                                     "ScanDirectories=1\r\nScanPrograms=0\r\nOverwriteData=1\r\n"
                                     "AllSubdirectories=1\r\n[Directories]\r\nDirectoryCount=2\r\n"
                                     "Directory1=%1\\Private\r\nDirectory2=%1\\Shared\r\n")
                          .arg(kShare)
                          .toUtf8());
    const RunResult scan = Scan(program, s_server->authFile());
    ASSERT_EQ(scan.exitCode, 0) << S(scan.err);
    // Every entry is stored as the server gives it, its inherit-only mark with it (the roots
    // as listed, with a trailing separator).
    EXPECT_EQ(StoredRows(program, kShare + QStringLiteral("\\Private\\")),
              ExpectedRows(QStringLiteral("Private")));
    // The directory's own name, also of a root stored with its trailing separator.
    const auto leaf = [](QString path) {
        while (path.endsWith(QLatin1Char('\\')))
            path.chop(1);
        return path.section(QLatin1Char('\\'), -1);
    };

    // What the server allows each user: "r" to list the directory, "w" to make one in it.
    const QStringList dirs = {QStringLiteral("Private"), QStringLiteral("Shared")};
    std::map<QString, std::map<QString, QString>> truth; // user -> directory -> "r", "rw"
    for (const QString& user : users)
        for (const QString& d : dirs) {
            QString rw;
            if (smbclient(auth[user], QStringLiteral("ls ") + d + QStringLiteral("\\*")))
                rw += QLatin1Char('r');
            const QString probe = d + QStringLiteral("\\krelvan-probe");
            if (smbclient(auth[user], QStringLiteral("mkdir ") + probe)) {
                rw += QLatin1Char('w');
                smbclient(s_server->authFile(), QStringLiteral("rmdir ") + probe);
            }
            truth[user][d] = rw;
        }
    // The cases at hand: refused on Private but for its owner, let in to list Shared.
    ASSERT_EQ(truth["kralice"]["Private"], QString());
    ASSERT_EQ(truth["krbob"]["Private"], QStringLiteral("rw"));
    ASSERT_EQ(truth["kralice"]["Shared"], QStringLiteral("r"));

    // A rights text as what it allows: a word that holds making entries ("Write", "Full") is
    // "rw", a word of reading alone ("List", "Read") "r", none (or a deny) "".
    const auto allows = [](const QString& rights) {
        if (rights.startsWith(QStringLiteral("Deny")))
            return QString();
        if (rights.contains(QStringLiteral("Write")) || rights.contains(QStringLiteral("Full")))
            return QStringLiteral("rw");
        if (rights.contains(QStringLiteral("List")) || rights.contains(QStringLiteral("Read")))
            return QStringLiteral("r");
        return QString();
    };
    const auto strongest = [](QString& best, const QString& right) {
        if (modAccessRights::RightsRank(right) > modAccessRights::RightsRank(best))
            best = right;
    };
    const auto stored = [&](const char* table, const char* column, const QString& name) {
        const QStringList found =
            Query(program, QStringLiteral("select %1 from %2 where %1 = '%3' or %1 like '%\\%3'")
                               .arg(QLatin1String(column), QLatin1String(table), name));
        EXPECT_EQ(found.size(), 1) << S(name);
        return found.value(0);
    };

    // The user view with the user's groups, and the group view of Everyone.
    SetProgramFolder(program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        program.file(QStringLiteral("NetworkInfo.mdb"));
    ProgressRecorder bar;
    StatusRecorder label;
    std::map<QString, std::map<QString, QString>> view;
    for (const QString& user : users) {
        QStringList paths, rights;
        ASSERT_EQ(clsAnalysis().GetUserRights(QString(), QString(),
                                              stored("Users", "UserPath", user), paths, rights,
                                              &bar, &label, {}, true),
                  1)
            << S(label.text());
        for (qsizetype i = 0; i < paths.size(); ++i)
            strongest(view[user][leaf(paths[i])], rights[i]);
    }
    QStringList everyoneDirs, everyoneRights;
    ASSERT_EQ(clsAnalysis().GetDirectoryRights(QString(), QString(), QStringLiteral("Everyone"),
                                               everyoneDirs, everyoneRights, &bar, &label, {},
                                               false),
              1);
    QStringList everyone;
    for (qsizetype i = 0; i < everyoneDirs.size(); ++i)
        everyone << leaf(everyoneDirs[i]) + QLatin1Char('|') + everyoneRights[i];
    everyone.sort();
    // No rights on Private (its inherit-only entry left out); on Shared the entry that the
    // share root's inherit-only one passed on.
    EXPECT_EQ(everyone,
              (QStringList{QStringLiteral("Private|0"), QStringLiteral("Shared|List&Read")}));
    SetProgramFolder(QString());
    gConnectionString.clear();

    // The report: a user's cell is the strongest of the rows that name it (by its full name) and
    // of the rows of Everyone and Authenticated Users, which list nobody.
    const std::map<QString, QString> shownAs = {{QStringLiteral("kralice"), "Alice Adams"},
                                                {QStringLiteral("krbob"), "Bob Brown"},
                                                {QStringLiteral("krdave"), "Dave O&#39;Brien"}};
    const QString out = program.file(QStringLiteral("report.html"));
    const RunResult report =
        program.run({QStringLiteral("-report"), QStringLiteral("-Dir"), kShare,
                     QStringLiteral("-Output"), out, QStringLiteral("-UsersIncluded")});
    ASSERT_EQ(report.exitCode, 0) << S(report.err);
    static const QRegularExpression row(
        QStringLiteral("<tr>\\s*<td>(.*?)</td>\\s*<td>(.*?)</td>\\s*<td>(.*?)</"
                       "td>\\s*<td>(.*?)</td>\\s*</tr>"));
    const QString html = QString::fromUtf8(program.readFile(QStringLiteral("report.html")));
    std::map<QString, std::map<QString, QString>> cells; // name -> directory -> right
    QString current;
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty())
            current = leaf(m.captured(1));
        strongest(cells[m.captured(2).section(QLatin1Char('\\'), -1)][current],
                  QString(m.captured(4)).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    }
    ASSERT_FALSE(cells.empty()) << S(html);

    for (const QString& user : users)
        for (const QString& d : dirs) {
            SCOPED_TRACE(S(user + QStringLiteral(" on ") + d));
            QString reported = cells[shownAs.at(user)][d];
            strongest(reported, cells["Everyone"][d]);
            strongest(reported, cells["Authenticated Users"][d]);
            EXPECT_EQ(allows(view[user][d]), truth[user][d]);
            EXPECT_EQ(allows(reported), truth[user][d]);
            EXPECT_EQ(view[user][d], reported);
        }
}

// Reader processes that lie, stall or break cost no row, and the run still succeeds: each scan
// below stores exactly the rows of a scan without readers (one connection), with exit status 0.
// The stand-in sits between the scan and the real reader (renamed krelvan-smbread.real), passes
// its answers on, and spoils them as its mode says: it stops itself (SIGSTOP) or writes random
// bytes after a few answers, gives a name length past the end of its message, each listing
// entry twice, ENOENT for every listing, or EIO and ETIMEDOUT for everything.
TEST_F(ScanNetworkSamba, HostileReadersCostNoRow) {
    const QString tree = MakeTree(QStringLiteral("Hostile"), "/h%1/k%2", 5, 5);
    ASSERT_FALSE(HasFailure());
    const QString standIn = QStringLiteral(R"(#!/usr/bin/env python3
import os, random, signal, struct, subprocess, sys
mode = "%1"
real = subprocess.Popen([os.path.abspath(__file__) + ".real"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE)
inp, out = sys.stdin.buffer, sys.stdout.buffer
def read(f, n):
    data = b""
    while len(data) < n:
        more = f.read(n - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data
answered = 0
while True:
    head = read(inp, 16)
    kind, ident, _, length = struct.unpack("<4I", head)
    real.stdin.write(head + read(inp, length))
    real.stdin.flush()
    code, _, micros, length = struct.unpack("<4I", read(real.stdout, 16))
    body = read(real.stdout, length)
    answered += 1
    if mode == "stop" and answered > 3:
        os.kill(os.getpid(), signal.SIGSTOP)
    if mode == "garbage" and answered > 3:
        out.write(bytes(random.getrandbits(8) for _ in range(4096)))
        out.flush()
        continue
    if kind == 1 and code == 0 and mode == "badlength" and len(body) >= 8:
        body = body[:4] + struct.pack("<I", len(body)) + body[8:]
    if kind == 1 and code == 0 and mode == "twice":
        entries, at = [], 0
        while at < len(body):
            n = struct.unpack("<I", body[at + 4:at + 8])[0]
            entries.append(body[at:at + 8 + n])
            at += 8 + n
        body = b"".join(e + e for e in entries)
    if kind == 1 and mode == "enoent":
        code, body = 2, b""
    if mode == "eio":
        code, body = (5 if kind == 1 else 110), b""
    out.write(struct.pack("<4I", code, ident, micros, len(body)) + body)
    out.flush()
)");
    auto scan = [&](const QString& mode) {
        return ScanTree(kShare + QStringLiteral("\\Hostile"), [&](const TempProgram& p) {
            const QString reader = p.file(QStringLiteral("krelvan-smbread"));
            if (mode.isEmpty()) {
                WithoutReaders(p);
            } else {
                EXPECT_TRUE(QFile::rename(reader, reader + QStringLiteral(".real")));
                WriteScript(reader, standIn.arg(mode));
            }
        });
    };
    const Scanned single = scan(QString());
    ASSERT_EQ(single.run.exitCode, 0) << S(single.run.err);
    EXPECT_GT(single.rows.size(), 31 * 3);
    for (const char* mode : {"stop", "garbage", "badlength", "twice", "enoent", "eio"}) {
        const Scanned hostile = scan(QLatin1String(mode));
        EXPECT_TRUE(hostile.run.finished) << mode;
        EXPECT_EQ(hostile.run.exitCode, 0) << mode << ": " << S(hostile.run.err);
        EXPECT_EQ(hostile.rows, single.rows) << mode;
    }
    QDir(tree).removeRecursively();
}

// A listing that fails on every connection, the scan's own too, at every attempt (the server
// ends the connection each time) would lose what lies below that directory without a word: the
// directory is named, the run fails, and every other directory's rows are stored.
TEST_F(ScanNetworkSamba, AListingThatFailsOnEveryConnectionIsNamed) {
    const QString tree = s_server->sharePath(QStringLiteral("data")) + QStringLiteral("/Listed");
    for (const char* dir : {"/a/Broken/c", "/a/d", "/b"})
        ASSERT_TRUE(QDir().mkpath(tree + QLatin1String(dir)));
    TempProgram program;
    WriteIni(program, QStringLiteral("AllSubdirectories=1\r\nOverwriteData=1\r\n"),
             {kShare + QStringLiteral("\\Listed")});
    QProcessEnvironment env;
    env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), s_server->authFile());
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KRELVAN_BROKEN_LISTING));
    const RunResult run = program.run({QStringLiteral("-scan")}, 180000, env);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QString broken = kShare + QStringLiteral("\\Listed\\a\\Broken");
    EXPECT_EQ(run.err, QStringLiteral("Krelvan: task 3/5 (directory permissions) ended with an "
                                      "error: 1 directories could not be listed: ") +
                           broken + QStringLiteral(" (each in EventLog.txt)\n"));
    EXPECT_TRUE(CrLfLines(program.readFile(QStringLiteral("EventLog.txt")))
                    .contains(QStringLiteral("Directory not listed: ") + broken +
                              QStringLiteral(" (the connection failed at every attempt: "
                                             "Connection reset by peer)")));
    // Its own access list was read; nothing below it was found.
    QStringList paths = Query(program, QStringLiteral("select distinct Path from Permissions"));
    paths.sort();
    EXPECT_EQ(paths, (QStringList{kShare + QStringLiteral("\\Listed\\"),
                                  kShare + QStringLiteral("\\Listed\\a"), broken,
                                  kShare + QStringLiteral("\\Listed\\a\\d"),
                                  kShare + QStringLiteral("\\Listed\\b")}));
    QDir(tree).removeRecursively();
}

// An overwriting scan that could not read a root, or part of one, keeps what the last complete
// scan stored there, and that scan's date; the rows of what it did read are replaced. One good
// scan, then each failure in turn on a copy of its database: a refused logon (wrong password,
// no authentication file, one that others may read), a share that refuses every listing, an
// account that may read only some access lists, and last the server stopped.
// A suite of its own, with a server of its own: the last case stops it.
class ScanNetworkSambaStopped : public ScanNetworkSamba {};

TEST_F(ScanNetworkSambaStopped, AFailedOverwritingScanKeepsWhatItCouldNotRead) {
    const QString tree = MakeTree(QStringLiteral("Kept"), "/a%1/b%2", 2, 2);
    const QString root = kShare + QStringLiteral("\\Kept");
    TempProgram program;
    const QString local = program.folder() + QStringLiteral("local");
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/sub")));
    WriteIni(program, QStringLiteral("AllSubdirectories=1\r\nOverwriteData=1\r\n"), {root, local});
    const QString database = program.file(QStringLiteral("NetworkInfo.mdb"));
    const auto shareRows = [&] {
        QStringList rows = Query(program, QStringLiteral("select * from Permissions where Path "
                                                         "like '\\\\127.0.0.2\\data\\Kept%'"));
        rows.sort();
        return rows;
    };
    const auto scanDate = [&] {
        return Query(program, QStringLiteral("select LastScanDate from settings"));
    };

    const RunResult good = Scan(program, s_server->authFile());
    ASSERT_TRUE(good.finished);
    ASSERT_EQ(good.exitCode, 0) << S(good.err);
    const QStringList before = shareRows();
    ASSERT_EQ(Query(program, QStringLiteral("select distinct Path from Permissions where Path "
                                            "like '\\\\127.0.0.2\\data\\Kept%'"))
                  .size(),
              7);
    const QStringList date = scanDate();
    ASSERT_EQ(date.size(), 1);
    const QString goodCopy = program.file(QStringLiteral("good.mdb"));
    ASSERT_TRUE(QFile::copy(database, goodCopy));
    // Found by every run after the good one: the local root is read and its rows replaced.
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/new")));

    QTemporaryDir dir;
    const QString wrongAuth = WrongAuthFile(dir);
    const QString openAuth = dir.filePath(QStringLiteral("open.txt"));
    ASSERT_TRUE(QFile::copy(s_server->authFile(), openAuth));
    ASSERT_TRUE(QFile::setPermissions(openAuth, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
    const auto preloaded = [](const char* name, const QString& value) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KRELVAN_REFUSED_SHARE));
        env.insert(QString::fromUtf8(name), value);
        return env;
    };
    QProcessEnvironment listingsRefused = preloaded("KRELVAN_REFUSE_LISTING", "/data/Kept");
    listingsRefused.insert(QStringLiteral("KRELVAN_REFUSE_MS"), QStringLiteral("3600000"));
    listingsRefused.insert(QStringLiteral("KRELVAN_REFUSE_STAMP"), dir.filePath("stamp"));

    struct Failure {
        const char* name;
        QString authFile;
        QProcessEnvironment env;
        std::function<void()> before; // makes the failure
        const char* says;             // in stderr
    };
    const std::vector<Failure> failures = {
        {"wrong password", wrongAuth, {}, {}, "skipped: Logon to \\\\127.0.0.2 failed"},
        {"no authentication file", dir.filePath(QStringLiteral("none.txt")), {}, {}, "skipped: "},
        {"authentication file others may read", openAuth, {}, {}, "0600"},
        {"share refuses every listing",
         s_server->authFile(),
         listingsRefused,
         {},
         "could not be listed: \\\\127.0.0.2\\data\\Kept\\ "},
        {"some access lists may not be read",
         s_server->authFile(),
         preloaded("KRELVAN_REFUSE_ACL", QStringLiteral("/data/Kept/a1")),
         {},
         "Access lists not read for 3 network directories: \\\\127.0.0.2\\data\\Kept\\a1"},
        {"server stopped",
         s_server->authFile(),
         {},
         [&] {
             const RunResult killed =
                 s_server->exec({QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("p=$(cat '%1/smbd.pid') && kill -TERM $p && "
                                                "while kill -0 $p 2>/dev/null; do sleep 0.05; done")
                                     .arg(s_server->folder())});
             ASSERT_EQ(killed.exitCode, 0) << S(killed.err);
         },
         "Access lists not read for 1 network directories: \\\\127.0.0.2\\data\\Kept\\ "},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(QFile::remove(database));
        ASSERT_TRUE(QFile::copy(goodCopy, database));
        if (f.before)
            f.before();
        QProcessEnvironment env = f.env;
        env.insert(QStringLiteral("KRELVAN_AUTH_FILE"), f.authFile);
        const RunResult run = program.run({QStringLiteral("-scan")}, 180000, env);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1) << S(run.err);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(f.says))) << S(run.err);
        EXPECT_EQ(shareRows(), before);
        EXPECT_EQ(scanDate(), date);
        EXPECT_FALSE(Query(program, QStringLiteral("select * from Permissions where Path = '%1'")
                                        .arg(local + QStringLiteral("/new")))
                         .isEmpty());
        // Only the good scan's permission task said it succeeded.
        const QStringList scanLog = CrLfLines(program.readFile(QStringLiteral("ScanLog.log")));
        EXPECT_EQ(scanLog.filter(QStringLiteral("Directories scanned successfully.")).size(), 1)
            << S(scanLog.join('\n'));
    }
    QDir(tree).removeRecursively();
}

// A share that refuses its tree connect for a moment (as while its service reloads) answers the
// listing of the root as if it did not exist: the listing is made again, and the whole tree is
// stored.
TEST_F(ScanNetworkSamba, AShareThatRefusesItsListingForAMomentIsListedAgain) {
    const QString tree = MakeTree(QStringLiteral("Moment"), "/a%1/b%2", 2, 2);
    QTemporaryDir dir;
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KRELVAN_REFUSED_SHARE));
    env.insert(QStringLiteral("KRELVAN_REFUSE_LISTING"), QStringLiteral("/data/Moment"));
    env.insert(QStringLiteral("KRELVAN_REFUSE_MS"), QStringLiteral("250"));
    env.insert(QStringLiteral("KRELVAN_REFUSE_STAMP"), dir.filePath(QStringLiteral("stamp")));
    const Scanned scanned = ScanTree(kShare + QStringLiteral("\\Moment"), {}, env);
    EXPECT_EQ(scanned.run.exitCode, 0) << S(scanned.run.err);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("stamp")))); // it did refuse
    QSet<QString> paths;
    for (const QString& row : scanned.rows)
        paths.insert(row.section(QLatin1Char('|'), 0, 0));
    EXPECT_EQ(paths.size(), 7) << S(scanned.rows.join('\n'));
    QDir(tree).removeRecursively();
}

// A share that takes at most three connections at once leaves the scan with the readers it
// could open: every directory is stored, as a scan on one connection stores it.
TEST_F(ScanNetworkSamba, AShareWithAConnectionLimitLosesNoDirectory) {
    const QString tree = MakeTree(QStringLiteral("Limited"), "/l%1/m%2", 8, 8);
    ASSERT_FALSE(HasFailure());
    auto scan = [&](bool readers) {
        const Scanned s =
            ScanTree(QStringLiteral("\\\\127.0.0.2\\limited\\Limited"), [&](const TempProgram& p) {
                if (!readers)
                    WithoutReaders(p);
            });
        EXPECT_EQ(s.run.exitCode, 0) << S(s.run.err);
        return s.rows;
    };
    const QStringList single = scan(false);
    EXPECT_EQ(scan(true), single);
    EXPECT_GE(single.size(), 73 * 3);
    QDir(tree).removeRecursively();
}

// What one list of rows lacks and what it has beyond another, for a failure message.
static std::string RowDifference(const QStringList& expected, const QStringList& actual) {
    QStringList lines;
    for (const QString& row : expected)
        if (expected.count(row) > actual.count(row))
            lines << QStringLiteral("missing: ") + row;
    for (const QString& row : actual)
        if (actual.count(row) > expected.count(row))
            lines << QStringLiteral("extra: ") + row;
    if (lines.isEmpty())
        lines << QStringLiteral("the same rows in another order");
    lines.removeDuplicates();
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Reader processes that stall cost no row and only a few seconds: a reader that gives its
// answers one byte every ten seconds (never a whole answer in time), and readers that someone
// stops with SIGSTOP (every reader of the run, again and again), are dropped and replaced, and
// the scan stores exactly the rows of a scan on one connection, with exit status 0, well within
// the test's time-out (before, each stall cost half a minute, and the dribbling reader was
// never dropped).
TEST_F(ScanNetworkSamba, StalledReadersAreReplacedAndCostNoRow) {
    const QString tree = MakeTree(QStringLiteral("Stalled"), "/s%1/t%2", 5, 5);
    ASSERT_FALSE(HasFailure());
    // Passes the real reader's answers on; after the first two, one byte every ten seconds.
    const QString drip = QStringLiteral(R"(#!/usr/bin/env python3
import os, struct, subprocess, sys, time
real = subprocess.Popen([os.path.abspath(__file__) + ".real"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE)
inp, out = sys.stdin.buffer, sys.stdout.buffer
def read(f, n):
    data = b""
    while len(data) < n:
        more = f.read(n - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data
answered = 0
while True:
    head = read(inp, 16)
    real.stdin.write(head + read(inp, struct.unpack("<4I", head)[3]))
    real.stdin.flush()
    head = read(real.stdout, 16)
    answer = head + read(real.stdout, struct.unpack("<4I", head)[3])
    answered += 1
    for i in range(len(answer)):
        out.write(answer[i:i + 1])
        out.flush()
        if answered > 2:
            time.sleep(10)
)");
    auto scan = [&](const QString& mode) {
        QProcess stopper;
        const Scanned s = ScanTree(
            kShare + QStringLiteral("\\Stalled"),
            [&](const TempProgram& p) {
                const QString reader = p.file(QStringLiteral("krelvan-smbread"));
                if (mode == QLatin1String("single")) {
                    WithoutReaders(p);
                } else if (mode == QLatin1String("drip")) {
                    EXPECT_TRUE(QFile::rename(reader, reader + QStringLiteral(".real")));
                    WriteScript(reader, drip);
                } else {
                    // Stops every reader of this program folder as soon as it has run a moment,
                    // and the readers started in their place too.
                    stopper.start(QStringLiteral("sh"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("for i in $(seq 400); do sleep 0.15; "
                                                  "for p in $(pgrep -x krelvan-smbread); do "
                                                  "[ \"$(readlink /proc/$p/exe)\" = %1 ] && "
                                                  "kill -STOP $p; done; done")
                                       .arg(reader)});
                    EXPECT_TRUE(stopper.waitForStarted());
                }
            },
            {}, 90000);
        if (stopper.state() != QProcess::NotRunning) {
            stopper.kill();
            stopper.waitForFinished();
        }
        return s;
    };
    const Scanned single = scan(QStringLiteral("single"));
    ASSERT_EQ(single.run.exitCode, 0) << S(single.run.err);
    EXPECT_GT(single.rows.size(), 31 * 3);
    for (const char* mode : {"drip", "stopped"}) {
        const Scanned stalled = scan(QLatin1String(mode));
        EXPECT_TRUE(stalled.run.finished) << mode;
        EXPECT_EQ(stalled.run.exitCode, 0) << mode << ": " << S(stalled.run.err);
        EXPECT_EQ(stalled.rows, single.rows) << mode << "\n"
                                             << RowDifference(single.rows, stalled.rows);
    }
    QDir(tree).removeRecursively();
}

// The names of the members come from rpcclient: a stand-in for it that exits 0 but prints
// nothing, prints something that names no identifier, or cuts its answer short, or one that
// hangs, gave no name. The run fails naming the directories whose members it could not name,
// never stores a member as its identifier text, and ends within the test's time-out: a client
// that gave no answer three times in a row is not asked again in that run.
TEST_F(ScanNetworkSamba, AnRpcclientThatSaysNothingOrHangsFailsTheRunInBoundedTime) {
    const QString tree = s_server->sharePath(QStringLiteral("data")) + QStringLiteral("/Mute");
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/d%1/e").arg(i)));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("rpcclient"));
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString standIn = QStringLiteral(R"(#!/bin/sh
case "$KRELVAN_TEST_RPCCLIENT" in
silent) exit 0 ;;
garbage) printf 'lookupsids: done\nS-1-5-21 looks like a name\n\001\002\003\n'; exit 0 ;;
cut) out=$(%1 "$@"); rc=$?; printf '%s\n' "$out" | sed '$d'; exit $rc ;;
hang) exec sleep 600 ;;
esac
exec %1 "$@"
)")
                                .arg(real);
    WriteScript(bin.filePath(QStringLiteral("rpcclient")), standIn);
    ASSERT_FALSE(HasFailure());
    for (const char* mode : {"silent", "garbage", "cut", "hang"}) {
        SCOPED_TRACE(mode);
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"),
                   bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("KRELVAN_TEST_RPCCLIENT"), QLatin1String(mode));
        // A hanging client costs its time-out (30 s) at most three times.
        const Scanned s = ScanTree(kShare + QStringLiteral("\\Mute"), {}, env, 240000);
        EXPECT_TRUE(s.run.finished);
        EXPECT_EQ(s.run.exitCode, 1) << S(s.run.err);
        EXPECT_TRUE(s.run.err.contains(QStringLiteral("Access lists not read for 5 network")))
            << S(s.run.err);
        for (const QString& row : s.rows)
            EXPECT_FALSE(row.section(QLatin1Char('|'), 1, 1).startsWith(QLatin1String("S-")))
                << S(row);
    }
    QDir(tree).removeRecursively();
}

// The server ends its connection processes (the scan's own and its readers') every quarter of a
// second while the scan runs: the result is the one-connection scan's rows, or the run fails
// and names what it could not read. Bounded: at most 60 rounds.
TEST_F(ScanNetworkSamba, ConnectionsEndedByTheServerCostNoRowOrFailLoudly) {
    const QString tree = MakeTree(QStringLiteral("Killed"), "/k%1/n%2", 10, 10);
    ASSERT_FALSE(HasFailure());
    auto scan = [&](bool kill) {
        QProcess killer;
        auto startKiller = [&](const TempProgram&) {
            // The connection processes are the children of the main smbd named "smbd".
            QFile pidFile(s_server->folder() + QStringLiteral("/smbd.pid"));
            EXPECT_TRUE(pidFile.open(QIODevice::ReadOnly));
            const QString main = QString::fromLatin1(pidFile.readAll().trimmed());
            killer.start(QStringLiteral("sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("for i in $(seq 60); do sleep 0.25; "
                                         "for p in $(pgrep -P %1); do "
                                         "[ \"$(cat /proc/$p/comm 2>/dev/null)\" = smbd ] && "
                                         "kill -9 $p; done; done")
                              .arg(main)});
            EXPECT_TRUE(killer.waitForStarted());
        };
        if (!kill)
            return ScanTree(kShare + QStringLiteral("\\Killed"));
        // A connection ended while the library sets it up may cost a read its time-out (20 s).
        const Scanned s = ScanTree(kShare + QStringLiteral("\\Killed"), startKiller, {}, 480000);
        killer.kill();
        killer.waitForFinished();
        return s;
    };
    const Scanned calm = scan(false);
    ASSERT_EQ(calm.run.exitCode, 0) << S(calm.run.err);
    const Scanned killed = scan(true);
    if (killed.run.exitCode == 0) {
        EXPECT_EQ(killed.rows, calm.rows) << RowDifference(calm.rows, killed.rows);
    } else {
        EXPECT_TRUE(killed.run.err.contains(QStringLiteral("Access lists not read for ")) ||
                    killed.run.err.contains(QStringLiteral(" directories could not be listed: ")))
            << S(killed.run.err);
    }
    QDir(tree).removeRecursively();
}

// The names of the members come from the server through rpcclient. A stand-in for it whose
// connection the server ends at some calls, or at every call: the first scan stores what the
// real one stores; the second fails naming the directories and never stores a member as its
// identifier text, which would pass for an account the server does not know.
TEST_F(ScanNetworkSamba, NamesTheServerDidNotGiveFailTheRunNeverPassForUnknownAccounts) {
    const QString tree = s_server->sharePath(QStringLiteral("data")) + QStringLiteral("/Named");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/d%1/e").arg(i)));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("rpcclient"));
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // "some": the connection ends at two calls of three; "every": at each call.
    const QString standIn = QStringLiteral(R"(#!/bin/sh
n=$(cat %1/calls 2>/dev/null || echo 0)
echo $((n + 1)) > %1/calls
if [ "$KRELVAN_TEST_BROKEN" = every ] || [ $((n % 3)) -ne 2 ]; then
    echo "Cannot connect to server.  Error was NT_STATUS_CONNECTION_DISCONNECTED" >&2
    exit 1
fi
exec %2 "$@"
)")
                                .arg(bin.path(), real);
    WriteScript(bin.filePath(QStringLiteral("rpcclient")), standIn);
    ASSERT_FALSE(HasFailure());
    auto scan = [&](const QString& broken) {
        QProcessEnvironment env;
        if (!broken.isEmpty()) {
            env.insert(QStringLiteral("PATH"),
                       bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
            env.insert(QStringLiteral("KRELVAN_TEST_BROKEN"), broken);
        }
        return ScanTree(kShare + QStringLiteral("\\Named"), {}, env);
    };
    const Scanned calm = scan(QString());
    ASSERT_EQ(calm.run.exitCode, 0) << S(calm.run.err);
    EXPECT_GE(calm.rows.size(), 9 * 3);

    const Scanned some = scan(QStringLiteral("some"));
    EXPECT_EQ(some.run.exitCode, 0) << S(some.run.err);
    EXPECT_EQ(some.rows, calm.rows) << RowDifference(calm.rows, some.rows);

    const Scanned every = scan(QStringLiteral("every"));
    EXPECT_EQ(every.run.exitCode, 1);
    EXPECT_TRUE(every.run.err.contains(QStringLiteral("Access lists not read for 9 network")))
        << S(every.run.err);
    EXPECT_TRUE(every.run.err.contains(QStringLiteral("NT_STATUS_CONNECTION_DISCONNECTED")) ||
                every.run.err.contains(QStringLiteral("EventLog.txt")))
        << S(every.run.err);
    for (const QString& row : every.rows)
        EXPECT_FALSE(row.section(QLatin1Char('|'), 1, 1).startsWith(QLatin1String("S-"))) << S(row);
    QDir(tree).removeRecursively();
}

// A directory where the user has no entry, between two where the server gives her one: the
// user view (her own entries) shows no right there, not the right of the directory above it.
// Every node of the tree is held against smbcacls: "None" exactly where no entry names her.
TEST_F(ScanNetworkSamba, TreeShowsNoRightWhereTheServerGivesTheUserNoEntry) {
    const QString gap = s_server->sharePath(QStringLiteral("data")) + QStringLiteral("/Gap");
    const auto removeGap = qScopeGuard([&] { QDir(gap).removeRecursively(); });
    ASSERT_TRUE(QDir().mkpath(gap + QStringLiteral("/Mid/Leaf")));
    // krbob (uid 20003): everything on Gap, nothing on Gap/Mid, read and search on its Leaf.
    for (const auto& [dir, acl] : std::vector<std::pair<QString, QString>>{
             {gap, "u:20003:rwx"}, {gap + "/Mid", QString()}, {gap + "/Mid/Leaf", "u:20003:r-x"}}) {
        const RunResult own = RunProcess(QStringLiteral("chown"), {"20001:20100", dir}, 30000);
        ASSERT_EQ(own.exitCode, 0) << S(own.err);
        if (!acl.isEmpty()) {
            const RunResult set = RunProcess(QStringLiteral("setfacl"), {"-m", acl, dir}, 30000);
            ASSERT_EQ(set.exitCode, 0) << S(set.err);
        }
    }

    TempProgram program;
    const QString root = kShare + QStringLiteral("\\Gap");
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      QStringLiteral("[Options]\r\nDomain=KRTESTDOM\r\nScanUsers=1\r\n"
                                     "ScanDirectories=1\r\nScanPrograms=0\r\n"
                                     "OverwriteData=1\r\nAllSubdirectories=1\r\n"
                                     "[Directories]\r\nDirectoryCount=1\r\nDirectory1=%1\r\n")
                          .arg(root)
                          .toUtf8());
    const RunResult scan = Scan(program, s_server->authFile());
    ASSERT_EQ(scan.exitCode, 0) << S(scan.err);

    SetProgramFolder(program.folder());
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") +
                        program.file(QStringLiteral("NetworkInfo.mdb"));
    const auto forget = qScopeGuard([] {
        SetProgramFolder(QString());
        gConnectionString.clear();
    });
    const QStringList users =
        Query(program, QStringLiteral("select UserPath from Users where UserPath = 'krbob' or "
                                      "UserPath like '%\\krbob'"));
    ASSERT_EQ(users.size(), 1);
    RightsTreeChoices choices;
    choices.member = users.first();
    choices.kinds = {true, true, true, true, true, true, true};
    choices.directories = QStringList{QStringLiteral("All scanned directories")};
    choices.relatedGroups = false; // her own entries
    choices.depthText = [] { return QStringLiteral("99"); };
    MemoryTreeNodes tree;
    QStringList colRights;
    ASSERT_EQ(FilterList(RightsView::Users, choices, tree, colRights, nullptr, nullptr),
              RebuildResult::Built);

    const QString bob = s_server->sid(QStringLiteral("krbob"));
    QStringList checked;
    for (int node = 0; node < tree.Count(); ++node) {
        const QString directory = tree.Directory(node);
        if (!directory.startsWith(root, Qt::CaseInsensitive))
            continue; // the server's and the share's nodes: nothing scanned there
        QString relative = directory.mid(kShare.size() + 1);
        if (relative.endsWith(QLatin1Char('\\')))
            relative.chop(1);
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QStringList granted;
        for (const Ace& ace : Smbcacls(relative))
            if (ace.sid == bob)
                granted << Rights(ace);
        const QString shown = NodeRightsText(tree.Tag(node), tree.Image(node), colRights);
        if (granted.isEmpty()) {
            EXPECT_EQ(shown, "None") << S(relative);
        } else {
            EXPECT_TRUE(granted.contains(shown))
                << S(relative) << ": " << S(shown) << " of " << S(granted.join(QLatin1Char(',')));
        }
        checked << relative + QLatin1Char('|') + (granted.isEmpty() ? shown : QStringLiteral("*"));
    }
    checked.sort();
    QStringList expected{"Gap|*", "Gap/Mid|None", "Gap/Mid/Leaf|*"};
    expected.sort();
    EXPECT_EQ(checked, expected);
}
