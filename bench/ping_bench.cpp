// Benchmark of the computer search of the installed-software task: how long the echo requests to
// a domain's computers take when most of them never answer.
//
// It makes a network namespace of its own first (root needed): loopback up, and 10.200.0.0/16
// routed into loopback, where nothing answers for it. The computers are the addresses
// 10.200.x.y (silent) and 127.0.0.x (answering), handed to the task's computer search through a
// made-up directory; every echo request stays inside the namespace.
//
//   ping_bench [--silent N] [--answering M] [--timeout MS] [--sequential K] [--max-seconds S]
//
// Prints the time of the search and of K echo requests one after another for comparison;
// exits 1 when the search takes longer than S seconds (default: 2.5 time-outs) or lists the
// wrong computers, 2 when the namespace cannot be made.
#include "platform/DirectoryService.h"
#include "platform/IcmpPing.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"
#include "scan/ScanInstalledPrograms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A domain "BENCH" whose computers are the given names.
class BenchDomain : public IDirectoryObject {
public:
    BenchDomain(QString cls, QString name, QStringList computers = {})
        : m_cls(std::move(cls)), m_name(std::move(name)), m_computers(std::move(computers)) {}
    QString Class() const override { return m_cls; }
    QString Name() const override { return m_name; }
    QString ADsPath() const override { return QStringLiteral("WinNT://") + m_name; }
    QVariant Get(const QString&) override {
        throw KrelvanError(DirectoryError::PropertyNotFound, QStringLiteral("not found"));
    }
    DirectoryObjects Enumerate(const QStringList&) override {
        DirectoryObjects out;
        for (const QString& c : m_computers)
            out.push_back(std::make_unique<BenchDomain>(QStringLiteral("Computer"), c));
        return out;
    }
    DirectoryObjects Groups() override { return {}; }
    DirectoryObjects Members(const QStringList&) override { return {}; }

private:
    QString m_cls;
    QString m_name;
    QStringList m_computers;
};

class BenchDirectory : public IDirectoryService {
public:
    explicit BenchDirectory(QStringList computers) : m_computers(std::move(computers)) {}
    DirectoryObjectPtr Bind(const QString&) override {
        return std::make_unique<BenchDomain>(QStringLiteral("domain"), QStringLiteral("BENCH"),
                                             m_computers);
    }

private:
    QStringList m_computers;
};

// Moves this thread into a new network namespace with the silent route. False when that fails
// (then nothing may be pinged).
bool EnterSilentNetwork() {
    struct stat before {
    }, after{};
    if (::stat("/proc/thread-self/ns/net", &before) != 0 || ::unshare(CLONE_NEWNET) != 0 ||
        ::stat("/proc/thread-self/ns/net", &after) != 0 || before.st_ino == after.st_ino)
        return false;
    for (const QStringList& args : {QStringList{"link", "set", "lo", "up"},
                                    QStringList{"route", "add", "10.200.0.0/16", "dev", "lo"}}) {
        QProcess ip;
        ip.start(QStringLiteral("ip"), args);
        if (!ip.waitForFinished(10000) || ip.exitCode() != 0)
            return false;
    }
    return true;
}

int Option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int silentCount = Option(args, QStringLiteral("--silent"), 500);
    const int answeringCount = Option(args, QStringLiteral("--answering"), 20);
    const int timeoutMs = Option(args, QStringLiteral("--timeout"), 2000);
    const int sequentialCount = Option(args, QStringLiteral("--sequential"), 3);
    const double maxSeconds =
        args.contains(QStringLiteral("--max-seconds"))
            ? args.at(args.indexOf(QStringLiteral("--max-seconds")) + 1).toDouble()
            : 2.5 * timeoutMs / 1000.0;

    if (!EnterSilentNetwork()) {
        std::fprintf(stderr, "ping_bench: cannot make a network namespace of its own (root, "
                             "unshare and ip are needed)\n");
        return 2;
    }
    QTemporaryDir folder; // the event log goes here
    SetProgramFolder(folder.path());

    // The computers in directory order: every (silentCount / answeringCount)-th one answers.
    QStringList computers;
    QStringList answering;
    const int total = silentCount + answeringCount;
    const int every = answeringCount > 0 ? std::max(1, total / answeringCount) : total + 1;
    int silentMade = 0;
    int answeringMade = 0;
    for (int i = 0; i < total; ++i) {
        const bool answers =
            answeringMade < answeringCount && (i % every == every - 1 || silentMade == silentCount);
        if (answers) {
            const QString name = QStringLiteral("127.0.0.%1").arg(1 + answeringMade++ % 250);
            computers << name;
            answering << name;
        } else {
            computers << QStringLiteral("10.200.%1.%2")
                             .arg(1 + silentMade / 250)
                             .arg(1 + silentMade % 250);
            ++silentMade;
        }
    }

    InstalledProgramsSources sources;
    sources.createDirectoryService = [&] { return std::make_unique<BenchDirectory>(computers); };
    sources.getNoPing = [] { return QStringLiteral("0"); };
    sources.pingHosts = [&](const QStringList& hosts) { return PingHosts(hosts, timeoutMs); };

    QElapsedTimer timer;
    timer.start();
    QStringList found;
    try {
        found = GetWorkstations(sources, QStringLiteral("BENCH"));
    } catch (const KrelvanError& e) {
        std::fprintf(stderr, "ping_bench: %s\n", e.description().toLocal8Bit().constData());
        return 1;
    }
    const double searchSeconds = timer.nsecsElapsed() / 1e9;
    const bool rightList = found == answering;

    timer.restart();
    for (int i = 0; i < sequentialCount; ++i)
        PingHosts({QStringLiteral("10.200.250.%1").arg(1 + i)}, timeoutMs);
    const double sequentialSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("computer search: %d computers (%d silent, %d answering), time-out %d ms: "
                "%.2f s\n",
                total, silentCount, answeringCount, timeoutMs, searchSeconds);
    if (sequentialCount > 0)
        std::printf("one after another: %d silent computers: %.2f s (%.2f s each; the list "
                    "above would take about %.0f s)\n",
                    sequentialCount, sequentialSeconds, sequentialSeconds / sequentialCount,
                    sequentialSeconds / sequentialCount * silentCount);
    std::printf("limit: %.2f s, computers found: %lld of %d expected%s\n", maxSeconds,
                static_cast<long long>(found.size()), answeringCount,
                rightList ? "" : " (WRONG LIST)");
    return searchSeconds <= maxSeconds && rightList ? 0 : 1;
}
