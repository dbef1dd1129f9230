// The program's icon, drawn in code so that every window carries it without image files.
#include "shell/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// One size of the icon: a yellow folder with a blue key in front of it.
QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    // The folder: its tab, then its body.
    QPainterPath tab;
    tab.addRoundedRect(QRectF(2, 5, 12, 6), 1.5, 1.5);
    p.setPen(QPen(QColor(150, 100, 10), 1.0));
    p.setBrush(QColor(230, 170, 40));
    p.drawPath(tab);
    p.drawRoundedRect(QRectF(2, 8, 28, 20), 2, 2);
    p.setBrush(QColor(250, 205, 80));
    p.drawRoundedRect(QRectF(2, 11, 28, 17), 2, 2);

    // The key: a ring and a bit with two teeth.
    p.setPen(QPen(QColor(20, 50, 140), 1.0));
    p.setBrush(QColor(40, 90, 210));
    QPainterPath key;
    key.addEllipse(QRectF(6, 14, 10, 10));
    key.addRect(QRectF(15, 17.5, 12, 3));
    key.addRect(QRectF(22, 20, 2.5, 4));
    key.addRect(QRectF(25, 20, 2, 3));
    p.drawPath(key.simplified());
    p.setBrush(QColor(250, 205, 80));
    p.drawEllipse(QRectF(9, 17, 4, 4));
    return pixmap;
}

} // namespace

QIcon ProgramIcon() {
    static const QIcon icon = [] {
        QIcon made;
        for (int size : {16, 22, 24, 32, 48, 64})
            made.addPixmap(Draw(size));
        return made;
    }();
    return icon;
}
