// Layout in twips.
#include "widgets/Twips.h"

#include <QWidget>
#include <algorithm>

namespace Twips {

void place(QWidget* w, int left, int top, int width, int height) {
    // Each value is cut toward zero separately, so 100 twips of width gives 6 pixels.
    w->setGeometry(px(left), px(top), px(width), px(height));
}

void placeNearest(QWidget* w, int left, int top, int width, int height) {
    // Here 100 twips gives 7 pixels, since 6.67 rounds up.
    w->setGeometry(pxNearest(left), pxNearest(top), pxNearest(width), pxNearest(height));
}

void placeAfter(QWidget* w, const QWidget* before, int gap) {
    // Only x changes; for example, before at 10 with width 50 and a 75-twip gap puts w at 65 or
    // further right.
    w->move(std::max(w->x(), before->x() + before->width() + px(gap)), w->y());
}

} // namespace Twips
