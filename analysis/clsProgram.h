// clsProgram: the record of one program installed on one computer.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// One row of the table `InstalledSoftware`. Plain values with no logic of their own. A new
// record holds empty texts and the zero date and time (30 December 1899, 00:00:00); nothing
// sets `InstallDate`, so it keeps that value.
class clsProgram {
public:
    // The computer the program is installed on.
    QString Computer() const { return m_computer; }
    // The program's display name.
    QString Program() const { return m_program; }
    // The program's version (digits and ".").
    QString version() const { return m_version; }
    // The program's publisher.
    QString Publisher() const { return m_publisher; }
    // Where the program was installed from.
    QString InstallSource() const { return m_installSource; }
    // The install date; never filled from the database.
    QDateTime InstallDate() const { return m_installDate; }

    // Setters of the six values above, in the same order.
    void SetComputer(const QString& value) { m_computer = value; }
    void SetProgram(const QString& value) { m_program = value; }
    void SetVersion(const QString& value) { m_version = value; }
    void SetPublisher(const QString& value) { m_publisher = value; }
    void SetInstallSource(const QString& value) { m_installSource = value; }
    void SetInstallDate(const QDateTime& value) { m_installDate = value; }

private:
    QString m_computer;
    QString m_program;
    QString m_version;
    QString m_publisher;
    QString m_installSource;
    QDateTime m_installDate{QDate(1899, 12, 30), QTime(0, 0)};
};
