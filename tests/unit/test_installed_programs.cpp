// The installed-software task on a made-up domain, echo and registry, and a real database file.
#include "scan/ScanInstalledPrograms.h"

#include "platform/DirectoryService.h"
#include "platform/InstalledSoftware.h"
#include "platform/KrelvanError.h"
#include "support/QtText.h"
#include "support/UsersGroupsDb.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace {

// An object of the fake directory: a domain or computer with the objects it holds.
class FakeObject : public IDirectoryObject {
public:
    // Each child is a (class, name) pair; objects made by Enumerate get none of their own, so
    // enumerating them again returns nothing.
    FakeObject(QString cls, QString name, std::vector<std::pair<QString, QString>> children = {})
        : m_cls(std::move(cls)), m_name(std::move(name)), m_children(std::move(children)) {}
    QString Class() const override { return m_cls; }
    QString Name() const override { return m_name; }
    QString ADsPath() const override { return QStringLiteral("WinNT://") + m_name; }
    // Every property lookup throws PropertyNotFound, so code that reads a property of these
    // objects sees it missing.
    QVariant Get(const QString&) override {
        throw KrelvanError(DirectoryError::PropertyNotFound, QStringLiteral("not found"));
    }
    // Returns a fresh object for each child whose class is in the filter, compared
    // case-insensitively, in the order the children were given; an empty filter returns all of
    // them. With the filter {"computer"}, CORP returns its computers and skips the user jdoe.
    DirectoryObjects Enumerate(const QStringList& filter) override {
        DirectoryObjects out;
        for (const auto& [cls, name] : m_children)
            if (filter.isEmpty() || filter.contains(cls, Qt::CaseInsensitive))
                out.push_back(std::make_unique<FakeObject>(cls, name));
        return out;
    }
    // Group and member lookups are not offered: any call throws NotImplemented.
    DirectoryObjects Groups() override {
        throw KrelvanError(DirectoryError::NotImplemented, QStringLiteral("not implemented"));
    }
    DirectoryObjects Members(const QStringList&) override {
        throw KrelvanError(DirectoryError::NotImplemented, QStringLiteral("not implemented"));
    }

private:
    QString m_cls;
    QString m_name;
    std::vector<std::pair<QString, QString>> m_children;
};

// A directory with one domain CORP (its computers set by the test, a user among them that must
// not be listed) and one stand-alone computer FILESRV; everything else cannot be found.
class FakeDirectory : public IDirectoryService {
public:
    // The list is copied when the directory is made; since the fixture makes a new directory each
    // time the task asks for one, computers set by a test before scan() are seen.
    explicit FakeDirectory(QStringList computers) : m_computers(std::move(computers)) {}
    DirectoryObjectPtr Bind(const QString& path) override {
        if (path == QLatin1String("WinNT://CORP")) {
            // The user comes first, ahead of the computers, so a listing that took every child
            // instead of only computers would show jdoe among the workstations.
            std::vector<std::pair<QString, QString>> children = {
                {QStringLiteral("User"), QStringLiteral("jdoe")}};
            for (const QString& c : m_computers)
                children.emplace_back(QStringLiteral("Computer"), c);
            return std::make_unique<FakeObject>(QStringLiteral("domain"), QStringLiteral("CORP"),
                                                children);
        }
        // FILESRV is a computer whose only child is a user, so enumerating it for computers yields
        // nothing; the FILESRV test expects the scan to list FILESRV itself.
        if (path == QLatin1String("WinNT://FILESRV"))
            return std::make_unique<FakeObject>(
                QStringLiteral("Computer"), QStringLiteral("FILESRV"),
                std::vector<std::pair<QString, QString>>{
                    {QStringLiteral("User"), QStringLiteral("admin")}});
        throw KrelvanError(DirectoryError::BadPath,
                           QStringLiteral("The network path was not found. (") + path.mid(8) +
                               QStringLiteral(")"));
    }

private:
    QStringList m_computers;
};

// One uninstall subkey: its name and its (value name, data) pairs, in the order given.
UninstallEntry Entry(const QString& name, std::vector<std::pair<QString, QString>> values) {
    return UninstallEntry{name, std::move(values)};
}

// A subkey whose only value is DisplayName.
UninstallEntry Program(const QString& name, const QString& displayName) {
    return Entry(name, {{QStringLiteral("DisplayName"), displayName}});
}

