// nss_wrapper: the system's user, group and host look-ups of a child process served from files.
#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <utility>

// The path of libnss_wrapper.so, or an empty text when it is not installed.
inline QString NssWrapperLibrary() {
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
          "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so"})
        if (QFile::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    return {};
}

// Writes a user database of `users` accounts and `groups` groups of `members` listed members
// each into `dir` (passwd and group), all named with `prefix` and a number (the first user is
// `prefix` + "u0", the first group `prefix` + "g0"); root comes first in both. 60,000 accounts
// and 4,000 groups of 60 make a users task that runs for minutes. False when a file could not
// be written.
inline bool WriteNssAccounts(const QString& dir, const char* prefix, int users, int groups,
                             int members) {
    const QString p = QLatin1String(prefix);
    QByteArray passwd = "root:x:0:0:root:/root:/bin/sh\n";
    for (int i = 0; i < users; ++i)
        passwd += QStringLiteral("%4u%1:x:%2:%3:User %1:/nonexistent:/bin/false\n")
                      .arg(i)
                      .arg(20000 + i)
                      .arg(20000 + i % groups)
                      .arg(p)
                      .toUtf8();
    QByteArray group = "root:x:0:\n";
    for (int g = 0; g < groups; ++g) {
        QStringList names;
        for (int k = 0; k < members; ++k)
            names << p + QStringLiteral("u%1").arg((g * 7 + k * 131) % users);
        group += QStringLiteral("%4g%1:x:%2:%3\n")
                     .arg(g)
                     .arg(20000 + g)
                     .arg(names.join(u','), p)
                     .toUtf8();
    }
    for (const auto& [name, bytes] : {std::pair{"passwd", passwd}, std::pair{"group", group}}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

// The environment in which a child's look-ups of users and groups read the files that
// WriteNssAccounts wrote into `dir`.
inline QProcessEnvironment NssAccounts(const QString& dir) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), NssWrapperLibrary());
    env.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), dir + QStringLiteral("/passwd"));
    env.insert(QStringLiteral("NSS_WRAPPER_GROUP"), dir + QStringLiteral("/group"));
    return env;
}
