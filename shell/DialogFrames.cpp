// The frames of the program's dialogs and message boxes: a title and a close box, nothing more.
#include "shell/DialogFrames.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

#include <algorithm>

namespace {
// Marks a message box that got its title's room.
const char* const kTitleRoomAdded = "krelvanTitleRoomAdded";
// Room in a title bar besides the text: the window icon, the buttons that some window managers
// draw whatever the window asks for (minimize, maximize, close), and the frame.
constexpr int kTitleBarRoom = 170;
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
        // A message box fixes its own width from its content whenever it lays itself out: an
        // empty item as wide as the title needs becomes part of that content, once.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (grid && !box->property(kTitleRoomAdded).toBool()) {
            box->setProperty(kTitleRoomAdded, true);
            const QMargins margins = grid->contentsMargins();
            const int width = TitleWidth(box->windowTitle()) - margins.left() - margins.right();
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                          grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        }
    }
    return false;
}
