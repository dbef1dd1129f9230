// Acting on a modal dialog or message box from a test, once it is open.
#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <functional>

// Runs `act` on the modal window of type T once it is open. The call that opens it may let
// window messages through before (a query), so the check repeats every 10 ms for about 2 s.
template <typename T> void OnModal(std::function<void(T*)> act, int tries = 200) {
    QTimer::singleShot(tries == 200 ? 0 : 10, [act, tries] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog && tries > 0)
            return OnModal<T>(act, tries - 1);
        QVERIFY(dialog);
        act(dialog);
    });
}

// Closes every message box that opens while it lives and remembers its title, text and icon.
class MessageBoxCatcher : public QObject {
public:
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    explicit MessageBoxCatcher(QObject* parent = nullptr) : QObject(parent) {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                texts << box->text();
                icons << box->icon();
                box->accept();
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};
