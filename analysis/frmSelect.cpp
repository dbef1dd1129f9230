// The pick-list dialog: filling, searching, the two selection modes and the close box.
#include "analysis/frmSelect.h"

#include "core/Settings.h"
#include "widgets/Twips.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

using Twips::place;
using Twips::px;
using Twips::tw;

namespace {

const QString kAll = QStringLiteral("All");
// The smallest window size of the layout, in twips.
constexpr int kMinimumWidth = 1900;
constexpr int kMinimumHeight = 1500;

} // namespace

frmSelect::frmSelect(QWidget* parent)
    : QDialog(parent), m_lstSelectOne(new QListWidget(this)), m_txtSearch(new QLineEdit(this)),
      m_cmdCancel(new QPushButton(QStringLiteral("&Cancel"), this)),
      m_cmdOK(new QPushButton(QStringLiteral("&OK"), this)), m_lstItems(new QListWidget(this)),
      m_imgSearch(new QLabel(this)), m_lblSearch(new QLabel(QStringLiteral("Search"), this)),
      m_lblTitle(new QLabel(QStringLiteral("Select a computer"), this)),
      m_analysis(std::make_unique<clsAnalysis>()) {
    m_lstSelectOne->setObjectName(QStringLiteral("lstSelectOne"));
    m_txtSearch->setObjectName(QStringLiteral("txtSearch"));
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_lstItems->setObjectName(QStringLiteral("lstItems"));
    m_imgSearch->setObjectName(QStringLiteral("imgSearch"));
    m_lblSearch->setObjectName(QStringLiteral("lblSearch"));
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));

    setModal(true);
    m_lstSelectOne->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lstItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Single-select mode shows its own list; lstItems only mirrors it for the caller.
    m_lstItems->hide();
    m_imgSearch->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(16));
    // OK is the default button: Enter in the list accepts the entry it shows. Enter in the
    // search box takes the first entry found (eventFilter).
    m_cmdOK->setDefault(true);
    m_cmdCancel->setAutoDefault(false);

    place(m_lblTitle, 240, 120, 4000, 255);
    place(m_lblSearch, 240, 495, 600, 255);
    place(m_imgSearch, 840, 480, 285, 285);
    place(m_txtSearch, 1200, 480, 3000, 315);
    place(m_lstSelectOne, 240, 900, 4000, 4785);
    place(m_lstItems, 240, 900, 4000, 4785);
    // Fonts differ in width: the icon and the search box begin after the label's whole text.
    m_lblSearch->resize(std::max(m_lblSearch->width(), m_lblSearch->sizeHint().width()),
                        m_lblSearch->height());
    m_imgSearch->move(std::max(m_imgSearch->x(), m_lblSearch->geometry().right() + 1 + px(60)),
                      m_imgSearch->y());
    m_txtSearch->move(std::max(m_txtSearch->x(), m_imgSearch->geometry().right() + 1 + px(75)),
                      m_txtSearch->y());
    m_cmdOK->resize(px(1215), px(375));
    m_cmdCancel->resize(px(1215), px(375));

    connect(m_cmdOK, &QPushButton::clicked, this, &frmSelect::cmdOK_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &QWidget::hide);
    connect(m_lstSelectOne, &QListWidget::itemDoubleClicked, this, &frmSelect::cmdOK_Click);
    m_txtSearch->installEventFilter(this);
    m_lstSelectOne->installEventFilter(this);
    m_lstItems->installEventFilter(this);

    // The keyboard goes from the search box to the list and on to the buttons.
    setTabOrder(m_txtSearch, m_lstSelectOne);
    setTabOrder(m_lstSelectOne, m_lstItems);
    setTabOrder(m_lstItems, m_cmdOK);
    setTabOrder(m_cmdOK, m_cmdCancel);
    m_txtSearch->setFocus();

    // The layout's smallest window; below it the controls would be cut.
    setMinimumSize(px(kMinimumWidth), px(kMinimumHeight));
    resize(px(4740), px(6900));
    LayoutControls();
}

frmSelect::~frmSelect() = default;

void frmSelect::LoadComputers() {
    LoadNames(&clsAnalysis::GetComputers, QStringLiteral("All computers"),
              QStringLiteral("Select a computer"));
}

void frmSelect::LoadPrograms() {
    LoadNames(&clsAnalysis::GetPrograms, QStringLiteral("All programs"),
              QStringLiteral("Select a program"));
}

