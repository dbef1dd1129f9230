// The one error type of the program: a number and a description, as the platform reports them.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

// Raised by the platform layer (database, directory service, files, sockets) and by the
// program's own classes. `number` carries the platform's error number (for the database the
// Access driver's numbers, for example 0x80040E37 for a missing table), `description` the
// text the caller may show or test (some callers look at its first letter), `source` the
// class and procedure that raised it ("clsSocketMaster.Connect"), where one is named.
class KrelvanError : public std::runtime_error {
public:
    KrelvanError(std::uint32_t number, const QString& description, const QString& source = {})
        : std::runtime_error(description.toStdString()), m_number(number),
          m_description(description), m_source(source) {}

    std::uint32_t number() const { return m_number; }
    const QString& description() const { return m_description; }
    const QString& source() const { return m_source; }

private:
    std::uint32_t m_number;
    QString m_description;
    QString m_source;
};

// Error numbers of the language runtime that several modules raise.
namespace ErrorNumber {
constexpr std::uint32_t InvalidArgument = 5;   // invalid procedure call or argument
constexpr std::uint32_t Overflow = 6;          // a number does not fit its type
constexpr std::uint32_t OutOfRange = 9;        // subscript out of range
constexpr std::uint32_t TypeMismatch = 13;     // a text is not a number
constexpr std::uint32_t FileNotFound = 53;
constexpr std::uint32_t PermissionDenied = 70;
constexpr std::uint32_t PathFileAccess = 75;   // path/file access error
// A server refused the logon (wrong password, unknown user, refused credentials): Windows'
// ERROR_LOGON_FAILURE as an HRESULT.
constexpr std::uint32_t LogonFailure = 0x8007052Eu;
} // namespace ErrorNumber
