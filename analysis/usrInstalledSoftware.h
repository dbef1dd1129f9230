// usrInstalledSoftware: the view of the programs the scan found, with filters, sorting, export.
#pragma once

#include "analysis/clsAnalysis.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class frmSelect;

// The "Installed software" page: every stored program (computer, program, version,
// publisher, install source), narrowed by one computer and one program chosen in the pick
// list, sorted by any column (a second click on the same column flips the order), exported as
// a ";"-separated file of the rows as shown.
class usrInstalledSoftware : public QWidget {
    Q_OBJECT

public:
    // Asks for the export file: returns the chosen path, or an empty text when cancelled.
    using SaveDialog = std::function<QString()>;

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

    // True while the list loads (a second load is refused meanwhile).
    bool IsBusy() const { return m_busy; }

    // Replaces the save dialog of the export (a QFileDialog by default); for tests.
    void SetSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }

    QTreeWidget* lstViewSoftware() const { return m_lstViewSoftware; }
    QLineEdit* txtComputer() const { return m_txtComputer; }
    QLineEdit* txtProgram() const { return m_txtProgram; }
    QPushButton* cmdSelectComputer() const { return m_cmdSelectComputer; }
    QPushButton* cmdSelectProgram() const { return m_cmdSelectProgram; }
    QPushButton* cmdExport() const { return m_cmdExport; }
    QProgressBar* prgAnalysisProgress() const { return m_prgAnalysisProgress; }
    QLabel* lblAnalysisProgress() const { return m_lblAnalysisProgress; }

Q_SIGNALS:
    // A load started (true) or ended (false).
    void busyChanged(bool busy);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LoadSoftwareList();
    void SelectFilter(bool computer);
    void lstViewSoftware_ColumnClick(int column);
    void cmdExport_Click();
    QString askSaveFile();

    QLabel* m_lblInstalledSoftware;
    QLabel* m_lblComputer;
    QLineEdit* m_txtComputer;
    QPushButton* m_cmdSelectComputer;
    QLabel* m_lblProgram;
    QLineEdit* m_txtProgram;
    QPushButton* m_cmdSelectProgram;
    QTreeWidget* m_lstViewSoftware;
    QPushButton* m_cmdExport;
    QProgressBar* m_prgAnalysisProgress;
    QLabel* m_lblAnalysisProgress;
    QLabel* m_lblSort;
    QList<QWidget*> m_lines;

    std::unique_ptr<clsAnalysis> m_analysis;
    QList<clsProgram> m_allPrograms;
    std::optional<QList<clsProgram>> m_shownPrograms; // unset until the first successful load
    int m_lastSortColumn = 0;                         // 1-based, 0 before any click
    int m_sortKey = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    SaveDialog m_saveDialog;
    bool m_busy = false;
};
