// What a call raises, for checks of error numbers and descriptions.
#pragma once

#include "platform/KrelvanError.h"

#include <QString>
#include <utility>

// The error that `call` raises; number 0 and no description when it raises none.
template <typename F> KrelvanError FailureOf(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const KrelvanError& e) {
        return e;
    }
    return KrelvanError(0, QString());
}
