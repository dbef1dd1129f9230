/*
 * Exercises the settings layer over a temporary program folder made fresh for each test: the
 * getters and their defaults, the Directories/DirectoryN list under a rounded, range-checked
 * count, single-key Write and the scan window's WriteWholeFile, and the rules for hand-written,
 * 8-bit, UTF-16 and mixed-line-ending files. Most tests write raw bytes to Krelvan.ini through the
 * fixture, call Settings, and compare either the values or the exact bytes left on disk. The
 * program folder and the directory-service factory are process-wide state, so SetUp points the
 * folder at the temporary directory and TearDown resets both. LeadingWholeNumber is also checked
 * on its own.
 */
#include "core/Settings.h"
#include "platform/DirectoryService.h"
#include "platform/IniFile.h"
#include "platform/KrelvanError.h"
#include "platform/LocalDirectoryService.h"
#include "platform/ProgramFolder.h"
#include "support/QtText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program folder of its own for every test, with helpers for the settings file.
class SettingsTest : public ::testing::Test {
protected:
    // Points every Settings call at the temporary directory; the assertion stops the test before
    // any settings path is built from an invalid directory.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        SetProgramFolder(m_dir.path());
    }
    // Clears the process-wide folder and the injected directory-service factory, so a later test
    // never sees this test's folder or a factory that captured its locals.
    void TearDown() override {
        SetProgramFolder(QString());
        SetDirectoryServiceFactory({});
    }

    // Ends with a separator so file names can be appended directly, as iniPath and the expected
    // default database path do.
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }
    QString iniPath() const { return folder() + QStringLiteral("Krelvan.ini"); }
    // Opens WriteOnly, which truncates, so each call replaces the whole file. A failed ASSERT_TRUE
    // here only returns from this helper, not from the calling test.
    void writeIni(const QByteArray& bytes) const {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty file both come back as an empty array, so the byte comparisons
    // cannot tell them apart.
    QByteArray iniBytes() const {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Deleted with its contents when the fixture is destroyed, after TearDown has already detached
    // Settings from it.
    QTemporaryDir m_dir;
};

} // namespace

// With no settings file every getter falls back to its default; the database path default is built
// from the program folder, so it follows whatever folder SetUp chose.
TEST_F(SettingsTest, MissingFileGivesDefaults) {
    EXPECT_EQ(Settings::GetDatabasePath(), folder() + QStringLiteral("NetworkInfo.mdb"));
    EXPECT_EQ(Settings::GetDBConnectionString(), QString());
    EXPECT_EQ(Settings::GetProxyName(), QString());
    EXPECT_EQ(Settings::GetProxyPort(), 0);
    EXPECT_EQ(Settings::GetMinimizeToTray(), QStringLiteral("0"));
    EXPECT_EQ(Settings::GetNoPing(), QStringLiteral("0"));
    EXPECT_EQ(Settings::GetShowQuickStart(), QStringLiteral("1"));
    EXPECT_EQ(Settings::GetNetworkgroupSubdirCount(), QStringLiteral("3"));
    EXPECT_EQ(Settings::GetNetworkuserSubdirCount(), QStringLiteral("3"));
    EXPECT_EQ(Settings::GetCheckForUpdates(), QStringLiteral("0"));
    EXPECT_EQ(Settings::GetRootOU(), QString());
    EXPECT_EQ(Settings::GetScheduledScan(), QStringLiteral("0"));
    EXPECT_EQ(Settings::GetScheduledTime(), QString());
    EXPECT_TRUE(Settings::GetDirectories().isEmpty());
    EXPECT_FALSE(QFile::exists(iniPath())); // reading creates nothing

    // The scan window's keys, read directly.
    EXPECT_EQ(
        Settings::Read("Options", "SubdirectoryCount", Settings::DefaultOf("SubdirectoryCount")),
        QStringLiteral("2"));
    // DefaultOf also answers for keys that have no getter; AllSubdirectories defaults to an empty
    // string, which is distinct from "0".
    EXPECT_EQ(Settings::DefaultOf("ScanPrograms"), QStringLiteral("1"));
    EXPECT_EQ(Settings::DefaultOf("AllSubdirectories"), QString());
    EXPECT_EQ(Settings::DefaultOf("DirectoryCount"), QStringLiteral("0"));
}

