#include "scan/ScanInstalledPrograms.h"

#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "core/StoredText.h"
#include "platform/Database.h"
#include "platform/DirectoryService.h"
#include "platform/IcmpPing.h"
#include "platform/KrelvanError.h"
#include "platform/LocalDirectoryService.h"

#include <exception>
#include <map>

namespace {

// Result codes of the key enumeration.
constexpr long kSuccess = 0;
constexpr long kInvalidHandle = 6;
constexpr long kNoMoreItems = 259;

// Computers from this position on write no trace lines; nor do enumeration calls from this
// number on.
constexpr qsizetype kTracedComputers = 5;
constexpr int kTracedCalls = 7;

// A value read into a buffer of 255 characters keeps at most 254 of them.
constexpr qsizetype kValueLength = 254;

// The values of a program entry as the task stores them.
struct ProgramValues {
    QString displayName;
    QString displayVersion;
    QString publisher;
    QString installSource;
};

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Appends a line to the event log; a line that cannot be written is lost.
void logLine(const QString& line) {
    try {
        WriteEventLog(line);
    } catch (const KrelvanError&) {
    }
}

QString NumberText(std::uint32_t number) {
    return QString::number(static_cast<std::int32_t>(number));
}

// The source in use for each member of `sources`.
std::unique_ptr<IDirectoryService> DirectoryServiceOf(const InstalledProgramsSources& sources) {
    return sources.createDirectoryService ? sources.createDirectoryService()
                                          : CreateDirectoryService();
}
QString LocalComputerOf(const InstalledProgramsSources& sources) {
    return sources.localComputer ? sources.localComputer() : ComputerName();
}
QString LocalWorkgroupOf(const InstalledProgramsSources& sources) {
    return sources.localWorkgroup
               ? sources.localWorkgroup()
               : LocalDirectoryService::ReadWorkgroup(QStringLiteral("/etc/samba/smb.conf"));
}

// One value as the program keeps it: cut at its first NUL and to the buffer's length, every
// "'" removed; a missing value is an empty text.
QString ProgramValue(const UninstallEntry& entry, const char* valueName) {
    QString text = entry.value(QString::fromLatin1(valueName)).value_or(QString());
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    text.truncate(kValueLength);
    text.remove(QLatin1Char('\''));
    return text;
}

// The Uninstall keys that one run of the task has open, by handle.
class OpenKeys {
public:
    // Connects to the Uninstall key of `computer` and returns the handle of the opened key, or
    // 0 when the computer cannot be reached, refuses the connection or lacks the key.
    std::uint32_t Open(const InstalledProgramsSources& sources, const QString& computer,
                       const QString& subKey) {
        std::optional<UninstallKey> key;
        if (sources.readUninstallKey)
            key = sources.readUninstallKey(computer, subKey);
        else
            key = ReadUninstallKey(computer, subKey, LocalComputerOf(sources));
        if (!key)
            return 0;
        const std::uint32_t handle = m_nextHandle++;
        if (m_nextHandle == 0)
            m_nextHandle = 0x200;
        m_keys[handle] = std::move(*key);
        return handle;
    }

    // The name of entry `index` of the key `handle`: 0 with the name, 259 after the last entry,
    // 6 for a key that is not open.
    long EnumKey(std::uint32_t handle, std::uint32_t index, QString& name) const {
        const auto key = m_keys.find(handle);
        if (key == m_keys.end())
            return kInvalidHandle;
        if (index >= key->second.size())
            return kNoMoreItems;
        name = key->second[index].name;
        return kSuccess;
    }

    void Close(std::uint32_t handle) { m_keys.erase(handle); }
    void CloseAll() { m_keys.clear(); }

    // The four values of the entry `entryName` of the key `handle`; all empty for an entry or
    // key that is not there, so that the values of another entry never pass for this one's.
    ProgramValues ReadProgramInfo(std::uint32_t handle, const QString& entryName) const {
        ProgramValues program;
        const auto key = m_keys.find(handle);
        if (key == m_keys.end())
            return program;
        for (const UninstallEntry& entry : key->second) {
            if (!SameName(entry.name, entryName))
                continue;
            program.displayName = ProgramValue(entry, "DisplayName");
            program.displayVersion = ProgramValue(entry, "DisplayVersion");
            program.publisher = ProgramValue(entry, "Publisher");
            program.installSource = ProgramValue(entry, "InstallSource");
            break;
        }
        return program;
    }

private:
    std::map<std::uint32_t, UninstallKey> m_keys;
    std::uint32_t m_nextHandle = 0x200;
};

// Runs a step of the task: an invalid-argument error is passed over, every other error goes
// to the task's handler.
template <typename Step> void step(Step&& body) {
    try {
        body();
    } catch (const KrelvanError& error) {
        if (error.number() != ErrorNumber::InvalidArgument)
            throw;
    }
}

// The computers that "WinNT://" + `domain` holds. A property that the directory service does
// not have ends only this step (nothing is listed).
QStringList ListComputers(const InstalledProgramsSources& sources, const QString& domain) {
    QStringList names;
    try {
        const std::unique_ptr<IDirectoryService> service = DirectoryServiceOf(sources);
        DirectoryObjectPtr container;
        try {
            container = service->Bind(QStringLiteral("WinNT://") + domain);
        } catch (const KrelvanError& error) {
            // This computer's workgroup, when no domain controller answers for it, is no
            // domain: this computer is its only member that can be known.
            const QString workgroup = LocalWorkgroupOf(sources);
            if (error.number() != DirectoryError::BadPath || workgroup.isEmpty() ||
                !SameName(domain, workgroup))
                throw;
            return {LocalComputerOf(sources)};
        }
        if (SameName(container->Class(), QStringLiteral("Computer")))
            return {container->Name()}; // a computer named in place of a domain
        for (const DirectoryObjectPtr& computer :
             container->Enumerate({QStringLiteral("Computer")}))
            names << computer->Name();
    } catch (const KrelvanError& error) {
        if (error.number() != DirectoryError::PropertyNotFound)
            throw;
    }
    return names;
}

// One run of the task.
class ProgramScanRun {
public:
    ProgramScanRun(const InstalledProgramsSources& sources, IProgressBar& progressBar,
                   IStatusLabel& statusLabel, const QString& tableName, const QString& domain,
                   const PumpEvents& pumpEvents, StopRequest* stopRequest)
        : m_sources(sources), m_bar(progressBar), m_label(statusLabel), m_table(tableName),
          m_domain(domain), m_pump(pumpEvents), m_stop(stopRequest ? *stopRequest : m_ownStop) {}

    std::int32_t run() {
        std::int32_t result = 0;
        try {
            result = scan();
        } catch (const KrelvanError& error) {
            handleError(error.number(), error.description());
        } catch (const std::exception& error) {
            handleError(0, QString::fromLocal8Bit(error.what()));
        }
        cleanUp();
        return result;
    }

private:
    std::int32_t scan() {
        m_stop.Clear();
        m_label.setText(QStringLiteral("Searching for network computers..."));
        QStringList computers;
        step([&] { computers = GetWorkstations(m_sources, m_domain); });

        m_bar.setValue(0);
        if (computers.isEmpty()) {
            m_bar.setMaximum(1);
            m_bar.setValue(1);
        } else {
            m_bar.setMaximum(static_cast<int>(computers.size()));
        }
        m_label.setText(QStringLiteral("Scanning installed programs ( 0% )"));
        pump();

        step([&] { m_conn.Open(gConnectionString); });
        // The programs stored before stay, for readers and for a task that does not complete,
        // until every computer has been read.
        step([&] { m_conn.BeginWhole(); });
        step([&] {
            runStatement(QStringLiteral("delete from ") + m_table + QStringLiteral(" where 1<2"),
                         {});
        });

        const QString subKey = QString::fromLatin1(kUninstallKeyPath);
        for (qsizetype i = 1; i <= computers.size(); ++i) {
            const QString& computer = computers.at(i - 1);
            std::uint32_t key = 0;
            step([&] { key = m_keys.Open(m_sources, computer, subKey); });
            if (i < kTracedComputers) {
                logLine(QStringLiteral("Getting installed software from: ") + computer);
                logLine(QStringLiteral("RemoteKeyHandle: ") + QString::number(key));
            }
            readPrograms(key, computer, i < kTracedComputers);
            m_keys.Close(key);

            m_bar.setValue(m_bar.value() + 1);
            const int maximum = m_bar.maximum();
            const qint64 percent =
                maximum > 0 ? static_cast<qint64>(m_bar.value()) * 100 / maximum : 0;
            m_label.setText(QStringLiteral("Scanning installed programs ( ") +
                            QString::number(percent) + QStringLiteral("% )"));

            step([&] { m_conn.CommitBatch(); });
            pump();
            if (m_stop.Requested()) {
                m_label.setText(QStringLiteral("Scan cancelled."));
                return 0;
            }
            step([&] { m_conn.BeginBatch(); });
        }
        m_conn.CommitWhole(); // a failure ends the task through its error handler
        m_label.setText(QStringLiteral("Installed programs scanned successfully."));
        return 1;
    }

    // Stores the programs of the key `key` of `computer`.
    void readPrograms(std::uint32_t key, const QString& computer, bool traced) {
        std::uint32_t index = 0;
        for (int call = 1;; ++call) {
            QString entryName;
            const long result = m_keys.EnumKey(key, index, entryName);
            const bool traceCall = traced && call < kTracedCalls;
            if (traceCall)
                logLine(QStringLiteral("ResultKeyFind: ") + QString::number(result));
            if (result == kNoMoreItems || result == kInvalidHandle)
                return;
            if (result == kSuccess) {
                ProgramValues program = m_keys.ReadProgramInfo(key, entryName);
                program.displayName.remove(QLatin1Char('\''));
                if (traceCall)
                    logLine(QStringLiteral("Program name: ") + program.displayName);
                if (!program.displayName.isEmpty())
                    store(computer, program);
            }
            ++index;
        }
    }

    // Writes the row of `program`, unless it is the one program never stored.
    void store(const QString& computer, const ProgramValues& program) {
        const QVariantList values = {EncodeDbText(computer), EncodeDbText(program.displayName),
                                     EncodeDbText(StoredVersion(program.displayVersion)),
                                     EncodeDbText(program.publisher),
                                     EncodeDbText(program.installSource)};
        // The statement as it reads with its values written in, for the log of an error.
        m_lastQuery = QStringLiteral("insert into ") + m_table + QStringLiteral(" values('") +
                      values[0].toString() + QStringLiteral("','") + values[1].toString() +
                      QStringLiteral("','") + values[2].toString() + QStringLiteral("','") +
                      values[3].toString() + QStringLiteral("','") + values[4].toString() +
                      QStringLiteral("')");
        if (program.displayName == QLatin1String("WinAce Archiver"))
            return;
        step([&] {
            runStatement(QStringLiteral("insert into ") + m_table +
                             QStringLiteral(" values(?,?,?,?,?)"),
                         values);
        });
    }

    void runStatement(const QString& sql, const QVariantList& values) {
        m_rs.Open(sql, m_conn, CursorType::Dynamic, values);
        if (m_rs.IsOpen())
            m_rs.Close();
    }

    void pump() const {
        if (m_pump)
            m_pump();
    }

    // The task's one error handler: the error and the last statement go to the event log, its
    // text to the label, and the task ends.
    void handleError(std::uint32_t number, const QString& description) {
        logLine(QStringLiteral("Error:(") + NumberText(number) + QStringLiteral(") ") +
                description);
        logLine(QStringLiteral("In query: ") + m_lastQuery);
        switch (number) {
        case DbError::General:
        case DbError::TableNotFound:
        case DbError::TooLong:
            m_label.setText(DbErrorText(KrelvanError(number, description), m_table));
            break;
        default:
            m_label.setText(QStringLiteral("Unknown error: (") + NumberText(number) +
                            QStringLiteral(") ") + description);
            break;
        }
    }

    // Closes what is open (undoing the writes of a task that did not complete). Never raises.
    void cleanUp() {
        m_keys.CloseAll(); // a key left open by an error
        try {
            if (m_rs.IsOpen())
                m_rs.Close();
        } catch (const KrelvanError&) {
        }
        try {
            m_conn.Close();
        } catch (const KrelvanError&) {
        }
    }

    const InstalledProgramsSources& m_sources;
    IProgressBar& m_bar;
    IStatusLabel& m_label;
    const QString m_table;
    const QString m_domain;
    const PumpEvents& m_pump;
    StopRequest m_ownStop; // the request of a task that nobody can stop
    StopRequest& m_stop;
    QString m_lastQuery;
    OpenKeys m_keys;
    Connection m_conn;
    Recordset m_rs;
};

} // namespace

QStringList GetWorkstations(const InstalledProgramsSources& sources, const QString& domain) {
    QStringList computers;
    try {
        const QStringList names = ListComputers(sources, domain);
        const QString noPing = sources.getNoPing ? sources.getNoPing() : Settings::GetNoPing();
        std::vector<bool> answered(static_cast<std::size_t>(names.size()), true);
        if (noPing != QLatin1String("1") && !names.isEmpty()) {
            // Every computer is asked at once, so silent ones do not wait for each other.
            answered = sources.pingHosts ? sources.pingHosts(names) : PingHosts(names);
            answered.resize(static_cast<std::size_t>(names.size()), false);
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!answered[static_cast<std::size_t>(i)])
                continue;
            computers << names.at(i);
            logLine(QStringLiteral("Workstation found: ") + names.at(i));
        }
        logLine(QStringLiteral("Workstation count: ") + QString::number(names.size()));
    } catch (const KrelvanError& error) {
        throw KrelvanError(error.number(), error.description(),
                           QStringLiteral("Get the list of workstations"));
    }
    return computers;
}

QString StoredVersion(const QString& displayVersion) {
    qsizetype length = 0;
    while (length < displayVersion.size()) {
        const QChar c = displayVersion.at(length);
        if (!(c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            break;
        ++length;
    }
    return displayVersion.left(length);
}

std::int32_t ScanInstalledPrograms(const InstalledProgramsSources& sources,
                                   IProgressBar& progressBar, IStatusLabel& statusLabel,
                                   const QString& /*databasePath*/, const QString& tableName,
                                   const QString& domain, const PumpEvents& pumpEvents,
                                   StopRequest* stopRequest) {
    ProgramScanRun run(sources, progressBar, statusLabel, tableName, domain, pumpEvents,
                       stopRequest);
    return run.run();
}

std::int32_t ScanInstalledPrograms(IProgressBar& progressBar, IStatusLabel& statusLabel,
                                   const QString& databasePath, const QString& tableName,
                                   const QString& domain, const PumpEvents& pumpEvents,
                                   StopRequest* stopRequest) {
    return ScanInstalledPrograms(InstalledProgramsSources{}, progressBar, statusLabel, databasePath,
                                 tableName, domain, pumpEvents, stopRequest);
}
