// This computer's name as the tests expect it, worked out independently of the code under test.
#pragma once

#include <QString>
#include <algorithm>
#include <cctype>
#include <string>
#include <unistd.h>

// The short host name in upper case.
inline QString Host() {
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    std::string host(name);
    host = host.substr(0, host.find('.'));
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return QString::fromStdString(host);
}
