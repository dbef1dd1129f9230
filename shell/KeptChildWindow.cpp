// A child window of the main window that is created on first use and kept for the process.
#include "shell/KeptChildWindow.h"

#include <QApplication>
#include <QMdiArea>
#include <QScreen>
#include <algorithm>

QMdiSubWindow* KeptChildWindow::AddTo(QMdiArea* area, QWidget* widget, bool deleteOnClose) {
    QMdiSubWindow* sub = area->addSubWindow(widget);
    // The area makes its frames delete themselves (and the window inside) on closing.
    sub->setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
    sub->setWindowIcon(QApplication::windowIcon());
    // A window without a layout of its own gives its frame no size to start from: the frame
    // takes the size the content asks for.
    sub->resize(sub->sizeHint());
    return sub;
}

QWidget* KeptChildWindow::Show(QMdiArea* area, const std::function<QWidget*()>& create) {
    if (!m_widget || !m_subWindow) {
        delete m_subWindow.data(); // a frame whose window went away on its own
        m_widget = create();
        m_subWindow = AddTo(area, m_widget, false);
        // A large area is used: the window opens filling it, never smaller than its content.
        m_subWindow->resize(m_subWindow->size().expandedTo(area->viewport()->size()));
        // A window larger than the area makes the main window grow to hold it, as far as the
        // screen allows; it then starts at the area's top left corner.
        const QSize missing = m_subWindow->size() - area->viewport()->size();
        QWidget* top = area->window();
        if ((missing.width() > 0 || missing.height() > 0) && !top->isMaximized()) {
            QSize grown = top->size() + missing.expandedTo(QSize(0, 0));
            if (const QScreen* screen = top->screen())
                grown = grown.boundedTo(screen->availableGeometry().size());
            top->resize(grown);
            if (const QScreen* screen = top->screen()) {
                const QRect free = screen->availableGeometry();
                top->move(
                    std::clamp(top->x(), free.left(),
                               std::max(free.left(), free.right() - top->frameGeometry().width())),
                    std::clamp(
                        top->y(), free.top(),
                        std::max(free.top(), free.bottom() - top->frameGeometry().height())));
            }
            m_subWindow->move(0, 0);
        }
    }
    // Closing hid the window and its frame: both come back, in front.
    m_widget->show();
    m_subWindow->show();
    area->setActiveSubWindow(m_subWindow);
    m_subWindow->raise();
    return m_widget;
}
