// The installed-software view over a real database: loading, the two filters through the pick
// list, sorting by column clicks, and the CSV export of the rows as shown.
#include "analysis/frmSelect.h"
#include "analysis/usrInstalledSoftware.h"
#include "support/AnalysisDb.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWindow>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Inserts one InstalledSoftware row; each value is passed through AnalysisDb::lit before it goes
// into the SQL text, so the test data can hold characters such as "|" or a backslash.
void software(const AnalysisDb& db, const QString& computer, const QString& program,
              const QString& version, const QString& publisher, const QString& source) {
    // The INSERT names no columns, so the values must follow the table's own column order:
    // computer, program, version, publisher, source.
    db.exec(QStringLiteral("INSERT INTO InstalledSoftware VALUES(%1,%2,%3,%4,%5)")
                .arg(AnalysisDb::lit(computer), AnalysisDb::lit(program), AnalysisDb::lit(version),
                     AnalysisDb::lit(publisher), AnalysisDb::lit(source)));
}

// The shown rows, each as its five texts joined by "|".
QStringList rows(const usrInstalledSoftware& view) {
    // Reads only the first five columns, so a row with fewer columns gives empty texts at the end
    // of its string.
    QStringList out;
    const QTreeWidget* list = view.lstViewSoftware();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList texts;
        for (int c = 0; c < 5; ++c)
            texts << list->topLevelItem(i)->text(c);
        out << texts.join(QLatin1Char('|'));
    }
    return out;
}

// Returns column c for each top-level row in the order the tree shows, so comparing whole lists
// checks the sort order as well as the contents.
QStringList column(const usrInstalledSoftware& view, int c) {
    QStringList out;
    for (int i = 0; i < view.lstViewSoftware()->topLevelItemCount(); ++i)
        out << view.lstViewSoftware()->topLevelItem(i)->text(c);
    return out;
}

// Runs `act` on the pick list once it is open.
void OnPickList(std::function<void(frmSelect*)> act) {
    // The zero-delay timer runs the lambda only after control returns to an event loop, which is
    // the modal dialog's own loop. The caller must therefore arm this before the click that opens
    // the dialog, because that click blocks until the dialog closes. `act` is captured by value
    // because OnPickList returns before it runs.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<frmSelect*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(dialog);
    });
}

// Chooses `entry` in the open pick list with OK.
void Choose(const QString& entry, QString* caption = nullptr) {
    // `caption` is a pointer into the calling test, whose frame is still blocked in the click
    // while this runs.
    OnPickList([entry, caption](frmSelect* d) {
        if (caption)
            *caption = d->windowTitle();
        const auto found = d->lstSelectOne()->findItems(entry, Qt::MatchExactly);
        // Fails the check when the entry is not offered in the pick list.
        QVERIFY(!found.isEmpty());
        // The item is made current before OK is clicked. An OK with nothing chosen leaves the
        // filters as they were, as cancelledOrClosedPickListChangesNothing shows.
        d->lstSelectOne()->setCurrentItem(found.first());
        d->cmdOK()->click();
    });
}

// Clicks 5 px inside the left edge of section c, at half the header's height. The tests that use
// this resize and show the view first, so the sections have real positions.
void ClickColumn(usrInstalledSoftware& view, int c) {
    QHeaderView* header = view.lstViewSoftware()->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(c) + 5, header->height() / 2));
}

} // namespace

class tst_softwareView : public QObject {
    Q_OBJECT

private:
    // A new database is built in init and dropped in cleanup, so no rows carry over from one test
    // to the next.
    std::unique_ptr<AnalysisDb> m_db;

    // PC01 holds both programs, which lets one filter narrow the other. The lowercase pc03 tests
    // exact matching. The sources cover empty, UNC and local paths, and "Small|s" is expected to
    // be shown as "Small's".
    void fill() {
        software(*m_db, "PC02", "Office", "16.0", "Maker", "\\\\srv\\inst");
        software(*m_db, "PC01", "Office", "15.0", "Maker", "");
        software(*m_db, "pc03", "Editor", "2.1", "Small|s", "/media/cd");
        software(*m_db, "PC01", "Editor", "3.0", "Small|s", "");
    }

private Q_SLOTS:
    void init() { m_db = std::make_unique<AnalysisDb>(); }
    void cleanup() { m_db.reset(); }

