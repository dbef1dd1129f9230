#include "scan/ScanDirs.h"

#include "core/AccessRights.h"
#include "core/DatabaseSetup.h"
#include "core/Logs.h"
#include "core/PathText.h"
#include "core/Settings.h"
#include "core/ShareAddress.h"
#include "core/Sid.h"
#include "core/StoredText.h"
#include "platform/Database.h"
#include "platform/DirectoryService.h"
#include "platform/FileSecurity.h"
#include "platform/KrelvanError.h"
#include "scan/PumpTimer.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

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
    QString ListingProblem(const QString& path) override { return m_reader.ListingProblem(path); }
    QString ListingFault(const QString& path) override { return m_reader.ListingFault(path); }
    void ExpectDescriptors(const QStringList& paths) override { m_reader.ExpectDescriptors(paths); }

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

// The configured domain's name, found the first time a member needs it: a scan whose members
// carry no domain part (a local tree) never asks the network for the domain.
class LazyDomain {
public:
    explicit LazyDomain(std::function<QString()> find) : m_find(std::move(find)) {}
    const QString& name() const {
        if (!m_found) {
            m_found = true;
            m_name = m_find();
        }
        return m_name;
    }

private:
    std::function<QString()> m_find;
    mutable bool m_found = false;
    mutable QString m_name;
};

// The member as stored: the configured domain's prefix "DOMAIN\" removed. With no domain,
// everything up to the first "\" is removed. The Unix accounts of a computer ("Unix User\x",
// "Unix Group\x") keep their whole name: it is what tells the user from the group of that name,
// and the users task stores them so. A member without "\" is stored as it is, whatever the
// domain.
QString withoutDomain(const QString& member, const LazyDomain& lazyDomain) {
    if (IsLocalAccount(member) || !member.contains(QLatin1Char('\\')))
        return member;
    const QString& domain = lazyDomain.name();
    if (domain.isEmpty()) {
        const qsizetype slash = member.indexOf(QLatin1Char('\\'));
        return slash < 0 ? member : member.mid(slash + 1);
    }
    if (member.size() > domain.size() && member.at(domain.size()) == QLatin1Char('\\') &&
        member.startsWith(domain, Qt::CaseSensitive))
        return member.mid(domain.length() + 1);
    return member;
}

