// Test database for the analysis queries: rows put in as the scan stores them, the event log.
#pragma once

#include "core/DatabaseSetup.h"
#include "core/Progress.h"
#include "platform/ProgramFolder.h"
#include "support/EventLog.h"
#include "support/QtText.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QStringList>
#include <optional>
#include <ostream>
#include <vector>

// A copy of the empty database that is also the program folder (for "EventLog.txt") and the
// global connection string, for as long as it lives.
class AnalysisDb {
public:
    AnalysisDb() {
        SetProgramFolder(m_db.folder());
        gConnectionString = m_db.connectionString();
    }
    ~AnalysisDb() { SetProgramFolder(QString()); }

    QString path() const { return m_db.path(); }
    QString folder() const { return m_db.folder(); }

    // Runs SQL on the file directly; a literal "'" must be written "''".
    void exec(const QString& sql) const { TestDatabase::Exec(m_db.path(), sql); }
    // One row per call, values already in their stored (encoded) form. Without `inheritOnly` the
    // row is marked as the scan marks it: on a local path ("/...") an entry marked "1" in
    // Inherited is one of the default ACL, inherit-only; on a network path it is an inherited
    // one. A null `inheritOnly` stores Null, as in rows of an older version.
    void permission(const QString& path, const QString& member, const QString& right,
                    const QString& inherited = QStringLiteral("0"),
                    const std::optional<QString>& inheritOnly = std::nullopt) const {
        const QString mark = inheritOnly ? *inheritOnly
                             : path.startsWith(QLatin1Char('/')) && inherited == QLatin1String("1")
                                 ? QStringLiteral("1")
                                 : QStringLiteral("0");
        exec(QStringLiteral("INSERT INTO Permissions VALUES(%1,%2,%3,%4,%5)")
                 .arg(lit(path), lit(member), lit(right), lit(inherited), lit(mark)));
    }
    void user(const QString& name, const QString& userPath, const QString& disabled,
              const QString& neverExpires, const QString& lastLogin, const QString& description,
              const QString& fullName) const {
        exec(QStringLiteral("INSERT INTO Users VALUES(%1,%2,%3,%4,%5,%6,%7)")
                 .arg(lit(name), lit(userPath), lit(disabled), lit(neverExpires), lit(lastLogin),
                      lit(description), lit(fullName)));
    }
    void userGroup(const QString& user, const QString& group) const {
        exec(QStringLiteral("INSERT INTO UserGroup VALUES(%1,%2)").arg(lit(user), lit(group)));
    }
    // `member` is a member group of `group`.
    void relation(const QString& group, const QString& member) const {
        exec(QStringLiteral("INSERT INTO GroupRelations VALUES(%1,%2)")
                 .arg(lit(group), lit(member)));
    }
    void group(const QString& name) const {
        exec(QStringLiteral("INSERT INTO Groups VALUES(%1)").arg(lit(name)));
    }

    // The lines of "EventLog.txt" (CR LF line ends), none when it does not exist.
    QStringList eventLog() const { return EventLogLines(m_db.folder()); }
    void clearEventLog() const { QFile::remove(m_db.folder() + QStringLiteral("EventLog.txt")); }

    // An SQL literal; the null QString gives Null.
    static QString lit(const QString& v) {
        if (v.isNull())
            return QStringLiteral("NULL");
        QString q = v;
        q.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + q + QLatin1Char('\'');
    }

private:
    TestDatabase m_db;
};

// A progress bar that remembers every maximum and value it was given, in order.
class ProgressTrail : public IProgressBar {
public:
    void setMaximum(int maximum) override {
        m_maximum = maximum;
        calls.push_back("max=" + std::to_string(maximum));
    }
    int maximum() const override { return m_maximum; }
    void setValue(int value) override {
        m_value = value;
        calls.push_back("value=" + std::to_string(value));
    }
    int value() const override { return m_value; }
    std::vector<std::string> calls;

private:
    int m_maximum = 100;
    int m_value = 0;
};
