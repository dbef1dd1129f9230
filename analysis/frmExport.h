// frmExport: the options of the report of all access rights per directory.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A modal dialog that collects the report's root directory, the seven kinds of right to
// include (all ticked at first) and whether to include the users of the member groups. The
// caller shows it with exec() and then reads Cancelled() and the controls. The close box and
// Escape cancel, as "&Cancel" does: only "&Create report" asks for the report. The dialog has no
// default button: Return writes nothing. The folder browser starts at the typed root; cancelling it keeps the
// root as typed.
class frmExport : public QDialog {
    Q_OBJECT

public:
    // The folder picker: (title, flags, where it starts) -> chosen path, typed name or empty
    // when cancelled.
    using Browser =
        std::function<QString(const QString& title, int flags, const QString& start)>;

    explicit frmExport(QWidget* parent = nullptr);

    // True when "&Cancel" was pressed, or the dialog was closed with its close box or Escape.
    bool Cancelled() const { return m_cancelled; }

    // Replaces the folder picker (BrowseForFolder by default); for tests.
    void SetBrowser(Browser browser) { m_browser = std::move(browser); }

    QLineEdit* txtDir() const { return m_txtDir; }
    QPushButton* cmdBrowse() const { return m_cmdBrowse; }
    QPushButton* cmdCreate() const { return m_cmdCreate; }
    QPushButton* cmdClose() const { return m_cmdClose; }
    QCheckBox* chkList() const { return m_chkList; }
    QCheckBox* chkRead() const { return m_chkRead; }
    QCheckBox* chkExecute() const { return m_chkExecute; }
    QCheckBox* chkModify() const { return m_chkModify; }
    QCheckBox* chkWrite() const { return m_chkWrite; }
    QCheckBox* chkDelete() const { return m_chkDelete; }
    QCheckBox* chkFull() const { return m_chkFull; }
    QCheckBox* chkIncludeUsers() const { return m_chkIncludeUsers; }

    // The close box and Escape: Cancelled, then hidden.
    void reject() override;

private:
    void cmdBrowse_Click();

    QLineEdit* m_txtDir;
    QPushButton* m_cmdBrowse;
    QCheckBox* m_chkList;
    QCheckBox* m_chkRead;
    QCheckBox* m_chkExecute;
    QCheckBox* m_chkModify;
    QCheckBox* m_chkWrite;
    QCheckBox* m_chkDelete;
    QCheckBox* m_chkFull;
    QCheckBox* m_chkIncludeUsers;
    QPushButton* m_cmdCreate;
    QPushButton* m_cmdClose;
    bool m_cancelled = false;
    Browser m_browser;
};
