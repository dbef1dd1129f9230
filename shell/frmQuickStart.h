// The quick-start window of an interactive start: scan the network or view the analyses.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;

// Shown modally by the start-up, which then reads SelectedAction and chkShowOnStartup. A click
// on one of the two titles, or Enter or Space while it has the keyboard (Tab reaches both),
// chooses and hides the window; Escape and the close box hide it without a choice, so that
// the caller can still read the check box.
class frmQuickStart : public QDialog {
    Q_OBJECT

public:
    explicit frmQuickStart(QWidget* parent = nullptr);

    // -1 nothing chosen, 0 "Scan my network", 1 "View the analyses".
    std::int16_t SelectedAction = -1;

    QLabel* Label1;
    QLabel* lblScanNetwork;
    QLabel* lblScan;
    QLabel* lblAnalysisTitle;
    QLabel* lblAnalysis;
    QCheckBox* chkShowOnStartup; // ticked when the window opens

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Records the choice and hides the window, which ends its modal display.
    void Choose(std::int16_t action);
    // Underlines `hovered` (one of the two titles) and neither when it is null.
    void Underline(QLabel* hovered);
};
