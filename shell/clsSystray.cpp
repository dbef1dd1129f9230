#include "shell/clsSystray.h"

#include "shell/ProductLinks.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

clsSystray::clsSystray(QObject* parent) : QObject(parent) {}

clsSystray::~clsSystray() {
    CleanUpSystray();
}

QString clsSystray::Tip() const {
    return QStringLiteral("Krelvan\r\nVersion ") + ProductLinks::VersionText();
}

void clsSystray::SysTray(const QIcon& icon) {
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        // A click on the icon arrives as Trigger (release of the left button); the context
        // menu button and the others are ignored.
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        Q_EMIT LeftButtonReleased();
                });
    }
    m_icon->setIcon(icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)
                                  : icon);
    m_icon->setToolTip(Tip());
    m_icon->show();
    m_shown = true;
}

void clsSystray::CleanUpSystray() {
    if (m_icon)
        m_icon->hide();
    m_shown = false;
}
