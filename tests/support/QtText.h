// Qt texts in test checks and failure messages.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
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

// The texts, sorted: the expected side of a check of rows that are read sorted.
inline QStringList Sorted(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    out.sort();
    return out;
}
