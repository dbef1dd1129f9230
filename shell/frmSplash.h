// The splash window of an interactive start: product name, version, web site; closes itself.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

// Shown modally by the start-up; its timer `tmrUnload` (2000 ms, started when the window is
// created) hides and closes it, which ends the modal display. A click on the web address opens
// it in the desktop's browser.
class frmSplash : public QDialog {
    Q_OBJECT

public:
    explicit frmSplash(QWidget* parent = nullptr);

    QLabel* lblProductName;
    QLabel* lblVersion; // "v " and the version text
    QLabel* lblWebsite; // the product web site address; a click opens it
    QLabel* lblCompanyProduct;
    QTimer* tmrUnload; // 2000 ms, once; tests may change its interval before showing

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape does not close the splash: only its timer does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Hides the window and ends its modal display.
    void CloseSplash();
    // Opens the web address shown in lblWebsite.
    void OpenWebsiteLink();
};
