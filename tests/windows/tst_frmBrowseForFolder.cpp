// The folder picker: a chosen folder, a typed name that is no folder, a cancel; special folders.
#include "scan/frmBrowseForFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Runs `act` on the folder dialog once it is open.
void OnDialog(std::function<void(QFileDialog*)> act) {
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(dialog);
    });
}

// Types `text` into the dialog's name box and presses its accept button.
void TypeAndAccept(QFileDialog* dialog, const QString& text) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(text);
    static_cast<QDialog*>(dialog)->accept();
}

} // namespace

class tst_frmBrowseForFolder : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase() {
        // Special folders and the dialog's start folder live in a home of our own.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
    }

    void chosenFolderComesBackAsItsPath() {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/Data");
        QVERIFY(QDir().mkpath(data));
        for (int flags : {1, 0}) {
            OnDialog([&](QFileDialog* d) {
                QCOMPARE(d->windowTitle(), QStringLiteral("Select a folder"));
                d->setDirectory(dir.path());
                TypeAndAccept(d, data);
            });
            QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), flags, 0), data);
        }
        // The root keeps its separator.
        OnDialog([](QFileDialog* d) { TypeAndAccept(d, QStringLiteral("/")); });
        QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), 1, 0),
                 QStringLiteral("/"));
    }

    void nameThatIsNoFolderComesBackAsTypedWithAnyItem() {
        OnDialog([](QFileDialog* d) { TypeAndAccept(d, QStringLiteral("FILESRV")); });
        QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), 0, 0),
                 QStringLiteral("FILESRV"));
    }

    void cancelGivesEmptyText() {
        for (int flags : {1, 0}) {
            OnDialog([](QFileDialog* d) { d->reject(); });
            QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), flags, 0),
                     QString());
        }
    }

    void dialogOpensAtTheRootFolderWhenItExists() {
        QString seen;
        OnDialog([&](QFileDialog* d) {
            seen = QDir::cleanPath(d->directory().absolutePath());
            d->reject();
        });
        BrowseForFolder(nullptr, QStringLiteral("Select a folder"), 1, 0x05);
        QCOMPARE(seen, QDir::cleanPath(m_home.path() + QStringLiteral("/Documents")));
    }

    void specialFolders() {
        const QString desktop = GetFolderPathByID(0);
        QCOMPARE(desktop, QDir::cleanPath(m_home.path() + QStringLiteral("/Desktop")));
        QVERIFY(QFileInfo(desktop).isDir()); // created when missing
        QCOMPARE(GetFolderPathByID(0x28), QDir::cleanPath(m_home.path()));
        QCOMPARE(GetFolderPathByID(0x7F), QString());
        QCOMPARE(GetFolderPathByID(-1), QString());
    }
};

QTEST_MAIN(tst_frmBrowseForFolder)
#include "tst_frmBrowseForFolder.moc"
