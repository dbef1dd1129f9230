// The directory-permission task beyond its traced directories, where the rows of a directory
// are written with statements of many rows: the rows, their order, the lost row and the texts
// shown must be those that rows written one by one give.
#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "scan/ScanDirs.h"
#include "support/EventLog.h"
#include "support/TestDatabase.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

// A reader whose access lists the test sets; every directory exists.
class ListReader : public IFileSecurity {
public:
    QMap<QString, std::vector<AccessEntry>> lists;

    std::optional<std::vector<DirEntry>> ListDirectory(const QString&) override {
        return std::nullopt;
    }
    QString DirectoryIdentity(const QString& path) override { return path; }
    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        return SecurityDescriptor{true, lists.value(path)};
    }
};

AccessEntry allow(const QString& trustee) {
    return AccessEntry{0x1F01FF, 0, 0, trustee};
}

class ScanDirsBatches : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(m_db.folder());
        gConnectionString = m_db.connectionString();
    }
    void TearDown() override {
        SetProgramFolder(QString());
        gConnectionString.clear();
    }

    // Ten directories with one entry each, so that what the test adds comes after the nine
    // traced ones.
    QStringList padding() {
        QStringList dirs;
        for (int i = 1; i <= 10; ++i) {
            const QString dir = QStringLiteral("/pad/%1").arg(i);
            m_reader.lists[dir] = {allow(QStringLiteral("MYDOM\\pad"))};
            dirs << dir;
        }
        return dirs;
    }

    std::int32_t scan(const QStringList& dirs, bool overwrite = true) {
        ScanDirsSources sources;
        sources.createReader = [this] {
            auto copy = std::make_unique<ListReader>();
            copy->lists = m_reader.lists;
            return copy;
        };
        sources.getDomain = [] { return QStringLiteral("MYDOM"); };
        return ScanDirs(sources, dirs, m_bar, m_label, QString(), QStringLiteral("Permissions"),
                        overwrite);
    }

    // Path and member of every stored row, in the order written.
    QStringList stored(const QString& pathPrefix) {
        return TestDatabase::Query(m_db.path(), QStringLiteral("SELECT Path, Member FROM "
                                                               "Permissions WHERE Path LIKE '") +
                                                    pathPrefix +
                                                    QStringLiteral("%' ORDER BY rowid"));
    }

    QStringList eventLog() const { return EventLogLines(m_db.folder()); }

    TestDatabase m_db;
    ListReader m_reader;
    ProgressRecorder m_bar;
    StatusRecorder m_label;
};

TEST_F(ScanDirsBatches, LargeListWithATooLongMemberKeepsEveryOtherRowInOrder) {
    // 150 entries need three statements; entry 100 is too long for its field.
    std::vector<AccessEntry> big;
    QStringList expected;
    for (int i = 1; i <= 150; ++i) {
        const QString name =
            i == 100 ? QString(300, QLatin1Char('x')) : QStringLiteral("u%1").arg(i);
        big.push_back(allow(QStringLiteral("MYDOM\\") + name));
        if (i != 100)
            expected << QStringLiteral("/big/|") + name;
    }
    m_reader.lists[QStringLiteral("/big/")] = big;
    QStringList dirs = padding();
    dirs << QStringLiteral("/big/");

    // Added to the stored rows (an overwriting task would keep the old rows instead).
    EXPECT_EQ(scan(dirs, false), 0);
    EXPECT_EQ(stored(QStringLiteral("/big/")), expected);
    const QStringList log = eventLog();
    EXPECT_EQ(log.last(), QStringLiteral("DB fields too small, query: insert into Permissions "
                                         "values('/big/','") +
                              QString(300, QLatin1Char('x')) + QStringLiteral("','Full','0','0')"));
    EXPECT_EQ(log.count(QStringLiteral("Saved in database")), 9); // the nine traced directories
    EXPECT_EQ(m_label.text(),
              QStringLiteral("The database fields are too small, some information is not saved!"));
}

TEST_F(ScanDirsBatches, FailedLookupIsShownBeforeTheDirectorysProgress) {
    m_reader.lists[QStringLiteral("/odd/")] = {allow(QStringLiteral("MYDOM\\first")),
                                               allow(QStringLiteral("S-1")),
                                               allow(QStringLiteral("MYDOM\\last"))};
    QStringList dirs = padding();
    dirs << QStringLiteral("/odd/");

    EXPECT_EQ(scan(dirs), 1);
    EXPECT_EQ(stored(QStringLiteral("/odd/")),
              (QStringList{"/odd/|first", "/odd/|S-1", "/odd/|last"}));
    const std::vector<QString>& texts = m_label.history();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_TRUE(texts[texts.size() - 3].startsWith(QStringLiteral("Unknown error: ")))
        << texts[texts.size() - 3].toStdString();
    EXPECT_EQ(texts[texts.size() - 2], QStringLiteral("Scannning directories ( 100% )"));
    EXPECT_EQ(texts.back(), QStringLiteral("Directories scanned successfully."));
    // The eleventh directory writes no "Error: (" line.
    for (const QString& line : eventLog())
        EXPECT_FALSE(line.startsWith(QStringLiteral("Error: ("))) << line.toStdString();
}

} // namespace
