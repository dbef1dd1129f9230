// The frames of the program's dialogs and message boxes: a title and a close box, nothing more.
#include "shell/DialogFrames.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Marks a message box that got its title's room.
const char* const kTitleRoomAdded = "krelvanTitleRoomAdded";
// Room in a title bar besides the text: the window icon, the buttons that some window managers
// draw whatever the window asks for (minimize, maximize, close), and the frame.
constexpr int kTitleBarRoom = 170;
// Marks a dialog whose content was put into a scroll area.
const char* const kScrolls = "krelvanScrolls";
// Room around a window that the window manager's frame takes (title bar and borders), while
// the frame is not known yet.
constexpr int kFrameRoomWidth = 16;
constexpr int kFrameRoomHeight = 48;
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

    FitToScreen(dialog);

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

QSize DialogFrames::RoomOnScreen(const QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return {};
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    const int frameWidth = std::max(frame.width(), kFrameRoomWidth);
    const int frameHeight = std::max(frame.height(), kFrameRoomHeight);
    const QRect room = screen->availableGeometry();
    return {std::max(1, room.width() - frameWidth), std::max(1, room.height() - frameHeight)};
}

void DialogFrames::FitToScreen(QDialog* dialog) {
    if (qobject_cast<QMessageBox*>(dialog))
        return; // a few lines of text: it lays itself out whenever it shows
    if (dialog->windowFlags() & Qt::FramelessWindowHint)
        return; // a picture shown for a moment (the splash), not a dialog to work in
    const QSize room = RoomOnScreen(dialog);
    if (!room.isValid())
        return;
    if (QLayout* layout = dialog->layout())
        layout->activate();
    const QSize needed = dialog->size().expandedTo(dialog->minimumSize());
    const bool scrolls = dialog->property(kScrolls).toBool();
    if (!scrolls && needed.width() <= room.width() && needed.height() <= room.height())
        return;

    if (!scrolls) {
        // Everything the dialog holds moves into a scroll area as large as the screen allows:
        // its layout (with the widgets it places) and the widgets placed without one, each at
        // its place.
        dialog->setProperty(kScrolls, true);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("dialogContent"));
        const QList<QWidget*> children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        if (QLayout* layout = dialog->layout())
            content->setLayout(layout); // takes the layout and the widgets it places
        for (QWidget* child : children) {
            if (child->isWindow() || child->parentWidget() != dialog)
                continue;
            const QRect place = child->geometry();
            const bool hidden = child->isHidden();
            child->setParent(content);
            child->setGeometry(place);
            child->setVisible(!hidden);
        }
        content->setMinimumSize(needed);
        content->resize(needed);
        auto* area = new QScrollArea(dialog);
        area->setObjectName(QStringLiteral("dialogScrollArea"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(content);
        dialog->setMinimumSize(0, 0);
        dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        auto* outer = new QVBoxLayout(dialog);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(area);
        outer->setSizeConstraint(QLayout::SetNoConstraint);
        area->show();
    }

    // As large as the content wants, with room for the scroll bars it needs, within the screen.
    const auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("dialogScrollArea"));
    const QWidget* content = area ? area->widget() : nullptr;
    const QSize wanted = content ? content->minimumSize() : needed;
    const int bar = dialog->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, dialog);
    QSize size(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height()));
    if (wanted.height() > room.height())
        size.setWidth(std::min(wanted.width() + bar, room.width()));
    if (wanted.width() > room.width())
        size.setHeight(std::min(wanted.height() + bar, room.height()));
    dialog->setMaximumSize(wanted + QSize(bar, bar));
    dialog->resize(size);
    // The dialog's own show then places it over its parent, within the screen.
}
