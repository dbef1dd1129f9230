// The pick list (stored computers and programs, search, both modes, close box) and the
// export-options dialog (defaults, folder or computer chosen, cancel).
#include "analysis/frmExport.h"
#include "analysis/frmSelect.h"
#include "support/AnalysisDb.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

namespace {

// Collects the text of every row in row order, so a comparison also checks the order in which the
// dialog placed the entries.
QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Collects only the rows whose selection flag is set, in row order; the multi-select cases expect
// more than one entry back.
QStringList selected(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            out << list->item(i)->text();
    return out;
}

// Adds one InstalledSoftware row with a fixed version and maker; AnalysisDb::lit makes each name
// an SQL literal, so the text goes in exactly as passed, stored form included.
void software(const AnalysisDb& db, const QString& computer, const QString& program) {
    db.exec(QStringLiteral("INSERT INTO InstalledSoftware VALUES(%1,%2,'1.0','Maker','')")
                .arg(AnalysisDb::lit(computer), AnalysisDb::lit(program)));
}

} // namespace

class tst_pickDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // LoadComputers reads whatever rows exist when it runs, so the empty case uses one dialog and
    // the filled case uses fresh ones.
    void storedComputersAndProgramsFollowTheirAllEntry() {
        AnalysisDb db;
        {
            // Scoped so this dialog is gone before any row is inserted; on an empty table the list
            // holds only the "All" entry and nothing counts as chosen.
            frmSelect dialog;
            dialog.LoadComputers();
            QCOMPARE(texts(dialog.lstItems()), QStringList{QStringLiteral("All computers")});
            QCOMPARE(dialog.lblTitle()->text(), QStringLiteral("Select a computer"));
            QVERIFY(!dialog.OKPressed());
        }
        software(db, QStringLiteral("PC01"), QStringLiteral("Office"));
        software(db, QStringLiteral("PC01"), QStringLiteral("Editor"));
        // "SRV|s" is the stored form; the dialog is expected to show it as "SRV's".
        software(db, QStringLiteral("SRV|s"), QStringLiteral("Office"));
        frmSelect computers;
        computers.LoadComputers();
        // The "All" entry must come first; the remaining names are sorted before comparing, so the
        // test does not depend on the order the rows come back in.
        QStringList got = texts(computers.lstItems());
        QCOMPARE(got.takeFirst(), QStringLiteral("All computers"));
        got.sort();
        // Stored texts come back decoded.
        QCOMPARE(got, (QStringList{QStringLiteral("PC01"), QStringLiteral("SRV's")}));
        // The single-select list shows the same entries as lstItems, the "All" entry included.
        QCOMPARE(texts(computers.lstSelectOne()), texts(computers.lstItems()));

        frmSelect programs;
        // PC01 and SRV's both have Office, yet Office appears once: the program list holds
        // distinct names.
        programs.LoadPrograms();
        got = texts(programs.lstItems());
        QCOMPARE(got.takeFirst(), QStringLiteral("All programs"));
        got.sort();
        QCOMPARE(got, (QStringList{QStringLiteral("Editor"), QStringLiteral("Office")}));
        QCOMPARE(programs.lblTitle()->text(), QStringLiteral("Select a program"));
    }

    void searchNarrowsTheListAndEnterChoosesTheFirst() {
        QStringList items{QStringLiteral("Server01"), QStringLiteral("server02"),
                          QStringLiteral("Desk01")};
        frmSelect dialog;
        dialog.SetCollection(items, QStringLiteral("Select a user"), true);
        dialog.show();
        // "SERV" keeps "Server01" and "server02" but drops "Desk01", so the match ignores case and
        // both lists are narrowed together.
        QTest::keyClicks(dialog.txtSearch(), QStringLiteral("SERV"));
        const QStringList narrowed{QStringLiteral("Server01"), QStringLiteral("server02")};
        QCOMPARE(texts(dialog.lstSelectOne()), narrowed);
        QCOMPARE(texts(dialog.lstItems()), narrowed);
        QVERIFY(dialog.isVisible());
        // Return in the search box takes the first remaining entry, hides the dialog and reports
        // it as row 0 of the narrowed lstItems.
        QTest::keyClick(dialog.txtSearch(), Qt::Key_Return);
        QVERIFY(dialog.OKPressed());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.lstItems()->currentRow(), 0);
        QCOMPARE(selected(dialog.lstItems()), QStringList{QStringLiteral("Server01")});
        // The caller's collection is left as it was.
        QCOMPARE(items.size(), 3);
    }

    // With "xyz" nothing matches, so Return has no entry to take: the dialog stays up and
    // OKPressed stays false.
    void enterWithNothingMatchingKeepsTheDialogOpen() {
        QStringList items{QStringLiteral("Server01"), QStringLiteral("Desk01")};
        frmSelect dialog;
        dialog.SetCollection(items, QStringLiteral("Select a user"), true);
        dialog.show();
        QTest::keyClicks(dialog.txtSearch(), QStringLiteral("xyz"));
        QTest::keyClick(dialog.txtSearch(), Qt::Key_Return);
        QCOMPARE(dialog.lstSelectOne()->count(), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.OKPressed());
        // Clearing the search shows everything again.
        dialog.txtSearch()->clear();
        QTest::keyClick(dialog.txtSearch(), Qt::Key_Backspace);
        // Both entries are back, in the caller's order.
        QCOMPARE(texts(dialog.lstSelectOne()), items);
    }

    // Three ways out of the same three-entry list: OK, a double-click, and Cancel.
    void okAndDoubleClickReportTheChosenEntry() {
        QStringList items{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        {
            frmSelect dialog;
            dialog.SetCollection(items, QStringLiteral("t"), true);
            dialog.show();
            // The choice is made in lstSelectOne; after OK, lstItems must carry it as current row
            // 2 with only "C" selected.
            dialog.lstSelectOne()->setCurrentRow(2);
            dialog.cmdOK()->click();
            QVERIFY(dialog.OKPressed());
            QCOMPARE(dialog.lstItems()->currentRow(), 2);
            QCOMPARE(selected(dialog.lstItems()), QStringList{QStringLiteral("C")});
        }
        {
            frmSelect dialog;
            dialog.SetCollection(items, QStringLiteral("t"), true);
            dialog.show();
            dialog.lstSelectOne()->setCurrentRow(1);
            // The signal is emitted directly in place of a real double-click, so no screen
            // position of the item is needed.
            Q_EMIT dialog.lstSelectOne()->itemDoubleClicked(dialog.lstSelectOne()->item(1));
            QVERIFY(dialog.OKPressed());
            QCOMPARE(selected(dialog.lstItems()), QStringList{QStringLiteral("B")});
        }
        {
            frmSelect dialog;
            dialog.SetCollection(items, QStringLiteral("t"), true);
            dialog.show();
            dialog.lstSelectOne()->setCurrentRow(1);
            // Cancel after a row was made current still hides the dialog with OKPressed false.
            dialog.cmdCancel()->click();
            QVERIFY(!dialog.isVisible());
            QVERIFY(!dialog.OKPressed());
        }
    }

    // The mode is the one given: a single-choice list whose first entry is a group named "All"
    // still reports the chosen entry.
    void singleChoiceListStartingWithAll() {
        QStringList groups{QStringLiteral("All"), QStringLiteral("Staff")};
        frmSelect dialog;
        dialog.SetCollection(groups, QStringLiteral("Select a user group"), true);
        dialog.show();
        QVERIFY(!dialog.txtSearch()->isHidden());
        // The caller's list keeps its two entries; single-choice mode puts no second "All" in
        // front of it.
        QCOMPARE(groups, (QStringList{QStringLiteral("All"), QStringLiteral("Staff")}));
        dialog.lstSelectOne()->setCurrentRow(1);
        dialog.cmdOK()->click();
        QVERIFY(dialog.OKPressed());
        // Row 1 is "Staff": the leading "All" is an ordinary entry here and shifts nothing.
        QCOMPARE(dialog.lstItems()->currentRow(), 1);
        QCOMPARE(selected(dialog.lstItems()), QStringList{QStringLiteral("Staff")});
    }

    // In multi mode SetCollection changes the caller's list in place; an empty list comes back
    // holding just "All".
    void multiSelectPutsAllInFrontOfTheCallersList() {
        QStringList empty;
        frmSelect dialog;
        dialog.SetCollection(empty, QStringLiteral("Select directories"), false);
        QCOMPARE(empty, QStringList{QStringLiteral("All")});
        QCOMPARE(texts(dialog.lstItems()), QStringList{QStringLiteral("All")});
        // Multi mode hides the search box and the single-select list and works on lstItems alone.
        QVERIFY(dialog.txtSearch()->isHidden());
        QVERIFY(dialog.lstSelectOne()->isHidden());
        QVERIFY(!dialog.lstItems()->isHidden());
        QCOMPARE(dialog.lblTitle()->text(), QStringLiteral("Select directories"));

        QStringList dirs{QStringLiteral("/srv/a"), QStringLiteral("/srv/b"),
                         QStringLiteral("/srv/c")};
        frmSelect multi;
        multi.SetCollection(dirs, QStringLiteral("Select directories"), false);
        multi.show();
        // With three directories, "All" is row 0, so "/srv/a" and "/srv/c" are rows 1 and 3.
        QCOMPARE(texts(multi.lstItems()),
                 (QStringList{QStringLiteral("All"), QStringLiteral("/srv/a"),
                              QStringLiteral("/srv/b"), QStringLiteral("/srv/c")}));
        multi.lstItems()->item(1)->setSelected(true);
        multi.lstItems()->item(3)->setSelected(true);
        multi.cmdOK()->click();
        QVERIFY(multi.OKPressed());
        // The single-select list does not overwrite the choice of the multi-select list.
        QCOMPARE(selected(multi.lstItems()),
                 (QStringList{QStringLiteral("/srv/a"), QStringLiteral("/srv/c")}));
    }

    void closeBoxHidesTheDialogWithNoChoice() {
        QStringList items{QStringLiteral("A"), QStringLiteral("B")};
        frmSelect dialog;
        dialog.SetCollection(items, QStringLiteral("t"), true);
        dialog.show();
        // Waits until the window is on screen, so the close request below goes to a shown native
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.lstSelectOne()->setCurrentRow(1);
        // The window system's close request, as the close box sends it.
        dialog.windowHandle()->close();
        // The close box only hides the dialog and records no choice, although row 1 was current.
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.OKPressed());
        // A close by the program still goes ahead.
        dialog.show();
        // close() returning true shows that a close made by the program itself is not refused.
        QVERIFY(dialog.close());
    }

    void pickListLaysOutItsControlsFromItsSize() {
        QStringList items{QStringLiteral("A")};
        frmSelect dialog;
        dialog.SetCollection(items, QStringLiteral("t"), true);
        dialog.resize(400, 500);
        dialog.show();
        // 400 pixels are 6000 twips; the list is 500 twips narrower.
        QCOMPARE(dialog.lstItems()->width(), 366);
        // OK and Cancel share one row, with OK to the left and a gap before Cancel.
        QCOMPARE(dialog.cmdOK()->y(), dialog.cmdCancel()->y());
        QVERIFY(dialog.cmdOK()->x() + dialog.cmdOK()->width() < dialog.cmdCancel()->x());
        // The search box's right edge lines up with the list's right edge.
        QCOMPARE(dialog.txtSearch()->x() + dialog.txtSearch()->width(),
                 dialog.lstItems()->x() + dialog.lstItems()->width());
        // "Search" shows whole, whatever the font: the icon and the box begin after it.
        const auto* label = dialog.findChild<QLabel*>(QStringLiteral("lblSearch"));
        const auto* icon = dialog.findChild<QLabel*>(QStringLiteral("imgSearch"));
        QVERIFY(label && icon);
        QVERIFY(label->width() >= label->sizeHint().width());
        QVERIFY(icon->x() > label->geometry().right());
        QVERIFY(dialog.txtSearch()->x() > icon->geometry().right());
        // A very small window keeps the minimum size: 1900 by 1500 twips.
        dialog.resize(20, 20);
        // 1900 and 1500 twips at 15 per pixel are 126.67 and 100 pixels, hence the bounds 126 and
        // 100.
        QVERIFY(dialog.width() >= 126 && dialog.height() >= 100);
        // Even at the minimum size, the list keeps a positive width.
        QVERIFY(dialog.lstItems()->width() > 0);
    }

    // The keyboard alone: focus starts in the search box (in the list without one), OK is the
    // default button, and Enter on the entry the keyboard stands on chooses it in both modes.
    void pickListByKeyboard() {
        QStringList one{QStringLiteral("A"), QStringLiteral("B")};
        frmSelect single;
        single.SetCollection(one, QStringLiteral("t"), true);
        single.show();
        QVERIFY(QTest::qWaitForWindowActive(&single));
        // In single mode, focus starts in txtSearch, and one Tab moves it into lstSelectOne.
        QCOMPARE(QApplication::focusWidget(), single.txtSearch());
        QVERIFY(single.cmdOK()->isDefault());
        QTest::keyClick(&single, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), single.lstSelectOne());
        // Down moves from row 0 "A" to row 1 "B"; Return on the list then chooses "B", reported as
        // row 1 of lstItems.
        QTest::keyClick(single.lstSelectOne(), Qt::Key_Down);
        QTest::keyClick(single.lstSelectOne(), Qt::Key_Return);
        QVERIFY(single.OKPressed());
        QCOMPARE(selected(single.lstItems()), QStringList{QStringLiteral("B")});
        QCOMPARE(single.lstItems()->currentRow(), 1);

        QStringList several{QStringLiteral("/a"), QStringLiteral("/b")};
        frmSelect multi;
        multi.SetCollection(several, QStringLiteral("t"), false);
        multi.show();
        QVERIFY(QTest::qWaitForWindowActive(&multi));
        // Multi mode has no search box, so focus starts in lstItems.
        QCOMPARE(QApplication::focusWidget(), multi.lstItems());
        // Row 2 is "/b" because "All" sits at row 0; NoUpdate moves the current row without
        // selecting it, so Return alone has to choose the entry the keyboard stands on.
        multi.lstItems()->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        QTest::keyClick(multi.lstItems(), Qt::Key_Return);
        QVERIFY(multi.OKPressed());
        QCOMPARE(selected(multi.lstItems()), QStringList{QStringLiteral("/b")});
    }

    void exportOptionsAcceptedAtOnce() {
        frmExport dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export options"));
        // exec() runs its own event loop, so the click is queued on a zero timer and runs once
        // that loop has started.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.cmdCreate()->click(); });
        dialog.exec();
        QVERIFY(!dialog.Cancelled());
        // Accepted straight away, the dialog keeps its defaults: the folder box empty, all seven
        // kind boxes ticked and the users box unticked.
        QCOMPARE(dialog.txtDir()->text(), QString());
        for (QCheckBox* kind :
             {dialog.chkList(), dialog.chkRead(), dialog.chkExecute(), dialog.chkModify(),
              dialog.chkWrite(), dialog.chkDelete(), dialog.chkFull()})
            QVERIFY(kind->isChecked());
        QVERIFY(!dialog.chkIncludeUsers()->isChecked());
        QCOMPARE(dialog.chkIncludeUsers()->text(),
                 QStringLiteral("Include the users from the groups in the report"));

        frmExport cancelled;
        // Close, queued the same way, leaves Cancelled true.
        QTimer::singleShot(0, &cancelled, [&cancelled] { cancelled.cmdClose()->click(); });
        cancelled.exec();
        QVERIFY(cancelled.Cancelled());
    }

    // Return after typing a root writes no report: the dialog has no default button, and
    // "&Create report" asks for it. The kind boxes say their kind.
    void exportOptionsByKeyboard() {
        frmExport dialog;
        bool browsed = false;
        // The stub only records that Browse was reached; none of the keys below may reach it.
        dialog.SetBrowser([&](const QString&, int, const QString&) {
            browsed = true;
            return QString();
        });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // No push button may be default or auto-default, so Return in a line edit has no button to
        // press.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault(), qPrintable(button->text()));
            QVERIFY2(!button->autoDefault(), qPrintable(button->text()));
        }
        dialog.txtDir()->setFocus();
        QTest::keyClicks(dialog.txtDir(), QStringLiteral("/srv/data"));
        QTest::keyClick(dialog.txtDir(), Qt::Key_Return);
        // Enter on a check box does not close the dialog either.
        QTest::keyClick(dialog.chkRead(), Qt::Key_Enter);
        QVERIFY(dialog.isVisible());
        QVERIFY(!browsed);
        // Only the explicit click on Create closes the dialog, and the typed folder is kept.
        dialog.cmdCreate()->click();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.Cancelled());
        QCOMPARE(dialog.txtDir()->text(), QStringLiteral("/srv/data"));
        const QStringList kinds{QStringLiteral("List"),  QStringLiteral("Read"),
                                QStringLiteral("Execute"), QStringLiteral("Modify"),
                                QStringLiteral("Write"), QStringLiteral("Delete"),
                                QStringLiteral("Full")};
        const QList<QCheckBox*> boxes{dialog.chkList(),   dialog.chkRead(),  dialog.chkExecute(),
                                      dialog.chkModify(), dialog.chkWrite(), dialog.chkDelete(),
                                      dialog.chkFull()};
        // Each kind box names its kind in both its tool tip and its accessible name, in the same
        // order as the kinds list.
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            QCOMPARE(boxes[i]->toolTip(), kinds[i]);
            QCOMPARE(boxes[i]->accessibleName(), kinds[i]);
        }
    }

    // The close box and Escape mean Cancel: no report of every directory.
    void exportClosedWithoutAButtonIsCancelled() {
        frmExport escaped;
        // Escape is sent once exec's loop runs and must leave Cancelled true.
        QTimer::singleShot(0, &escaped, [&escaped] { QTest::keyClick(&escaped, Qt::Key_Escape); });
        escaped.exec();
        QVERIFY(escaped.Cancelled());

        frmExport closed;
        QTimer::singleShot(0, &closed, [&closed] {
            // The window system's close request, as the close box sends it.
            closed.windowHandle()->close();
        });
        // Closing through the window system also ends exec, with the dialog hidden and Cancelled
        // true.
        closed.exec();
        QVERIFY(!closed.isVisible());
        QVERIFY(closed.Cancelled());
    }

    // Each row gives what the browser returns and what txtDir should hold afterwards.
    void exportBrowseTellsComputersFromFolders_data() {
        QTest::addColumn<QString>("browsed");
        QTest::addColumn<QString>("expected");
        // Only the bare name "FILESRV" gains a leading double backslash; the folder, network path
        // and drive rows come back unchanged.
        QTest::newRow("computer") << "FILESRV"
                                  << "\\\\FILESRV";
        QTest::newRow("local folder") << "/srv/data"
                                      << "/srv/data";
        QTest::newRow("network path") << "\\\\FILESRV\\share"
                                      << "\\\\FILESRV\\share";
        QTest::newRow("drive") << "C:\\Data"
                               << "C:\\Data";
        // A cancelled browse keeps what was typed.
        QTest::newRow("cancelled") << ""
                                   << "/old";
    }
    // The stub browser records its three arguments and returns the row's value.
    void exportBrowseTellsComputersFromFolders() {
        QFETCH(QString, browsed);
        QFETCH(QString, expected);
        frmExport dialog;
        // "/old" is the typed root: the browser must start there, and it must survive a cancelled
        // browse, which returns an empty string.
        dialog.txtDir()->setText(QStringLiteral("/old"));
        QString title;
        int flags = -1;
        QString start;
        dialog.SetBrowser([&](const QString& t, int f, const QString& s) {
            title = t;
            flags = f;
            start = s;
            return browsed;
        });
        dialog.cmdBrowse()->click();
        QCOMPARE(dialog.txtDir()->text(), expected);
        // Every row expects the title "Select a folder" and flags 0.
        QCOMPARE(title, QStringLiteral("Select a folder"));
        QCOMPARE(flags, 0);
        QCOMPARE(start, QStringLiteral("/old")); // the browser starts at the typed root
    }
};

QTEST_MAIN(tst_pickDialogs)
#include "tst_pickDialogs.moc"
