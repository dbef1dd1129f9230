// usrUserInformation: the "User details" view, every stored user with its account details.
#pragma once

#include "analysis/usrListPage.h"

class QAction;
class QLabel;
class QMenu;
class QTreeWidget;

// The "User details" page: one row per stored user (name, path, "Yes"/"No" for disabled and
// password never expires, last login as "yyyy-MM-dd hh:mm:ss" or "0 (unknown)", description),
// sorted by any column (a second click on the same column flips the order), exported as a
// ";"-separated file of the rows as shown, and the user-group relations exported as a
// ";"-separated file or as the HTML report "UserGroups.html".
//
// A load or an export lets pending window messages through; while one runs the view refuses
// another (IsBusy()).
class usrUserInformation : public usrListPage {
    Q_OBJECT

public:
    explicit usrUserInformation(QWidget* parent = nullptr);
    ~usrUserInformation() override;

    // Loads every stored user into the list. A failing query leaves the list as it was and
    // its text in the status label. Refused while the view is busy.
    void LoadControl();
    // The two exports of the "Export" menu.
    void ExportUsers();
    void ExportUserGroupRelations();

    QTreeWidget* lstViewUsers() const { return m_lstViewUsers; }
    QMenu* mnuExport() const { return m_mnuExport; }
    QAction* mnuUserDetails() const { return m_mnuUserDetails; }
    QAction* mnuUserGroupRelations() const { return m_mnuUserGroupRelations; }

private:
    void LoadUsers();

    QTreeWidget* m_lstViewUsers;
    QMenu* m_mnuExport = nullptr;
    QAction* m_mnuUserDetails = nullptr;
    QAction* m_mnuUserGroupRelations = nullptr;
    QLabel* m_lblUserInformation = nullptr;

    // The save dialog's filter: the design filter until a relations export sets its own.
    QString m_dialogFilter;
};
