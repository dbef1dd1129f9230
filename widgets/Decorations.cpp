// The lines and title faces that the windows draw the same way.
#include "widgets/Decorations.h"

#include <QFont>
#include <QFrame>

QFrame* SunkenLine(QWidget* parent, const QString& name) {
    auto* line = new QFrame(parent);
    if (!name.isEmpty())
        line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void SetTitleFont(QWidget* w, double scale) {
    QFont font = w->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    w->setFont(font);
}