// Each test sets the inputs below (computers, silent, keys, noPing and so on), then calls scan();
// the sources read those fields at the moment the task calls them and record each ping and
// registry read for the expectations.
class InstalledPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<UsersGroupsDb>();
        // The lambda captures this rather than a copy of computers, so it builds the directory
        // from the list as it stands when the task asks.
        sources.createDirectoryService = [this] {
            return std::make_unique<FakeDirectory>(computers);
        };
        // "1" makes the task skip pinging, as the tests with noPing set show; the default "0"
        // pings first.
        sources.getNoPing = [this] { return noPing; };
        // Each call is recorded with its host list; a set pingError is thrown as a copy; otherwise
        // each host gets one answer in the order given, true unless it is in silent.
        sources.pingHosts = [this](const QStringList& hosts) {
            pingCalls << hosts;
            if (pingError)
                throw *pingError;
            std::vector<bool> answers;
            for (const QString& h : hosts)
                answers.push_back(!silent.contains(h));
            return answers;
        };
        // Each read is recorded as "computer|subKey"; onRead runs before the lookup, so a test can
        // request a stop while a computer is being read; a computer with no entry in keys gets
        // nullopt.
        sources.readUninstallKey = [this](const QString& computer,
                                          const QString& subKey) -> std::optional<UninstallKey> {
            readCalls << computer + QLatin1Char('|') + subKey;
            if (onRead)
                onRead(computer);
            const auto it = keys.find(computer);
            if (it == keys.end())
                return std::nullopt; // the connection is refused
            return *it;
        };
        // Fixed names for this computer and its workgroup, used by the workgroup test.
        sources.localComputer = [] { return QStringLiteral("MYPC"); };
        sources.localWorkgroup = [] { return QStringLiteral("WORKGROUP"); };
    }

    // The pump callback only counts its calls, and the fixture's own stop request is passed, so a
    // test can stop the run from inside a source.
    std::int32_t scan(const QString& domain = QStringLiteral("CORP"),
                      const QString& table = QStringLiteral("InstalledSoftware")) {
        return ScanInstalledPrograms(sources, bar, label, db->databasePath(), table, domain,
                                     [this] { ++pumps; }, &stop);
    }

    // In the expected texts of these tests the five columns of a row are joined by "|", for
    // example "OLD|Old|1||".
    QStringList rows() const { return db->rows(QStringLiteral("select * from InstalledSoftware")); }

    // The event log with the key handles made readable: "RemoteKeyHandle: <open>" for every
    // handle but 0.
    QStringList log() const {
        // The pattern matches whole lines only and needs a first digit from 1 to 9, so
        // "RemoteKeyHandle: 0", the line of a refused connection, stays as it is.
        QStringList lines = db->eventLog();
        static const QRegularExpression handle(QStringLiteral("^RemoteKeyHandle: [1-9][0-9]*$"));
        for (QString& line : lines)
            line.replace(handle, QStringLiteral("RemoteKeyHandle: <open>"));
        return lines;
    }

    // SetUp makes a new database for each test, so rows inserted by one test never reach another.
    std::unique_ptr<UsersGroupsDb> db;
    InstalledProgramsSources sources;
    ProgressRecorder bar;
    StatusRecorder label;
    int pumps = 0;
    StopRequest stop; // the stop request of the task that scan() runs

    QStringList computers;
    // Computers are pinged unless a test sets "1".
    QString noPing = QStringLiteral("0");
    // Hosts whose ping answer is false.
    QSet<QString> silent;
    std::optional<KrelvanError> pingError;
    // A computer with no entry here refuses the registry connection.
    QMap<QString, UninstallKey> keys;
    std::function<void(const QString&)> onRead;
    QList<QStringList> pingCalls;
    QStringList readCalls;
};

} // namespace

