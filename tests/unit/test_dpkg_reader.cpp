// This computer's installed software: dpkg's packages read as the computer's Uninstall key.
#include "platform/DirectoryService.h"
#include "platform/InstalledSoftware.h"
#include "platform/KrelvanError.h"
#include "scan/ScanInstalledPrograms.h"
#include "support/QtText.h"
#include "support/UsersGroupsDb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// Starts the program, waits at most 60 seconds, and returns whatever it wrote to standard output
// as UTF-8. The exit code and standard error are ignored, so a program that fails to start gives
// an empty string.
QString Output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(DpkgReader, ThisComputerStoresEveryInstalledPackageOnce) {
    if (!QFile::exists(QStringLiteral("/var/lib/dpkg/status")))
        GTEST_SKIP() << "no dpkg database on this computer";
    // The packages as dpkg itself lists them.
    const QString native =
        Output(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).trimmed();
    // Each output line has five tab-separated fields: status word, package, architecture, full
    // version and maintainer.
    const QStringList listed =
        Output(QStringLiteral("dpkg-query"),
               {QStringLiteral("-W"),
                QStringLiteral("-f=${db:Status-Status}\\t${Package}\\t${Architecture}\\t${Version}"
                               "\\t${Maintainer}\\n")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(listed.isEmpty());
    const QString computer = ComputerName();
    QStringList expected;
    for (const QString& line : listed) {
        const QStringList f = line.split(QLatin1Char('\t'));
        ASSERT_EQ(f.size(), 5) << line.toStdString();
        // Only packages whose status word is "installed" are expected; config-files or
        // half-installed packages are left out.
        if (f[0] != QLatin1String("installed"))
            continue;
        QString name = f[1];
        // Packages for "all" or the native architecture keep their bare name. Others get the
        // architecture appended: on an amd64 computer, libc6 for i386 becomes "libc6:i386".
        if (f[2] != QLatin1String("all") && f[2] != native)
            name += QLatin1Char(':') + f[2];
        // section(':', 1) keeps everything after the first colon, so the epoch goes: "1:1.47.0-2"
        // gives "1.47.0-2".
        QString version =
            f[3].contains(QLatin1Char(':')) ? f[3].section(QLatin1Char(':'), 1) : f[3];
        // Keeps only the leading run of digits and dots. "1.47.0-2" becomes "1.47.0", "4.5~rc1"
        // becomes "4.5", and a version starting with a letter becomes empty. ReadDpkgStatus itself
        // keeps the revision (second test), so this cut happens later in the scan.
        qsizetype keep = 0;
        while (keep < version.size() &&
               (version[keep].isDigit() || version[keep] == QLatin1Char('.')))
            ++keep;
        version.truncate(keep);
        QString publisher = f[4];
        publisher.remove(QLatin1Char('\''));
        publisher.replace(QChar(0xC2), QLatin1Char('_'));
        // Expected row: computer, name, version and publisher joined by '|', with the trailing '|'
        // for a last column that stays empty.
        expected << computer + QLatin1Char('|') + name + QLatin1Char('|') + version +
                        QLatin1Char('|') + publisher + QLatin1Char('|');
    }
    // Sorted so the list can be compared element by element with what db.rows returns.
    expected.sort();

    UsersGroupsDb db;
    InstalledProgramsSources sources; // the real directory service and dpkg
    sources.getNoPing = [] { return QStringLiteral("1"); };
    ProgressRecorder bar;
    StatusRecorder label;
    // The local computer's own name stands for a domain that holds this computer alone.
    ASSERT_EQ(ScanInstalledPrograms(sources, bar, label, db.databasePath(),
                                    QStringLiteral("InstalledSoftware"), computer),
              1)
        << label.text().toStdString();
    const QStringList rows = db.rows(QStringLiteral("select * from InstalledSoftware"));
    EXPECT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows, expected);
    for (const QString& row : rows)
        EXPECT_FALSE(row.contains(QLatin1Char('\''))) << row.toStdString();
    // Only the first two event-log entries are checked; later entries may come from the scan
    // itself.
    EXPECT_EQ(db.eventLog().mid(0, 2),
              (QStringList{QStringLiteral("Workstation found: ") + computer,
                           QStringLiteral("Workstation count: 1")}));
}

TEST(DpkgReader, OnlyInstalledPackagesWithTheirVersionWithoutEpoch) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("status"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The e2fsprogs description has an indented " Package:" continuation line, which must not
    // start a new record. "hold ok installed" counts as installed. The deinstall and
    // half-installed records must be dropped.
    file.write("Package: dpkg\nStatus: install ok installed\nArchitecture: amd64\n"
               "Maintainer: Dpkg Developers <debian-dpkg@lists.debian.org>\nVersion: 1.21.22\n\n"
               "Package: e2fsprogs\nStatus: install ok installed\nArchitecture: amd64\n"
               "Maintainer: Theodore Y. Ts'o <tytso@mit.edu>\nVersion: 1:1.47.0-2\n"
               "Description: ext2/ext3/ext4 file system utilities\n"
               " Package: not a field of its own\n\n"
               "Package: removed-one\nStatus: deinstall ok config-files\nArchitecture: all\n"
               "Version: 2.0\n\n"
               "Package: half\nStatus: install reinstreq half-installed\nVersion: 1\n\n"
               "Package: held\nStatus: hold ok installed\nArchitecture: all\nVersion: 3:4.5~rc1\n"
               "Maintainer: Hold <h@example.org>\n\n"
               "Package: libc6\nStatus: install ok installed\nArchitecture: amd64\n"
               "Version: 2.36-9\nMaintainer: GNU Libc Maintainers <x@example.org>\n\n"
               "Package: libc6\nStatus: install ok installed\nArchitecture: i386\n"
               "Version: 2.36-9\nMaintainer: GNU Libc Maintainers <x@example.org>\n");
    file.close();

    // Each entry's name is the possibly architecture-qualified package name. Its values hold the
    // display name, the version without epoch but with revision, and the maintainer unchanged,
    // apostrophes included.
    const UninstallKey key = ReadDpkgStatus(path);
    QStringList read;
    for (const UninstallEntry& e : key)
        read << e.name + QLatin1Char('|') + e.value(QStringLiteral("DisplayName")).value_or("-") +
                    QLatin1Char('|') + e.value(QStringLiteral("DisplayVersion")).value_or("-") +
                    QLatin1Char('|') + e.value(QStringLiteral("Publisher")).value_or("-");
    EXPECT_EQ(read,
              (QStringList{"dpkg|dpkg|1.21.22|Dpkg Developers <debian-dpkg@lists.debian.org>",
                           "e2fsprogs|e2fsprogs|1.47.0-2|Theodore Y. Ts'o <tytso@mit.edu>",
                           "held|held|4.5~rc1|Hold <h@example.org>",
                           "libc6|libc6|2.36-9|GNU Libc Maintainers <x@example.org>",
                           "libc6:i386|libc6:i386|2.36-9|GNU Libc Maintainers <x@example.org>"}));

    // A missing status file throws rather than yielding an empty key. Asking for any key other
    // than the Uninstall one gives no value.
    EXPECT_THROW(ReadDpkgStatus(dir.filePath(QStringLiteral("missing"))), KrelvanError);
    // Another key of this computer does not exist.
    EXPECT_FALSE(ReadUninstallKey(QStringLiteral("mypc"), QStringLiteral("SOFTWARE\\Other"),
                                  QStringLiteral("MYPC"))
                     .has_value());
}
