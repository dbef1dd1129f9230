// frmSettings: the modal settings dialog of the program's general keys and the scheduled scan.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The settings dialog. It shows ten keys of the settings file (the store's getters live in
// class Settings), lets the user test a root organisational unit and pick the database file,
// and on OK writes the ten keys, registers the scheduled scan again and rebuilds the connection
// string. Cancel and closing write nothing. The controls are public, as the tests reach them by
// name.
class frmSettings : public QDialog {
    Q_OBJECT

public:
    // Creates and loads the window (Form_Load): the program folder, then LoadSettingsToForm.
    // Raises nothing: loading errors go to the event log.
    explicit frmSettings(QWidget* parent = nullptr);
    ~frmSettings() override;

    // Controls, named as in the window's design.
    QLabel* lblGroupRight;
    QGroupBox* fraDomain;
    QComboBox* cmbDomain;
    QGroupBox* fraDbase;
    QLabel* lblDbasePath;
    QLineEdit* txtDbasePath;
    QPushButton* cmdBrowse;
    QCheckBox* chkRootOU;
    QLabel* lblRootOU;
    QLineEdit* txtRootOU;
    QPushButton* cmdTestRootOU;
    QCheckBox* chkUseProxy;
    QLabel* lblProxyName;
    QLineEdit* txtProxyName;
    QLabel* lblProxyPort;
    QLineEdit* txtProxyPort;
    QCheckBox* chkScheduledScanning;
    QGroupBox* Frame1;
    QRadioButton* optDaily;
    QRadioButton* optWeekly;
    std::array<QCheckBox*, 7> chkDayOfTheWeek; // index 0 is Monday
    QRadioButton* optMonthly;
    QLineEdit* txtMonthDay;
    QLabel* lblTime;
    QLineEdit* txtTime;
    QCheckBox* chkUpdates;
    QCheckBox* chkQuickStart;
    QCheckBox* chkTray;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QFileDialog* Dialog; // the database file dialog of cmdBrowse

public Q_SLOTS:
    // Writes the keys and registers the scheduled scan; closes the window unless the time was
    // refused.
    void cmdOK_Click();
    // Closes the window without writing anything.
    void cmdCancel_Click();
    // Enables the root-OU controls when the box is ticked, else disables them.
    void chkRootOU_Click();
    // Enables the proxy controls when the box is ticked, else disables them.
    void chkUseProxy_Click();
    // Enables every control tagged "schedule" when the box is ticked, else disables them.
    void chkScheduledScanning_Click();
    // Binds the domain's organisational unit and says in a message box whether it was found.
    void cmdTestRootOU_Click();
    // Lets the user pick the database file; a cancelled dialog leaves the path as it was.
    void cmdBrowse_Click();

private:
    void buildControls();
    // Adds `name` to the domain list unless it is empty or listed already (any letter case).
    void offerDomain(const QString& name);
    // Fills the controls from the settings file and the directory service's domain list; an
    // error of one step is logged and the next step runs.
    void LoadSettingsToForm();
    // Registers the scheduled scan and only then writes the ten keys and rebuilds the
    // connection string. Returns false, having written nothing, when UpdateScheduledTask does.
    bool SaveSettingsFromForm();
    // Checks the time when `enabled`, then registers or removes the scheduled scan (carrying
    // KRELVAN_AUTH_FILE into the job). Returns false when the time does not read as a time or
    // the job could not be registered (each said in a message; the window then stays open).
    // After a registered job it says which month days were left out and warns when a scan of
    // the listed network paths would have nothing to log on with.
    bool UpdateScheduledTask(bool enabled);

    QString m_programFolder;
};
