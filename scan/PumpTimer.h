// When a long scan task next lets window messages through (and keeps what it wrote): by time.
#pragma once

#include <chrono>

// Tells a loop that works item after item when the interval since its last pause has passed.
// One clock read per question; the interval is shared by every scan task.
class PumpTimer {
public:
    PumpTimer();

    // True when the interval has passed since the timer was made or last restarted.
    bool Due() const;
    // Starts the next interval now.
    void Restart();

    // The interval of the timers made from now on: 100 ms unless set; 0 makes every question
    // due (a pause after every item).
    static void SetInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds Interval();

private:
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_last;
};
