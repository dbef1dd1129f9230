#include "core/PathText.h"

#include <gtest/gtest.h>

TEST(PathText, SeparatorAndAppend) {
    struct Case { const char* path; const char* appended; };
    const Case cases[] = {
        {"/Data/Sub", "/Data/Sub/"},
        {"/", "/"},
        {"\\\\srv\\share", "\\\\srv\\share\\"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathText::AppendSeparator(QString::fromUtf8(c.path)), QString::fromUtf8(c.appended)) << c.path;
}

TEST(PathText, SplitKeepsBlanksInNames) {
    EXPECT_EQ(PathText::Split(QStringLiteral("/Data/ Sub /x")),
              (QStringList{QStringLiteral("Data"), QStringLiteral(" Sub "), QStringLiteral("x")}));
    EXPECT_EQ(PathText::Split(QStringLiteral("\\\\srv\\share\\d")),
              (QStringList{QStringLiteral("srv"), QStringLiteral("share"), QStringLiteral("d")}));
}
