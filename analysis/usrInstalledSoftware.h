// usrInstalledSoftware: the view of the programs the scan found, with filters, sorting, export.
#pragma once

#include "analysis/clsAnalysis.h"
#include "analysis/usrListPage.h"

#include <QList>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class frmSelect;

// The "Installed software" page: every stored program (computer, program, version,
// publisher, install source), narrowed by one computer and one program chosen in the pick
// list, sorted by any column (a second click on the same column flips the order), exported as
// a ";"-separated file of the rows as shown.
class usrInstalledSoftware : public usrListPage {
    Q_OBJECT

public:
    explicit usrInstalledSoftware(QWidget* parent = nullptr);
    ~usrInstalledSoftware() override;

    // Resets both filters to "All computers" / "All programs" and loads every stored program.
    // A failing query leaves the list as it was and its text in the status label.
    void LoadControl();
    // Rebuilds the shown programs from the two filters (exact, case-sensitive) and refills the
    // list; does nothing before the first successful load.
    void FilterList();
    // Refills the list from the shown programs, in the current sort order.
    void AddProgramsToList();

    QTreeWidget* lstViewSoftware() const { return m_lstViewSoftware; }
    QLineEdit* txtComputer() const { return m_txtComputer; }
    QLineEdit* txtProgram() const { return m_txtProgram; }
    QPushButton* cmdSelectComputer() const { return m_cmdSelectComputer; }
    QPushButton* cmdSelectProgram() const { return m_cmdSelectProgram; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LoadSoftwareList();
    void SelectFilter(bool computer);
    void cmdExport_Click();

    QLabel* m_lblInstalledSoftware;
    QLabel* m_lblComputer;
    QLineEdit* m_txtComputer;
    QPushButton* m_cmdSelectComputer;
    QLabel* m_lblProgram;
    QLineEdit* m_txtProgram;
    QPushButton* m_cmdSelectProgram;
    QTreeWidget* m_lstViewSoftware;

    QList<clsProgram> m_allPrograms;
    std::optional<QList<clsProgram>> m_shownPrograms; // unset until the first successful load
};