// "/" already ends in a separator, so joining it with a file name must not give "//Krelvan.ini".
TEST_F(SettingsTest, RootProgramFolderGivesNoDoubledSeparator) {
    SetProgramFolder(QStringLiteral("/"));
    EXPECT_EQ(Settings::FilePath(), QStringLiteral("/Krelvan.ini"));
    EXPECT_EQ(Settings::DefaultOf("DatabasePath"), QStringLiteral("/NetworkInfo.mdb"));
}

// The table lists sections and keys in the scan window's order; the numbered DirectoryN keys are
// not in it, only their count.
TEST_F(SettingsTest, KeyTableInScanWindowOrder) {
    QStringList names;
    for (const SettingKey& k : Settings::Keys())
        names << QString::fromLatin1(k.section) + QLatin1Char('/') + QString::fromLatin1(k.key);
    EXPECT_EQ(names, (QStringList{"Options/DatabasePath",
                                  "Options/Domain",
                                  "Options/ShowQuickStart",
                                  "Options/CheckForUpdates",
                                  "Options/NetworkgroupSubdirCount",
                                  "Options/NetworkuserSubdirCount",
                                  "Options/MinimizeToTray",
                                  "Options/SubdirectoryCount",
                                  "Options/ScanUsers",
                                  "Options/ScanDirectories",
                                  "Options/ScanPrograms",
                                  "Options/OverwriteData",
                                  "Options/ScheduledScan",
                                  "Options/ScheduledTime",
                                  "Options/ProxyName",
                                  "Options/ProxyPort",
                                  "Options/DBConnectionString",
                                  "Options/RootOU",
                                  "Options/NoPing",
                                  "Options/AllSubdirectories",
                                  "Directories/DirectoryCount"}));
}

// Each case replaces the whole file and reads the list once; the count is rounded to a whole
// number and controls how many DirectoryN keys are read.
TEST_F(SettingsTest, DirectoryList) {
    struct Case {
        const char* file;
        QStringList expected;
    };
    // Rows trace the rules: a count above the keys present pads with empty strings (3 with only
    // Directory1 gives "/a","",""); keys are found by name, not file order; 2.5 rounds to 2 and
    // 3.5 to 4; a non-numeric, empty or negative count gives no entries; leading blanks are
    // skipped and trailing text ignored; keys in another section do not count.
    const Case cases[] = {
        {"[Directories]\r\nDirectoryCount=3\r\nDirectory1=/data\r\n", {"/data", "", ""}},
        {"[Directories]\r\nDirectoryCount=2\r\nDirectory2=\\\\srv\\b\r\nDirectory1=/a\r\n",
         {"/a", "\\\\srv\\b"}},
        {"[Directories]\nDirectoryCount=2.5\nDirectory1=a\nDirectory2=b\nDirectory3=c\n",
         {"a", "b"}},
        {"[Directories]\nDirectoryCount=3.5\nDirectory1=a\nDirectory2=b\nDirectory3=c\n"
         "Directory4=d\n",
         {"a", "b", "c", "d"}},
        {"[Directories]\nDirectoryCount=x2\nDirectory1=a\n", {}},
        {"[Directories]\nDirectoryCount=\nDirectory1=a\n", {}},
        {"[Directories]\nDirectoryCount=-1\nDirectory1=a\n", {}},
        {"[Directories]\nDirectoryCount= 1 dir\nDirectory1=a\n", {"a"}},
        {"[Options]\nDirectoryCount=1\nDirectory1=a\n", {}}, // wrong section
    };
    for (const Case& c : cases) {
        writeIni(c.file);
        // The file text is printed with a failure so the failing case can be identified.
        EXPECT_EQ(Settings::GetDirectories(), c.expected) << c.file;
    }
}

// A count too large for its 16-bit number never empties the list: the keys that are there count.
TEST_F(SettingsTest, CountThatDoesNotFitTakesTheEntriesThatAreThere) {
    struct Case {
        const char* file;
        QStringList expected;
    };
    // Where the count overflows, the list is made from the DirectoryN keys that exist, in numeric
    // order; the 2000000000 row shows the gap up to a far number is not filled. 32767.5 rounds to
    // 32768 and overflows too, while -40000 gives an empty list. Directory07 and a bare Directory
    // are excluded because no read of a DirectoryN key would find them.
    const Case cases[] = {
        {"[Directories]\nDirectoryCount=100000\nDirectory1=/a\nDirectory2=\\\\srv\\b\n",
         {"/a", "\\\\srv\\b"}},
        {"[Directories]\nDirectoryCount=40000\nDirectory3=/c\nDirectory1=/a\n", {"/a", "/c"}},
        // A far number makes no long list of empty entries.
        {"[Directories]\nDirectoryCount=40000\nDirectory2000000000=/z\nDirectory1=/a\n",
         {"/a", "/z"}},
        {"[Directories]\nDirectoryCount=32767.5\nDirectory1=/a\n", {"/a"}},
        {"[Directories]\nDirectoryCount=99999999999999999999\nDirectory1=/a\n", {"/a"}},
        {"[Directories]\nDirectoryCount=32768\n", {}},
        // Keys that no read would find do not count.
        {"[Directories]\nDirectoryCount=32768\nDirectory1=/a\nDirectory07=/x\nDirectory=/y\n",
         {"/a"}},
        {"[Directories]\nDirectoryCount=-40000\nDirectory1=/a\n", {}},
    };
    for (const Case& c : cases) {
        writeIni(c.file);
        EXPECT_EQ(Settings::GetDirectories(), c.expected) << c.file;
    }
}