    void loadShowsEveryProgramSortedByComputer() {
        fill();
        usrInstalledSoftware view;
        // The preset "PC01" does not survive: the load resets both filter boxes to their "All"
        // texts and shows all four rows.
        view.txtComputer()->setText("PC01");
        view.LoadControl();
        QCOMPARE(view.txtComputer()->text(), QStringLiteral("All computers"));
        QCOMPARE(view.txtProgram()->text(), QStringLiteral("All programs"));
        QCOMPARE(column(view, 0), (QStringList{"PC01", "PC01", "PC02", "pc03"}));
        QVERIFY(rows(view).contains("pc03|Editor|2.1|Small's|/media/cd"));
        QCOMPARE(view.lblAnalysisProgress()->text(),
                 QStringLiteral("List of installed programs loaded."));
        // A finished load leaves the progress bar full.
        QCOMPARE(view.prgAnalysisProgress()->value(), view.prgAnalysisProgress()->maximum());
        const QTreeWidgetItem* header = view.lstViewSoftware()->headerItem();
        QCOMPARE(header->text(4), QStringLiteral("Install source"));
    }

    void filtersNarrowByComputerAndProgram() {
        fill();
        usrInstalledSoftware view;
        view.LoadControl();
        QString caption;
        // The answer is armed before the click, since the click blocks while the pick list is
        // open.
        Choose("PC01", &caption);
        view.cmdSelectComputer()->click();
        QCOMPARE(caption, QStringLiteral("Computers"));
        QCOMPARE(view.txtComputer()->text(), QStringLiteral("PC01"));
        QCOMPARE(column(view, 0), (QStringList{"PC01", "PC01"}));

        Choose("Office", &caption);
        view.cmdSelectProgram()->click();
        QCOMPARE(caption, QStringLiteral("Installed programs"));
        QCOMPARE(rows(view), QStringList{"PC01|Office|15.0|Maker|"});

        Choose("All programs");
        view.cmdSelectProgram()->click();
        QCOMPARE(column(view, 1).size(), 2);
        QCOMPARE(column(view, 0), (QStringList{"PC01", "PC01"}));

        Choose("All computers");
        view.cmdSelectComputer()->click();
        QCOMPARE(rows(view).size(), 4);

        // The filters compare exactly: pc03 does not pass PC03.
        view.txtComputer()->setText("PC03");
        // FilterList is called directly on the edited text, without the pick list.
        view.FilterList();
        QCOMPARE(rows(view), QStringList{});
        view.txtComputer()->setText("pc03");
        view.FilterList();
        QCOMPARE(column(view, 0), QStringList{"pc03"});
    }

    void cancelledOrClosedPickListChangesNothing() {
        fill();
        usrInstalledSoftware view;
        view.LoadControl();
        Choose("PC02");
        view.cmdSelectComputer()->click();
        const QStringList before = rows(view);
        QCOMPARE(before.size(), 1);

        // Both the cancel and the close-box cases pick row 0 first, so a choice is made and then
        // must be discarded.
        OnPickList([](frmSelect* d) {
            d->lstSelectOne()->setCurrentRow(0);
            d->cmdCancel()->click();
        });
        view.cmdSelectComputer()->click();
        OnPickList([](frmSelect* d) {
            d->lstSelectOne()->setCurrentRow(0);
            // Closes the dialog through its window, the way the title-bar close box does, not
            // through any button.
            d->windowHandle()->close(); // the close box
        });
        view.cmdSelectProgram()->click();
        // OK with nothing chosen.
        OnPickList([](frmSelect* d) { d->cmdOK()->click(); });
        view.cmdSelectComputer()->click();

        QCOMPARE(view.txtComputer()->text(), QStringLiteral("PC02"));
        QCOMPARE(view.txtProgram()->text(), QStringLiteral("All programs"));
        QCOMPARE(rows(view), before);
    }

    void filterBeforeAnyLoadDoesNothing() {
        fill();
        usrInstalledSoftware view;
        // No LoadControl has run, so there are no records to filter and the list stays empty after
        // the pick.
        Choose("PC01");
        view.cmdSelectComputer()->click();
        QCOMPARE(view.lstViewSoftware()->topLevelItemCount(), 0);
    }

    void failedLoadKeepsTheListAndItsRecords() {
        fill();
        usrInstalledSoftware view;
        view.LoadControl();
        const QStringList before = rows(view);
        // Dropping the table makes the second load fail.
        m_db->exec("DROP TABLE InstalledSoftware");
        view.LoadControl();
        QCOMPARE(rows(view), before);
        QVERIFY(view.lblAnalysisProgress()->text() !=
                QStringLiteral("List of installed programs loaded."));
        // The failure text names the missing table.
        QVERIFY(view.lblAnalysisProgress()->text().contains("InstalledSoftware"));
        // The filters still work on the records of the last good load.
        view.txtComputer()->setText("PC02");
        view.FilterList();
        QCOMPARE(column(view, 0), QStringList{"PC02"});
    }

