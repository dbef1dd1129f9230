// A child window of the main window that is created on first use and kept for the process.
#include "shell/KeptChildWindow.h"

#include <QApplication>
#include <QMdiArea>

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
    }
    // Closing hid the window and its frame: both come back, in front.
    m_widget->show();
    m_subWindow->show();
    area->setActiveSubWindow(m_subWindow);
    m_subWindow->raise();
    return m_widget;
}
