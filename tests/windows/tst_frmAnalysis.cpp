// The analysis window: the overview's hover and clicks, the tab rule, the close rule with the
// settings file it leaves, the minimum height, and a close during a run.
#include "analysis/frmAnalysis.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrRightsTree.h"
#include "analysis/usrUserInformation.h"
#include "analysis/usrUserRight.h"
#include "support/AnalysisDb.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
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

// What is wrong with the texts of one page: a label or button narrower or lower than its text,
// reaching out of the page, or lying over another control beside it.
QStringList clippedTexts(QWidget* page) {
    QStringList faults;
    const QList<QWidget*> all = page->findChildren<QWidget*>();
    for (QWidget* w : all) {
        auto* label = qobject_cast<QLabel*>(w);
        if ((!label && !qobject_cast<QAbstractButton*>(w)) || !w->isVisibleTo(page) ||
            (label && label->wordWrap()))
            continue;
        const QString name = w->objectName().isEmpty() ? label ? label->text() : w->accessibleName()
                                                       : w->objectName();
        QSize hint = w->sizeHint();
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // A push button's hint has the style's least width; what must show is its text
            // inside its frame.
            const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
            const QFontMetrics metrics = button->fontMetrics();
            hint = QSize(metrics.horizontalAdvance(QString(button->text()).remove('&')) + frame,
                         metrics.height() + frame);
        }
        if (w->width() < hint.width() || w->height() < hint.height())
            faults << QStringLiteral("%1 is %2x%3, its text needs %4x%5")
                          .arg(name)
                          .arg(w->width())
                          .arg(w->height())
                          .arg(hint.width())
                          .arg(hint.height());
        const QRect onPage(w->mapTo(page, QPoint(0, 0)), w->size());
        if (!page->rect().contains(onPage))
            faults << name + QStringLiteral(" reaches out of the page");
        const QList<QWidget*> siblings =
            w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* other : siblings) {
            // The tree's toolbar floats over the tree.
            if (other == w || !other->isVisibleTo(page) ||
                w->objectName().startsWith(QStringLiteral("picTreeNodes")))
                continue;
            if (w->geometry().intersects(other->geometry()))
                faults << name + QStringLiteral(" lies under ") + other->objectName();
        }
    }
    return faults;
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

        // Never lower than 6000 twips nor than the open "Tree nodes" panel needs, never
        // narrower than the texts of the views need.
        w.resize(200, 100);
        QVERIFY(w.height() >= 400);
        QCOMPARE(w.height(), w.minimumHeight());
        QCOMPARE(w.width(), w.minimumWidth());
        QVERIFY(w.minimumWidth() > 200);
        w.AnalysisTabPage()->setCurrentIndex(1);
        usrRightsView* view = w.GroupsRight();
        view->picTreeNodes_Click(0);
        const QRect panel = view->picTreeNodesFrame()->geometry();
        const QRect tree = view->treeMaps()->geometry();
        QVERIFY(tree.contains(panel));
        QVERIFY(panel.bottom() < view->cmdReport()->y());
        QVERIFY(panel.bottom() < view->prgAnalysisProgress()->y());
    }

    // Over a database without a scan the window says why it shows nothing; after a scan not.
    void hintWhileNoScanHasRun() {
        frmAnalysis w;
        w.show();
        auto* hint = w.findChild<QLabel*>(QStringLiteral("lblNoScan"));
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("There is nothing to show until a scan has run: "
                                              "choose Program > Scan network (F2) first."));
        QVERIFY(hint->geometry().right() < w.width());
        w.hide();
        m_db->exec("INSERT INTO settings VALUES('05/06/2024 10:00:00')");
        w.show();
        QVERIFY(!hint->isVisible());
    }

    // A database without a scan date that holds rows (a scan that failed keeps what it read)
    // has something to show: no hint. Rows of any table that a view shows count.
    void noHintOverRowsWithoutAScanDate_data() {
        QTest::addColumn<QString>("row");
        QTest::newRow("permission")
            << QStringLiteral("INSERT INTO Permissions (Path, Member, [Right], Inherited) "
                              "VALUES('/srv/data/', 'Staff', 'Full', '0')");
        QTest::newRow("user") << QStringLiteral("INSERT INTO Users (Userpath) VALUES('SRV\\jdoe')");
        QTest::newRow("group")
            << QStringLiteral("INSERT INTO Groups (Groupname) VALUES('SRV\\Staff')");
    }
    void noHintOverRowsWithoutAScanDate() {
        QFETCH(QString, row);
        m_db->exec("DELETE FROM settings");
        for (const char* table : {"Permissions", "Users", "Groups", "InstalledSoftware"})
            m_db->exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        frmAnalysis w;
        w.show();
        auto* hint = w.findChild<QLabel*>(QStringLiteral("lblNoScan"));
        QVERIFY(hint && hint->isVisible());
        w.hide();
        m_db->exec(row);
        w.show();
        QVERIFY(!hint->isVisible());
    }

    // Every text of every view shows whole, at the window's normal size, at its smallest and
    // maximized on a large screen.
    void textsShowWhole_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("normal") << 0;
        QTest::newRow("smallest") << 1;
        QTest::newRow("large") << 2;
    }
    void textsShowWhole() {
        QFETCH(int, size);
        frmAnalysis w;
        w.show();
        if (size == 1)
            w.resize(w.minimumSize());
        else if (size == 2)
            w.resize(1600, 1000);
        QTabWidget* tabs = w.AnalysisTabPage();
        for (int i = 1; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
            const QStringList faults = clippedTexts(tabs->widget(i));
            QVERIFY2(faults.isEmpty(),
                     qPrintable(tabs->tabText(i) + QStringLiteral(": ") + faults.join("; ")));
        }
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
