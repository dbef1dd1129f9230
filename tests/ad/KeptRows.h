// What the tests of failed scans of the Active Directory share check: after a good scan every
// stored directory gets a marker row; after the failed run a directory that was read again has
// exactly the rows of the good scan (its marker is gone with its old rows), and one that was not
// read keeps its rows and its marker.
#pragma once

#include "support/QtText.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>

namespace adfail {

inline const QString kShare = QStringLiteral("\\\\dc1.adtest.lan\\data");
inline const QString kMarker = QStringLiteral("kept-marker");

// Krelvan.ini: the domain by its short name, users and directories, overwriting, deep enough
// to reach nested\*.
inline void WriteIni(const TempProgram& program) {
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      (QStringLiteral("[Options]\r\nDomain=ADTEST\r\nScanUsers=1\r\n"
                                      "ScanDirectories=1\r\nScanPrograms=0\r\nOverwriteData=1\r\n"
                                      "SubdirectoryCount=3\r\n[Directories]\r\nDirectoryCount=1\r\n"
                                      "Directory1=") +
                       kShare + QStringLiteral("\r\n"))
                          .toUtf8());
}

inline QString Db(const TempProgram& program) {
    return program.file(QStringLiteral("NetworkInfo.mdb"));
}

// The rows ("Member|Right|Inherited|InheritOnly") of each stored directory, the marker rows left
// out.
inline std::map<QString, QStringList> RowsByPath(const TempProgram& program) {
    std::map<QString, QStringList> rows;
    for (const QString& row : TestDatabase::Query(
             Db(program), QStringLiteral("select Path || char(9) || Member || '|' || [Right] || "
                                         "'|' || Inherited || '|' || ifnull(InheritOnly, 'Null') "
                                         "from Permissions where Member <> '") +
                              kMarker + QStringLiteral("' order by rowid")))
        rows[row.section(QLatin1Char('\t'), 0, 0)] << row.section(QLatin1Char('\t'), 1);
    return rows;
}

// The directories whose marker row is stored.
inline QSet<QString> MarkedPaths(const TempProgram& program) {
    const QStringList paths = TestDatabase::Query(
        Db(program), QStringLiteral("select Path from Permissions where Member = '") + kMarker +
                         QLatin1Char('\''));
    return QSet<QString>(paths.begin(), paths.end());
}

// Adds a marker row to every stored directory.
inline void MarkEveryDirectory(const TempProgram& program) {
    TestDatabase::Exec(Db(program),
                       QStringLiteral("insert into Permissions select distinct Path, '") + kMarker +
                           QStringLiteral("', 'Read', '0', '1' from Permissions"));
}

inline QStringList ScanDate(const TempProgram& program) {
    return TestDatabase::Query(Db(program), QStringLiteral("select LastScanDate from settings"));
}

// The rows after a failed run: every directory of the good scan is still there with its rows;
// those in `unread` (stored paths) keep their markers, the others were read again.
inline void ExpectKept(const TempProgram& program, const std::map<QString, QStringList>& good,
                       const QSet<QString>& unread) {
    EXPECT_EQ(RowsByPath(program), good);
    const QSet<QString> marked = MarkedPaths(program);
    EXPECT_EQ(marked, unread) << S(
        QStringList(marked.begin(), marked.end()).join(QLatin1Char('\n')));
}

// Every line of `err` is the program's own, and none speaks of the library's unrelated texts.
inline void ExpectOwnMessages(const QString& err) {
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Krelvan: "))) << S(line);
    EXPECT_FALSE(err.contains(QStringLiteral("Domain not found!"))) << S(err);
    EXPECT_FALSE(err.contains(QStringLiteral("printer"))) << S(err);
}

} // namespace adfail
