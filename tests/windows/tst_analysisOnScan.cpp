// The analysis window on a database that the built program filled with "-scan" of a local
// tree and of this computer's users: the rights tree of a member found on disk, its node
// report, the user list, the software list; and the window's hint before the first scan.
#include "analysis/frmAnalysis.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrInstalledSoftware.h"
#include "analysis/usrRightsTree.h"
#include "analysis/usrRightsView.h"
#include "analysis/usrUserInformation.h"
#include "analysis/usrViewParts.h"
#include "core/DatabaseSetup.h"
#include "platform/ProgramFolder.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

class tst_analysisOnScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyTabOnAScannedDatabase() {
        TempProgram program;
        const QString tree = program.folder() + QStringLiteral("tree");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/Data/Sub")));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/Data2")));
        program.writeFile(QStringLiteral("Krelvan.ini"),
                          QStringLiteral("[Options]\r\nScanUsers=1\r\nScanPrograms=0\r\n"
                                         "AllSubdirectories=1\r\n[Directories]\r\n"
                                         "DirectoryCount=1\r\nDirectory1=%1\r\n")
                              .arg(tree)
                              .toUtf8());
        const RunResult run = program.run({QStringLiteral("-scan")}, 120000);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

        const QString db = program.file(QStringLiteral("NetworkInfo.mdb"));
        // The member that the directories' owner entry gave (this computer's name and the user).
        const QStringList members = TestDatabase::Query(
            db, QStringLiteral("SELECT Member FROM Permissions WHERE Path='%1/Data/Sub' AND "
                               "Member LIKE '%\\%' ESCAPE '!' ORDER BY Member")
                    .arg(tree));
        QVERIFY2(!members.isEmpty(), "no named member on the scanned tree");

        SetProgramFolder(program.folder());
        gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + db;
        QList<QUrl> opened;
        ViewParts::SetDesktopOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });

        frmAnalysis w;
        w.show();
        w.AnalysisTabPage()->setCurrentIndex(1);
        usrRightsView* view = w.GroupsRight();
        view->txtMember()->setText(members.first());
        view->txtSubDirs()->setText(QStringLiteral("99"));
        for (int kind = 0; kind < 7; ++kind)
            view->chkKind(kind)->setChecked(false);
        QCOMPARE(view->FilterList(), RebuildResult::Built);
        const int sub = view->treeMaps()->Find(QStringLiteral("Scanned directories\\/") +
                                               tree.mid(1) + QStringLiteral("/Data/Sub/"));
        QVERIFY(sub >= 0);
        QCOMPARE(view->treeMaps()->Directory(sub), tree + QStringLiteral("/Data/Sub/"));
        const int data = view->treeMaps()->Find(QStringLiteral("Scanned directories\\/") +
                                                tree.mid(1) + QStringLiteral("/Data/"));
        view->treeMaps()->NodeItem(data)->setSelected(true);
        view->mnuReportNode()->trigger();
        const QString report = QString::fromUtf8(program.readFile(QStringLiteral("Report.html")));
        QVERIFY2(report.contains(QStringLiteral("<td>/Sub</td>")), qPrintable(report));
        QVERIFY(!report.contains(QStringLiteral("Data2")));
        QCOMPARE(opened.size(), 1);

        // The users of this computer, and the (empty) software list.
        w.AnalysisTabPage()->setCurrentIndex(3);
        QVERIFY(w.UserInformation()->lstViewUsers()->topLevelItemCount() > 0);
        QCOMPARE(w.UserInformation()->lblAnalysisProgress()->text(),
                 QStringLiteral("List of users loaded."));
        w.AnalysisTabPage()->setCurrentIndex(4);
        QCOMPARE(w.InstalledSoftware()->lblAnalysisProgress()->text(),
                 QStringLiteral("List of installed programs loaded."));
        QVERIFY(w.close());
        ViewParts::SetDesktopOpener({});
        SetProgramFolder(QString());
    }

    // The window opened before the first scan says that there is nothing to show. A scan run
    // while it stays open takes that hint away at the next refresh of a view, and when the
    // window is brought back in the main window's workspace; never before.
    void hintGoesAfterAScanWhileTheWindowIsOpen() {
        TempProgram program;
        const QString tree = program.folder() + QStringLiteral("tree");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/Data")));
        program.writeFile(QStringLiteral("Krelvan.ini"),
                          QStringLiteral("[Options]\r\nScanUsers=1\r\nScanPrograms=0\r\n"
                                         "OverwriteData=1\r\nAllSubdirectories=1\r\n"
                                         "[Directories]\r\nDirectoryCount=1\r\n"
                                         "Directory1=%1\r\n")
                              .arg(tree)
                              .toUtf8());
        const QString db = program.file(QStringLiteral("NetworkInfo.mdb"));
        SetProgramFolder(program.folder());
        gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + db;
        auto scan = [&] {
            const RunResult run = program.run({QStringLiteral("-scan")}, 120000);
            return run.finished && run.exitCode == 0;
        };

        QMdiArea area;
        auto* w = new frmAnalysis;
        QMdiSubWindow* frame = area.addSubWindow(w);
        QMdiSubWindow* other = area.addSubWindow(new QLabel(QStringLiteral("scan window")));
        area.resize(1400, 1000);
        area.show();
        area.setActiveSubWindow(frame);
        auto* hint = w->findChild<QLabel*>(QStringLiteral("lblNoScan"));
        QVERIFY(hint && hint->isVisible());

        // Refresh: the hint stays through the scan and goes with the view's rebuild.
        w->AnalysisTabPage()->setCurrentIndex(1);
        usrRightsView* view = w->GroupsRight();
        view->txtMember()->setText(QStringLiteral("Unix Group\\nobody-here"));
        QVERIFY(scan());
        QVERIFY(hint->isVisible());
        view->cmdFilter()->click();
        QVERIFY(!hint->isVisible());
        QCOMPARE(view->treeMaps()->Text(0),
                 QStringLiteral("The selected group has no rights in the scanned directories."));

        // Brought back: the scan runs while another window of the workspace is in front.
        for (const char* table : {"settings", "Permissions", "Users", "Groups", "UserGroup"})
            TestDatabase::Exec(db, QStringLiteral("DELETE FROM ") + QLatin1String(table));
        frame->hide();
        frame->show();
        QVERIFY(hint->isVisible());
        area.setActiveSubWindow(other);
        QVERIFY(scan());
        QVERIFY(hint->isVisible());
        area.setActiveSubWindow(frame);
        QVERIFY(!hint->isVisible());
        SetProgramFolder(QString());
    }

    // A first scan that ends with errors (a listed directory is missing) stores no date but
    // keeps the rows it read: the window shows them, without the hint that nothing can show.
    void noHintOverTheRowsOfAFirstScanThatFailed() {
        TempProgram program;
        const QString tree = program.folder() + QStringLiteral("tree");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/Data")));
        program.writeFile(QStringLiteral("Krelvan.ini"),
                          QStringLiteral("[Options]\r\nScanUsers=1\r\nScanPrograms=0\r\n"
                                         "OverwriteData=1\r\nAllSubdirectories=1\r\n"
                                         "[Directories]\r\nDirectoryCount=2\r\n"
                                         "Directory1=%1\r\nDirectory2=%1-missing\r\n")
                              .arg(tree)
                              .toUtf8());
        const RunResult run = program.run({QStringLiteral("-scan")}, 120000);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(run.err));
        const QString db = program.file(QStringLiteral("NetworkInfo.mdb"));
        QVERIFY(TestDatabase::Query(db, QStringLiteral("SELECT LastScanDate FROM settings"))
                    .isEmpty());
        QVERIFY(!TestDatabase::Query(db, QStringLiteral("SELECT Path FROM Permissions WHERE "
                                                        "Path='%1/Data'")
                                             .arg(tree))
                     .isEmpty());

        SetProgramFolder(program.folder());
        gConnectionString = QStringLiteral("DRIVER={MicroSoft Access Driver (*.MDB)};DBQ=") + db;
        frmAnalysis w;
        w.show();
        auto* hint = w.findChild<QLabel*>(QStringLiteral("lblNoScan"));
        QVERIFY(hint);
        QVERIFY(!hint->isVisible());
        // The users the scan read are listed.
        w.AnalysisTabPage()->setCurrentIndex(3);
        QVERIFY(w.UserInformation()->lstViewUsers()->topLevelItemCount() > 0);
        QVERIFY(!hint->isVisible());
        SetProgramFolder(QString());
    }
};

QTEST_MAIN(tst_analysisOnScan)
#include "tst_analysisOnScan.moc"
