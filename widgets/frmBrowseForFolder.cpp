// modBrowseForFolder: the folder picker (Qt's own folder dialog) and special-folder paths.
#include "widgets/frmBrowseForFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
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

// The network form of a typed name, "\\SERVER\SHARE\DIR", or an empty text when the text does
// not name a network location. "smb://SERVER/SHARE", "//SERVER/SHARE", "\\SERVER\SHARE" name
// one; so does "SERVER/SHARE" when `relativeFolderExists` is false (no folder of that name
// lies below the dialog's folder). A local path ("/...") and a bare name never do.
QString NetworkForm(const QString& typed, bool relativeFolderExists) {
    QString rest;
    if (typed.startsWith(QStringLiteral("smb://"), Qt::CaseInsensitive))
        rest = typed.mid(6);
    else if (typed.startsWith(QStringLiteral("//")) || typed.startsWith(QStringLiteral("\\\\")))
        rest = typed.mid(2);
    else if (!typed.startsWith(QLatin1Char('/')) && !typed.contains(QLatin1Char(':')) &&
             (typed.contains(QLatin1Char('/')) || typed.contains(QLatin1Char('\\'))) &&
             !relativeFolderExists)
        rest = typed;
    else
        return {};
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    const QStringList elements = rest.split(separators, Qt::SkipEmptyParts);
    if (elements.isEmpty())
        return {};
    return QStringLiteral("\\\\") + elements.join(QLatin1Char('\\'));
}

// The folder dialog. What the user typed in the name box is what comes back: a network
// location in its network form, a name that is no folder as typed when any item may be chosen;
// a local path that does not exist is said and the dialog stays open.
class FolderDialog : public QFileDialog {
public:
    FolderDialog(QWidget* owner, const QString& title, const QString& start, bool anyItem)
        : QFileDialog(owner, title, start), m_anyItem(anyItem) {}

    // Text for the name box when the dialog shows (a start that the dialog cannot open).
    void setTypedText(const QString& text) { m_prefill = text; }
    // The chosen location when it is no folder of this computer (network form or typed name).
    QString typedResult() const { return m_typedResult; }

    void accept() override {
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        if (!typed.isEmpty()) {
            const QFileInfo local(QDir(directory()).absoluteFilePath(typed));
            const QString network = NetworkForm(typed, local.isDir());
            // A network location names a computer and, for a folder, its share.
            if (!network.isEmpty() &&
                (m_anyItem || network.count(QLatin1Char('\\')) >= 3)) {
                m_typedResult = network;
                QDialog::accept();
                return;
            }
            if (network.isEmpty() && !local.isDir() &&
                (typed.startsWith(QLatin1Char('/')) || typed.contains(QLatin1Char('/')))) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("The folder does not exist:\r\n\r\n") +
                                         local.absoluteFilePath());
                return;
            }
            if (m_anyItem && !local.exists()) {
                m_typedResult = typed; // a computer's name
                QDialog::accept();
                return;
            }
        }
        if (!m_anyItem) {
            QFileDialog::accept(); // refuses a name that is no existing folder
            return;
        }
        if (!selectedFiles().isEmpty())
            QDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        if (m_prefill.isEmpty())
            return;
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(m_prefill);
        m_prefill.clear();
    }

private:
    bool m_anyItem;
    QString m_prefill;
    QString m_typedResult;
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

QString BrowseForFolder(QWidget* owner, const QString& title, int flags, int rootFolder,
                        const QString& typed) {
    QString start = QDir::homePath();
    if (rootFolder != 0) {
        const QString root = GetFolderPathByID(rootFolder);
        if (!root.isEmpty())
            start = root;
    }
    // A typed local path opens its folder, or the nearest folder above it that exists; a
    // network location or a name stays in the name box, so that OK gives it back.
    QString prefill;
    if (!typed.isEmpty()) {
        QString folder = typed.startsWith(QLatin1Char('/')) ? QDir::cleanPath(typed) : QString();
        while (!folder.isEmpty() && !QFileInfo(folder).isDir())
            folder = folder == QStringLiteral("/") ? QString() : QFileInfo(folder).path();
        if (!folder.isEmpty())
            start = folder;
        if (folder != QDir::cleanPath(typed))
            prefill = typed;
    }

    // With flags 1 only an existing folder is accepted; otherwise any name may be typed.
    FolderDialog dialog(owner, title, start, (flags & kBrowseFileSystemOnly) == 0);
    dialog.setTypedText(prefill);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    if (!dialog.typedResult().isEmpty())
        return dialog.typedResult();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return {};
    const QFileInfo info(chosen.first());
    if (info.isDir())
        return QDir::cleanPath(info.absoluteFilePath());
    // An item without a folder behind it: its name as shown (a computer name typed in).
    return info.fileName();
}
