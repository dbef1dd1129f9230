// Benchmark of the analysis views on a large database, on the offscreen platform:
//  1. "Report all access rights per directory" of the rights view over every stored entry
//     (directories x members rows): wall time and the process's peak memory;
//  2. the rights tree of one group that holds one entry in each directory: the rebuild until
//     the tree is painted, then "Expand all" and "Expand one level" until painted;
//  3. the user details list of many users until painted.
//
//   views_bench <empty NetworkInfo.mdb> [directories=100000] [members=10] [users=100000]
//
// Prints each figure; exits 1 when one misses its limit (report 10 s and 1 GiB, tree 1 s,
// user list 2 s), 2 when the benchmark itself fails.
#include "analysis/clsAnalysis.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrRightsTree.h"
#include "analysis/usrUserInformation.h"
#include "analysis/usrViewParts.h"
#include "core/DatabaseSetup.h"
#include "platform/ProgramFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

// Runs one statement and, on failure, prints the statement with the library's message (or "?" when
// there is none), frees that message and returns false.
bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "views_bench: %s: %s\n", sql, error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Fills the database: `dirs` directories below /data (a hundred per parent), each with an entry
// of every member member0 ... (member0 is the group "Staff", member1 "Everyone"), and `users`
// users.
bool fill(const QString& file, int dirs, int members, int users) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // Every insert runs inside one transaction. `ok` is chained so the first failure skips the
    // steps after it, while the statements are still finalized and the connection closed.
    bool ok = exec(db, "BEGIN") && exec(db, "INSERT INTO Groups VALUES('Staff')");
    // The right of each row cycles through these six by (d + m) % 6; for example d = 3 and m = 4
    // gives index 1, "List&Read".
    const char* rights[] = {"Read", "List&Read", "Modify", "Full", "Deny: Write", "1048576"};
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Permissions VALUES(?,?,?,'0','0')", -1, &st,
                                  nullptr) == SQLITE_OK;
    for (int d = 0; ok && d < dirs; ++d) {
        // Pads the parent number to four digits, so d = 12345 becomes "/data/p0123/d12345" and
        // each parent holds a hundred directories.
        const QByteArray path =
            QStringLiteral("/data/p%1/d%2").arg(d / 100, 4, 10, QLatin1Char('0')).arg(d).toUtf8();
        for (int m = 0; ok && m < members; ++m) {
            // m = 0 is "Staff", m = 1 is "Everyone", and any higher m gives a name such as
            // "DOM\member5" for m = 5.
            const QByteArray member = m == 0   ? QByteArray("Staff")
                                      : m == 1 ? QByteArray("Everyone")
                                               : QByteArray("DOM\\member") + QByteArray::number(m);
            // SQLITE_TRANSIENT makes the library copy the text at bind time, so the binding does
            // not depend on how long the QByteArray lives.
            sqlite3_bind_text(st, 1, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, member.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, rights[(d + m) % 6], -1, SQLITE_STATIC);
            ok = sqlite3_step(st) == SQLITE_DONE;
            // The reset lets the same prepared statement be stepped again with the next bindings.
            sqlite3_reset(st);
        }
    }
    // Finalized here because `st` is reused for the Users statement.
    sqlite3_finalize(st);
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Users VALUES(?,?,'False','True',?,?,'')", -1,
                                  &st, nullptr) == SQLITE_OK;
    for (int u = 0; ok && u < users; ++u) {
        const QByteArray name = "user" + QByteArray::number(u);
        // Every seventh user (u % 7 == 0) gets "01/01/1000". The others get a 2009 date, e.g. u =
        // 13 gives month 13 % 12 + 1 = 02 and day 13 % 28 + 1 = 14, so "02/14/2009 13:45:07".
        const QByteArray login = u % 7 == 0 ? QByteArray("01/01/1000")
                                            : QStringLiteral("%1/%2/2009 13:45:07")
                                                  .arg(u % 12 + 1, 2, 10, QLatin1Char('0'))
                                                  .arg(u % 28 + 1, 2, 10, QLatin1Char('0'))
                                                  .toUtf8();
        sqlite3_bind_text(st, 1, name.constData(), -1, SQLITE_TRANSIENT);
        // The concatenation is a temporary that dies at the end of this statement, so only the
        // copying mode makes this binding usable by the step below.
        sqlite3_bind_text(st, 2, ("DOM\\" + name).constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, login.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, "Sales", -1, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// On Linux ru_maxrss is the peak resident size in kilobytes, so dividing by 1024 gives MiB. It is
// a peak, so it never goes down between calls.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The processor time the process has used, in seconds: beside the wall time it tells what a
// loaded machine added.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Lets the window paint what changed.
void paint(QWidget* w) {
    // Handles pending events, paints synchronously, then handles whatever the painting queued, so
    // the timed figure includes the work shown on screen.
    QCoreApplication::processEvents();
    w->repaint();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication below is constructed, since the platform is chosen
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only fills in TZ when the environment leaves it unset.
    if (qgetenv("TZ").isEmpty()) // as the program does
        qputenv("TZ", ":/etc/localtime");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: views_bench <empty NetworkInfo.mdb> [dirs] [members] [users]\n");
        return 2;
    }
    const int dirs = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int members = argc > 3 ? std::atoi(argv[3]) : 10;
    const int users = argc > 4 ? std::atoi(argv[4]) : 100000;

    QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("NetworkInfo.mdb"));
    // Directories.html is taken from the folder of the given database and copied beside the
    // working copy.
    const QString templates = QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), db) ||
        !QFile::copy(templates + QStringLiteral("/Directories.html"),
                     folder.filePath(QStringLiteral("Directories.html")))) {
        std::fprintf(stderr, "views_bench: cannot copy the database or the template\n");
        return 2;
    }
    SetProgramFolder(folder.path());
    // Points the program's connection at the temporary copy, not at the file given on the command
    // line.
    gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + db;
    // Runs before fill, whose inserts assume the Groups, Permissions and Users tables.
    CheckDatabaseStructure();
    QElapsedTimer clock;
    clock.start();
    if (!fill(db, dirs, members, users)) {
        std::fprintf(stderr, "views_bench: cannot fill the database\n");
        return 2;
    }
    std::printf("database: %d directories x %d members = %d rows, %d users (%.1f s to fill)\n",
                dirs, members, dirs * members, users, clock.elapsed() / 1000.0);
    // Replaces the desktop opener with one that opens nothing and reports success.
    ViewParts::SetDesktopOpener([](const QUrl&) { return true; });
    int status = 0;

    usrGroupsRight view;
    view.resize(760, 420);
    view.show();
    paint(&view);

    // 1. The report of every entry.
    const double before = peakMiB();
    clock.restart();
    double cpu = cpuSeconds();
    view.ReportAllDirectories(QString(), QString(), false);
    const double reportSeconds = clock.elapsed() / 1000.0;
    std::printf("  (processor time %.2f s)\n", cpuSeconds() - cpu);
    // The report is expected as Report.html in the program folder. Its size is printed in decimal
    // MB, while memory is printed in MiB.
    const QFileInfo report(folder.filePath(QStringLiteral("Report.html")));
    std::printf("report of all directories: %lld MB written in %.2f s, peak memory %.0f MiB "
                "(%.0f MiB before)\n",
                static_cast<long long>(report.size() / 1000000), reportSeconds, peakMiB(), before);
    // A miss only sets the exit status; the later sections still run.
    if (!report.exists() || reportSeconds > 10 || peakMiB() > 1024)
        status = 1;

    // 2. The tree of one group: one entry in each directory.
    view.txtMember()->setText(QStringLiteral("Staff"));
    // The depth of "99" and the seven unchecked kinds set the choices used by the FilterList
    // rebuild below.
    view.txtSubDirs()->setText(QStringLiteral("99"));
    for (int kind = 0; kind < 7; ++kind)
        view.chkKind(kind)->setChecked(false);
    {
        // Times the query, the in-memory tree builder and the in-memory FilterList separately, for
        // comparison with the widget rebuild. All their results are dropped at the end of this
        // block.
        clsAnalysis analysis;
        QStringList paths;
        QStringList rights;
        clock.restart();
        analysis.GetDirectoryRights(db, QString(), QStringLiteral("Staff"), paths, rights, nullptr,
                                    nullptr, {}, true);
        std::printf("  (the rights query alone: %d rows in %.2f s)\n",
                    static_cast<int>(paths.size()), clock.elapsed() / 1000.0);
        {
            MemoryTreeNodes builder;
            RightsTreeWalkState state;
            clock.restart();
            const double builderCpu = cpuSeconds();
            // The depth callback returns "99", the same text as txtSubDirs.
            AddRightsToTree(
                RightsView::Groups, paths, rights, [] { return QStringLiteral("99"); }, builder,
                nullptr, nullptr, {}, state);
            std::printf("  (the tree builder alone, in memory: %d nodes in %.2f s, processor "
                        "time %.2f s)\n",
                        builder.Count(), clock.elapsed() / 1000.0, cpuSeconds() - builderCpu);
        }
        MemoryTreeNodes memory;
        RightsTreeChoices choices;
        choices.member = QStringLiteral("Staff");
        choices.depthText = [] { return QStringLiteral("99"); };
        QStringList colRights;
        clock.restart();
        ::FilterList(RightsView::Groups, choices, memory, colRights, nullptr, nullptr);
        std::printf("  (query and tree in memory: %.2f s)\n", clock.elapsed() / 1000.0);
    }
    // The clock spans FilterList and the paint after it; the rebuild-only figure is read before
    // painting.
    clock.restart();
    cpu = cpuSeconds();
    view.FilterList();
    std::printf("  (rebuild without painting: %.2f s)\n", clock.elapsed() / 1000.0);
    paint(&view);
    const double treeSeconds = clock.elapsed() / 1000.0;
    std::printf("  (processor time %.2f s)\n", cpuSeconds() - cpu);
    std::printf("rights tree: %d nodes rebuilt and shown in %.2f s\n", view.treeMaps()->Count(),
                treeSeconds);
    // Also fails when the tree has fewer nodes than directories, since fill gives Staff one entry
    // in every directory.
    if (treeSeconds > 1 || view.treeMaps()->Count() < dirs)
        status = 1;
    clock.restart();
    view.ExpandAll();
    paint(&view);
    std::printf("expand all: %.3f s\n", clock.elapsed() / 1000.0);
    // Collapses first, so the four one-level expansions start from a closed tree and each one
    // opens one level deeper.
    view.CollapseAll();
    paint(&view);
    for (int level = 1; level <= 4; ++level) {
        clock.restart();
        view.ExpandOneLevel();
        paint(&view);
        std::printf("expand one level (%d): %.3f s\n", level, clock.elapsed() / 1000.0);
    }

    // 3. The user list.
    usrUserInformation list;
    list.resize(760, 420);
    list.show();
    paint(&list);
    clock.restart();
    cpu = cpuSeconds();
    list.LoadControl();
    paint(&list);
    const double listSeconds = clock.elapsed() / 1000.0;
    std::printf("  (processor time %.2f s)\n", cpuSeconds() - cpu);
    std::printf("user list: %d users filled and shown in %.2f s\n",
                list.lstViewUsers()->topLevelItemCount(), listSeconds);
    // The user count must match exactly, not merely reach the number of users inserted.
    if (listSeconds > 2 || list.lstViewUsers()->topLevelItemCount() != users)
        status = 1;
    return status;
}
