// frmAnalysis: the analysis window, the overview and the four analysis views on tabs.
#pragma once

#include <QWidget>
#include <array>

class QFrame;
class QGroupBox;
class QLabel;
class QTabWidget;
class usrGroupsRight;
class usrInstalledSoftware;
class usrUserInformation;
class usrUserRight;

// The child window "Analyses" of the main window. Its tab control `AnalysisTabPage` holds the
// overview (tab 0) and the views "User group rights", "User rights", "User details" and
// "Installed software" (tabs 1 to 4). Choosing another tab loads its view: a rights view
// saves its depth setting and then fills its empty depth box, the two lists load again.
// Hovering over an overview entry highlights it and shows its explanation; a click on it
// chooses its tab. Closing the window saves the depth settings of both rights views; while a
// view is busy with a long run, the close waits for the run's end.
class frmAnalysis : public QWidget {
    Q_OBJECT

public:
    explicit frmAnalysis(QWidget* parent = nullptr);
    ~frmAnalysis() override;

    QTabWidget* AnalysisTabPage() const { return m_tabs; }
    usrGroupsRight* GroupsRight() const { return m_usrGroupsRight; }
    usrUserRight* UserRight() const { return m_usrUserRight; }
    usrUserInformation* UserInformation() const { return m_usrUserInformation; }
    usrInstalledSoftware* InstalledSoftware() const { return m_usrInstalledSoftware; }

    // The overview entries (0 to 3), their picture boxes and the explanation frames (0 to 4;
    // 4 is the hint shown when the window opens).
    QLabel* lblAnalysis(int i) const { return m_lblAnalysis.at(static_cast<std::size_t>(i)); }
    QFrame* picAnalysis(int i) const { return m_picAnalysis.at(static_cast<std::size_t>(i)); }
    QGroupBox* fraExplanation(int i) const {
        return m_fraExplanation.at(static_cast<std::size_t>(i));
    }
    // The overview entry highlighted last, -1 before the first hover.
    int HighlightedEntry() const { return m_highlighted; }
    // The hover over entry `i` (its label or its picture box).
    void lblAnalysis_MouseMove(int i);

    // True while one of the views runs a long query, rebuild, report or export.
    bool IsBusy() const;

    // The design size, at which the window opens.
    QSize sizeHint() const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Each time the window shows: the hint that nothing can show before a scan, while the
    // database holds neither a scan date nor a row that a view shows. The hint goes as soon as
    // it holds one and the window is brought back (activated), a view loads or rebuilds, or
    // another tab is chosen.
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AnalysisTabPage_Click(int index);
    void viewBusyChanged(bool busy);
    void layoutControls();
    void ShowScanHint();
    void HideScanHintAfterAScan();

    QLabel* m_lblAnalysisTitle;
    QLabel* m_lblNoScan = nullptr;
    QFrame* m_line3;
    QFrame* m_line4;
    QTabWidget* m_tabs;
    QWidget* m_overview;
    QFrame* m_fraAnalysis;
    QLabel* m_lblAnalysisOverview;
    QFrame* m_line1;
    QFrame* m_line2;
    std::array<QFrame*, 4> m_picAnalysis{};
    std::array<QLabel*, 4> m_lblAnalysis{};
    std::array<QGroupBox*, 5> m_fraExplanation{};
    usrGroupsRight* m_usrGroupsRight;
    usrUserRight* m_usrUserRight;
    usrUserInformation* m_usrUserInformation;
    usrInstalledSoftware* m_usrInstalledSoftware;

    int m_minimumHeight; // twips
    int m_highlighted = -1;
    int m_previousTab = 0;
    bool m_closePending = false;
    QMetaObject::Connection m_frameActivation; // with the workspace frame that holds the window
};
