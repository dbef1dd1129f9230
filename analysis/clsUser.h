// clsUser: the record of one user account as the analysis side lists it.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// One user account read from the table `Users`. Plain values with no logic of their own. A new
// record holds empty texts, false flags and the zero date and time (30 December 1899,
// 00:00:00). A `LastLogin` of 1 January 1000, 00:00:00 means the directory service recorded
// no last login.
class clsUser {
public:
    // The account's name.
    QString Username() const { return m_username; }
    // The account's path: the name, with its computer or domain and "\" in front where known.
    QString UserPath() const { return m_userPath; }
    // The account's description.
    QString Description() const { return m_description; }
    // True when the account is disabled.
    bool AccountDisabled() const { return m_accountDisabled; }
    // True when the account's password never expires.
    bool PasswordNeverExpires() const { return m_passwordNeverExpires; }
    // The date and time of the last login (local time).
    QDateTime LastLogin() const { return m_lastLogin; }

    // Setters of the six values above, in the same order.
    void SetUsername(const QString& value) { m_username = value; }
    void SetUserPath(const QString& value) { m_userPath = value; }
    void SetDescription(const QString& value) { m_description = value; }
    void SetAccountDisabled(bool value) { m_accountDisabled = value; }
    void SetPasswordNeverExpires(bool value) { m_passwordNeverExpires = value; }
    void SetLastLogin(const QDateTime& value) { m_lastLogin = value; }

private:
    QString m_username;
    QString m_userPath;
    QString m_description;
    bool m_accountDisabled = false;
    bool m_passwordNeverExpires = false;
    QDateTime m_lastLogin{QDate(1899, 12, 30), QTime(0, 0)};
};