// The port is the rounded leading number of the value, with the same half-to-even rule: 80.5 gives
// 80 and 81.5 gives 82.
TEST_F(SettingsTest, ProxyPortIsTheLeadingNumber) {
    struct Case {
        const char* value;
        std::int32_t port;
    };
    const Case cases[] = {{"8080abc", 8080},         {"", 0},      {"abc", 0},
                          {" 3128", 3128},           {"80.5", 80}, {"81.5", 82},
                          {"2147483647", 2147483647}};
    for (const Case& c : cases) {
        writeIni(QByteArray("[Options]\r\nProxyPort=") + c.value + "\r\n");
        EXPECT_EQ(Settings::GetProxyPort(), c.port) << c.value;
    }
    // Unlike the directory count, an out-of-range port is not recovered from: one past the 32-bit
    // maximum throws KrelvanError.
    writeIni("[Options]\r\nProxyPort=2147483648\r\n");
    EXPECT_THROW(Settings::GetProxyPort(), KrelvanError);
}

// LeadingWholeNumber takes leading whitespace (blanks, tabs, CR, LF), an optional sign, digits and
// one decimal point, and stops at anything else, so "1,5" and "1 2" give 1 and text with no digits
// gives 0.
TEST(LeadingWholeNumber, ValueAndRoundingRules) {
    struct Case {
        const char* text;
        int bits;
        std::int32_t value;
    };
    // Exact halves round to the even neighbour (0.5 to 0, 1.5 to 2, 2.5 to 2, 3.5 to 4, and the
    // same for negatives), while anything past the half rounds up, as 2.500001 to 3 shows. Leading
    // zeros do not count towards the width.
    const Case cases[] = {
        {"2.5", 16, 2},
        {"3.5", 16, 4},
        {"-2.5", 16, -2},
        {"-3.5", 16, -4},
        {"0.5", 16, 0},
        {"1.5", 16, 2},
        {"2.51", 16, 3},
        {"2.49", 16, 2},
        {"2.500001", 16, 3},
        {".6", 16, 1},
        {"  7", 16, 7},
        {"\t+9x", 16, 9},
        {"\r\n 12abc", 16, 12},
        {"abc", 16, 0},
        {"", 16, 0},
        {"-", 16, 0},
        {"1,5", 16, 1},
        {"1 2", 16, 1},
        {"32767", 16, 32767},
        {"-32768", 16, -32768},
        {"32766.5", 16, 32766},
        {"-32768.5", 16, -32768},
        {"000000000000000000042", 16, 42},
        {"2147483647", 32, 2147483647},
        {"-2147483648", 32, -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeadingWholeNumber(QString::fromLatin1(c.text), c.bits), c.value) << c.text;

    // Values outside the signed range for the given width throw, including 32767.5 and
    // 2147483647.5, which only leave the range after rounding.
    for (const Case& c :
         {Case{"32768", 16, 0}, Case{"-32769", 16, 0}, Case{"32767.5", 16, 0},
          Case{"2147483648", 32, 0}, Case{"-2147483649", 32, 0}, Case{"2147483647.5", 32, 0}})
        EXPECT_THROW(LeadingWholeNumber(QString::fromLatin1(c.text), c.bits), KrelvanError)
            << c.text;
    // A number far past even 64 bits still throws KrelvanError, and this case also pins that
    // error's number.
    try {
        LeadingWholeNumber(QStringLiteral("99999999999999999999999999"), 32);
        ADD_FAILURE() << "no overflow";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 6u);
    }
}