// PC1 answers and has programs, PC2 does not answer the ping, and PC3 answers but refuses the
// registry; the row OLD stored beforehand must be gone afterwards.
TEST_F(InstalledPrograms, StoresTheProgramsOfEveryComputerThatAnswers) {
    db->exec(QStringLiteral("insert into InstalledSoftware values('OLD','Old','1','','')"));
    computers = {QStringLiteral("PC1"), QStringLiteral("PC2"), QStringLiteral("PC3")};
    silent = {QStringLiteral("PC2")};
    keys[QStringLiteral("PC1")] = {
        Entry(QStringLiteral("{A1}"),
              {{QStringLiteral("DisplayName"), QStringLiteral("O'Brien Tools")},
               {QStringLiteral("DisplayVersion"), QStringLiteral("10.0.1 (x64)")},
               {QStringLiteral("Publisher"), QStringLiteral("O'Brien & Sons Â")},
               {QStringLiteral("InstallSource"), QStringLiteral("C:\\Temp\\")}}),
        Entry(QStringLiteral("KB123"), {{QStringLiteral("DisplayVersion"), QStringLiteral("9")}}),
        Entry(QStringLiteral("Beta"),
              {{QStringLiteral("displayname"), QStringLiteral("Beta Tool")},
               {QStringLiteral("DisplayVersion"), QStringLiteral("1.2 beta 3")}}),
        Program(QStringLiteral("WinAce"), QStringLiteral("WinAce Archiver")),
        Entry(QStringLiteral("Comma"), {{QStringLiteral("DisplayName"), QStringLiteral("Comma")},
                                        {QStringLiteral("DisplayVersion"), QStringLiteral("2,5")}}),
    };
    // PC3 refuses the registry connection.

    EXPECT_EQ(scan(), 1);

    // Versions keep only their leading digits and dots ("10.0.1 (x64)" becomes "10.0.1", "2,5"
    // becomes "2"), apostrophes are dropped and "Â" is stored as "_"; the entry named by
    // "displayname" in lower case is stored, KB123 with no name is not, and WinAce Archiver is
    // logged but not stored.
    EXPECT_EQ(rows(), (QStringList{"PC1|Beta Tool|1.2||", "PC1|Comma|2||",
                                   "PC1|OBrien Tools|10.0.1|OBrien & Sons _|C:\\Temp\\"}));
    // One ping call holds all three computers, in the order the domain listed them.
    EXPECT_EQ(pingCalls, (QList<QStringList>{{"PC1", "PC2", "PC3"}}));
    // PC2 did not answer the ping, so it is never read; PC3 is read even though it refuses.
    EXPECT_EQ(readCalls,
              (QStringList{"PC1|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                           "PC3|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}));
    // Only answering computers are logged as found, while the count covers all three that were
    // enumerated; each program gets a ResultKeyFind line before its name.
    EXPECT_EQ(log(), (QStringList{"Workstation found: PC1", "Workstation found: PC3",
                                  "Workstation count: 3", "Getting installed software from: PC1",
                                  "RemoteKeyHandle: <open>", "ResultKeyFind: 0",
                                  "Program name: OBrien Tools", "ResultKeyFind: 0",
                                  "Program name: ", "ResultKeyFind: 0", "Program name: Beta Tool",
                                  "ResultKeyFind: 0", "Program name: WinAce Archiver",
                                  "ResultKeyFind: 0", "Program name: Comma", "ResultKeyFind: 259",
                                  "Getting installed software from: PC3", "RemoteKeyHandle: 0",
                                  "ResultKeyFind: 6"}));
    // The percentages count the two answering computers: 0 of 2, 1 of 2 gives 50, then 2 of 2.
    EXPECT_EQ(label.history(), (std::vector<QString>{"Searching for network computers...",
                                                     "Scanning installed programs ( 0% )",
                                                     "Scanning installed programs ( 50% )",
                                                     "Scanning installed programs ( 100% )",
                                                     "Installed programs scanned successfully."}));
    // The maximum is the number of computers that answered, not the three enumerated.
    EXPECT_EQ(bar.maximum(), 2);
    EXPECT_EQ(bar.value(), 2);
    EXPECT_EQ(pumps, 3); // once before the computers and once after each
}

