// modBrowseForFolder: the folder picker (Qt's own folder dialog) and special-folder paths.
#pragma once

#include <QString>

class QWidget;

// Flags of BrowseForFolder: only file-system folders may be chosen, or any item.
constexpr int kBrowseFileSystemOnly = 1;
constexpr int kBrowseAnyItem = 0;

// Shows a modal folder dialog over `owner` (nullptr: no owner) titled `title`. With
// `flags` 1 only an existing folder (or a share typed as a network location) can be chosen;
// with 0 the user may also type a name that is no folder (a computer name). `rootFolder`
// names a special folder (see GetFolderPathByID) where the dialog opens when that folder
// exists; 0 opens at the user's home folder. `typed`, when not empty, is where the user's
// text already points: a local folder opens there (or at the nearest folder above it), any
// other text stands in the name box.
// Returns the chosen folder's path (no separator at its end, except "/" itself); a network
// location typed as "SERVER/SHARE", "//SERVER/SHARE", "smb://SERVER/SHARE" or
// "\\SERVER\SHARE" in its network form "\\SERVER\SHARE"; with flags 0 a typed name that
// names no folder as typed; an empty text when the user cancelled. A typed local path that
// does not exist is said in a message, and the dialog stays open. Raises nothing.
QString BrowseForFolder(QWidget* owner, const QString& title, int flags, int rootFolder,
                        const QString& typed = QString());

// The path of the special folder numbered `folderId` in the classic shell numbering (0 the
// desktop, 5 the documents, 0x0D music, 0x0E videos, 0x10 the desktop folder, 0x1A and 0x23
// application data, 0x1C local application data, 0x20 the cache, 0x27 pictures, 0x28 the
// user's home); the folder is created when missing. An empty text for any other number or
// when no path is known. Raises nothing.
QString GetFolderPathByID(int folderId);
