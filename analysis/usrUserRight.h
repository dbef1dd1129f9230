// usrUserRight: the "User rights" view, the rights of one user as a tree.
#pragma once

#include "analysis/usrRightsView.h"

// The rights view of one user: its member picker lists the stored user paths, its depth
// setting is NetworkuserSubdirCount, its depth box takes digits and the decimal point only,
// and its node report names the user by the stored full name.
class usrUserRight : public usrRightsView {
    Q_OBJECT

public:
    explicit usrUserRight(QWidget* parent = nullptr);
};
