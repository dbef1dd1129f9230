// The frames of the program's dialogs and message boxes: a title and a close box, nothing more.
#include "shell/DialogFrames.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {
// Room in a title bar besides the text: the window icon, the close box and the frame.
constexpr int kTitleBarRoom = 100;
} // namespace

DialogFrames::DialogFrames(QObject* parent) : QObject(parent) {}

void DialogFrames::Install() {
    static QPointer<DialogFrames> installed;
    if (installed || !qApp)
        return;
    installed = new DialogFrames(qApp);
    qApp->installEventFilter(installed);
}

int DialogFrames::TitleWidth(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarRoom;
}

bool DialogFrames::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Polish && event->type() != QEvent::Show)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow())
        return false;

    if (event->type() == QEvent::Polish) {
        // Polished before its native window exists: the flags still cost nothing to change.
        const Qt::WindowFlags flags = dialog->windowFlags();
        if (flags & Qt::FramelessWindowHint)
            return false;
        if (flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint) ||
            !(flags & Qt::CustomizeWindowHint)) {
            const Qt::WindowFlags wanted =
                (flags & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint)) |
                Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowCloseButtonHint;
            if (!dialog->testAttribute(Qt::WA_WState_Created))
                dialog->setWindowFlags(wanted);
        }
        return false;
    }

    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        // A message box fixes its own size while it is shown; the title's width is added
        // once that is done.
        QPointer<QMessageBox> guarded(box);
        QTimer::singleShot(0, box, [guarded] {
            if (!guarded)
                return;
            const int width = TitleWidth(guarded->windowTitle());
            if (guarded->width() < width)
                guarded->setFixedWidth(width);
        });
    }
    return false;
}
