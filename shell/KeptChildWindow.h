// A child window of the main window that is created on first use and kept for the process.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>
#include <functional>

class QMdiArea;

// Holds one working window (the scan window, the analysis window) inside the main window's
// area. The first Show() creates it; closing it with its close box only hides it (its own
// close handler still runs), so every later Show() brings back the same window with the state
// the user left. The area owns the window: it goes with the main window. Both pointers are
// guarded, so a window that something else deleted is created anew instead of being reached.
//
//   KeptChildWindow m_analysis;
//   auto* w = m_analysis.Show<frmAnalysis>(area, [] { return new frmAnalysis; });
class KeptChildWindow {
public:
    // Shows the window inside `area` and brings it to the front; `create` makes it when there
    // is none yet. The child window opens filling the area, or at the size its content asks
    // for (sizeHint) when that is larger.
    QWidget* Show(QMdiArea* area, const std::function<QWidget*()>& create);

    template <typename W> W* Show(QMdiArea* area, const std::function<W*()>& create) {
        return static_cast<W*>(Show(area, std::function<QWidget*()>([&] { return create(); })));
    }

    // The window, or null before the first Show() (or after something deleted it).
    QWidget* Widget() const { return m_widget.data(); }
    template <typename W> W* Widget() const { return qobject_cast<W*>(m_widget.data()); }
    // Its frame inside the area, or null.
    QMdiSubWindow* SubWindow() const { return m_subWindow.data(); }

    // Puts `widget` into `area` as a child window at the size its content asks for, with the
    // program's icon. `deleteOnClose`: whether closing it deletes it (a window used once, as
    // the one of "-scan") or only hides it (a kept window).
    static QMdiSubWindow* AddTo(QMdiArea* area, QWidget* widget, bool deleteOnClose);

private:
    QPointer<QWidget> m_widget;
    QPointer<QMdiSubWindow> m_subWindow;
};
