// usrRightsView: the rights view of one user group or one user, as a tree of directories.
#pragma once

#include "analysis/RightsTree.h"

#include <QStringList>
#include <QWidget>
#include <array>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTreeWidgetItem;
class usrRightsTree;

// The view behind the "User group rights" and "User rights" pages of the analysis window. The
// user picks a member and directories, ticks the kinds of right, sets the depth and presses
// "&Refresh directory list"; the tree then shows every directory with the icon of its
// strongest right. A node click shows its right, "&Explore" opens its directory, and the
// "Report" menu writes "Report.html" from the tree or from every stored entry below a chosen
// directory. The two views differ only in their texts, their member list, their query and
// their depth setting (usrGroupsRight, usrUserRight).
//
// Long work (a member list load, a rebuild, the report of all directories) lets pending window
// messages through; while it runs the view refuses to start another (its buttons are off and
// IsBusy() is true) and says when it has ended (busyChanged).
class usrRightsView : public QWidget {
    Q_OBJECT

public:
    ~usrRightsView() override;

    // Fills an empty depth box from the view's depth setting ("3" by default). Does not
    // rebuild the tree.
    void LoadControl();
    // Stores the depth box's value, when it is not empty, in the view's depth setting: its
    // numeric value rounded to a whole number (halves to the even one) and held within
    // -32768 to 32767.
    void SaveSettings();

    // As wide as the controls with their texts need; as high as the tree needs to hold the
    // open "Tree nodes" panel.
    QSize minimumSizeHint() const override;

    // True while a list load, a rebuild or a report runs.
    bool IsBusy() const { return m_busy; }

    // The rebuild behind "&Refresh directory list". Refused while the view is busy.
    RebuildResult FilterList();
    // Shows the toolbar's action `index` (0 opens the panel, 1 closes it, 2 to 5 the levels).
    void picTreeNodes_Click(int index);
    // The highlight of the toolbar pictures (index 0 to 5; -1: none).
    void picTreeNodes_MouseMove(int index);
    int HighlightedPicture() const { return m_highlightedPicture; }

    // Tree levels, on the nodes in the order they were added.
    void ExpandOneLevel();
    void CollapseOneLevel();
    void ExpandAll();
    void CollapseAll();

    // The report of the rights of `node` and the nodes below it (-1: a report with its page
    // fields only), written to "Report.html" of the program folder and opened.
    void ReportNode(int node);
    // The report of every stored access entry below a directory chosen in the export-options
    // dialog, written to "Report.html" and opened.
    void ReportAllDirectories();
    // The same without the dialog: root, rights filter (empty: none) and include users.
    void ReportAllDirectories(const QString& root, const QString& rightsFilter, bool includeUsers);

    // The directories chosen in the directory picker (empty: every directory).
    const QStringList& Directories() const { return m_directories; }
    // The rights texts of the last rebuild, which the nodes' tags index.
    const QStringList& colRights() const { return m_colRights; }

