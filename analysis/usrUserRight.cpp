// The "User rights" view.
#include "analysis/usrUserRight.h"

usrUserRight::usrUserRight(QWidget* parent) : usrRightsView(RightsView::Users, parent) {
    setObjectName(QStringLiteral("usrUserRight"));
}