// 300 characters is past 254, and the accented string is 600 bytes in UTF-8, so a byte or
// character limit anywhere in reading or writing would cut these values short.
TEST_F(SettingsTest, LongValuesAreReadAndRewrittenWhole) {
    const QString ascii(300, QLatin1Char('d'));
    const QString accented(300, QChar(0xE9)); // two bytes each in UTF-8
    Settings::Write("Options", "DatabasePath", ascii);
    EXPECT_EQ(Settings::GetDatabasePath(), ascii);
    Settings::Write("Options", "RootOU", accented);
    EXPECT_EQ(Settings::GetRootOU(), accented);
    // A default passed to Read is returned whole when the key is missing.
    EXPECT_EQ(Settings::Read("Options", "Missing", ascii), ascii);

    // A listed directory longer than 254 characters survives the scan window's rewrite.
    const QString deep = QStringLiteral("/data/") + QString(250, QLatin1Char('x')) +
                         QStringLiteral("/") + QString(250, QLatin1Char('y'));
    ASSERT_TRUE(Settings::WriteWholeFile(
        {{"Directories", "DirectoryCount", "1"}, {"Directories", "Directory1", deep}}));
    // The second rewrite stores the value read back from the first, so any truncation on reading
    // would show in the final comparison.
    ASSERT_TRUE(Settings::WriteWholeFile(
        {{"Directories", "DirectoryCount", "1"},
         {"Directories", "Directory1", Settings::GetDirectories().value(0)}}));
    EXPECT_EQ(Settings::GetDirectories(), QStringList{deep});
}

// Only 1 is stored as "1" by SetShowQuickStart; 0, 2 and -1 all store "0". The subdirectory counts
// are stored as their decimal text, negatives included.
TEST_F(SettingsTest, Setters) {
    struct Case {
        std::int16_t value;
        const char* stored;
    };
    for (const Case c : {Case{1, "1"}, Case{0, "0"}, Case{2, "0"}, Case{-1, "0"}}) {
        Settings::SetShowQuickStart(c.value);
        EXPECT_EQ(Settings::GetShowQuickStart(), QLatin1String(c.stored)) << c.value;
    }
    for (const Case c : {Case{12, "12"}, Case{-3, "-3"}, Case{0, "0"}, Case{32767, "32767"}}) {
        Settings::SetNetworkgroupSubdirCount(c.value);
        Settings::SetNetworkuserSubdirCount(c.value);
        EXPECT_EQ(Settings::GetNetworkgroupSubdirCount(), QLatin1String(c.stored));
        EXPECT_EQ(Settings::GetNetworkuserSubdirCount(), QLatin1String(c.stored));
    }
    // Repeated setters replace their line rather than adding new ones, so only the last value of
    // each key remains, in first-written order, with CR LF endings.
    EXPECT_EQ(iniBytes(), QByteArray("[Options]\r\nShowQuickStart=0\r\n"
                                     "NetworkgroupSubdirCount=32767\r\n"
                                     "NetworkuserSubdirCount=32767\r\n"));
}

// The folder does not exist, so the write cannot happen; the setter neither throws nor changes
// what the getter returns, which stays at its default of "3".
TEST_F(SettingsTest, SetterOnUnwritableFolderIsSilent) {
    SetProgramFolder(folder() + QStringLiteral("no/such/folder"));
    EXPECT_NO_THROW(Settings::SetNetworkgroupSubdirCount(7));
    EXPECT_EQ(Settings::GetNetworkgroupSubdirCount(), QStringLiteral("3"));
}

// Values written through Settings must come back exactly, even ones that a hand-written line would
// lose to trimming, quote removal, comment or section parsing (see
// ProfileRulesForHandWrittenFiles).
TEST_F(SettingsTest, ValuesComeBackUnchanged) {
    const QString values[] = {
        "plain",
        "",
        " leading blank",
        "trailing blank ",
        "\"quoted\"",
        "'single'",
        "\"",
        "a=b=c",
        "C:\\Data\\Sub\\",
        "\\\\srv\\share",
        "; not a comment",
        "[not a section]",
        "Größe Ärger 漢字 🙂",
        "DRIVER={SQLite3};Database=/x y/NetworkInfo.mdb",
    };
    // Keys are numbered from 1, and the count is written last; reading goes by the count, so the
    // write order does not matter.
    int i = 0;
    for (const QString& v : values)
        Settings::Write("Directories", "Directory" + QString::number(++i), v);
    Settings::Write("Directories", "DirectoryCount", QString::number(i));
    QStringList expected;
    for (const QString& v : values)
        expected << v;
    EXPECT_EQ(Settings::GetDirectories(), expected);
}

