// frmSelect: the pick-list dialog of the analysis views (one entry, or several with "All").
#pragma once

#include "analysis/clsAnalysis.h"

#include <QDialog>
#include <QStringList>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// A modal dialog that shows a list of texts and collects the user's choice. In single-select
// mode a search box narrows the list; in multi-select mode the list starts with "All". Callers
// set the caption, fill it (LoadComputers, LoadPrograms or SetCollection), show it with exec(),
// and read the choice from `lstItems` only when OKPressed() is true: in single-select mode the
// entry at lstItems()->currentRow() when it is selected, in multi-select mode the selected
// entries. The dialog is meant to be used once and then deleted.
class frmSelect : public QDialog {
    Q_OBJECT

public:
    explicit frmSelect(QWidget* parent = nullptr);
    ~frmSelect() override;

    // True when the dialog was closed with OK, a double click or Enter in the search box.
    bool OKPressed() const { return m_okPressed; }

    // Fills the dialog with "All computers" followed by the distinct stored computer names
    // (single-select, title "Select a computer"). A failing query leaves only "All computers".
    void LoadComputers();
    // As LoadComputers with the stored program names, "All programs" and "Select a program".
    void LoadPrograms();

    // Shows `items` under `title`. With `selectOne` false (multi-select mode) "All" is inserted
    // at the front of the caller's own `items`, and the search box is hidden. The dialog keeps
    // a reference to `items`, which must outlive it.
    void SetCollection(QStringList& items, const QString& title, bool selectOne);

    // The list callers read the result from (both modes).
    QListWidget* lstItems() const { return m_lstItems; }
    // The list and search box of the single-select mode, and the title line.
    QListWidget* lstSelectOne() const { return m_lstSelectOne; }
    QLineEdit* txtSearch() const { return m_txtSearch; }
    QLabel* lblTitle() const { return m_lblTitle; }
    QPushButton* cmdOK() const { return m_cmdOK; }
    QPushButton* cmdCancel() const { return m_cmdCancel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A query of the stored names (computers or programs).
    using NameQuery = std::int32_t (clsAnalysis::*)(const QString& dbasePath, QStringList& names);

    // Fills the single-select dialog with `all` followed by the names `query` gives.
    void LoadNames(NameQuery query, const QString& all, const QString& title);
    void cmdOK_Click();
    void FillList();
    void CopySelection();
    void LayoutControls();

    QListWidget* m_lstSelectOne;
    QLineEdit* m_txtSearch;
    QPushButton* m_cmdCancel;
    QPushButton* m_cmdOK;
    QListWidget* m_lstItems;
    QLabel* m_imgSearch;
    QLabel* m_lblSearch;
    QLabel* m_lblTitle;

    bool m_okPressed = false;
    bool m_selectOne = true; // the mode SetCollection was given
    QStringList* m_items = nullptr;
    QStringList m_ownItems; // the collection of LoadComputers and LoadPrograms
    std::unique_ptr<clsAnalysis> m_analysis;
};