    void columnClicksSortAndSecondClickFlips() {
        fill();
        usrInstalledSoftware view;
        view.resize(900, 600);
        view.show();
        view.LoadControl();
        ClickColumn(view, 2); // first click keeps the ascending order
        // Versions sort as text, not as numbers: "15.0" < "16.0" < "2.1" < "3.0", because '1'
        // sorts before '2'.
        QCOMPARE(column(view, 2), (QStringList{"15.0", "16.0", "2.1", "3.0"}));
        ClickColumn(view, 2);
        QCOMPARE(column(view, 2), (QStringList{"3.0", "2.1", "16.0", "15.0"}));
        ClickColumn(view, 0); // a new column keeps the descending order
        QCOMPARE(column(view, 0), (QStringList{"pc03", "PC02", "PC01", "PC01"}));
        // A refill keeps the order.
        view.txtProgram()->setText("Editor");
        view.FilterList();
        QCOMPARE(column(view, 0), (QStringList{"pc03", "PC01"}));
    }

    void exportWritesTheRowsAsShown() {
        fill();
        QTemporaryDir dir;
        const QString path = dir.filePath("soft.csv");
        usrInstalledSoftware view;
        view.resize(900, 600);
        view.show();
        view.LoadControl();
        view.txtProgram()->setText("Editor");
        view.FilterList();
        // Two clicks on Version give descending order, so the 3.0 row comes before the 2.1 row in
        // the file.
        ClickColumn(view, 2);
        ClickColumn(view, 2);
        int asked = 0;
        // The save dialog is replaced by a callback that returns the target path. `asked` counts
        // the calls, so the test can check the dialog is asked only once.
        view.SetSaveDialog([&](const QString&) {
            ++asked;
            return path;
        });
        QString said;
        // Armed before the export click, this answers the completion message and records its title
        // and text.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            said = box->windowTitle() + "|" + box->text();
            box->accept();
        });
        view.cmdExport()->click();
        QCOMPARE(asked, 1);
        // The export says what it wrote, and where.
        QCOMPARE(said, "Export|The list of installed programs has been exported to:\r\n\r\n" +
                           QFileInfo(path).absoluteFilePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Expected file contents: a header row, then the rows in their shown order with their
        // shown texts ("Small's"), ";" between fields, CRLF line ends and a final empty line.
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 QStringLiteral("Computer;Program;Version;Publisher;Install source\r\n"
                                "PC01;Editor;3.0;Small's;\r\n"
                                "pc03;Editor;2.1;Small's;/media/cd\r\n"
                                "\r\n"));
        f.close();

        // A cancelled save dialog writes nothing and says nothing.
        QFile::remove(path);
        // An empty path from the callback means a cancelled dialog: no file is written, and no
        // message box comes, since none is armed.
        view.SetSaveDialog([](const QString&) { return QString(); });
        view.cmdExport()->click();
        QVERIFY(!QFile::exists(path));
    }

    void failedExportShowsTheError() {
        fill();
        QTemporaryDir dir;
        usrInstalledSoftware view;
        view.LoadControl();
        // The path lies in a folder that does not exist, so opening the file for writing fails.
        view.SetSaveDialog([&](const QString&) { return dir.filePath("missing/soft.csv"); });
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
        });
        view.cmdExport()->click();
        QCOMPARE(title, QStringLiteral("Error"));
        QVERIFY(
            text.startsWith(QStringLiteral("Error while exporting the list of users. \r\n\r\n")));
        QVERIFY(text.size() > 45);
        QCOMPARE(icon, QMessageBox::Critical);
    }

    // No data is loaded; only the geometry computed for a shown 900 x 600 view is checked.
    void resizeLaysOutFromTheViewSize() {
        usrInstalledSoftware view;
        view.resize(900, 600);
        view.show();
        const QTreeWidget* list = view.lstViewSoftware();
        // 900 x 600 pixels are 13500 x 9000 twips.
        QCOMPARE(list->x() + list->width(), 900 - 300 / 15);
        // The bottom margin is 600 twips, which is 40 px, so the list ends at y = 560.
        QCOMPARE(list->y() + list->height(), 600 - 600 / 15);
        // The export button sits 375 twips, which is 25 px, above the bottom, so its top is at y =
        // 575.
        QCOMPARE(view.cmdExport()->y(), 600 - 375 / 15);
        QCOMPARE(view.prgAnalysisProgress()->x() + view.prgAnalysisProgress()->width(),
                 list->x() + list->width());
        // The progress text ends where the bar ends, right above it, and reaches no further left
        // than the button beside it.
        const QLabel* text = view.lblAnalysisProgress();
        const QProgressBar* bar = view.prgAnalysisProgress();
        QCOMPARE(text->x() + text->width(), bar->x() + bar->width());
        QVERIFY(text->y() + text->height() <= bar->y());
        QVERIFY(text->x() > view.cmdExport()->x() + view.cmdExport()->width());
    }
};

// QTEST_MAIN builds the QApplication that the widgets, modal dialogs and activeModalWidget lookups
// need.
QTEST_MAIN(tst_softwareView)
#include "tst_softwareView.moc"
