// Layout in twips: the windows write positions and sizes as their design gives them, in twips,
// 15 to a pixel.
#pragma once

#include <cmath>

class QWidget;

namespace Twips {

constexpr int kPerPixel = 15;

// The pixels of `twips`, rounded toward zero (the analysis windows and views).
inline int px(int twips) {
    return twips / kPerPixel;
}
// The pixels of `twips`, rounded to the nearest pixel (the scan window).
inline int pxNearest(int twips) {
    return static_cast<int>(std::lround(twips / double(kPerPixel)));
}
inline int tw(int pixels) {
    return pixels * kPerPixel;
}

// Places `w` at a design position given in twips, each value rounded toward zero.
void place(QWidget* w, int left, int top, int width, int height);
// The same, each value rounded to the nearest pixel.
void placeNearest(QWidget* w, int left, int top, int width, int height);
// Moves `w` to `gap` twips right of `before`, unless its own place already lies further right.
void placeAfter(QWidget* w, const QWidget* before, int gap);

} // namespace Twips
