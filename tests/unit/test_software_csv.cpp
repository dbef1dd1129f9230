// The installed-software export: its text (header, separators, line ends) and its file.
#include "analysis/SoftwareCsv.h"
#include "platform/KrelvanError.h"
#include "support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(SoftwareCsv, HeaderRowsAndOneEmptyLineAtTheEnd) {
    EXPECT_EQ(SoftwareCsvText({}).toStdString(),
              "Computer;Program;Version;Publisher;Install source\r\n\r\n");
    const QList<QStringList> rows{
        {"PC01", "Office; Pro", "16.0", "Maker \"Big\"", "\\\\srv\\install"},
        {"PC02", "Editor", "", "Two\r\nlines", "only\nLF"},
        {"PC03", "Tool 'x', (y)", "1.0", "", ""},
    };
    // A field holding ";", a quote or a line break is quoted (quotes doubled); others go out
    // as they are.
    EXPECT_EQ(SoftwareCsvText(rows).toStdString(),
              "Computer;Program;Version;Publisher;Install source\r\n"
              "PC01;\"Office; Pro\";16.0;\"Maker \"\"Big\"\"\";\\\\srv\\install\r\n"
              "PC02;Editor;;\"Two\r\nlines\";\"only\nLF\"\r\n"
              "PC03;Tool 'x', (y);1.0;;\r\n"
              "\r\n");
}

TEST(SoftwareCsv, FileIsUtf8AndReplacesOldContents) {
    QTemporaryDir dir;
    const QString path = dir.filePath("export.csv");
    ASSERT_TRUE(WriteWholeFile(path, QByteArray(5000, 'x')));

    const QString text = SoftwareCsvText({{QString::fromUtf8("Bür€"), "Éditeur", "1", "", ""}});
    WriteCsvFile(path, text);
    EXPECT_EQ(ReadWholeFile(path, "<missing>"), text.toUtf8());
    EXPECT_EQ(ReadWholeFile(path, "<missing>").right(4), QByteArray("\r\n\r\n"));
}

TEST(SoftwareCsv, UnwritablePathRaisesAndLeavesNoFile) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("no/such/folder/export.csv");
    try {
        WriteCsvFile(missing, "x");
        FAIL() << "no error raised";
    } catch (const KrelvanError& e) {
        EXPECT_FALSE(e.description().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(missing));
    // A folder in place of the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    EXPECT_THROW(WriteCsvFile(dir.filePath("taken"), "x"), KrelvanError);
    EXPECT_TRUE(QFileInfo(dir.filePath("taken")).isDir());
}

// Cells that a spreadsheet would read as a formula are written as text; every other cell stays
// byte for byte as it was.
TEST(SoftwareCsv, FormulaCellsAreWrittenAsText) {
    const QList<QStringList> rows{
        {"=cmd|' /C calc'!A0", "+1+1", "-2", "@SUM(A1)", "\tTab"},
        {"\rCR", "a=b", "1-2", "mail@host", ""},
        {"=\"quoted\"", "=a;b", "-", "x", "Version -1"},
    };
    EXPECT_EQ(SoftwareCsvText(rows).toStdString(),
              "Computer;Program;Version;Publisher;Install source\r\n"
              "\"'=cmd|' /C calc'!A0\";\"'+1+1\";\"'-2\";\"'@SUM(A1)\";\"'\tTab\"\r\n"
              "\"'\rCR\";a=b;1-2;mail@host;\r\n"
              "\"'=\"\"quoted\"\"\";\"'=a;b\";\"'-\";x;Version -1\r\n"
              "\r\n");
}