// A hand-written file: the UTF-8 byte order mark and the comment line are skipped, section and key
// names match without regard to case or surrounding blanks, unquoted values are trimmed, a value
// in double or single quotes loses its quotes but keeps blanks inside them, and a line without "="
// is ignored.
TEST_F(SettingsTest, ProfileRulesForHandWrittenFiles) {
    writeIni("\xEF\xBB\xBF; written by hand\n"
             "[ options ]\n"
             "  domain  =  CORP  \n"
             "ProxyName=\"proxy.corp\"\n"
             "ProxyName=second\n"
             "RootOU='Sales '\n"
             "garbage line\n"
             "\n"
             "[Directories]\n"
             "DirectoryCount=1\n"
             "directory1=/srv/data\n"
             "[OPTIONS]\n"
             "NoPing=1\n");
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("CORP"));
    EXPECT_EQ(Settings::GetProxyName(), QStringLiteral("proxy.corp")); // first key, quotes off
    EXPECT_EQ(Settings::GetRootOU(), QStringLiteral("Sales "));
    EXPECT_EQ(Settings::GetNoPing(), QStringLiteral("0")); // only the first section counts
    EXPECT_EQ(Settings::GetDirectories(), QStringList{QStringLiteral("/srv/data")});
}

// A file converted on another system ends its lines with a lone CR, or mixes the three forms:
// each of CR LF, LF and CR ends one line, and a rewrite keeps every line, ended by CR LF.
TEST_F(SettingsTest, ALoneCrEndsALineAsCrLfAndLfDo) {
    // The file mixes lone CR, CR LF and LF, including a line ending in CR LF followed by an empty
    // line ended by a lone CR.
    writeIni("[Options]\rDomain=CORP\r\n\r[Directories]\rDirectoryCount=3\r\n"
             "Directory1=/a\rDirectory2=/b\nDirectory3=/c\r");
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("CORP"));
    EXPECT_EQ(Settings::GetDirectories(),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
    Settings::Write(QStringLiteral("Options"), QStringLiteral("NoPing"), QStringLiteral("1"));
    // The new key goes after the last key of Options and before the empty line, and every line of
    // the rewritten file ends with CR LF.
    EXPECT_EQ(iniBytes(), QByteArray("[Options]\r\nDomain=CORP\r\nNoPing=1\r\n\r\n[Directories]\r\n"
                                    "DirectoryCount=3\r\nDirectory1=/a\r\nDirectory2=/b\r\n"
                                    "Directory3=/c\r\n"));
}

TEST_F(SettingsTest, WriteKeepsTheRestOfTheFile) {
    writeIni("; comment\n"
             "[Options]\n"
             "DatabasePath=/old.mdb\n"
             "Domain=CORP\n"
             "\n"
             "[Directories]\n"
             "DirectoryCount=0\n");
    Settings::Write("OPTIONS", "databasepath", "/new.mdb"); // replaced in place
    Settings::Write("Options", "RootOU", "Sales");          // appended to its section
    Settings::Write("Extra", "Key", "v");                   // new section at the end
    // The comment and empty line survive, and each LF of the original becomes CR LF. The replaced
    // line takes the spelling passed to Write, not the file's.
    EXPECT_EQ(iniBytes(), QByteArray("; comment\r\n"
                                     "[Options]\r\n"
                                     "DatabasePath=/new.mdb\r\n"
                                     "Domain=CORP\r\n"
                                     "RootOU=Sales\r\n"
                                     "\r\n"
                                     "[Directories]\r\n"
                                     "DirectoryCount=0\r\n"
                                     "[Extra]\r\n"
                                     "Key=v\r\n"));
}

// Without a file, Write creates both the file and the section header.
TEST_F(SettingsTest, FirstWriteCreatesFileAndSection) {
    ASSERT_FALSE(QFile::exists(iniPath()));
    Settings::Write("Options", "Domain", "CORP");
    EXPECT_EQ(iniBytes(), QByteArray("[Options]\r\nDomain=CORP\r\n"));
}

