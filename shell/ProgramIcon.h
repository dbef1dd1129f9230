// The program's icon, drawn in code so that every window carries it without image files.
#pragma once

#include <QIcon>

// Krelvan's icon (a folder with a key) at the sizes that title bars, task bars and the
// notification area ask for. Made once, on first use; needs a QGuiApplication.
QIcon ProgramIcon();
