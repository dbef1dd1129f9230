// The program folder: the directory of the running executable, ending with "/".
#pragma once

#include <QString>

// Every file of the program (settings, database, logs, templates, "Updates/") lives here.
// Worked out from /proc/self/exe on first use; tests of the libraries point it elsewhere.
QString ProgramFolder();

// Makes ProgramFolder() answer `folder` (a "/" is appended when missing); an empty text
// goes back to the executable's own directory.
void SetProgramFolder(const QString& folder);
