// The main window's icon in the notification area while it is minimized to the tray.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;

// One notification-area icon with the tip "Krelvan", a line break and "Version " and the
// version. The icon object is kept between the calls so that it can be removed later. A
// desktop without a notification area shows nothing; no call reports a failure.
class clsSystray : public QObject {
    Q_OBJECT

public:
    explicit clsSystray(QObject* parent = nullptr);
    ~clsSystray() override;

    // Shows the icon `icon` (a standard one when it is null) with the program's tip.
    void SysTray(const QIcon& icon);
    // Removes the icon; does nothing when none is shown.
    void CleanUpSystray();

    // True between SysTray and CleanUpSystray.
    bool IsShown() const { return m_shown; }
    // The tip of the icon.
    QString Tip() const;
    // The icon object (null before the first SysTray); its activated signal reaches the owner.
    QSystemTrayIcon* Icon() const { return m_icon; }

Q_SIGNALS:
    // The left mouse button was released on the icon.
    void LeftButtonReleased();

private:
    QSystemTrayIcon* m_icon = nullptr;
    bool m_shown = false;
};
