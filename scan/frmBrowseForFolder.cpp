// modBrowseForFolder: the folder picker (Qt's own folder dialog) and special-folder paths.
#include "scan/frmBrowseForFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The standard location that stands for a special-folder number, or false.
bool LocationOf(int folderId, QStandardPaths::StandardLocation* location) {
    switch (folderId) {
    case 0x00: // desktop
    case 0x10: // desktop folder
        *location = QStandardPaths::DesktopLocation;
        return true;
    case 0x05: // documents
        *location = QStandardPaths::DocumentsLocation;
        return true;
    case 0x0D:
        *location = QStandardPaths::MusicLocation;
        return true;
    case 0x0E:
        *location = QStandardPaths::MoviesLocation;
        return true;
    case 0x1A: // application data (roaming)
    case 0x23: // application data of all users
        *location = QStandardPaths::GenericConfigLocation;
        return true;
    case 0x1C: // local application data
        *location = QStandardPaths::GenericDataLocation;
        return true;
    case 0x20: // internet cache
        *location = QStandardPaths::GenericCacheLocation;
        return true;
    case 0x27:
        *location = QStandardPaths::PicturesLocation;
        return true;
    case 0x28: // the user's profile
        *location = QStandardPaths::HomeLocation;
        return true;
    default:
        return false;
    }
}

// The folder dialog. With `anyItem` a name that is no folder is accepted as typed, and a
// folder selected in the list is accepted rather than opened.
class FolderDialog : public QFileDialog {
public:
    FolderDialog(QWidget* owner, const QString& title, const QString& start, bool anyItem)
        : QFileDialog(owner, title, start), m_anyItem(anyItem) {}

    void accept() override {
        if (!m_anyItem) {
            QFileDialog::accept(); // refuses a name that is no existing folder
            return;
        }
        if (!selectedFiles().isEmpty())
            QDialog::accept();
    }

private:
    bool m_anyItem;
};

} // namespace

QString GetFolderPathByID(int folderId) {
    QStandardPaths::StandardLocation location;
    if (!LocationOf(folderId, &location))
        return {};
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        return {};
    // The folder is created when it is missing, as the shell does when asked with "create".
    if (!QDir().mkpath(path))
        return {};
    return QDir::cleanPath(path);
}

QString BrowseForFolder(QWidget* owner, const QString& title, int flags, int rootFolder) {
    QString start = QDir::homePath();
    if (rootFolder != 0) {
        const QString root = GetFolderPathByID(rootFolder);
        if (!root.isEmpty())
            start = root;
    }

    // With flags 1 only an existing folder is accepted; otherwise any name may be typed.
    FolderDialog dialog(owner, title, start, (flags & kBrowseFileSystemOnly) == 0);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return {};
    const QFileInfo info(chosen.first());
    if (info.isDir())
        return QDir::cleanPath(info.absoluteFilePath());
    // An item without a folder behind it: its name as shown (a computer name typed in).
    return info.fileName();
}
