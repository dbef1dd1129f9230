// The about box "Info": what the program does, its version, web site and support address.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// Shown modally by the Help menu's "&Info". OK, Escape and the close box close it; a click on
// the web address opens it, a click on the e-mail address opens a mail to it.
class frmInfo : public QDialog {
    Q_OBJECT

public:
    explicit frmInfo(QWidget* parent = nullptr);

    QLabel* lblNaam;
    QLabel* lblNaam2;
    QLabel* Label1; // the description of the program
    QLabel* lblVersion2;
    QLabel* lblVersion; // the version text
    QLabel* lblWebsite2;
    QLabel* lblWebsite; // the product web site address
    QLabel* lblEmail2;
    QLabel* lblEmail; // the support e-mail address
    QPushButton* cmdOK;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Opens the web address shown in lblWebsite.
    void OpenWebsiteLink();
    // Opens a mail to the address shown in lblEmail.
    void OpenEmailLink();
};
