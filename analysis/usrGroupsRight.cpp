// The "User group rights" view.
#include "analysis/usrGroupsRight.h"

#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"

#include <QFile>

usrGroupsRight::usrGroupsRight(QWidget* parent) : usrRightsView(RightsView::Groups, parent) {
    setObjectName(QStringLiteral("usrGroupsRight"));
}

// Each call opens, appends to and closes the file (the QFile closes when it goes out of scope), so
// lines from repeated calls stack up in order; a failed open or a short write raises with Qt's
// error text.
void usrGroupsRight::WriteLog(const QString& line) {
    QFile file(ProgramFolder() + QStringLiteral("Log.txt"));
    const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        throw KrelvanError(ErrorNumber::PathFileAccess, file.errorString());
}
