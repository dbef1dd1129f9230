#include "core/Logs.h"
#include "core/StoredText.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "support/QtText.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(StoredText, EncodeDecodeQuote) {
    struct Case {
        QString plain;
        QString encoded;
        QString decoded; // what the analysis side shows after reading it back
        QString quoted;
    };
    const QString a2 = QString(QChar(0xC2));
    const Case cases[] = {
        {"O'Brien", "O|Brien", "O'Brien", "O''Brien"},
        {"a|b", "a|b", "a'b", "a|b"}, // a "|" already there comes back as "'"
        {"x" + QString(QChar(0x10)) + "y", "x_y", "x_y", "x" + QString(QChar(0x10)) + "y"},
        {"Caf" + a2 + "e", "Caf_e", "Caf_e", "Caf" + a2 + "e"},
        {"''", "||", "''", "''''"},
        {"", "", "", ""},
        {"Jürgen Ä", "Jürgen Ä", "Jürgen Ä", "Jürgen Ä"}, // other non-ASCII stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDbText(c.plain), c.encoded) << c.plain.toStdString();
        EXPECT_EQ(DecodeDbText(EncodeDbText(c.plain)), c.decoded) << c.plain.toStdString();
        EXPECT_EQ(QuoteSql(c.plain), c.quoted) << c.plain.toStdString();
    }
}

// Account names: "'" and "|" stay two accounts, a "\" inside a local name stays apart from the
// "\" after the domain, and a name without "|" or a second "\" is stored as it always was. No
// two stored names are one to the database, which ignores letter case.
TEST(StoredText, AccountNamesStayApart) {
    struct Case {
        QString name;
        QString stored;
    };
    const Case cases[] = {
        {"Unix User\\tq'y", "Unix User\\tq|y"},        // as before
        {"Unix User\\tq|y", "Unix User\\tq\\x7Cy"},    // no longer the same
        {"Unix Group\\tqg|q", "Unix Group\\tqg\\x7Cq"},
        {"Unix User\\a\\b", "Unix User\\a\\x5Cb"},     // a "\" of the name
        {"Unix User\\a\\x7Cb", "Unix User\\a\\x5Cx7Cb"}, // a name that reads like the code
        {"CORP\\jdoe", "CORP\\jdoe"},
        {"DOM\\x7Cool", "DOM\\x5Cx7Cool"}, // a name that reads like a code
        {"Unix User\\x5cy", "Unix User\\x5Cx5cy"}, // in any letter case
        {"Unix User\\xavier", "Unix User\\xavier"},
        {"o|\\|", "o\\x7C\\\\x7C"},                 // the first backslash, after a "|"
        {"NT AUTHORITY\\Authenticated Users", "NT AUTHORITY\\Authenticated Users"},
        {"o|brien", "o\\x7Cbrien"},
        {"o'brien", "o|brien"},
        {"Everyone", "Everyone"},
        {"", ""},
    };
    QSet<QString> stored;
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDbAccount(c.name), c.stored) << c.name.toStdString();
        EXPECT_EQ(DecodeDbAccount(c.stored), c.name) << c.name.toStdString();
        stored.insert(c.stored.toCaseFolded());
    }
    EXPECT_EQ(stored.size(), static_cast<qsizetype>(std::size(cases)));
    // A stored name of an older database ("|" for an apostrophe) reads as it always did.
    EXPECT_EQ(DecodeDbAccount("DOM\\o|brien"), "DOM\\o'brien");
}

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        SetProgramFolder(m_dir.path());
    }
    void TearDown() override { SetProgramFolder(QString()); }

    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    void writeBytes(const QString& name, qint64 size) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(LogsTest, TrimEventLogAtStart) {
    TrimEventLog(); // no file: created, empty
    ASSERT_TRUE(QFile::exists(path("EventLog.txt")));
    EXPECT_EQ(QFile(path("EventLog.txt")).size(), 0);

    struct Case {
        qint64 size;
        bool kept;
    };
    for (const Case c : {Case{500000, true}, Case{500001, false}, Case{10, true}}) {
        writeBytes("EventLog.txt", c.size);
        TrimEventLog();
        EXPECT_EQ(QFile::exists(path("EventLog.txt")), c.kept) << c.size;
        if (c.kept) {
            EXPECT_EQ(QFile(path("EventLog.txt")).size(), c.size);
        }
    }
}

TEST_F(LogsTest, EventLogLinesAreUnchangedUtf8WithCrLf) {
    WriteEventLog(QStringLiteral("Domain: CORP"));
    WriteEventLog(QStringLiteral("Groupname: Mañana\\Größe"));
    WriteEventLog(QString());
    EXPECT_EQ(read("EventLog.txt"), QByteArray("Domain: CORP\r\nGroupname: Ma\xC3\xB1"
                                               "ana\\Gr\xC3\xB6\xC3\x9F"
                                               "e\r\n\r\n"));
}

