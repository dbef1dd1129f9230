#include "core/PathText.h"

#include <gtest/gtest.h>

TEST(PathText, SeparatorAndAppend) {
    struct Case {
        const char* path;
        const char* appended;
    };
    const Case cases[] = {
        {"/Data/Sub", "/Data/Sub/"},
        {"/", "/"},
        {"\\\\srv\\share", "\\\\srv\\share\\"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathText::AppendSeparator(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.appended))
            << c.path;
}

TEST(PathText, SplitKeepsBlanksInNames) {
    EXPECT_EQ(PathText::Split(QStringLiteral("/Data/ Sub /x")),
              (QStringList{QStringLiteral("Data"), QStringLiteral(" Sub "), QStringLiteral("x")}));
    EXPECT_EQ(PathText::Split(QStringLiteral("\\\\srv\\share\\d")),
              (QStringList{QStringLiteral("srv"), QStringLiteral("share"), QStringLiteral("d")}));
}

// A scope is its directory and what lies below it after a separator; a root of separators only
// takes in every path that begins with it; the range a query asks for holds every path of the
// scope.
TEST(PathText, DirectoryScopeBoundaries) {
    struct Case {
        const char* directory;
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/data/A", "/data/A", true},
        {"/data/A", "/data/A/x", true},
        {"/data/A/", "/data/A", true},
        {"/data/A", "/data/AB", false},
        {"/data/A", "/data/a/x", false},
        {"/data/A", "/data", false},
        {"/", "/anything", true},
        {"/", "\\\\srv\\share", false},
        {"C:\\", "C:\\Data", true},
        {"C:\\", "C:", true},
        {"c:\\data", "C:\\DATA\\x", true},
        {"C:\\Data", "C:\\Data2", false},
        {"\\\\srv", "\\\\SRV\\share", true},
        {"\\\\srv\\share", "\\\\srv\\share2\\x", false},
        {"", "/data", false},
    };
    for (const Case& c : cases) {
        const PathText::DirectoryScope scope(QString::fromUtf8(c.directory));
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(scope.Contains(path), c.inside) << c.directory << " / " << c.path;
        if (c.inside) {
            // Inside the range, ignoring letter case as the database's text columns do.
            EXPECT_GE(path.compare(scope.Lower(), Qt::CaseInsensitive), 0) << c.path;
            EXPECT_LT(path.compare(scope.Upper(), Qt::CaseInsensitive), 0) << c.path;
        }
    }
}