// Even with no answering computer, the old rows are removed and the task returns 1.
TEST_F(InstalledPrograms, NoComputerAnswersEmptiesTheTableAndShowsAFullBar) {
    db->exec(QStringLiteral("insert into InstalledSoftware values('OLD','Old','1','','')"));
    computers = {QStringLiteral("PC1"), QStringLiteral("PC2")};
    silent = {QStringLiteral("PC1"), QStringLiteral("PC2")};
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(rows(), QStringList());
    // With nothing to scan the bar is set to 1 of 1, so it shows full rather than 0 of 0.
    EXPECT_EQ(bar.maximum(), 1);
    EXPECT_EQ(bar.value(), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Installed programs scanned successfully."));
    // No computer is found, so the count is the only line logged.
    EXPECT_EQ(log(), QStringList{"Workstation count: 2"});
    EXPECT_TRUE(readCalls.isEmpty());
}

// The silent set would fail both computers, but with noPing "1" they are never pinged; OFF has no
// keys, so its read returns nullopt and stores nothing, yet its "Getting installed software" line
// still appears.
TEST_F(InstalledPrograms, WithoutPingingEveryComputerIsListedAndOneSwitchedOffAddsNothing) {
    noPing = QStringLiteral("1");
    computers = {QStringLiteral("PC1"), QStringLiteral("OFF")};
    silent = {QStringLiteral("PC1"), QStringLiteral("OFF")}; // would not answer, but nobody asks
    keys[QStringLiteral("PC1")] = {Program(QStringLiteral("a"), QStringLiteral("Alpha"))};
    EXPECT_EQ(scan(), 1);
    EXPECT_TRUE(pingCalls.isEmpty());
    EXPECT_EQ(rows(), QStringList{"PC1|Alpha|||"});
    EXPECT_EQ(log().mid(0, 3), (QStringList{"Workstation found: PC1", "Workstation found: OFF",
                                            "Workstation count: 2"}));
    EXPECT_TRUE(log().contains(QStringLiteral("Getting installed software from: OFF")));
}

// Ten computers with one program each; the stop is requested from inside the read of the third
// one.
TEST_F(InstalledPrograms, StopEndsTheTaskAfterTheComputerBeingRead) {
    noPing = QStringLiteral("1");
    for (int i = 1; i <= 10; ++i) {
        const QString pc = QStringLiteral("PC%1").arg(i);
        computers << pc;
        keys[pc] = {Program(QStringLiteral("p"), QStringLiteral("Prog on ") + pc)};
    }
    onRead = [this](const QString& computer) {
        if (computer == QLatin1String("PC3"))
            stop.Request();
    };
    // The task returns 0 and stops after PC3: three reads, the bar at 3 of 10, and no rows in the
    // table.
    EXPECT_EQ(scan(), 0);
    // The programs stored before (none here) stay in place of the three read.
    EXPECT_EQ(rows(), QStringList{});
    EXPECT_EQ(label.text(), QStringLiteral("Scan cancelled."));
    EXPECT_EQ(bar.value(), 3);
    EXPECT_EQ(bar.maximum(), 10);
    EXPECT_EQ(readCalls.size(), 3);

    // A stop request made before a run has no effect on it.
    onRead = nullptr;
    stop.Request();
    EXPECT_EQ(scan(), 1);
    // One program for each of the ten computers, so all of them were read in the second run.
    EXPECT_EQ(rows().size(), 10);
}

TEST_F(InstalledPrograms, ADomainThatCannotBeFoundEndsTheTaskAndKeepsTheTable) {
    db->exec(QStringLiteral("insert into InstalledSoftware values('OLD','Old','1','','')"));
    EXPECT_EQ(scan(QStringLiteral("NODOMAIN")), 0);
    EXPECT_EQ(label.text(),
              QStringLiteral("Unknown error: (-2147463168) The network path was not found. "
                             "(NODOMAIN)"));
    EXPECT_EQ(log(), (QStringList{"Error:(-2147463168) The network path was not found. (NODOMAIN)",
                                  "In query: "}));
    // The old row is still there, so the table is not emptied when the domain cannot be bound.
    EXPECT_EQ(rows(), QStringList{"OLD|Old|1||"});
}

// The single ping call throws, which ends the run: no retry, no registry reads, and the old row
// kept.
TEST_F(InstalledPrograms, EchoRequestsThatCannotBeSentEndTheTaskOnce) {
    db->exec(QStringLiteral("insert into InstalledSoftware values('OLD','Old','1','','')"));
    computers = {QStringLiteral("PC1"), QStringLiteral("PC2"), QStringLiteral("PC3")};
    pingError = KrelvanError(70, QStringLiteral("Echo requests cannot be sent: no ICMP socket "
                                                "can be opened (Operation not permitted)"));
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(pingCalls.size(), 1);
    EXPECT_EQ(label.text(), QStringLiteral("Unknown error: (70) Echo requests cannot be sent: no "
                                           "ICMP socket can be opened (Operation not permitted)"));
    EXPECT_EQ(log(), (QStringList{"Error:(70) Echo requests cannot be sent: no ICMP socket can "
                                  "be opened (Operation not permitted)",
                                  "In query: "}));
    EXPECT_EQ(rows(), QStringList{"OLD|Old|1||"});
    EXPECT_TRUE(readCalls.isEmpty());
}

// PC1 answers the ping but has no keys; the only thing that fails is the table name given to the
// task.
TEST_F(InstalledPrograms, AMissingTableEndsTheTaskWithItsText) {
    computers = {QStringLiteral("PC1")};
    EXPECT_EQ(scan(QStringLiteral("CORP"), QStringLiteral("NoSuchTable")), 0);
    EXPECT_EQ(label.text(), QStringLiteral("Table 'NoSuchTable' not found in database!"));
    const QStringList lines = log();
    // The error is the third of four lines, so two lines are logged before the task fails on the
    // table.
    ASSERT_EQ(lines.size(), 4);
    // Only the start of the line is checked; the text after the number is not fixed by this test.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Error:(-2147217865) ")))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("In query: "));
}

// Full sets all four values and Bare only its name, so a value left over from Full would show in
// Bare's row.
TEST_F(InstalledPrograms, TheValuesOfTheProgramBeforeNeverPassForTheNextOnes) {
    noPing = QStringLiteral("1");
    computers = {QStringLiteral("PC1")};
    // 300 characters, more than the 254 that are stored.
    const QString longName = QString(300, QLatin1Char('n'));
    keys[QStringLiteral("PC1")] = {
        Entry(QStringLiteral("full"), {{QStringLiteral("DisplayName"), QStringLiteral("Full")},
                                       {QStringLiteral("DisplayVersion"), QStringLiteral("3.1")},
                                       {QStringLiteral("Publisher"), QStringLiteral("Pub")},
                                       {QStringLiteral("InstallSource"), QStringLiteral("Src")}}),
        Program(QStringLiteral("bare"), QStringLiteral("Bare")),
        Entry(QStringLiteral("nameless"), {{QStringLiteral("Publisher"), QStringLiteral("Who")}}),
        Program(QStringLiteral("long"), longName),
        Program(QStringLiteral("nul"), QStringLiteral("Cut") + QChar(0) + QStringLiteral("Off")),
    };
    EXPECT_EQ(scan(), 1);
    // Bare gets empty columns after Full; the nameless entry is not stored; the NUL cuts
    // "Cut\0Off" to "Cut"; the long name is cut to its first 254 characters.
    EXPECT_EQ(rows(), (QStringList{"PC1|Bare|||", "PC1|Cut|||", "PC1|Full|3.1|Pub|Src",
                                   "PC1|" + longName.left(254) + "|||"}));
}

// Six computers with eight programs each, all read without pinging.
TEST_F(InstalledPrograms, OnlyTheFirstFourComputersAndSixCallsAreTraced) {
    noPing = QStringLiteral("1");
    for (int i = 1; i <= 6; ++i) {
        const QString pc = QStringLiteral("PC%1").arg(i);
        computers << pc;
        UninstallKey key;
        for (int p = 1; p <= 8; ++p)
            key.push_back(Program(QString::number(p), QStringLiteral("P%1").arg(p)));
        keys[pc] = key;
    }
    EXPECT_EQ(scan(), 1);
    // 6 times 8 gives 48 rows: the trace limit does not hold back any program.
    EXPECT_EQ(rows().size(), 48);
    const QStringList lines = log();
    QStringList traced;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("Getting installed software from: ")))
            traced << line.mid(33);
    EXPECT_EQ(traced, (QStringList{"PC1", "PC2", "PC3", "PC4"}));
    // Only PC1 to PC4 are traced, each with six ResultKeyFind lines: 4 times 6 gives 24.
    EXPECT_EQ(lines.count(QStringLiteral("ResultKeyFind: 0")), 4 * 6);
    EXPECT_EQ(lines.count(QStringLiteral("ResultKeyFind: 259")), 0); // the ninth call
    // P6 appears once for each of the four traced computers; P7 and later are never logged.
    EXPECT_EQ(lines.count(QStringLiteral("Program name: P6")), 4);
    EXPECT_EQ(lines.count(QStringLiteral("Program name: P7")), 0);
}

// FILESRV binds to a computer object that holds no computers; the scan reads FILESRV itself.
TEST_F(InstalledPrograms, AComputerOrThisComputersWorkgroupStandsForItself) {
    noPing = QStringLiteral("1");
    keys[QStringLiteral("FILESRV")] = {Program(QStringLiteral("f"), QStringLiteral("Files"))};
    keys[QStringLiteral("MYPC")] = {Program(QStringLiteral("m"), QStringLiteral("Mine"))};
    EXPECT_EQ(scan(QStringLiteral("FILESRV")), 1);
    EXPECT_EQ(rows(), QStringList{"FILESRV|Files|||"});
    // GetWorkstations takes the same sources as the scan and gives the list it would read.
    EXPECT_EQ(GetWorkstations(sources, QStringLiteral("FILESRV")), QStringList{"FILESRV"});

    // No controller answers for this computer's workgroup: the workgroup holds this computer.
    EXPECT_EQ(scan(QStringLiteral("workgroup")), 1);
    EXPECT_EQ(rows(), QStringList{"MYPC|Mine|||"});
    EXPECT_EQ(GetWorkstations(sources, QStringLiteral("workgroup")), QStringList{"MYPC"});
}

// The result is the leading run of ASCII digits and dots: "v2.0" gives "" because it starts with a
// letter, ".9a" keeps ".9", and the digit "٣" is not counted, so "٣.1" gives "".
TEST(StoredVersion, KeepsTheLeadingDigitsAndDots) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"10.0.1 (x64)", "10.0.1"}, {"1.2 beta 3", "1.2"}, {"2,5", "2"}, {"v2.0", ""}, {"", ""},
        {"7.3.0.12", "7.3.0.12"},   {".9a", ".9"},         {"٣.1", ""}};
    for (const auto& [raw, stored] : cases)
        EXPECT_EQ(StoredVersion(QString::fromUtf8(raw)), QString::fromUtf8(stored)) << raw;
}

