// The frames of the program's dialogs and message boxes: a title and a close box, nothing more.
#pragma once

#include <QObject>
#include <QSize>

class QDialog;
class QWidget;

// Watches every window of the application (install once on the QApplication). A dialog or
// message box, when it is about to be shown the first time, loses the minimize and maximize
// buttons that a window manager would otherwise offer; a message box is made wide enough for
// its title to be read in the window manager's title bar. A dialog larger than the screen it
// opens on (a large font or scale factor on a small screen) fits the screen: its content
// scrolls, and the dialog may be resized up to the content's size.
class DialogFrames : public QObject {
    Q_OBJECT

public:
    explicit DialogFrames(QObject* parent = nullptr);

    // Installs one watcher on the running application (again: nothing).
    static void Install();

    // The width a message box needs for `title` in its title bar (room for the title text in
    // a bold face, the window icon and the close box).
    static int TitleWidth(const QString& title);

    // The room that a window's frame leaves on the screen the window is on (its available
    // geometry less the window manager's frame), or an invalid size when it has no screen.
    static QSize RoomOnScreen(const QWidget* window);

    // Makes `dialog` fit the screen it opens on: when it is larger than RoomOnScreen, its
    // content moves into a scroll area (once) and the dialog takes the room there is on that
    // screen. Nothing happens to a dialog that fits, nor to a message box.
    static void FitToScreen(QDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
