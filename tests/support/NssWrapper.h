// nss_wrapper: the system's user, group and host look-ups of a child process served from files.
#pragma once

#include <QFile>
#include <QString>

// The path of libnss_wrapper.so, or an empty text when it is not installed.
inline QString NssWrapperLibrary() {
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
          "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so"})
        if (QFile::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    return {};
}