// The name under which the domain that `domain` names gives its accounts ("CORP" for the DNS
// name corp.example, a controller's name or its address), so that its members are stored alike
// however the setting spells the domain; the text itself for anything the directory service does
// not know as a domain.
QString DomainShortName(const QString& domain) {
    if (domain.isEmpty())
        return domain;
    try {
        const DirectoryObjectPtr object =
            CreateDirectoryService()->Bind(QStringLiteral("WinNT://") + domain);
        if (object->Class().compare(QStringLiteral("domain"), Qt::CaseInsensitive) == 0)
            return object->Name();
    } catch (const KrelvanError&) {
    }
    return domain;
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
                const PumpEvents& pumpEvents, StopRequest* stopRequest,
                const QStringList& skippedRoots)
        : m_directories(directories), m_skipped(skippedRoots), m_bar(progressBar),
          m_label(statusLabel), m_table(tableName), m_overwrite(overwrite), m_pump(pumpEvents),
          m_stop(stopRequest ? *stopRequest : m_ownStop) {}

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

    // What a name look-up gave: the name, or the error it raised.
    struct Lookup {
        QString name;
        std::optional<KrelvanError> error;
    };

    std::int32_t walk(const ScanDirsSources& sources) {
        const LazyDomain domain([this, &sources] {
            try {
                return sources.getDomain ? sources.getDomain()
                                         : DomainShortName(Settings::GetDomain());
            } catch (const KrelvanError& error) {
                showError(error); // the domain stays empty
                return QString();
            }
        });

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
        m_barValue = 0;
        m_barMaximum = m_bar.maximum();
        m_stop.Clear();
        m_read.assign(static_cast<std::size_t>(m_directories.size()), false);

        try {
            databaseStep([&] { m_conn.Open(gConnectionString); });
            databaseStep([&] { beginBatch(); });
            if (m_overwrite) {
                // The rows stored before stay, for readers and for a scan that is stopped,
                // fails or is killed, until every directory has been read.
                databaseStep([&] { m_conn.BeginWhole(); });
                databaseStep([&] {
                    runStatement(QStringLiteral("delete from ") + m_table +
                                     QStringLiteral(" where 1<2"),
                                 {});
                });
            }
            modAccessRights::InitRightsTable();
            logLine(QStringLiteral("Start scanning (dir count: ") +
                    QString::number(m_directories.size()) + QLatin1Char(')'));

            reader->ExpectDescriptors(m_directories);
            PumpTimer pause;
            for (m_number = 1; m_number <= m_directories.size(); ++m_number) {
                const QString& path = m_directories.at(m_number - 1);
                if (path.endsWith(PathText::Separator(path)))
                    endOfRoot(); // a listed directory begins the next root
                scanDirectory(path, domain, *reader);

                ++m_barValue;
                const qint64 percent =
                    m_barMaximum > 0 ? static_cast<qint64>(m_barValue) * 100 / m_barMaximum : 0;
                if (percent != m_shownPercent || m_progressText.isEmpty()) {
                    m_shownPercent = percent;
                    m_progressText = QStringLiteral("Scannning directories ( ") +
                                     QString::number(percent) + QStringLiteral("% )");
                }
                m_label.setText(m_progressText); // after every directory, as before

                // What was written is kept, and window messages pass, by time rather than per
                // directory: a commit per directory costs more than the directory's own work.
                // A directory's rows always go into one transaction, so a run that is stopped
                // or killed keeps each directory whole or not at all.
                if (!m_stop.Requested() && !m_commitDue && !pause.Due())
                    continue;
                m_commitDue = false;
                showBarValue();
                databaseStep([&] { commitBatch(); });
                if (m_pump)
                    m_pump();
                pause.Restart();
                if (m_stop.Requested()) {
                    endOfRoot();
                    m_label.setText(QStringLiteral("Scan cancelled."));
                    return 0;
                }
                databaseStep([&] { beginBatch(); });
            }
            showBarValue();
            databaseStep([&] { commitBatch(); });
        } catch (const TaskEnded&) {
            showBarValue();
            endOfRoot();
            return 0;
        }
        endOfRoot();

        // A row that could not be stored leaves the scan incomplete: it says so, and the rows
        // stored before stay in place of the new ones.
        if (m_lostRow) {
            m_label.setText(DbErrorText(*m_lostRow, m_table));
            return 0;
        }
        try {
            if (!keepRowsNotRead())
                return 0;
        } catch (const TaskEnded&) {
            return 0;
        }
        try {
            m_conn.CommitWhole();
        } catch (const KrelvanError& error) {
            logError(error);
            m_label.setText(DbErrorText(error, m_table));
            return 0;
        }
        // Every directory was walked: the rows of those that could be read replace the old ones,
        // and the task fails naming the directories whose access lists could not be read and
        // those that could not be listed.
        if (!m_unread.isEmpty() || !m_unlisted.isEmpty() || !m_skipped.isEmpty()) {
            QStringList texts;
            if (!m_skipped.isEmpty())
                texts << namedText(QStringLiteral("%1 listed directories were skipped: %2"),
                                   skippedPaths());
            if (!m_unread.isEmpty())
                texts << unreadText();
            if (!m_unlisted.isEmpty())
                texts << namedText(QStringLiteral("%1 directories could not be listed: %2"),
                                   m_unlisted);
            m_label.setText(texts.join(QStringLiteral("; ")));
            return 0;
        }
        m_label.setText(QStringLiteral("Directories scanned successfully."));
        return 1;
    }

    // The listed directories that the search skipped, as shown.
    QStringList skippedPaths() const {
        QStringList paths;
        for (const QString& root : m_skipped)
            paths << VisiblePathText(root.trimmed());
        return paths;
    }

    // An overwriting task replaces the rows of what it read, and only those: the rows that the
    // last complete scan stored for each directory that could not be read (its access list or
    // its listing), for what lies below it (which could not be read either, unless it was read
    // on its own) and for each listed directory that the search skipped are written again from
    // the rows stored before, which another connection still sees while this one's writes are
    // held. Paths compare as everywhere: local paths with their letter case, network paths
    // without. False, with the reason in the label, when the rows stored before cannot be read:
    // then nothing of this run is kept. Raises TaskEnded as every database step.
    bool keepRowsNotRead() {
        if (!m_overwrite)
            return true;
        QStringList failed = m_unread + m_unlisted + skippedPaths();
        if (failed.isEmpty())
            return true;

        // The scopes to keep: each failed directory and what lies below it, those that lie
        // within another one left out (shorter paths come first), so that no row comes twice.
        std::sort(failed.begin(), failed.end(),
                  [](const QString& a, const QString& b) { return a.size() < b.size(); });
        std::vector<PathText::DirectoryScope> scopes;
        QSet<QString> scopeKeys;
        for (const QString& path : failed) {
            PathText::DirectoryScope scope(EncodeDbText(path));
            const QString& base = scope.Base();
            const bool network = PathText::IsNetworkPath(base);
            const QChar sep = PathText::Separator(path);
            bool inside = scopeKeys.contains(PathText::DirectoryKey(base));
            for (qsizetype i = network ? 2 : 0; !inside && i < base.size(); ++i)
                inside =
                    base.at(i) == sep && scopeKeys.contains(PathText::DirectoryKey(base.left(i)));
            if (inside)
                continue;
            scopeKeys.insert(PathText::DirectoryKey(base));
            scopes.push_back(std::move(scope));
        }

        // The directories whose access lists this run read (and whose rows it wrote).
        QSet<QString> read;
        for (qsizetype i = 0; i < m_directories.size(); ++i)
            if (m_read[i])
                read.insert(keyOf(EncodeDbText(VisiblePathText(m_directories.at(i)))));

        qsizetype kept = 0;
        try {
            Connection before;
            before.Open(gConnectionString);
            const QString select = QStringLiteral("select * from ") + m_table +
                                   QStringLiteral(" where Path >= ? and Path < ?");
            for (const PathText::DirectoryScope& scope : scopes)
                before.ForEachRow(
                    select, {scope.Lower(), scope.Upper()}, [&](const std::vector<QVariant>& row) {
                        if (row.size() < 4)
                            return;
                        const QString path = row[0].toString();
                        if (!scope.Contains(path) || read.contains(keyOf(path)))
                            return;
                        // A row stored before the inherit-only mark was added keeps its Null.
                        databaseStep([&] {
                            runStatement(m_insertSql, {row[0], row[1], row[2], row[3],
                                                       row.size() > 4 ? row[4] : QVariant()});
                        });
                        ++kept;
                    });
            before.Close();
        } catch (const KrelvanError& error) {
            logError(error);
            m_label.setText(QStringLiteral("The rows stored before for the directories not read "
                                           "could not be read: ") +
                            error.description());
            return false;
        }
        logLine(QStringLiteral("Rows kept of the directories not read: ") + QString::number(kept));
        return true;
    }

    // The key of a stored path that its other spellings share: without its trailing separator,
    // a network path in one letter case.
    static QString keyOf(const QString& storedPath) {
        return PathText::DirectoryKey(PathText::DirectoryScope(storedPath).Base());
    }

    // The end of a root's directories: each directory of it whose access list could not be read,
    // and each that could not be listed, is named in the event log. Their rows, or those of what
    // lies below them, are missing, so the task fails (unreadText).
    void endOfRoot() {
        for (const auto& [path, reason] : m_unreadOfRoot) {
            logLine(QStringLiteral("Access list not read: ") + path + QStringLiteral(" (") +
                    reason + QLatin1Char(')'));
            m_unread.append(path);
            m_lastUnreadReason = reason;
        }
        m_unreadOfRoot.clear();
        for (const auto& [path, reason] : m_unlistedOfRoot)
            noteUnlisted(path, reason);
        m_unlistedOfRoot.clear();
    }

    // The task's last text when access lists of directories could not be read: how many, the
    // first of them, and the reason of the last of them (a server that stopped answering or
    // refused the account is named there).
    QString unreadText() const {
        const bool network = std::all_of(m_unread.cbegin(), m_unread.cend(), [](const QString& p) {
            return PathText::IsNetworkPath(p);
        });
        return namedText(
                   network ? QStringLiteral("Access lists not read for %1 network directories: %2")
                           : QStringLiteral("Access lists not read for %1 directories: %2"),
                   m_unread) +
               QStringLiteral(". The last of them: ") + m_lastUnreadReason;
    }

    // `text` with the number of `paths` and the first of them filled in.
    static QString namedText(const QString& text, const QStringList& paths) {
        constexpr qsizetype kNamed = 10;
        QString named = text.arg(paths.size()).arg(paths.mid(0, kNamed).join(QStringLiteral(", ")));
        if (paths.size() > kNamed)
            named += QStringLiteral(" and %1 more").arg(paths.size() - kNamed);
        return named + QStringLiteral(" (each in EventLog.txt)");
    }

    // A directory that could not be listed: named in the event log and the status line, and
    // it fails the task (what lies below it is missing).
    void noteUnlisted(const QString& shownPath, const QString& reason) {
        const QString text = QStringLiteral("Directory not listed: ") + shownPath +
                             QStringLiteral(" (") + reason + QLatin1Char(')');
        logLine(text);
        m_label.setText(text);
        m_unlisted.append(shownPath);
    }

    // Whether the directory `path` could be listed, as its reader tells: a listed local directory
    // is tried now (one that is missing, no directory, or may not be opened is scanned as nothing,
    // and named at once); any other directory as the search's listing of it ended (a local one
    // that was gone by then is no fault). A directory found in the search that could not be listed
    // is named at the end of its root. A directory whose access list was not read is named as
    // such alone.
    void checkListing(const QString& path, const QString& shownPath, IFileSecurity& reader,
                      bool unread) {
        if (unread)
            return;
        const bool network = PathText::IsNetworkPath(path);
        if (!network && !PathText::IsLocalPath(path))
            return;
        if (!network && path.endsWith(PathText::Separator(path))) {
            const QString problem = reader.ListingProblem(path);
            if (!problem.isEmpty())
                noteUnlisted(shownPath, problem);
            return;
        }
        QString problem = reader.ListingFault(path);
        if (!problem.isEmpty())
            m_unlistedOfRoot.emplace_back(shownPath, std::move(problem));
    }

    // Writes the rows of one directory.
    void scanDirectory(const QString& path, const LazyDomain& domain, IFileSecurity& reader) {
        // A local name that is not UTF-8 is shown and stored with its bytes written out.
        const QString shownPath = VisiblePathText(path);
        if (tracing())
            logLine(QStringLiteral("Scanning dir: ") + shownPath);

        // Each directory starts without a descriptor, so a failure never reuses the rows of
        // the directory before it.
        std::optional<SecurityDescriptor> descriptor;
        bool unread = false;
        try {
            descriptor = reader.GetSecurityDescriptor(path);
        } catch (const KrelvanError& error) {
            showError(error);
            // A directory that was found but whose access list could not be read (on the scan's
            // own connection too) would lose its rows without a word: it is named at the end of
            // its root and fails the task. A local directory that is gone (no such file, or no
            // directory any more) has no rows to keep; a listed one is named as not listed.
            const bool network = PathText::IsNetworkPath(path);
            if (network ||
                (PathText::IsLocalPath(path) && error.number() != ErrorNumber::FileNotFound)) {
                m_unreadOfRoot.emplace_back(shownPath, error.description());
                unread = true;
            }
        }
        if (tracing())
            logLine(QStringLiteral("Security description found: ") + yesNo(descriptor.has_value()));
        checkListing(path, shownPath, reader, unread);
        if (!descriptor)
            return;
        m_read[m_number - 1] = true;

        if (tracing())
            logLine(QStringLiteral("ACL found: ") + yesNo(descriptor->hasDacl));
        if (!descriptor->hasDacl)
            return;

        const QString storedPath = EncodeDbText(shownPath);
        std::optional<Lookup> server; // the directory's server, found at the first identifier

        // The names of its members are all found before a row is written: a directory whose
        // members' server could not be asked (no answer, a refused logon, no client program) is
        // named at the end of its root as one whose access list was not read, and none of its
        // rows is written. A member stored as its identifier text would pass for an account
        // that the server does not know.
        std::vector<Row>& rows = m_rows;
        rows.clear();
        for (const AccessEntry& entry : descriptor->dacl) {
            rows.push_back(rowOf(entry, path, server, domain));
            const std::optional<KrelvanError>& error = rows.back().lookupError;
            if (error && (error->number() == ErrorNumber::PathFileAccess ||
                          error->number() == ErrorNumber::LogonFailure ||
                          error->number() == ErrorNumber::FileNotFound)) {
                showError(*error);
                m_unreadOfRoot.emplace_back(shownPath, error->description());
                m_read[m_number - 1] = false;
                return;
            }
        }
        // One statement per row: inside the batch's transaction a statement of several rows
        // would have the database keep a copy of every page it changes, in case one of its
        // rows is refused (a value too long for its field), which costs more than the
        // statements it saves.
        const bool traced = tracing();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (traced) {
                const AccessEntry& entry = descriptor->dacl[i];
                logLine(QStringLiteral("Permission found: ") +
                        rightsText(entry.accessMask, entry.aceType));
                logLine(QStringLiteral("Member found: ") + entry.trustee);
            }
            if (rows[i].lookupError)
                showError(*rows[i].lookupError);
            insertRow(storedPath, rows[i]);
            if (traced)
                logLine(QStringLiteral("Saved in database"));
        }
    }

    // One row of the table as stored, with the error that the look-up of its member raised
    // (shown just before the row is written; the member then is the identifier text).
    struct Row {
        QString member;
        QString rights;
        QString inherited;
        QString inheritOnly;
        std::optional<KrelvanError> lookupError;
    };

    // The row of `entry` of the directory `path`.
    Row rowOf(const AccessEntry& entry, const QString& path, std::optional<Lookup>& server,
              const LazyDomain& domain) {
        Row row;
        row.rights = EncodeDbText(rightsText(entry.accessMask, entry.aceType));
        row.inherited = modAccessRights::FlagText(entry.aceFlags);
        row.inheritOnly = modAccessRights::InheritOnlyText(entry.aceFlags);
        row.member = storedMemberOf(entry.trustee, path, server, domain, row.lookupError);
        return row;
    }

    // Writes one row; its errors are handled as every database step's, and a row that is not
    // stored is remembered (it fails the task at its end).
    void insertRow(const QString& storedPath, const Row& row) {
        m_stepError.reset();
        databaseStep(
            [&] {
                runStatement(m_insertSql,
                             {storedPath, row.member, row.rights, row.inherited, row.inheritOnly});
            },
            [&] {
                // The statement as it would read with its values written in.
                return QStringLiteral("insert into ") + m_table + QStringLiteral(" values('") +
                       storedPath + QStringLiteral("','") + row.member + QStringLiteral("','") +
                       row.rights + QStringLiteral("','") + row.inherited + QStringLiteral("','") +
                       row.inheritOnly + QStringLiteral("')");
            });
        if (m_stepError)
            m_lostRow = m_stepError;
    }

    // The member as stored for `trustee` of an entry of `path`: an identifier text resolved to
    // its account name on the directory's server (a failed look-up keeps the identifier and
    // gives its error in `lookupError`), the configured domain's prefix removed, encoded. A trustee
    // that is no identifier gives the same text every time, so it is worked out once per run.
    QString storedMemberOf(const QString& trustee, const QString& path,
                           std::optional<Lookup>& server, const LazyDomain& domain,
                           std::optional<KrelvanError>& lookupError) {
        if (QStringView(trustee).left(2).compare(QLatin1String("s-"), Qt::CaseInsensitive) != 0) {
            // The reader hands out the same text for the same account again and again: that
            // text is found among the last ones by its address, without hashing it. A slot
            // keeps its text alive, so an address met again is still the same text.
            for (const RecentMember& recent : m_recentMembers)
                if (!trustee.isEmpty() && recent.trustee.constData() == trustee.constData() &&
                    recent.trustee.size() == trustee.size())
                    return recent.stored;
            auto found = m_plainMembers.constFind(trustee);
            if (found == m_plainMembers.constEnd())
                found =
                    m_plainMembers.insert(trustee, EncodeDbAccount(withoutDomain(trustee, domain)));
            m_recentMembers[m_nextRecent++ % m_recentMembers.size()] = {trustee, *found};
            return *found;
        }
        QString member = trustee;
        try {
            const QString account = accountName(trustee, path, server);
            if (account != QLatin1String("\\"))
                member = account;
        } catch (const KrelvanError& error) {
            lookupError = error; // the member stays the identifier text
        }
        return EncodeDbAccount(withoutDomain(member, domain));
    }

    // RightsText of a mask and ACE type, worked out once per run for each pair: a scan meets
    // the same few pairs on every directory.
    QString rightsText(std::uint32_t mask, std::uint32_t aceType) {
        const quint64 key = (static_cast<quint64>(aceType) << 32) | mask;
        for (const RecentRights& recent : m_recentRights)
            if (recent.key == key && !recent.text.isNull())
                return recent.text;
        auto found = m_rights.constFind(key);
        if (found == m_rights.constEnd())
            found = m_rights.insert(key, modAccessRights::RightsText(mask, aceType));
        m_recentRights[m_nextRecentRights++ % m_recentRights.size()] = {key, *found};
        return *found;
    }

    // The account name of the identifier `sid` on the server of `path` (SidToAccountName),
    // "\\" when no account is named. The server is found once per directory (in `server`) and
    // every answer once per run, an error too unless no answer came (then the server is asked
    // again, up to kUnansweredBeforeGivingUp times in a row): the names do not change while a
    // scan runs, and asking again for every entry would cost a look-up per row. Raises what
    // ServerOfPath and SidToAccountName raise.
    QString accountName(const QString& sid, const QString& path, std::optional<Lookup>& server) {
        if (!server) {
            server.emplace();
            try {
                if (!m_mounts)
                    m_mounts.emplace();
                server->name = m_mounts->ServerOfPath(path);
            } catch (const KrelvanError& error) {
                server->error = error;
            }
        }
        if (server->error)
            throw *server->error;

        const QString key = server->name + QLatin1Char('\n') + sid;
        auto found = m_names.constFind(key);
        if (found == m_names.constEnd()) {
            Lookup lookup;
            int& unanswered = m_unansweredInARow[server->name];
            try {
                lookup.name = SidToAccountName(sid, server->name);
                unanswered = 0;
            } catch (const KrelvanError& error) {
                // A server that gave no answer this time may give one for the next directory,
                // unless it gave none several times in a row.
                if (error.number() == ErrorNumber::PathFileAccess &&
                    ++unanswered < kUnansweredBeforeGivingUp)
                    throw;
                lookup.error = error;
            }
            found = m_names.insert(key, lookup);
        }
        if (found->error)
            throw *found->error;
        return found->name;
    }

    // Runs one database step. A general failure or a missing table ends the task (TaskEnded);
    // a value too long for its field logs the statement and goes on; any other error shows
    // "Unknown error: " and goes on.
    template <typename Step, typename Text = std::nullptr_t>
    void databaseStep(Step&& step, Text&& statementText = nullptr) {
        try {
            step();
        } catch (const KrelvanError& error) {
            if (m_rs.IsOpen())
                m_rs.Close();
            m_stepError = error;
            logError(error);
            m_commitDue = true; // what was written before the error is kept at the directory's end
            switch (error.number()) {
            case DbError::General:
            case DbError::TableNotFound:
                m_label.setText(DbErrorText(error, m_table));
                throw TaskEnded{};
            case DbError::TooLong:
                logLine(QStringLiteral("DB fields too small, query: ") + textOf(statementText));
                break;
            default:
                m_label.setText(QStringLiteral("Unknown error: ") + error.description());
                break;
            }
        }
    }

    // The text that `statementText` gives; empty for none.
    template <typename Text> static QString textOf(Text& statementText) {
        if constexpr (std::is_same_v<std::decay_t<Text>, std::nullptr_t>)
            return {};
        else
            return statementText();
    }

    void runStatement(const QString& sql, const QVariantList& values) {
        m_rs.Open(sql, m_conn, CursorType::Dynamic, values);
        if (m_rs.IsOpen())
            m_rs.Close();
    }

    // The bar counts the directories done; it is set when the window can show it (before
    // messages pass and at the end), since setting it repaints its text.
    void showBarValue() {
        if (m_bar.value() != m_barValue)
            m_bar.setValue(m_barValue);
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

    // Keeps every row written so far (not those of an overwriting task that did not complete)
    // and closes what is open. Never raises.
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

    // Whether the directory being walked writes trace lines (the first nine do). The lines
    // are built only then: a long scan would otherwise build and drop several texts per entry.
    bool tracing() const { return m_number < TracedDirectories; }

    static QString yesNo(bool yes) { return yes ? QStringLiteral("Yes") : QStringLiteral("No"); }

    const QStringList& m_directories;
    const QStringList& m_skipped; // listed directories that the search skipped
    std::vector<bool> m_read;     // per directory: its access list was read
    IProgressBar& m_bar;
    int m_barValue = 0;   // the directories done, shown on the bar by showBarValue
    int m_barMaximum = 0; // the bar's maximum during the walk
    IStatusLabel& m_label;
    const QString m_table;
    const bool m_overwrite;
    const PumpEvents& m_pump;
    StopRequest m_ownStop; // the request of a task that nobody can stop
    StopRequest& m_stop;
    qsizetype m_number = 0;     // the directory being walked, from 1; 0 before the first
    qint64 m_shownPercent = -1; // the percentage in m_progressText
    QString m_progressText;     // the progress text, made again only when its number changes
    const QString m_insertSql =
        QStringLiteral("insert into ") + m_table + QStringLiteral(" values(?,?,?,?,?)");
    std::optional<MountsSnapshot> m_mounts; // the mounts table, read at the first identifier
    QHash<quint64, QString> m_rights;       // ACE type and mask -> rights text
    struct RecentRights {
        quint64 key = 0;
        QString text; // null while the slot is unused
    };
    std::array<RecentRights, 8> m_recentRights; // the pairs met last, looked up without hashing
    std::size_t m_nextRecentRights = 0;
    QHash<QString, Lookup> m_names; // "server\nSID" -> the account name or the error
    std::vector<Row> m_rows;        // the rows of the directory being written
    // Look-ups that got no answer from a server one after another; at kUnansweredBeforeGivingUp
    // its error stands for the rest of the run.
    QHash<QString, int> m_unansweredInARow;
    static constexpr int kUnansweredBeforeGivingUp = 3;
    QHash<QString, QString> m_plainMembers; // trustee that is no identifier -> stored member
    struct RecentMember {
        QString trustee;
        QString stored;
    };
    std::array<RecentMember, 16> m_recentMembers; // the trustees met last, by their text's address
    std::size_t m_nextRecent = 0;
    Connection m_conn;
    Recordset m_rs;
    bool m_batchOpen = false;
    bool m_commitDue = false; // a database error: commit after the directory being walked
    std::optional<KrelvanError> m_stepError; // the error of the last database step, if any
    std::optional<KrelvanError> m_lostRow;   // the error of the last row that was not stored
    // The directories of the root walked whose access lists could not be read: path, reason.
    std::vector<std::pair<QString, QString>> m_unreadOfRoot;
    QStringList m_unread;       // every directory whose access list could not be read
    QString m_lastUnreadReason; // why the last of them could not be read
    // The directories of the root walked that could not be listed (a listed local directory is
    // named at once): path, reason.
    std::vector<std::pair<QString, QString>> m_unlistedOfRoot;
    QStringList m_unlisted; // every directory that could not be listed (what lies below is missing)
};

} // namespace

