// The frames of the program's dialogs and message boxes: a title and a close box, nothing more.
#pragma once

#include <QObject>

// Watches every window of the application (install once on the QApplication). A dialog or
// message box, when it is about to be shown the first time, loses the minimize and maximize
// buttons that a window manager would otherwise offer; a message box is made wide enough for
// its title to be read in the window manager's title bar.
class DialogFrames : public QObject {
    Q_OBJECT

public:
    explicit DialogFrames(QObject* parent = nullptr);

    // Installs one watcher on the running application (again: nothing).
    static void Install();

    // The width a message box needs for `title` in its title bar (room for the title text in
    // a bold face, the window icon and the close box).
    static int TitleWidth(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