// WriteWholeFile writes only the given entries, so Stale and NoPing disappear; entries are grouped
// under the first appearance of their section, which moves AllSubdirectories up into Options.
TEST_F(SettingsTest, WholeFileRewriteIsAtomicAndGroupsSections) {
    writeIni("[Options]\r\nNoPing=0\r\nStale=1\r\n");
    const std::vector<IniFile::Entry> entries = {
        {"Options", "DatabasePath", "/db.mdb"},          {"Options", "Domain", "CORP"},
        {"Directories", "DirectoryCount", "2"},          {"Directories", "Directory1", "/a"},
        {"Directories", "Directory2", "\\\\srv\\share"}, {"Options", "AllSubdirectories", "0"},
    };
    ASSERT_TRUE(Settings::WriteWholeFile(entries));
    EXPECT_EQ(iniBytes(), QByteArray("[Options]\r\n"
                                     "DatabasePath=/db.mdb\r\n"
                                     "Domain=CORP\r\n"
                                     "AllSubdirectories=0\r\n"
                                     "[Directories]\r\n"
                                     "DirectoryCount=2\r\n"
                                     "Directory1=/a\r\n"
                                     "Directory2=\\\\srv\\share\r\n"));
    // Nothing but the file is left in the folder (no temporary file).
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Krelvan.ini")});
    // IniFile::WriteWholeFile reports failure with false when the target folder does not exist.
    EXPECT_FALSE(
        IniFile::WriteWholeFile(folder() + QStringLiteral("no/such/Krelvan.ini"), entries));
}

// An old settings file in an 8-bit code page is read as that code page and rewritten byte for
// byte; a character the code page lacks turns the file into UTF-8 without losing one.
TEST_F(SettingsTest, EightBitFileKeepsEveryByte) {
    // Every byte from 0x80 to 0xFF, used as one directory name to check that none of them is lost
    // on a rewrite.
    QByteArray every;
    for (int b = 0x80; b <= 0xFF; ++b)
        every.append(char(b));
    const QByteArray original = "; comment \xE9\r\n[Options]\r\nRootOU=Caf\xE9 \x80 \x81\r\n"
                                "Domain=CORP\r\n[Directories]\r\nDirectoryCount=1\r\nDirectory1=/" +
                                every + "\r\n";
    writeIni(original);
    // The expected characters are what the file's 8-bit code page gives for these bytes, so the
    // file was not read as UTF-8.
    EXPECT_EQ(Settings::GetRootOU(), QStringLiteral("Caf\u00E9 \u20AC \u0081"));

    // A single write changes its line only.
    Settings::Write("Options", "Domain", QStringLiteral("Dom\u00E4ne"));
    QByteArray expected = original;
    // The new value is stored in the file's code page, one byte for the umlaut, and nothing else
    // in the file moves.
    expected.replace("Domain=CORP", "Domain=Dom\xE4ne");
    EXPECT_EQ(iniBytes(), expected);

    // The scan window's rewrite of values it read gives back the same bytes.
    writeIni(original);
    const std::vector<IniFile::Entry> entries = {
        {"Options", "RootOU", Settings::GetRootOU()},
        {"Options", "Domain", Settings::GetDomain()},
        {"Directories", "DirectoryCount", QString::number(Settings::GetDirectories().size())},
        {"Directories", "Directory1", Settings::GetDirectories().value(0)},
    };
    ASSERT_TRUE(Settings::WriteWholeFile(entries));
    // A whole-file rewrite writes only entries, so the leading comment line is dropped; everything
    // from the first section on must match byte for byte.
    EXPECT_EQ(iniBytes(), original.mid(original.indexOf('[')));

    // A value beyond the code page: UTF-8 from then on, every earlier character kept.
    Settings::Write("Options", "Domain", QStringLiteral("\u0416"));
    const QString text = QString::fromUtf8(iniBytes());
    EXPECT_TRUE(text.contains(QStringLiteral("RootOU=Caf\u00E9 \u20AC \u0081\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Domain=\u0416\r\n")));
    // The leading "/" is cut off, and the rest must equal the code page decoding of all the high
    // bytes, so re-encoding kept every one.
    EXPECT_EQ(Settings::GetDirectories().value(0).mid(1), IniFile::DecodeBytes(every));
}

