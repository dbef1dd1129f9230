// The date of the last scan in the table `settings`: read back, replaced, failures passed over.
#include "analysis/clsAnalysis.h"
#include "core/DatabaseSetup.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Each test gets a new copy of the empty database, and SetUp points gConnectionString at it in
// addition to the path that is passed to clsAnalysis.
class ScanDateTest : public ::testing::Test {
protected:
    void SetUp() override { gConnectionString = db.connectionString(); }
    // Reads through SQLite directly, so the checks do not depend on the access layer under test.
    QStringList rows() const {
        return TestDatabase::Query(db.path(), QStringLiteral("SELECT LastScanDate FROM settings"));
    }
    TestDatabase db;
};

// An empty settings table reads as empty text. The first set then adds one row instead of finding
// nothing to update.
TEST_F(ScanDateTest, EmptyTableGivesEmptyTextAndFirstSetInsertsTheRow) {
    EXPECT_EQ(clsAnalysis().GetLastScanDate(db.path()), QString());
    clsAnalysis().SetLastScanDate(db.path(), QStringLiteral("03/04/2024 09:05:00"));
    EXPECT_EQ(rows(), (QStringList{"03/04/2024 09:05:00"}));
    EXPECT_EQ(clsAnalysis().GetLastScanDate(db.path()), QStringLiteral("03/04/2024 09:05:00"));
}

// With two rows present, both receive the new date, which shows that a set changes every row.
TEST_F(ScanDateTest, LaterSetReplacesEveryRow) {
    TestDatabase::Exec(db.path(), QStringLiteral("INSERT INTO settings VALUES('a'), ('b')"));
    clsAnalysis().SetLastScanDate(db.path(), QStringLiteral("12/31/2023 23:59:59"));
    EXPECT_EQ(rows(), (QStringList{"12/31/2023 23:59:59", "12/31/2023 23:59:59"}));
}

// The apostrophe and the statement-like text come back unchanged and the table still exists, so
// the value is stored as text and not run as SQL.
TEST_F(ScanDateTest, TextIsStoredAsGivenApostropheIncluded) {
    clsAnalysis().SetLastScanDate(db.path(), QStringLiteral("it's now"));
    EXPECT_EQ(rows(), (QStringList{"it's now"}));
    clsAnalysis().SetLastScanDate(db.path(), QStringLiteral("x'); DROP TABLE settings; --"));
    EXPECT_EQ(rows(), (QStringList{"x'); DROP TABLE settings; --"}));
}

// A NULL value, a dropped table and a missing file each give empty text and no exception.
TEST_F(ScanDateTest, NullValueMissingTableAndMissingFileAreQuiet) {
    TestDatabase::Exec(db.path(), QStringLiteral("INSERT INTO settings VALUES(NULL)"));
    EXPECT_EQ(clsAnalysis().GetLastScanDate(db.path()), QString());

    TestDatabase::Exec(db.path(), QStringLiteral("DROP TABLE settings"));
    EXPECT_EQ(clsAnalysis().GetLastScanDate(db.path()), QString());
    EXPECT_NO_THROW(clsAnalysis().SetLastScanDate(db.path(), QStringLiteral("01/01/2024")));

    // Both the path and gConnectionString switch to the missing file. The last check confirms that
    // neither call created that file.
    const QString missing = db.folder() + QStringLiteral("missing.mdb");
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + missing;
    EXPECT_EQ(clsAnalysis().GetLastScanDate(missing), QString());
    EXPECT_NO_THROW(clsAnalysis().SetLastScanDate(missing, QStringLiteral("01/01/2024")));
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace
