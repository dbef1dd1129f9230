#include "scan/ScanDirs.h"

#include "core/AccessRights.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/Settings.h"
#include "core/ShareAddress.h"
#include "core/Sid.h"
#include "core/StoredText.h"
#include "platform/Database.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"

#include <optional>
#include <utility>

namespace {

// The stop request of the running task, set by CancelScanDirs between two directories.
bool bCancelDirScan = false;

// Directories from this number on write no trace lines to the event log.
constexpr qsizetype TracedDirectories = 10;

// Gives a reader that the caller owns to code that expects to own its reader.
class BorrowedReader : public IFileSecurity {
public:
    explicit BorrowedReader(IFileSecurity& reader) : m_reader(reader) {}
    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        return m_reader.ListDirectory(path);
    }
    QString DirectoryIdentity(const QString& path) override {
        return m_reader.DirectoryIdentity(path);
    }
    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        return m_reader.GetSecurityDescriptor(path);
    }

private:
    IFileSecurity& m_reader;
};

// Appends a line to the event log; a line that cannot be written is lost.
void logLine(const QString& line) {
    try {
        WriteEventLog(line);
    } catch (const KrelvanError&) {
    }
}

// The member as stored: the configured domain's prefix "DOMAIN\" removed. With no domain,
// everything up to the first "\" is removed.
QString withoutDomain(const QString& member, const QString& domain) {
    if (domain.isEmpty()) {
        const qsizetype slash = member.indexOf(QLatin1Char('\\'));
        return slash < 0 ? member : member.mid(slash + 1);
    }
    if (member.startsWith(domain + QLatin1Char('\\'), Qt::CaseSensitive))
        return member.mid(domain.length() + 1);
    return member;
}

// One run of the task. Its error handling: every error first writes "Error: (number)
// description" to the event log while the directory being walked is one of the first nine;
// the database errors of the general kind and a missing table end the task, a value too long
// for its field loses that row only, and any other error shows "Unknown error: " and the
// task goes on with the next step.
class ScanDirsRun {
public:
    ScanDirsRun(const QStringList& directories, IProgressBar& progressBar,
                IStatusLabel& statusLabel, const QString& tableName, bool overwrite,
                const PumpEvents& pumpEvents)
        : m_directories(directories), m_bar(progressBar), m_label(statusLabel), m_table(tableName),
          m_overwrite(overwrite), m_pump(pumpEvents) {}

    std::int32_t run(const ScanDirsSources& sources) {
        std::int32_t result = 0;
        try {
            result = walk(sources);
        } catch (const KrelvanError& error) {
            // Something outside the steps that may fail on their own: it ends the task.
            showError(error);
        }
        cleanUp();
        return result;
    }

private:
    // Raised inside the run when an error ends the task (its text is in the label).
    struct TaskEnded {};

    std::int32_t walk(const ScanDirsSources& sources) {
        QString domain;
        try {
            domain = sources.getDomain ? sources.getDomain() : Settings::GetDomain();
        } catch (const KrelvanError& error) {
            showError(error); // the domain stays empty
        }

        std::unique_ptr<IFileSecurity> reader;
        try {
            reader = sources.createReader ? sources.createReader() : CreateFileSecurity();
            if (!reader)
                throw KrelvanError(ErrorNumber::InvalidArgument,
                                   QStringLiteral("No access-list reader."));
        } catch (const KrelvanError& error) {
            // Without a reader no directory could be read: say so instead of reporting a
            // scan that wrote nothing as a success.
            showError(error);
            return 0;
        }

        if (!m_directories.isEmpty())
            m_bar.setMaximum(static_cast<int>(m_directories.size()));
        m_bar.setValue(0);
        bCancelDirScan = false;

        try {
            databaseStep([&] { m_conn.Open(gConnectionString); });
            databaseStep([&] { beginBatch(); });
            if (m_overwrite)
                databaseStep([&] {
                    runStatement(QStringLiteral("delete from ") + m_table +
                                     QStringLiteral(" where 1<2"),
                                 {});
                });
            modAccessRights::InitRightsTable();
            logLine(QStringLiteral("Start scanning (dir count: ") +
                    QString::number(m_directories.size()) + QLatin1Char(')'));

            for (m_number = 1; m_number <= m_directories.size(); ++m_number) {
                scanDirectory(m_directories.at(m_number - 1), domain, *reader);

                m_bar.setValue(m_bar.value() + 1);
                const int maximum = m_bar.maximum();
                const qint64 percent =
                    maximum > 0 ? static_cast<qint64>(m_bar.value()) * 100 / maximum : 0;
                m_label.setText(QStringLiteral("Scannning directories ( ") +
                                QString::number(percent) + QStringLiteral("% )"));

                databaseStep([&] { commitBatch(); });
                if (m_pump)
                    m_pump();
                if (bCancelDirScan) {
                    m_label.setText(QStringLiteral("Scan cancelled."));
                    return 0;
                }
                databaseStep([&] { beginBatch(); });
            }
            databaseStep([&] { commitBatch(); });
        } catch (const TaskEnded&) {
            return 0;
        }

        m_label.setText(QStringLiteral("Directories scanned successfully."));
        return 1;
    }

    // Writes the rows of one directory.
    void scanDirectory(const QString& path, const QString& domain, IFileSecurity& reader) {
        trace(QStringLiteral("Scanning dir: ") + path);

        // Each directory starts without a descriptor, so a failure never reuses the rows of
        // the directory before it.
        std::optional<SecurityDescriptor> descriptor;
        try {
            descriptor = reader.GetSecurityDescriptor(path);
        } catch (const KrelvanError& error) {
            showError(error);
        }
        trace(QStringLiteral("Security description found: ") + yesNo(descriptor.has_value()));
        if (!descriptor)
            return;

        trace(QStringLiteral("ACL found: ") + yesNo(descriptor->hasDacl));
        if (!descriptor->hasDacl)
            return;

        for (const AccessEntry& entry : descriptor->dacl) {
            const QString rights = modAccessRights::RightsText(entry.accessMask, entry.aceType);
            const QString inherited = modAccessRights::FlagText(entry.aceFlags);
            trace(QStringLiteral("Permission found: ") + rights);

            QString member = entry.trustee;
            trace(QStringLiteral("Member found: ") + entry.trustee);
            if (member.left(2).compare(QStringLiteral("s-"), Qt::CaseInsensitive) == 0) {
                try {
                    const QString account = SidToAccountName(member, ServerOfPath(path));
                    if (account != QStringLiteral("\\"))
                        member = account;
                } catch (const KrelvanError& error) {
                    showError(error); // the member stays the identifier text
                }
            }
            member = withoutDomain(member, domain);

            const QString storedPath = EncodeDbText(path);
            const QString storedMember = EncodeDbText(member);
            const QString storedRights = EncodeDbText(rights);
            databaseStep(
                [&] {
                    runStatement(QStringLiteral("insert into ") + m_table +
                                     QStringLiteral(" values(?,?,?,?)"),
                                 {storedPath, storedMember, storedRights, inherited});
                },
                [&] {
                    // The statement as it would read with its values written in.
                    return QStringLiteral("insert into ") + m_table + QStringLiteral(" values('") +
                           storedPath + QStringLiteral("','") + storedMember +
                           QStringLiteral("','") + storedRights + QStringLiteral("','") +
                           inherited + QStringLiteral("')");
                });
            trace(QStringLiteral("Saved in database"));
        }
    }