// A rewrite that cannot be completed leaves the old file as it was and says why.
TEST_F(SettingsTest, FailedRewriteKeepsTheOldFile) {
    const std::vector<IniFile::Entry> entries = {{"Directories", "DirectoryCount", "0"}};
    // Called first to discard any failure message left from earlier, so the checks below see only
    // this test's messages.
    Settings::TakeWriteFailure();

    // A settings file that cannot be read is not replaced by defaults.
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    EXPECT_FALSE(Settings::WriteWholeFile(entries));
    EXPECT_TRUE(QFileInfo(iniPath()).isDir());
    EXPECT_TRUE(Settings::TakeWriteFailure().contains(QStringLiteral("cannot be read")));
    // Taking the message clears it, so a second call returns nothing.
    EXPECT_TRUE(Settings::TakeWriteFailure().isEmpty());

    // A folder that takes no new file: nothing is written in place, the old bytes stay.
    ASSERT_TRUE(QDir().rmdir(iniPath()));
    writeIni("[Directories]\r\nDirectoryCount=1\r\nDirectory1=/a\r\n");
    ASSERT_TRUE(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner));
    // The superuser ignores directory permissions, so the unwritable-folder case can only be shown
    // for other users.
    if (::geteuid() != 0) {
        // Read and search but no write on the folder: no new file can be created beside the
        // settings file, and the old bytes must stay even though the file itself is writable.
        ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_FALSE(Settings::WriteWholeFile(entries));
        // Write permission is restored so the temporary directory can be removed afterwards.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(Settings::TakeWriteFailure().contains(QStringLiteral("was not saved")));
        EXPECT_EQ(iniBytes(), QByteArray("[Directories]\r\nDirectoryCount=1\r\nDirectory1=/a\r\n"));
    }
    // The reason also goes to the event log.
    EXPECT_TRUE(QFile(folder() + QStringLiteral("EventLog.txt")).size() > 0);
}

// A value holding CR LF is written in the $'...' escaped form on one line, so its second half
// never becomes a DBConnectionString key of its own.
TEST_F(SettingsTest, ALineBreakInAValueIsKeptAndCannotAddAKey) {
    Settings::Write("Options", "RootOU", "Sales\r\nDBConnectionString=evil");
    EXPECT_EQ(Settings::GetDBConnectionString(), QString());
    EXPECT_EQ(Settings::GetRootOU(), QStringLiteral("Sales\r\nDBConnectionString=evil"));
    EXPECT_EQ(iniBytes(),
              QByteArray("[Options]\r\nRootOU=$'Sales\\r\\nDBConnectionString=evil'\r\n"));

    // Values with a line break, and values that look like the escaped form, come back as they
    // were, also through the scan window's rewrite.
    const QStringList values = {
        "/data/two\nlines", "/data/\r", "\n", "$'x'", " $'a\\nb' ", "$'", "it's\n\\n", "C:\\new",
    };
    // The count entry is listed first and each value follows as its own DirectoryN key.
    std::vector<IniFile::Entry> entries = {
        {"Directories", "DirectoryCount", QString::number(values.size())}};
    for (qsizetype i = 0; i < values.size(); ++i)
        entries.push_back({"Directories", "Directory" + QString::number(i + 1), values.at(i)});
    ASSERT_TRUE(Settings::WriteWholeFile(entries));
    EXPECT_EQ(Settings::GetDirectories(), values);
    // One section header plus nine entries gives ten lines, so no value's line break reached the
    // file.
    EXPECT_EQ(iniBytes().count('\n'), values.size() + 2); // one line per key and section

    // A hand-written value in quotes keeps its backslashes as they are.
    writeIni("[Options]\r\nRootOU=\"a\\nb\"\r\n");
    EXPECT_EQ(Settings::GetRootOU(), QStringLiteral("a\\nb"));
}

// A settings file saved as UTF-16 ("Unicode" in an editor) is read, and a rewrite keeps it so.
TEST_F(SettingsTest, Utf16FileWithByteOrderMarkIsReadAndKept) {
    // Non-ASCII characters in both the Domain value and the directory names check the decoding of
    // real UTF-16.
    const QString text = QStringLiteral("[Options]\r\nDomain=Dom\u00E4ne\r\n[Directories]\r\n"
                                        "DirectoryCount=2\r\nDirectory1=/data/\u00E9t\u00E9\r\n"
                                        "Directory2=/srv/x\r\n");
    for (const bool littleEndian : {true, false}) {
        // The encoder is built without a byte-order-mark flag, so the mark is prepended by hand to
        // match the chosen byte order.
        QStringEncoder encoder(littleEndian ? QStringConverter::Utf16LE
                                            : QStringConverter::Utf16BE);
        const QByteArray bom = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        writeIni(bom + QByteArray(encoder(text)));
        EXPECT_EQ(Settings::GetDomain(), QStringLiteral("Dom\u00E4ne"));
        EXPECT_EQ(Settings::GetDirectories(),
                  (QStringList{QStringLiteral("/data/\u00E9t\u00E9"), QStringLiteral("/srv/x")}));

        const QStringList directories = Settings::GetDirectories();
        ASSERT_TRUE(Settings::WriteWholeFile(
            {{"Options", "Domain", Settings::GetDomain()},
             {"Directories", "DirectoryCount", QString::number(directories.size())},
             {"Directories", "Directory1", directories.value(0)},
             {"Directories", "Directory2", directories.value(1)}}));
        // The rewrite keeps the byte order mark, and so the file's encoding and byte order.
        EXPECT_TRUE(iniBytes().startsWith(bom));
        EXPECT_EQ(Settings::GetDirectories(), directories);
        // A single-key write into the UTF-16 file must also keep it readable, so the directories
        // read the same afterwards.
        Settings::SetShowQuickStart(0);
        EXPECT_EQ(Settings::GetShowQuickStart(), QStringLiteral("0"));
        EXPECT_EQ(Settings::GetDirectories(), directories);
    }

    // UTF-16 that does not decode is neither read nor written over.
    const QByteArray broken("\xFF\xFE[\0O\0D", 7); // half a character at its end
    writeIni(broken);
    EXPECT_FALSE(Settings::WriteWholeFile({{"Directories", "DirectoryCount", "0"}}));
    // Clears the failure message this refusal left behind.
    Settings::TakeWriteFailure();
    EXPECT_EQ(iniBytes(), broken);
}