    QLineEdit* txtMember() const { return m_txtMember; }
    QPushButton* cmdSelectMember() const { return m_cmdSelectMember; }
    QLineEdit* txtDirectories() const { return m_txtDirectories; }
    QPushButton* cmdSelectDirectory() const { return m_cmdSelectDirectory; }
    QCheckBox* chkKind(int kind) const { return m_chkKinds.at(static_cast<std::size_t>(kind)); }
    QPushButton* cmdFilter() const { return m_cmdFilter; }
    QLineEdit* txtSubDirs() const { return m_txtSubDirs; }
    QCheckBox* chkRelatedGroups() const { return m_chkRelatedGroups; }
    usrRightsTree* treeMaps() const { return m_treeMaps; }
    QLabel* picTreeNodes(int index) const {
        return m_picTreeNodes.at(static_cast<std::size_t>(index));
    }
    QFrame* picTreeNodesFrame() const { return m_picTreeNodesFrame; }
    QPushButton* cmdReport() const { return m_cmdReport; }
    QLabel* lblNetworkRight() const { return m_lblNetworkRight; }
    QLabel* lblAnalysisProgress() const { return m_lblAnalysisProgress; }
    QProgressBar* prgAnalysisProgress() const { return m_prgAnalysisProgress; }
    QMenu* mnuContext() const { return m_mnuContext; }
    QAction* mnuExplore() const { return m_mnuExplore; }
    QMenu* mnuReport() const { return m_mnuReport; }
    QAction* mnuReportNode() const { return m_mnuReportNode; }
    QAction* mnuReportTree() const { return m_mnuReportTree; }
    QAction* mnuAllDirectories() const { return m_mnuAllDirectories; }

Q_SIGNALS:
    // A long run started (true) or ended (false).
    void busyChanged(bool busy);

protected:
    explicit usrRightsView(RightsView view, QWidget* parent = nullptr);

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows `text` as the selected node's right, whole: the progress bar and its text move
    // right of it (and narrow) when it is longer than its designed place.
    void ShowSelectedRight(const QString& text);
    // Places the progress bar and its text right of the selected right, up to the tree's right
    // edge, `bottom` twips being the view's height.
    void placeProgress(int bottom);
    void cmdSelectMember_Click();
    void cmdSelectDirectory_Click();
    // The member picker's list: group names or user paths; none when the query failed.
    QStringList GetMemberList();
    void treeMaps_NodeClick(QTreeWidgetItem* item);
    void treeMaps_MouseMove();
    void mnuExplore_Click();
    void mnuReportNode_Click();
    void mnuReportTree_Click();
    // The node of the tree's selected item, or -1.
    int SelectedNode() const;
    // Marks the view busy (buttons off) or idle again.
    void setBusy(bool busy);
    // The failure message of a rights report.
    void ShowReportError(const class KrelvanError& error, const QString& keyField);
    // Writes the report to "Report.html" and opens it.
    void WriteAndOpen(const class ReportTemplate& report);
    // Opens the written report `output` on the desktop; when nothing opens it, says where it is.
    void OpenReport(const QString& output);

    const RightsView m_view;
    QLabel* m_lblHeading;
    std::array<QFrame*, 2> m_lines{};
    QLabel* m_lblMember;
    QLineEdit* m_txtMember;
    QPushButton* m_cmdSelectMember;
    QLabel* m_lblFilterDir;
    QLineEdit* m_txtDirectories;
    QPushButton* m_cmdSelectDirectory;
    QFrame* m_fraFilter;
    QLabel* m_lblFilter;
    std::array<QCheckBox*, 7> m_chkKinds{};
    QPushButton* m_cmdFilter;
    QLabel* m_lblSubDirs;
    QLineEdit* m_txtSubDirs;
    QLabel* m_lblSubDirs2;
    QCheckBox* m_chkRelatedGroups;
    usrRightsTree* m_treeMaps;
    std::array<QLabel*, 6> m_picTreeNodes{};
    QFrame* m_picTreeNodesFrame;
    QPushButton* m_cmdReport;
    QLabel* m_lblSelectedRight;
    QLabel* m_lblNetworkRight;
    QLabel* m_lblAnalysisProgress;
    QProgressBar* m_prgAnalysisProgress;
    QMenu* m_mnuContext;
    QAction* m_mnuExplore;
    QMenu* m_mnuReport;
    QAction* m_mnuReportNode;
    QAction* m_mnuReportTree;
    QAction* m_mnuAllDirectories;

    QStringList m_colRights;
    QStringList m_directories;
    int m_contentWidth = 0;
    int m_progressLeft = 0; // the designed left edge of the progress bar and its text
    int m_highlightedPicture = -1;
    bool m_busy = false;
    QWidget* m_focusBeforeBusy = nullptr; // the button that had the keyboard when a run began
};