    // Runs one database step. A general failure or a missing table ends the task (TaskEnded);
    // a value too long for its field logs the statement and goes on; any other error shows
    // "Unknown error: " and goes on.
    template <typename Step>
    void databaseStep(Step&& step, const std::function<QString()>& statementText = {}) {
        try {
            step();
        } catch (const KrelvanError& error) {
            if (m_rs.IsOpen())
                m_rs.Close();
            logError(error);
            switch (error.number()) {
            case DbError::General:
            case DbError::TableNotFound:
                m_label.setText(DbErrorText(error, m_table));
                throw TaskEnded{};
            case DbError::TooLong:
                logLine(QStringLiteral("DB fields too small, query: ") +
                        (statementText ? statementText() : QString()));
                break;
            default:
                m_label.setText(QStringLiteral("Unknown error: ") + error.description());
                break;
            }
        }
    }

    void runStatement(const QString& sql, const QVariantList& values) {
        m_rs.Open(sql, m_conn, CursorType::Dynamic, values);
        if (m_rs.IsOpen())
            m_rs.Close();
    }

    void beginBatch() {
        m_conn.BeginBatch();
        m_batchOpen = true;
    }

    void commitBatch() {
        if (!m_batchOpen)
            return;
        m_batchOpen = false;
        m_conn.CommitBatch();
    }

    // Keeps every row written so far and closes what is open. Never raises.
    void cleanUp() {
        try {
            if (m_rs.IsOpen())
                m_rs.Close();
        } catch (const KrelvanError&) {
        }
        if (!m_conn.IsOpen())
            return;
        try {
            commitBatch();
        } catch (const KrelvanError&) {
        }
        try {
            m_conn.Close();
        } catch (const KrelvanError&) {
        }
    }

    void logError(const KrelvanError& error) {
        if (m_number < TracedDirectories)
            logLine(QStringLiteral("Error: (") +
                    QString::number(static_cast<std::int32_t>(error.number())) +
                    QStringLiteral(") ") + error.description());
    }

    // The "any other error" branch: logged, shown, and the task goes on.
    void showError(const KrelvanError& error) {
        logError(error);
        m_label.setText(QStringLiteral("Unknown error: ") + error.description());
    }

    void trace(const QString& line) {
        if (m_number < TracedDirectories)
            logLine(line);
    }

    static QString yesNo(bool yes) { return yes ? QStringLiteral("Yes") : QStringLiteral("No"); }

    const QStringList& m_directories;
    IProgressBar& m_bar;
    IStatusLabel& m_label;
    const QString m_table;
    const bool m_overwrite;
    const PumpEvents& m_pump;
    qsizetype m_number = 0; // the directory being walked, from 1; 0 before the first
    Connection m_conn;
    Recordset m_rs;
    bool m_batchOpen = false;
};

} // namespace

std::int32_t ScanDirs(const ScanDirsSources& sources, const QStringList& directories,
                      IProgressBar& progressBar, IStatusLabel& statusLabel,
                      const QString& /*databasePath*/, const QString& tableName, bool overwrite,
                      const PumpEvents& pumpEvents) {
    ScanDirsRun run(directories, progressBar, statusLabel, tableName, overwrite, pumpEvents);
    return run.run(sources);
}

std::int32_t ScanDirs(IFileSecurity& reader, const QStringList& directories,
                      IProgressBar& progressBar, IStatusLabel& statusLabel,
                      const QString& databasePath, const QString& tableName, bool overwrite,
                      const PumpEvents& pumpEvents) {
    ScanDirsSources sources;
    sources.createReader = [&reader] { return std::make_unique<BorrowedReader>(reader); };
    return ScanDirs(sources, directories, progressBar, statusLabel, databasePath, tableName,
                    overwrite, pumpEvents);
}

std::int32_t ScanDirs(const QStringList& directories, IProgressBar& progressBar,
                      IStatusLabel& statusLabel, const QString& databasePath,
                      const QString& tableName, bool overwrite, const PumpEvents& pumpEvents) {
    return ScanDirs(ScanDirsSources{}, directories, progressBar, statusLabel, databasePath,
                    tableName, overwrite, pumpEvents);
}

void CancelScanDirs() {
    bCancelDirScan = true;
}