// A name with a line break can neither split an event-log line nor forge one: control
// characters are written escaped, everything else (backslashes, non-ASCII letters) as it is.
// A scan-log entry keeps its own CR LF line breaks (its writers escape the values from outside)
// and escapes every other control character, a lone CR or LF too.
TEST_F(LogsTest, ControlCharactersAreEscapedInBothLogs) {
    struct Case {
        QString line;
        QByteArray eventLog;
        QByteArray scanLog; // empty: as in the event log
    };
    const Case cases[] = {
        {QStringLiteral("Scanning dir: /srv/evil\r\nScan finished successfully."),
         "Scanning dir: /srv/evil\\x0D\\x0AScan finished successfully.",
         "Scanning dir: /srv/evil\r\nScan finished successfully."},
        {QStringLiteral("Error while exporting.\r\n\r\nError number: 76\r\nDescription: x"),
         "Error while exporting.\\x0D\\x0A\\x0D\\x0AError number: 76\\x0D\\x0ADescription: x",
         "Error while exporting.\r\n\r\nError number: 76\r\nDescription: x"},
        {QStringLiteral("lf\ncr\rlf cr\n\rcrcrlf\r\r\n"),
         "lf\\x0Acr\\x0Dlf cr\\x0A\\x0Dcrcrlf\\x0D\\x0D\\x0A",
         "lf\\x0Acr\\x0Dlf cr\\x0A\\x0Dcrcrlf\\x0D\r\n"},
        {QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("esc\x1b del\x7f c1\u0085"),
         "tab\\x09nul\\x00esc\\x1B del\\x7F c1\\x85",
         {}},
        {QStringLiteral("ls\u2028ps\u2029"), "ls\\u2028ps\\u2029", {}},
        {QStringLiteral("lone ") + QChar(0xDCE9) + QStringLiteral(" pair \U0001F600"),
         "lone \\uDCE9 pair \xF0\x9F\x98\x80",
         {}},
        {QStringLiteral("\\\\srv\\Donn\u00E9es\\"),
         "\\\\srv\\Donn\xC3\xA9"
         "es\\",
         {}},
    };
    for (const Case& c : cases) {
        QFile::remove(path("EventLog.txt"));
        QFile::remove(path("ScanLog.log"));
        WriteEventLog(c.line);
        WriteScanLog(c.line);
        EXPECT_EQ(read("EventLog.txt"), c.eventLog + "\r\n") << c.line.toStdString();
        EXPECT_EQ(read("ScanLog.log"), (c.scanLog.isEmpty() ? c.eventLog : c.scanLog) + "\r\n")
            << c.line.toStdString();
    }
}

TEST_F(LogsTest, ScanLogTrimmedBeforeWrite) {
    struct Case {
        qint64 size;
        QByteArray expected;
    };
    const Case cases[] = {
        {250000, QByteArray(250000, 'x') + "next\r\n"},
        {250001, "next\r\n"},
    };
    for (const Case& c : cases) {
        writeBytes("ScanLog.log", c.size);
        WriteScanLog(QStringLiteral("next"));
        EXPECT_EQ(read("ScanLog.log"), c.expected) << c.size;
    }
    QFile::remove(path("ScanLog.log"));
    WriteScanLog(QStringLiteral("first"));
    EXPECT_EQ(read("ScanLog.log"), QByteArray("first\r\n"));
}

TEST_F(LogsTest, FailureReachesCaller) {
    SetProgramFolder(m_dir.path() + QStringLiteral("/missing/folder"));
    EXPECT_THROW(WriteEventLog(QStringLiteral("x")), KrelvanError);
    EXPECT_THROW(WriteScanLog(QStringLiteral("x")), KrelvanError);
    EXPECT_THROW(TrimEventLog(), KrelvanError);
}

TEST(LogDates, FixedFormatWhateverTheLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime when(QDate(2024, 3, 5), QTime(17, 8, 9));
    EXPECT_EQ(DateText(when), QStringLiteral("03/05/2024"));
    EXPECT_EQ(TimeText(when), QStringLiteral("17:08:09"));
    EXPECT_EQ(DateTimeText(when), QStringLiteral("03/05/2024 17:08:09"));
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("03/05/2024 17:08:09")), when);
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("01/01/1000")),
              QDateTime(QDate(1000, 1, 1), QTime(0, 0)));
    EXPECT_FALSE(ParseDateTimeText(QStringLiteral("not a date")).isValid());
    EXPECT_FALSE(ParseDateTimeText(QStringLiteral("13/45/2024")).isValid());

    const QRegularExpression line(
        QStringLiteral(R"(^\d\d/\d\d/\d{4} \(\d\d:\d\d:\d\d\)  -  Scan done$)"));
    EXPECT_TRUE(line.match(ScanLogLine(QStringLiteral("Scan done"))).hasMatch())
        << ScanLogLine(QStringLiteral("Scan done")).toStdString();
    QLocale::setDefault(QLocale::c());
}
