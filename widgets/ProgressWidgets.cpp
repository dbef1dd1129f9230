// The progress bar that repaints at a bounded rate.
#include "widgets/ProgressWidgets.h"

#include <algorithm>

namespace {
constexpr qint64 kRepaintMs = 50;
} // namespace

ThrottledProgressBar::ThrottledProgressBar(QProgressBar* bar)
    : m_bar(bar), m_maximum(bar->maximum()), m_value(bar->value()) {
    m_sinceShown.start();
}

// Flushing at the end shows a value that was held back by the 50 ms rule.
ThrottledProgressBar::~ThrottledProgressBar() {
    flush();
}

void ThrottledProgressBar::flush() {
    m_bar->setMaximum(m_maximum);
    m_bar->setValue(std::min(m_value, m_maximum));
    m_sinceShown.start();
}

void ThrottledProgressBar::setMaximum(int maximum) {
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    flush();
}

void ThrottledProgressBar::setValue(int value) {
    m_value = value;
    // Values in between only update m_value. For example, with maximum 1000 and values 1 to 1000
    // set within 50 ms of the last paint, only 1000 is painted.
    if (value == 0 || value >= m_maximum || m_sinceShown.elapsed() >= kRepaintMs) {
        m_bar->setValue(std::min(value, m_maximum));
        m_sinceShown.start();
    }
}
