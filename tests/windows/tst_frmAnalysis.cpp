// The analysis window: the overview's hover and clicks, the tab rule, the close rule with the
// settings file it leaves, the minimum height, and a close during a run.
#include "analysis/frmAnalysis.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrUserInformation.h"
#include "analysis/usrUserRight.h"
#include "support/AnalysisDb.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {

QString settingsFile(const AnalysisDb& db) {
    QFile f(db.folder() + "Krelvan.ini");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void mouseOver(QWidget* w) {
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

int userRows(const frmAnalysis& w) {
    return w.UserInformation()->lstViewUsers()->topLevelItemCount();
}

} // namespace

class tst_frmAnalysis : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AnalysisDb> m_db;

private Q_SLOTS:
    void init() { m_db = std::make_unique<AnalysisDb>(); }
    void cleanup() { m_db.reset(); }

    void overviewHoverAndClick() {
        m_db->user("bob", "DOM\\bob", "False", "False", "01/01/1000", "", "");
        frmAnalysis w;
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("Analyses"));
        QCOMPARE(w.AnalysisTabPage()->count(), 5);
        QCOMPARE(w.AnalysisTabPage()->tabText(3), QStringLiteral("User details"));
        QVERIFY(w.fraExplanation(4)->isVisible());
        QCOMPARE(w.HighlightedEntry(), -1);

        const QColor normal(238, 242, 251);
        const QColor highlight(255, 224, 192);
        mouseOver(w.lblAnalysis(1));
        mouseOver(w.picAnalysis(3));
        QCOMPARE(w.HighlightedEntry(), 3);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(w.fraExplanation(i)->isVisible(), i == 3);
            QCOMPARE(w.picAnalysis(i)->palette().color(QPalette::Window),
                     i == 3 ? highlight : normal);
        }
        QVERIFY(!w.fraExplanation(4)->isVisible());
        QCOMPARE(w.fraExplanation(3)->title(), QStringLiteral("Explanation"));
        QCOMPARE(w.fraExplanation(2)->title(), QStringLiteral("Explanation "));

        // A click on "User details" chooses its tab and loads the list once; choosing the tab
        // that is already chosen loads nothing.
        QTest::mouseClick(w.lblAnalysis(2), Qt::LeftButton);
        QCOMPARE(w.AnalysisTabPage()->currentIndex(), 3);
        QCOMPARE(userRows(w), 1);
        m_db->user("ann", "DOM\\ann", "False", "False", "01/01/1000", "", "");
        QTest::mouseClick(w.lblAnalysis(2), Qt::LeftButton);
        QCOMPARE(userRows(w), 1);
        // Another tab and back: loaded again.
        w.AnalysisTabPage()->setCurrentIndex(0);
        w.AnalysisTabPage()->setCurrentIndex(3);
        QCOMPARE(userRows(w), 2);

        // Any width, but never lower than 6000 twips.
        w.resize(200, 100);
        QCOMPARE(w.height(), 400);
        QCOMPARE(w.width(), 200);
    }

    void tabRuleAndCloseRuleKeepTheDepths() {
        frmAnalysis w;
        w.show();
        w.AnalysisTabPage()->setCurrentIndex(1);
        QCOMPARE(w.GroupsRight()->txtSubDirs()->text(), QStringLiteral("3"));
        QVERIFY(w.UserRight()->txtSubDirs()->text().isEmpty());
        w.GroupsRight()->txtSubDirs()->setText("7");
        // Leaving a tab saves nothing; choosing a rights tab saves that view, then loads it.
        w.AnalysisTabPage()->setCurrentIndex(2);
        QCOMPARE(w.UserRight()->txtSubDirs()->text(), QStringLiteral("3"));
        QVERIFY(!settingsFile(*m_db).contains("NetworkgroupSubdirCount"));
        w.AnalysisTabPage()->setCurrentIndex(1);
        QVERIFY(settingsFile(*m_db).contains("NetworkgroupSubdirCount=7\r\n"));

        w.GroupsRight()->txtSubDirs()->setText("12");
        w.UserRight()->txtSubDirs()->setText("4.5");
        QVERIFY(w.close());
        const QString ini = settingsFile(*m_db);
        QVERIFY2(ini.contains("NetworkgroupSubdirCount=12\r\n"), qPrintable(ini));
        QVERIFY2(ini.contains("NetworkuserSubdirCount=4\r\n"), qPrintable(ini));

        // A new window reads them back.
        frmAnalysis again;
        again.AnalysisTabPage()->setCurrentIndex(2);
        QCOMPARE(again.UserRight()->txtSubDirs()->text(), QStringLiteral("4"));
    }

    void closeDuringARunWaitsForItsEnd() {
        m_db->group("Staff");
        m_db->permission("/srv/data", "Staff", "Full");
        frmAnalysis w;
        w.show();
        w.AnalysisTabPage()->setCurrentIndex(1);
        usrRightsView* view = w.GroupsRight();
        view->txtMember()->setText("Staff");
        bool closedDuringRun = true;
        QTimer::singleShot(0, &w, [&] {
            QVERIFY(view->IsBusy());
            closedDuringRun = w.close();
        });
        QCOMPARE(view->FilterList(), RebuildResult::Built);
        QVERIFY(!closedDuringRun);
        QVERIFY(w.isVisible());
        // The close goes ahead once the run has returned.
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(settingsFile(*m_db).contains("NetworkgroupSubdirCount=3\r\n"));
    }
};

QTEST_MAIN(tst_frmAnalysis)
#include "tst_frmAnalysis.moc"