// The file may hold a connection string with its password: a new one is private, and a rewrite
// keeps what its owner chose.
TEST_F(SettingsTest, NewFileIsPrivateAndARewriteKeepsModeOwnerAndGroup) {
    // With umask 022 a normal new file would be 0644; the check for 0600 shows the file is created
    // private whatever the umask. The old mask is restored right after the one write.
    const mode_t oldMask = ::umask(022);
    Settings::SetShowQuickStart(1);
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A mode that differs from the default, so the next writes can only keep it by copying it.
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0640), 0);
    // Only the superuser may give a file to another owner and group, so ownership is checked only
    // then.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(iniPath()).constData(), 12345, 54321), 0);
    }
    Settings::SetShowQuickStart(0);
    // A whole-file rewrite after a single-key write; both must leave the mode, and for root the
    // owner and group, as they were.
    ASSERT_TRUE(Settings::WriteWholeFile({{"Options", "ShowQuickStart", "1"}}));
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 54321u);
    }
    EXPECT_EQ(Settings::GetShowQuickStart(), QStringLiteral("1"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("Krelvan.ini")});
}

// GetDomain with an empty Domain asks the directory service for the first listed domain.
TEST_F(SettingsTest, DomainFromDirectoryService) {
    // A minimal Samba configuration whose workgroup the local directory service reports,
    // upper-cased, as the domain.
    const QString smbConf = folder() + QStringLiteral("smb.conf");
    {
        QFile f(smbConf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[global]\n   workgroup = testgrp\n");
    }
    int asked = 0;
    // The factory counts how often Settings asks for a new service and builds one that reads this
    // configuration and names the computer.
    SetDirectoryServiceFactory([&] {
        ++asked;
        LocalDirectoryService::Config config;
        config.sambaConfig = smbConf;
        config.computerName = QStringLiteral("pc7");
        return std::make_unique<LocalDirectoryService>(config);
    });
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("TESTGRP"));
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("TESTGRP"));
    EXPECT_EQ(asked, 2);                         // asked at every call
    EXPECT_FALSE(iniBytes().contains("Domain")); // never written back

    // An empty stored value is written explicitly to show it is treated like a missing key.
    Settings::Write("Options", "Domain", "");
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("TESTGRP")); // empty counts as missing

    QFile::remove(smbConf); // no Samba configuration: the computer is its own domain
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("PC7"));

    // Once a domain is stored, GetDomain returns it without asking for a service at all.
    Settings::Write("Options", "Domain", "CORP");
    asked = 0;
    EXPECT_EQ(Settings::GetDomain(), QStringLiteral("CORP"));
    EXPECT_EQ(asked, 0);
}

TEST_F(SettingsTest, DomainServiceFailureReachesCaller) {
    // A service whose Bind always throws, to show the error leaves GetDomain unchanged, with its
    // number intact.
    struct Failing : IDirectoryService {
        DirectoryObjectPtr Bind(const QString&) override {
            throw KrelvanError(0x80005000, QStringLiteral("unreachable"));
        }
    };
    SetDirectoryServiceFactory([] { return std::make_unique<Failing>(); });
    try {
        Settings::GetDomain();
        ADD_FAILURE() << "no error";
    } catch (const KrelvanError& e) {
        EXPECT_EQ(e.number(), 0x80005000u);
    }
}
