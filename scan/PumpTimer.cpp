/*
 * Holds one interval in a process-wide atomic that each timer copies when it is made, so
 * SetInterval affects only later timers; Due compares steady-clock time since the last Restart
 * with that copy.
 */
#include "scan/PumpTimer.h"

#include <atomic>

namespace {

std::atomic<long long> gIntervalMs{100};

} // namespace

PumpTimer::PumpTimer()
    : m_interval(std::chrono::milliseconds(gIntervalMs.load())),
      m_last(std::chrono::steady_clock::now()) {}

bool PumpTimer::Due() const {
    return m_interval.count() <= 0 || std::chrono::steady_clock::now() - m_last >= m_interval;
}

void PumpTimer::Restart() {
    m_last = std::chrono::steady_clock::now();
}

void PumpTimer::SetInterval(std::chrono::milliseconds interval) {
    gIntervalMs.store(interval.count());
}

std::chrono::milliseconds PumpTimer::Interval() {
    return std::chrono::milliseconds(gIntervalMs.load());
}
