// usrGroupsRight: the "User group rights" view, the rights of one user group as a tree.
#pragma once

#include "analysis/usrRightsView.h"

// The rights view of one user group: its member picker lists the stored groups, its depth
// setting is NetworkgroupSubdirCount, and its rebuild traces its steps in the event log.
class usrGroupsRight : public usrRightsView {
    Q_OBJECT

public:
    explicit usrGroupsRight(QWidget* parent = nullptr);

    // Appends `line` and a line end to "Log.txt" of the program folder. Raises KrelvanError
    // when the file cannot be written.
    static void WriteLog(const QString& line);
};