void frmSelect::LoadNames(NameQuery query, const QString& all, const QString& title) {
    m_ownItems.clear();
    if (m_analysis)
        (m_analysis.get()->*query)(Settings::GetDatabasePath(), m_ownItems);
    m_ownItems.prepend(all);
    SetCollection(m_ownItems, title, true);
}

void frmSelect::SetCollection(QStringList& items, const QString& title, bool selectOne) {
    m_lblTitle->setText(title);
    m_lstItems->clear();
    m_selectOne = selectOne;
    if (!selectOne) {
        items.prepend(kAll);
        m_lblSearch->hide();
        m_txtSearch->hide();
        m_lstSelectOne->hide();
        m_imgSearch->hide();
        m_lstItems->show();
        m_lstItems->setGeometry(m_lstItems->x(), px(480), m_lstItems->width(), px(5205));
        // Without the search box the keyboard starts in the list.
        m_lstItems->setFocus();
    }
    m_items = &items;
    FillList();
}

void frmSelect::FillList() {
    m_lstItems->clear();
    m_lstSelectOne->clear();
    if (!m_items)
        return;
    const QString search = m_txtSearch->text();
    for (const QString& entry : *m_items) {
        if (search.isEmpty() || entry.contains(search, Qt::CaseInsensitive)) {
            m_lstItems->addItem(entry);
            m_lstSelectOne->addItem(entry);
        }
    }
}

void frmSelect::CopySelection() {
    // The mode was given with the list: a list whose first entry happens to be "All" (a group
    // of that name) is still a single choice.
    if (!m_items || m_items->isEmpty() || !m_selectOne)
        return;
    const int count = std::min(m_lstSelectOne->count(), m_lstItems->count());
    for (int i = 0; i < count; ++i)
        m_lstItems->item(i)->setSelected(m_lstSelectOne->item(i)->isSelected());
    // Callers read the chosen entry at the current row.
    const auto chosen = m_lstSelectOne->selectedItems();
    if (chosen.isEmpty())
        m_lstItems->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    else
        m_lstItems->setCurrentRow(m_lstSelectOne->row(chosen.first()),
                                  QItemSelectionModel::NoUpdate);
}

void frmSelect::cmdOK_Click() {
    m_okPressed = true;
    CopySelection();
    hide();
}

namespace {
bool isEnter(const QEvent* event) {
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

bool frmSelect::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_txtSearch) {
        // Enter in the search box is its own: it never reaches the default button.
        if (event->type() == QEvent::KeyPress && isEnter(event))
            return true;
        if (event->type() == QEvent::KeyRelease) {
            FillList();
            if (isEnter(event) && m_lstSelectOne->count() > 0) {
                m_lstSelectOne->setCurrentRow(0);
                cmdOK_Click();
            }
        }
    } else if ((watched == m_lstSelectOne || watched == m_lstItems) &&
               event->type() == QEvent::KeyPress && isEnter(event)) {
        // The keyboard may stand on an entry without having selected it (the list took the
        // focus with Tab): Enter chooses the entry it stands on.
        auto* list = static_cast<QListWidget*>(watched);
        if (list->selectedItems().isEmpty() && list->currentItem())
            list->currentItem()->setSelected(true);
        cmdOK_Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmSelect::closeEvent(QCloseEvent* event) {
    if (event->spontaneous()) {
        // The close box only hides the dialog, and reports no choice.
        event->ignore();
        CopySelection();
        hide();
    } else {
        event->accept();
    }
    m_analysis.reset();
}

void frmSelect::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void frmSelect::LayoutControls() {
    const int height = std::max(tw(this->height()), 1500);
    const int width = std::max(tw(this->width()), 1900);
    for (QListWidget* list : {m_lstItems, m_lstSelectOne}) {
        list->resize(px(width - 500), std::max(0, px(height - tw(list->y()) - 1020)));
    }
    m_cmdCancel->move(px(width - tw(m_cmdCancel->width()) - 300),
                      px(height - tw(m_cmdCancel->height()) - 650));
    m_cmdOK->move(m_cmdCancel->x() - m_cmdOK->width() - px(150), m_cmdCancel->y());
    m_txtSearch->resize(std::max(0, m_lstItems->width() - (m_txtSearch->x() - m_lstItems->x())),
                        m_txtSearch->height());
}