std::int32_t ScanDirs(const ScanDirsSources& sources, const QStringList& directories,
                      IProgressBar& progressBar, IStatusLabel& statusLabel,
                      const QString& /*databasePath*/, const QString& tableName, bool overwrite,
                      const PumpEvents& pumpEvents, StopRequest* stopRequest,
                      const QStringList& skippedRoots) {
    ScanDirsRun run(directories, progressBar, statusLabel, tableName, overwrite, pumpEvents,
                    stopRequest, skippedRoots);
    return run.run(sources);
}

std::int32_t ScanDirs(IFileSecurity& reader, const QStringList& directories,
                      IProgressBar& progressBar, IStatusLabel& statusLabel,
                      const QString& databasePath, const QString& tableName, bool overwrite,
                      const PumpEvents& pumpEvents, StopRequest* stopRequest,
                      const QStringList& skippedRoots) {
    ScanDirsSources sources;
    sources.createReader = [&reader] { return std::make_unique<BorrowedReader>(reader); };
    return ScanDirs(sources, directories, progressBar, statusLabel, databasePath, tableName,
                    overwrite, pumpEvents, stopRequest, skippedRoots);
}

std::int32_t ScanDirs(const QStringList& directories, IProgressBar& progressBar,
                      IStatusLabel& statusLabel, const QString& databasePath,
                      const QString& tableName, bool overwrite, const PumpEvents& pumpEvents,
                      StopRequest* stopRequest, const QStringList& skippedRoots) {
    return ScanDirs(ScanDirsSources{}, directories, progressBar, statusLabel, databasePath,
                    tableName, overwrite, pumpEvents, stopRequest, skippedRoots);
}
