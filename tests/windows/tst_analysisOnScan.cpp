// The analysis window on a database that the built program filled with "-scan" of a local
// tree and of this computer's users: the rights tree of a member found on disk, its node
// report, the user list, the software list.
#include "analysis/frmAnalysis.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrInstalledSoftware.h"
#include "analysis/usrRightsTree.h"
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
};

QTEST_MAIN(tst_analysisOnScan)
#include "tst_analysisOnScan.moc"
