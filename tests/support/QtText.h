// Qt texts in test failure messages.
#pragma once

#include <QString>
#include <ostream>
#include <string>

// GoogleTest prints a QString in a failed check as its text in quotes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// A text for `<<` after a check.
inline std::string S(const QString& text) {
    return text.toStdString();
}
