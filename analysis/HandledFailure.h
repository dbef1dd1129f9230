// HandledFailure: the number and text of the failure an error handler of the analysis handles.
#pragma once

#include "platform/KrelvanError.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <new>

// The number and description of a failure.
struct Failure {
    std::int32_t code = 0;
    QString description;
};

// The failure being handled; only for use inside a catch block. A KrelvanError gives its
// number and description, running out of memory 7 "Out of memory", any other standard
// exception 0 and its text, anything else 0 "Unknown failure".
inline Failure CurrentFailure() {
    try {
        throw;
    } catch (const KrelvanError& e) {
        return {static_cast<std::int32_t>(e.number()), e.description()};
    } catch (const std::bad_alloc&) {
        return {7, QStringLiteral("Out of memory")};
    } catch (const std::exception& e) {
        return {0, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {0, QStringLiteral("Unknown failure")};
    }
}
