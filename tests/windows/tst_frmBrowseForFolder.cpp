// The folder picker: a chosen folder, a typed name that is no folder, a cancel; special folders.
#include "widgets/frmBrowseForFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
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

    // What was typed comes back whole: a network location in its network form, whatever way
    // it was written, with either flag.
    void typedNetworkLocationComesBackInItsNetworkForm_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("server/share") << "FILESRV/Data";
        QTest::newRow("//server/share") << "//FILESRV/Data";
        QTest::newRow("smb url") << "smb://FILESRV/Data/";
        QTest::newRow("unc") << "\\\\FILESRV\\Data";
    }
    void typedNetworkLocationComesBackInItsNetworkForm() {
        QFETCH(QString, typed);
        for (int flags : {1, 0}) {
            OnDialog([&](QFileDialog* d) { TypeAndAccept(d, typed); });
            QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), flags, 0),
                     QStringLiteral("\\\\FILESRV\\Data"));
        }
    }

    // A local path that does not exist is said, and the dialog stays open for another try.
    void missingLocalPathIsSaid() {
        for (int flags : {1, 0}) {
            QString said;
            OnDialog([&](QFileDialog* d) {
                QTimer::singleShot(0, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    QVERIFY(box);
                    said = box->text();
                    box->accept();
                    QTimer::singleShot(0, d, [d] {
                        QVERIFY(d->isVisible());
                        d->reject();
                    });
                });
                TypeAndAccept(d, QStringLiteral("/no/such/dir"));
            });
            QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), flags, 0),
                     QString());
            QVERIFY2(said.contains(QStringLiteral("/no/such/dir")), qPrintable(said));
        }
    }

    // The dialog starts at the folder typed before, or the nearest folder above it.
    void dialogStartsAtTheTypedFolder() {
        QTemporaryDir dir;
        for (const QString& typed : {dir.path(), dir.path() + QStringLiteral("/missing/sub")}) {
            QString seen;
            OnDialog([&](QFileDialog* d) {
                seen = QDir::cleanPath(d->directory().absolutePath());
                d->reject();
            });
            BrowseForFolder(nullptr, QStringLiteral("Select a folder"), 0, 0, typed);
            QCOMPARE(seen, QDir::cleanPath(dir.path()));
        }
        // A network location stays in the name box: OK gives it back.
        OnDialog([](QFileDialog* d) { static_cast<QDialog*>(d)->accept(); });
        QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("Select a folder"), 0, 0,
                                 QStringLiteral("\\\\FILESRV\\Data")),
                 QStringLiteral("\\\\FILESRV\\Data"));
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
