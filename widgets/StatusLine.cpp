// A status text of one line and a fixed width, as the progress lines of a window.
#include "widgets/StatusLine.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

bool StatusLine::Elided() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void StatusLine::syncToolTip() {
    const QString tip = Elided() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

void StatusLine::paintEvent(QPaintEvent*) {
    syncToolTip();
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

bool StatusLine::event(QEvent* event) {
    // The tool tip follows the text and the font (bold while its task runs) as they are now.
    if (event->type() == QEvent::ToolTip)
        syncToolTip();
    return QLabel::event(event);
}