// Only subkeys directly below the first header become entries: the key's own value and the nested
// Sub are skipped, Empty is kept with no values, and a later header for {a1} in a different letter
// case adds to the same entry.
TEST(RegExport, ReadsTheEntriesDirectlyBelowTheExportedKey) {
    const QString text = QString::fromUtf8(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\r\n"
        "\"Ignored\"=\"value of the key itself\"\r\n\r\n"
        "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1}]\r\n"
        "\"DisplayName\"=\"Quote \\\"x\\\" back\\\\slash Zürich\"\r\n"
        "\"DisplayVersion\"=\"line1\r\nline2\"\r\n"
        "\"VersionMajor\"=dword:00000007\r\n"
        "\"Publisher\"=hex(2):25,00,50,00,46,00,25,00,5c,00,50,00,\\\r\n"
        "  75,00,62,00,00,00\r\n"
        "\"InstallSource\"=hex(7):61,00,00,00,00,00\r\n"
        "@=\"default\"\r\n\r\n"
        "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1}\\Sub]\r\n"
        "\"DisplayName\"=\"nested\"\r\n\r\n"
        "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Empty]\r\n\r\n"
        "[hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\{a1}]\r\n"
        "\"InstallSource\"=\"D:\\\\\"\r\n"
        ";Local Variables:\r\n;coding: UTF-8\r\n;End:\r\n");
    // Escaped quotes and backslashes are unescaped, and a CRLF inside a quoted string is kept.
    const UninstallKey key = ParseRegExport(text);
    ASSERT_EQ(key.size(), 2u);
    EXPECT_EQ(key[0].name, QStringLiteral("{A1}"));
    EXPECT_EQ(key[0].value(QStringLiteral("displayname")),
              QString::fromUtf8("Quote \"x\" back\\slash Zürich"));
    EXPECT_EQ(key[0].value(QStringLiteral("DisplayVersion")), QStringLiteral("line1\r\nline2"));
    // The hex(2) value, continued on a second line by a trailing backslash, is read as text with
    // %PF% left as written.
    EXPECT_EQ(key[0].value(QStringLiteral("Publisher")), QStringLiteral("%PF%\\Pub"));
    // The value from the later {a1} section is the one read.
    EXPECT_EQ(key[0].value(QStringLiteral("InstallSource")), QStringLiteral("D:\\"));
    // A dword value gives no text.
    EXPECT_FALSE(key[0].value(QStringLiteral("VersionMajor")).has_value());
    // The "@" value is read under the empty name.
    EXPECT_EQ(key[0].value(QString()), QStringLiteral("default"));
    EXPECT_EQ(key[1].name, QStringLiteral("Empty"));
    EXPECT_TRUE(key[1].values.empty());
    // Empty text gives no entries.
    EXPECT_TRUE(ParseRegExport(QString()).empty());
}
