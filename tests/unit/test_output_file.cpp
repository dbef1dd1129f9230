// The file a report or an export is written to: devices and FIFOs are written into, regular
// files replaced whole, links followed only where the kernel would follow them for this user.
#include "platform/KrelvanError.h"
#include "platform/OutputFile.h"
#include "support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

mode_t kindOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & S_IFMT;
}

// The error text of a write, empty when it succeeded.
QString writeError(const QString& path, const QByteArray& bytes) {
    try {
        OutputFile::WriteWhole(path, bytes);
        return {};
    } catch (const KrelvanError& e) {
        return e.description();
    }
}

} // namespace

// Private device nodes stand for /dev/null and /dev/full: the output goes into them and they
// stay devices.
TEST(OutputFile, DevicesAreWrittenIntoNotReplaced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    QTemporaryDir dir;
    const QString null = dir.filePath("null");
    const QString full = dir.filePath("full");
    ASSERT_EQ(mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);

    EXPECT_EQ(writeError(null, QByteArray(100000, 'x')), QString());
    const QString error = writeError(full, "report");
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    EXPECT_TRUE(error.contains(full)) << error.toStdString();

    EXPECT_EQ(kindOf(null), mode_t(S_IFCHR));
    EXPECT_EQ(kindOf(full), mode_t(S_IFCHR));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"full", "null"}));
}

TEST(OutputFile, AFifoPassesTheOutputToItsReader) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    std::thread reader([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        ::close(fd);
    });
    const QByteArray text(200000, 'r');
    EXPECT_EQ(writeError(fifo, text), QString());
    reader.join();
    EXPECT_EQ(received, text);
    EXPECT_EQ(kindOf(fifo), mode_t(S_IFIFO));
}

// The names of this process's own descriptors are written into the descriptor where it stands
// (a pipe here, whose read end the test holds), for every spelling of them; a pipe whose reader
// is gone fails the write with the reason instead of ending the process with SIGPIPE.
TEST(OutputFile, OwnDescriptorsAreWrittenIntoAndABrokenPipeIsAnError) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const QString n = QString::number(ends[1]);
    for (const QString& name :
         {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/thread-self/fd/" + n,
          "/proc/" + QString::number(getpid()) + "/fd/" + n}) {
        EXPECT_EQ(writeError(name, name.toUtf8() + "\n").toStdString(), "");
        char buffer[256] = {};
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        EXPECT_EQ(QByteArray(buffer, static_cast<int>(got)), name.toUtf8() + "\n");
    }
    // A descriptor open for reading only is not written.
    EXPECT_TRUE(writeError("/dev/fd/" + QString::number(ends[0]), "x").contains("Bad file"));

    ::close(ends[0]);
    const QString error = writeError("/dev/fd/" + n, QByteArray(100000, 'x'));
    EXPECT_TRUE(error.contains("(Broken pipe)")) << error.toStdString();
    ::close(ends[1]);
}

// A regular file is replaced whole and keeps its mode; nothing else is left in the folder.
TEST(OutputFile, ARegularFileIsReplacedAndKeepsItsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.html");
    ASSERT_TRUE(WriteWholeFile(path, QByteArray(5000, 'o')));
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
    EXPECT_EQ(writeError(path, "new"), QString());
    EXPECT_EQ(ReadWholeFile(path, "<missing>"), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.html"});
}

// A link is followed as the kernel's rule for sticky world-writable folders allows: by its
// owner, when the folder's owner owns it too, or when the folder is not sticky and
// world-writable. Otherwise it is refused, and neither it nor what it names changes.
TEST(OutputFile, LinksAreFollowedOnlyWhereTheKernelWould) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's link needs root";
    const uid_t other = 65534;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, 0, other, false},
        {"my own link there", 01777, 0, 0, true},
        {"a link of the folder's owner", 01777, other, other, true},
        {"another user's link in a world-writable folder without sticky bit", 0777, 0, other,
         true},
        {"another user's link in a sticky folder that others cannot write", 01755, 0, other,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkdir("tmp"));
        ASSERT_TRUE(QDir(dir.path()).mkdir("secret"));
        const QString folder = dir.filePath("tmp");
        const QString victim = dir.filePath("secret/shadow");
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("root's own data\n");
        }
        ASSERT_EQ(chmod(QFile::encodeName(victim).constData(), 0600), 0);
        const QByteArray link = QFile::encodeName(folder + "/report.html");
        ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
        ASSERT_EQ(lchown(link.constData(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(QFile::encodeName(folder).constData(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);

        const QString error = writeError(folder + "/report.html", "report\r\n");
        EXPECT_EQ(kindOf(folder + "/report.html"), mode_t(S_IFLNK));
        if (c.followed) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(ReadWholeFile(victim, "<missing>"), QByteArray("report\r\n"));
        } else {
            EXPECT_TRUE(error.startsWith("Permission denied: " + folder + "/report.html (a "
                                         "symbolic link in a sticky world-writable folder"))
                << error.toStdString();
            EXPECT_EQ(ReadWholeFile(victim, "<missing>"), QByteArray("root's own data\n"));
        }
        EXPECT_EQ(QDir(dir.filePath("secret")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"shadow"});
    }
}
