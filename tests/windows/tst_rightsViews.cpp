// The rights views over a real database: from the pickers to the tree, the node's right,
// Explore, both reports (rows, escaping, the directory boundary, an apostrophe in a name),
// the depth setting, and a second start refused while a run lets messages through.
#include "analysis/DirectoriesReport.h"
#include "analysis/frmExport.h"
#include "analysis/frmSelect.h"
#include "analysis/usrGroupsRight.h"
#include "analysis/usrRightsTree.h"
#include "analysis/usrUserRight.h"
#include "analysis/usrViewParts.h"
#include "support/AnalysisDb.h"
#include "support/FileBytes.h"
#include "support/OnModal.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Chooses the entries `entries` in the open pick list (none: OK with nothing chosen).
void Pick(const QStringList& entries, bool ok = true) {
    // Pick is called before the click that opens the pick list; the callback then works on that
    // dialog while it is open.
    OnModal<frmSelect>([entries, ok](frmSelect* d) {
        // In single mode lstSelectOne is the visible list; in multi mode it is hidden, so the
        // entries are picked in lstItems.
        QListWidget* list = d->lstSelectOne()->isVisible() ? d->lstSelectOne() : d->lstItems();
        for (const QString& entry : entries) {
            // Entries are found by exact text, so they must be given as the dialog shows them,
            // e.g. "Unix User\\O'Brien" and not the stored "O|Brien".
            const auto found = list->findItems(entry, Qt::MatchExactly);
            QVERIFY2(!found.isEmpty(), qPrintable(entry));
            found.first()->setSelected(true);
            // The Select flag keeps earlier picks selected, so several entries can be chosen in
            // multi mode.
            list->setCurrentItem(found.first(), QItemSelectionModel::Select);
        }
        (ok ? d->cmdOK() : d->cmdCancel())->click();
    });
}

QString ReadFile(const QString& path) {
    return QString::fromUtf8(ReadWholeFile(path, "<missing>"));
}

// The report without its date, which changes from run to run.
QString Undated(const QString& report) {
    // Every match of two digits, slash, two digits, slash, four digits, a space and three
    // colon-separated digit pairs becomes "DATE", so a report compares equal from run to run.
    QString text = report;
    text.replace(QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d")),
                 QStringLiteral("DATE"));
    return text;
}

} // namespace

class tst_rightsViews : public QObject {
    Q_OBJECT

private:
    // A fresh database for each test, made in init and released in cleanup.
    std::unique_ptr<AnalysisDb> m_db;
    // The URLs handed to the stubbed desktop opener, in order; tests check what Explore and the
    // reports tried to open.
    QList<QUrl> m_opened;

    // Every report action writes Report.html in the database folder, and this reads the latest
    // one.
    QString report() const { return Undated(ReadFile(m_db->folder() + "Report.html")); }

    // Picks the member, shows every level and rebuilds with no kind ticked (no filter, so that
    // a right that names no kind shows too).
    void build(usrRightsView& view, const QString& member) {
        // Kind boxes 0 to 6, all cleared.
        for (int kind = 0; kind < 7; ++kind)
            view.chkKind(kind)->setChecked(false);
        Pick({member});
        view.cmdSelectMember()->click();
        QCOMPARE(view.txtMember()->text(), member);
        // 99 levels is deep enough to show every node of the scanned paths.
        view.txtSubDirs()->setText(QStringLiteral("99"));
        // Built means the rebuild ran to the end; other tests expect QueryFailed and Refused.
        QCOMPARE(view.FilterList(), RebuildResult::Built);
    }

    int node(const usrRightsView& view, const QString& key) const {
        // Node keys begin with the root caption and a backslash, e.g. "/srv/data/" is looked up as
        // "Scanned directories\\/srv/data/".
        const int n = view.treeMaps()->Find(QStringLiteral("Scanned directories\\") + key);
        // Find gives a negative index when no node has the key; the warning names the key, so a
        // failing check on the result can be traced.
        if (n < 0)
            qWarning() << "no node" << key;
        return n;
    }

    void select(usrRightsView& view, int n) {
        // Cleared first so that only node n ends up selected; n below zero leaves nothing
        // selected, the no-node case.
        view.treeMaps()->clearSelection();
        if (n >= 0)
            view.treeMaps()->NodeItem(n)->setSelected(true);
    }

private Q_SLOTS:
    void init() {
        // Each test gets its own database and folder, so one test's reports and ini files do not
        // reach the next.
        m_db = std::make_unique<AnalysisDb>();
        m_opened.clear();
        // The stub records each URL and answers true, so nothing really opens and the views see
        // success.
        ViewParts::SetDesktopOpener([this](const QUrl& url) {
            m_opened << url;
            return true;
        });
        // Small templates, so that the reports can be compared whole.
        QVERIFY(WriteWholeFile(
            m_db->folder() + "Permissions.html",
            "<p>[date]|[member]|[directory]</p>\n<table>\n<tr><td>[sub-directory]</td>"
            "<td>[permission]</td></tr>\n</table>"));
        // The bracketed fields are what the report writers fill in; each row template sits between
        // the table tags.
        QVERIFY(WriteWholeFile(m_db->folder() + "Directories.html",
                               "<p>[root]</p><table>\n<tr><td>[sub-directory]</td><td>[member]</td>"
                               "<td>[description]</td><td>[permission]</td></tr>\n</table>"));
        // The scan's rows, stored encoded ("'" as "|").
        m_db->group("Staff");
        // "Admins" also has /srv/data2, so the reports must keep to the chosen member.
        m_db->group("Admins");
        // "Staff" has four local paths and one network path.
        m_db->permission("/srv/data", "Staff", "Deny: Write");
        m_db->permission("/srv/data/sub", "Staff", "Full");
        // A path holding <, >, & and a double quote checks the HTML escaping in the reports.
        m_db->permission("/srv/data/a<b>&\"c", "Staff", "Modify");
        m_db->permission("/srv/data2", "Staff", "Read");
        // A numeric right that is not one of the named kinds; the tree is expected to show it as
        // "Unknown (1048576)".
        m_db->permission("\\\\fs1\\Share\\Dir", "Staff", "1048576");
        m_db->permission("/srv/admin", "Admins", "Full");
        m_db->permission("/srv/data2", "Admins", "Full");
        // The user "O|Brien" has the full name "Pat O|Brien", both in stored form; the reports are
        // expected to show the full name.
        m_db->user("O|Brien", "Unix User\\O|Brien", "False", "False", "01/01/1000", "",
                   "Pat O|Brien");
        m_db->permission("/home/obrien", "Unix User\\O|Brien", "Modify");
    }
    void cleanup() {
        // An empty opener replaces the stub, so the lambda that captured this test does not
        // outlive it.
        ViewParts::SetDesktopOpener({});
        m_db.reset();
    }

    void pickersFillTheBoxes() {
        // Three directories, one with a comma in its name and one network share, feed the
        // directory picker.
        QVERIFY(WriteWholeFile(m_db->folder() + "Krelvan.ini",
                               "[Directories]\r\nDirectoryCount=3\r\nDirectory1=/srv/data\r\n"
                               "Directory2=D:\\Smith, John\r\nDirectory3=\\\\fs1\\Share\r\n"));
        usrGroupsRight view;
        QCOMPARE(view.txtMember()->text(), QStringLiteral("<Select a user group>"));

        Pick({"Staff"}, false); // Cancel changes nothing
        view.cmdSelectMember()->click();
        QCOMPARE(view.txtMember()->text(), QStringLiteral("<Select a user group>"));
        Pick({"Admins"});
        view.cmdSelectMember()->click();
        QCOMPARE(view.txtMember()->text(), QStringLiteral("Admins"));
        // A successful member pick also reports the loaded list in the status label.
        QCOMPARE(view.lblAnalysisProgress()->text(),
                 QStringLiteral("List of available user groups loaded."));
        Pick({}); // OK with nothing chosen puts the placeholder back
        view.cmdSelectMember()->click();
        QCOMPARE(view.txtMember()->text(), QStringLiteral("<Select a user group>"));

        Pick({"/srv/data", "D:\\Smith, John"});
        view.cmdSelectDirectory()->click();
        // The box joins entries with ", " and so cannot show where "D:\\Smith, John" ends;
        // Directories() keeps the two entries apart.
        QCOMPARE(view.txtDirectories()->text(), QStringLiteral("/srv/data, D:\\Smith, John"));
        QCOMPARE(view.Directories(), (QStringList{"/srv/data", "D:\\Smith, John"}));
        // "All" together with another entry means all scanned directories and an empty list.
        Pick({"All", "/srv/data"});
        view.cmdSelectDirectory()->click();
        QCOMPARE(view.txtDirectories()->text(), QStringLiteral("All scanned directories"));
        QVERIFY(view.Directories().isEmpty());
        Pick({});
        view.cmdSelectDirectory()->click();
        // OK with nothing chosen leaves the directory box empty, not a placeholder as for members.
        QCOMPARE(view.txtDirectories()->text(), QString());

        usrUserRight users;
        // The user view has its own placeholder text.
        QCOMPARE(users.txtMember()->text(), QStringLiteral("<Select an user>"));
        // The pick list shows the decoded name with an apostrophe, and the box receives it in that
        // form.
        Pick({"Unix User\\O'Brien"});
        users.cmdSelectMember()->click();
        QCOMPARE(users.txtMember()->text(), QStringLiteral("Unix User\\O'Brien"));
    }

    void nodeRightsAndExplore() {
        usrGroupsRight view;
        build(view, "Staff");
        struct Case {
            QString key;
            QString right;
            QString opens; // empty: Explore opens nothing
        };
        // The empty key is the root; the network path's key is upper case while Explore opens the
        // stored case as an smb URL; the root opens nothing.
        const QList<Case> cases = {
            {"", "None", ""}, // the root
            {"/srv/data/", "Deny: Write", "file:///srv/data/"},
            {"/srv/data/sub/", "Full", "file:///srv/data/sub/"},
            {"FS1\\SHARE\\DIR\\", "Unknown (1048576)", "smb://fs1/Share/Dir"},
        };
        for (const Case& c : cases) {
            const int n = node(view, c.key);
            QVERIFY(n >= 0);
            QTreeWidgetItem* item = view.treeMaps()->NodeItem(n);
            view.treeMaps()->scrollToItem(item);
            // The right is read after a real click on the item's centre; scrolling first keeps
            // that centre inside the viewport.
            QTest::mouseClick(view.treeMaps()->viewport(), Qt::LeftButton, {},
                              view.treeMaps()->visualItemRect(item).center());
            QCOMPARE(view.lblNetworkRight()->text(), c.right);
            m_opened.clear();
            // Explore acts on the selected node, so the node is selected explicitly before the
            // action.
            select(view, n);
            view.mnuExplore()->trigger();
            QCOMPARE(m_opened.size(), c.opens.isEmpty() ? 0 : 1);
            if (!c.opens.isEmpty())
                QCOMPARE(m_opened.first().toString(), c.opens);
        }

        // A rebuild whose query fails keeps the old nodes while the rights are gone: a node
        // whose tag points past the end shows "None".
        m_db->exec("DROP TABLE Permissions");
        // With the table gone the rebuild reports QueryFailed and leaves colRights empty.
        QCOMPARE(view.FilterList(), RebuildResult::QueryFailed);
        QVERIFY(view.colRights().isEmpty());
        // The /srv/data node is still in the tree after the failed rebuild.
        const int data = node(view, "/srv/data/");
        QVERIFY(data >= 0);
        QTreeWidgetItem* item = view.treeMaps()->NodeItem(data);
        QTest::mouseClick(view.treeMaps()->viewport(), Qt::LeftButton, {},
                          view.treeMaps()->visualItemRect(item).center());
        QCOMPARE(view.lblNetworkRight()->text(), QStringLiteral("None"));
    }

    // A long right shows whole, clear of the progress text and bar; a rebuild clears it.
    void longSelectedRightShowsWholeAndARebuildClearsIt() {
        // Every deny kind joined with "&" gives a right long enough to test the label's width.
        const QString right = QStringLiteral("Deny: List&Read&Execute&Modify&Write&Delete");
        m_db->permission("/srv/long", "Staff", right);
        usrGroupsRight view;
        // Shown at a fixed size so the label, progress text and bar have real geometry to compare.
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        build(view, "Staff");
        QTreeWidgetItem* item = view.treeMaps()->NodeItem(node(view, "/srv/long/"));
        view.treeMaps()->scrollToItem(item);
        QTest::mouseClick(view.treeMaps()->viewport(), Qt::LeftButton, {},
                          view.treeMaps()->visualItemRect(item).center());
        QLabel* shown = view.lblNetworkRight();
        QCOMPARE(shown->text(), right);
        // The label is at least as wide as the text in its own font, so none of it is cut off.
        QVERIFY(shown->width() >= shown->fontMetrics().horizontalAdvance(right));
        const QRect text = shown->geometry();
        QVERIFY(!text.intersects(view.lblAnalysisProgress()->geometry()));
        QVERIFY(!text.intersects(view.prgAnalysisProgress()->geometry()));
        // The progress bar ends no further right than the tree.
        QVERIFY(view.prgAnalysisProgress()->geometry().right() <=
                view.treeMaps()->geometry().right());
        // The layout keeps it so when the view is resized.
        view.resize(800, 500);
        QVERIFY(!shown->geometry().intersects(view.prgAnalysisProgress()->geometry()));

        // A successful rebuild puts the shown right back to "None".
        QCOMPARE(view.FilterList(), RebuildResult::Built);
        QCOMPARE(shown->text(), QStringLiteral("None"));
    }

    void nodeReportAndTreeReport() {
        usrGroupsRight view;
        build(view, "Staff");
        select(view, node(view, "/srv/data/"));
        view.mnuReportNode()->trigger();
        // The node by its full path and what lies below it, by the stored paths, escaped; not
        // /srv/data2.
        QCOMPARE(report(), QStringLiteral("<p>DATE|Staff|All scanned directories</p>\n<table>\n"
                                          "<tr><td>/srv/data</td><td>Deny: Write</td></tr>"
                                          "<tr><td>/a&lt;b&gt;&amp;&quot;c</td><td>Modify</td></tr>"
                                          "<tr><td>/sub</td><td>Full</td></tr>\n</table>\r\n"));
        // The written report is opened once, as a local file URL.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_db->folder() + "Report.html")});

        // The tree report lists every node in order with full paths, parents with no right of
        // their own as "None", and the network path in its stored case.
        view.mnuReportTree()->trigger();
        QCOMPARE(report(),
                 QStringLiteral("<p>DATE|Staff|All scanned directories</p>\n<table>\n"
                                "<tr><td>/</td><td>None</td></tr>"
                                "<tr><td>/srv</td><td>None</td></tr>"
                                "<tr><td>/srv/data</td><td>Deny: Write</td></tr>"
                                "<tr><td>/srv/data/a&lt;b&gt;&amp;&quot;c</td><td>Modify</td></tr>"
                                "<tr><td>/srv/data/sub</td><td>Full</td></tr>"
                                "<tr><td>/srv/data2</td><td>Read</td></tr>"
                                "<tr><td>\\\\fs1</td><td>None</td></tr>"
                                "<tr><td>\\\\fs1\\Share</td><td>None</td></tr>"
                                "<tr><td>\\\\fs1\\Share\\Dir</td><td>Unknown (1048576)</td></tr>"
                                "\n</table>\r\n"));

        // No node chosen: the page fields only; no group chosen: "None".
        view.txtMember()->setText("<Select a user group>");
        // With no node selected the table is empty, and the placeholder member is reported as
        // "None".
        select(view, -1);
        view.mnuReportNode()->trigger();
        QCOMPARE(
            report(),
            QStringLiteral("<p>DATE|None|All scanned directories</p>\n<table>\n\n</table>\r\n"));
    }

    // Where nothing opens the report or the directory, the user is told, with the full path.
    void desktopThatCannotOpenIsSaid() {
        // The opener answers false for every URL, so each action has to fall back to a message
        // box.
        ViewParts::SetDesktopOpener([](const QUrl&) { return false; });
        usrGroupsRight view;
        build(view, "Staff");
        const QString report = m_db->folder() + "Report.html";
        struct Case {
            QAction* action;
            int node;
            QString said;
        };
        // The tree report needs no node (-1); the node report and Explore each act on a selected
        // node.
        const QList<Case> cases = {
            {view.mnuReportTree(), -1,
             "Report|The desktop could not open the report. It has been written to:\r\n\r\n" +
                 report},
            {view.mnuReportNode(), node(view, "/srv/data/"),
             "Report|The desktop could not open the report. It has been written to:\r\n\r\n" +
                 report},
            {view.mnuExplore(), node(view, "/srv/data/sub/"),
             "Explore|The desktop could not open the directory:\r\n\r\n/srv/data/sub/"},
        };
        for (const Case& c : cases) {
            select(view, c.node);
            QString said;
            // The box's title and text are joined with "|" into one string per case, and the box
            // is accepted so the action can return.
            OnModal<QMessageBox>([&said](QMessageBox* box) {
                said = box->windowTitle() + "|" + box->text();
                box->accept();
            });
            c.action->trigger();
            QCOMPARE(said, c.said);
        }
        // The report file exists even though the desktop did not open it.
        QVERIFY(QFile::exists(report));
    }

    void userReportNamesTheFullName() {
        usrUserRight view;
        // The member is picked by its decoded name; the node key stays the stored path
        // "/home/obrien/".
        build(view, "Unix User\\O'Brien");
        QVERIFY(node(view, "/home/obrien/") >= 0);
        view.mnuReportTree()->trigger();
        // The full name appears with its apostrophe HTML-escaped as &#39;.
        QVERIFY2(report().contains("<p>DATE|Pat O&#39;Brien|All scanned directories</p>"),
                 qPrintable(report()));
        QVERIFY(report().contains("<tr><td>/home/obrien</td><td>Modify</td></tr>"));
    }

    void reportFailuresSayWhy() {
        usrGroupsRight view;
        build(view, "Staff");
        // "earlier" stands for a previous report; every failing case must leave it untouched.
        QVERIFY(WriteWholeFile(m_db->folder() + "Report.html", "earlier"));
        struct Case {
            QByteArray templateText; // empty: no template file
            QString title;
            QString text;
        };
        const QString path = m_db->folder() + "Permissions.html";
        // Three failures: no template file; a template without the [sub-directory] field; a
        // template with the field but no <tr> row. Each has its own title and opening text.
        const QList<Case> cases = {
            {"", "Krelvan", "Export template not found:\r\n" + path},
            {"<table><tr><td>[permission]</td></tr></table>", "Error export",
             "Could not find the field [sub-directory] in the export template.\r\n\r\n" + path},
            {"<table><td>[sub-directory]</td></table>", "Error export permissions",
             "Error while exporting the permissions.\r\n\r\nError number: "},
        };
        for (const Case& c : cases) {
            // The template is removed each time and written back only when the case has text, so
            // the first case runs with none.
            QFile::remove(path);
            if (!c.templateText.isEmpty())
                QVERIFY(WriteWholeFile(path, c.templateText));
            QString title;
            QString text;
            OnModal<QMessageBox>([&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
            view.mnuReportTree()->trigger();
            QCOMPARE(title, c.title);
            // Only the start is compared, because the third message goes on with an error number.
            QVERIFY2(text.startsWith(c.text), qPrintable(text));
            QCOMPARE(ReadFile(m_db->folder() + "Report.html"), QStringLiteral("earlier"));
        }
        // No failing case opened anything.
        QVERIFY(m_opened.isEmpty());
    }

    void reportOfAllDirectories() {
        // Moves /srv/data/sub to the user, so the all-directories report must show that member's
        // full name.
        m_db->exec("UPDATE Permissions SET Member='Unix User\\O|Brien' WHERE Path='/srv/data/sub'");
        usrGroupsRight view;
        // Cancel: no query, no file.
        OnModal<frmExport>([](frmExport* d) { d->cmdClose()->click(); });
        // Cancelled options: no report file is created.
        view.mnuAllDirectories()->trigger();
        QVERIFY(!QFile::exists(m_db->folder() + "Report.html"));

        // Full and Deny kinds only; below /srv/data, not /srv/data2.
        OnModal<frmExport>([](frmExport* d) {
            // With List, Read, Execute, Modify and Delete unticked, the Modify row on the escaped
            // path drops out; /srv/data2 shares the prefix but lies outside the root.
            d->txtDir()->setText("/srv/data");
            for (QCheckBox* box :
                 {d->chkList(), d->chkRead(), d->chkExecute(), d->chkModify(), d->chkDelete()})
                box->setChecked(false);
            d->cmdCreate()->click();
        });
        view.mnuAllDirectories()->trigger();
        QCOMPARE(report(), QStringLiteral("<p>/srv/data</p><table>\n"
                                          "<tr><td>/srv/data</td><td>Staff</td><td></td>"
                                          "<td>Deny: Write</td></tr>"
                                          "<tr><td>/srv/data/sub</td><td>Pat O&#39;Brien</td>"
                                          "<td></td><td>Full</td></tr>\n</table>\r\n"));
        // After success the caption says so, and the bar stands at its maximum.
        QCOMPARE(view.lblAnalysisProgress()->text(),
                 QStringLiteral("Report has been created successfully."));
        QCOMPARE(view.prgAnalysisProgress()->value(), view.prgAnalysisProgress()->maximum());
        // The finished report is opened once.
        QCOMPARE(m_opened.size(), 1);
    }

    // The report's rows are written while its entries are read: once the rows come, the
    // caption says so, and the window is let to show it; also a report without rows says it.
    void buildingReportIsShownWhileTheRowsAreWritten() {
        // "/nothing" has no rows, so the captions must appear even for an empty report.
        for (const QString& root : {QStringLiteral("/srv/data"), QStringLiteral("/nothing")}) {
            ProgressRecorder bar;
            StatusRecorder label;
            QStringList shown; // the caption each time the window was let through
            // The pump stands in for letting the window handle events; each call records the
            // caption current at that moment.
            const PumpEvents pump = [&] { shown << label.text(); };
            const QString out = m_db->folder() + QStringLiteral("building.html");
            // Written to building.html, with recorders standing in for the window's bar and label.
            QVERIFY(WriteDirectoriesReport(root, QString(), true, out, &bar, &label, pump));
            // Exactly these three captions, in this order.
            QCOMPARE(QStringList(label.history().begin(), label.history().end()),
                     (QStringList{"Gathering information from the database...",
                                  "Collecting data...", "Building report..."}));
            // "Building report..." must have been current at some pump call, so the window was let
            // through after the rows began.
            QVERIFY2(shown.contains(QStringLiteral("Building report...")),
                     qPrintable(shown.join(QStringLiteral(", "))));
            QVERIFY(QFile::exists(out));
        }
    }

    void depthBoxAndSetting() {
        usrGroupsRight groups;
        usrUserRight users;
        groups.LoadControl();
        // With no stored setting, the group view loads 3.
        QCOMPARE(groups.txtSubDirs()->text(), QStringLiteral("3"));
        // The user view takes digits and the point only; both take two characters.
        QTest::keyClicks(users.txtSubDirs(), "a-1.5");
        // "a" and "-" are refused, "1" and "." are kept, and "5" would make three characters.
        QCOMPARE(users.txtSubDirs()->text(), QStringLiteral("1."));
        QTest::keyClicks(groups.txtSubDirs(), "-");
        // The group view takes "-", and "3-" fills its two characters.
        QCOMPARE(groups.txtSubDirs()->text(), QStringLiteral("3-"));

        const QString ini = m_db->folder() + "Krelvan.ini";
        struct Case {
            QString typed;
            QString stored;
        };
        // Expected results: halves go to the even integer (2.5 to 2, 3.5 to 4, .5 to 0), text
        // stores 0, and values are clamped to -32768..32767.
        const QList<Case> cases = {{"2.5", "2"},        {"3.5", "4"}, {".5", "0"},
                                   {"-1", "-1"},        {"abc", "0"}, {"70000", "32767"},
                                   {"-99999", "-32768"}};
        for (const Case& c : cases) {
            users.txtSubDirs()->setText(c.typed);
            users.SaveSettings();
            // Each save writes the key, with a CRLF ending, into Krelvan.ini.
            QVERIFY2(ReadFile(ini).contains("NetworkuserSubdirCount=" + c.stored + "\r\n"),
                     qPrintable(c.typed + " -> " + ReadFile(ini)));
        }
        // An empty box stores nothing; an empty box is filled from the setting.
        users.txtSubDirs()->clear();
        users.SaveSettings();
        // The empty save leaves the last stored -32768 in place.
        QVERIFY(ReadFile(ini).contains("NetworkuserSubdirCount=-32768\r\n"));
        // LoadControl fills the empty box from that setting.
        users.LoadControl();
        QCOMPARE(users.txtSubDirs()->text(), QStringLiteral("-32768"));
    }

    void secondStartIsRefusedWhileARunWaits() {
        usrGroupsRight view;
        // Member and depth are set as build does, without its FilterList call, which is made
        // below.
        Pick({"Staff"});
        view.cmdSelectMember()->click();
        view.txtSubDirs()->setText("99");
        RebuildResult inner = RebuildResult::Built;
        bool buttonsOff = false;
        bool busy = false;
        // The zero-timer call can run only while the outer FilterList lets events through, so it
        // sees the run in progress.
        QTimer::singleShot(0, &view, [&] {
            busy = view.IsBusy();
            buttonsOff = !view.cmdFilter()->isEnabled() && !view.cmdReport()->isEnabled();
            // A second FilterList during the run returns Refused and starts nothing.
            inner = view.FilterList();
        });
        QCOMPARE(view.FilterList(), RebuildResult::Built);
        QVERIFY(busy);
        QVERIFY(buttonsOff);
        QCOMPARE(inner, RebuildResult::Refused);
        // Once the outer run returns, the view is idle and Filter is enabled again.
        QVERIFY(!view.IsBusy());
        QVERIFY(view.cmdFilter()->isEnabled());
    }

    // Tab follows the layout, row by row, and the "Tree nodes" toolbar works by keyboard.
    void keyboardFollowsTheLayout() {
        usrGroupsRight view;
        build(view, "Staff");
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.txtMember()->setFocus();
        QStringList order;
        // Sixteen Tab presses record the focus order starting at txtMember; object names are
        // recorded, so txtMember appears as "txtGroup".
        for (int i = 0; i < 16; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, (QStringList{"txtGroup", "cmdSelectGroup", "txtDirectories",
                                     "cmdSelectDirectory", "chkList", "chkRead", "chkExecute",
                                     "chkModify", "chkWrite", "chkDelete", "chkFull", "cmdFilter",
                                     "txtSubDirs", "chkRelatedGroups", "treeMaps",
                                     "picTreeNodes0"}));
        // The sixteenth Tab lands on cmdReport, after the toolbar's first button.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmdReport"));

        // Space on "Tree nodes" opens the panel; Tab reaches its buttons; Enter runs one;
        // Escape closes the panel and gives the keyboard back to "Tree nodes".
        view.picTreeNodes(0)->setFocus();
        // Space opens the panel and moves focus to its first button, picTreeNodes(1).
        QTest::keyClick(view.picTreeNodes(0), Qt::Key_Space);
        QVERIFY(view.picTreeNodesFrame()->isVisible());
        QCOMPARE(QApplication::focusWidget(), view.picTreeNodes(1));
        // Collapsed first, so an expanded root after Return shows that button 2 ran.
        view.CollapseAll();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view.picTreeNodes(2));
        // Tab also highlights the button it reaches.
        QCOMPARE(view.HighlightedPicture(), 2);
        QTest::keyClick(view.picTreeNodes(2), Qt::Key_Return);
        QVERIFY(view.treeMaps()->NodeItem(0)->isExpanded());
        // Running a button keeps the panel open; Escape closes it.
        QVERIFY(view.picTreeNodesFrame()->isVisible());
        QTest::keyClick(view.picTreeNodes(2), Qt::Key_Escape);
        QVERIFY(!view.picTreeNodesFrame()->isVisible());
        QCOMPARE(QApplication::focusWidget(), view.picTreeNodes(0));
    }

    void toolbarAndLevels() {
        usrGroupsRight view;
        build(view, "Staff");
        view.show();
        QVERIFY(!view.picTreeNodesFrame()->isVisible());
        // Button 0 opens the panel, and button 1 inside it closes the panel again.
        view.picTreeNodes_Click(0);
        QVERIFY(view.picTreeNodesFrame()->isVisible() && view.picTreeNodes(1)->isVisible());
        view.picTreeNodes_Click(1);
        QVERIFY(!view.picTreeNodesFrame()->isVisible() && !view.picTreeNodes(1)->isVisible());

        // Moving over 2 and then 3 leaves only 3 highlighted (FF,E0,C0), while 2 shows the plain
        // colour (EE,F2,FB).
        view.picTreeNodes_MouseMove(2);
        view.picTreeNodes_MouseMove(3);
        QCOMPARE(view.HighlightedPicture(), 3);
        QCOMPARE(view.picTreeNodes(2)->palette().color(QPalette::Window), QColor(0xEE, 0xF2, 0xFB));
        QCOMPARE(view.picTreeNodes(3)->palette().color(QPalette::Window), QColor(0xFF, 0xE0, 0xC0));

        // The text of every expanded node, in index order.
        auto expanded = [&] {
            QStringList out;
            for (int i = 0; i < view.treeMaps()->Count(); ++i)
                if (view.treeMaps()->NodeItem(i)->isExpanded())
                    out << view.treeMaps()->Text(i);
            return out;
        };
        view.CollapseAll();
        QVERIFY(expanded().isEmpty());
        // One level expands only the root "Scanned directories".
        view.ExpandOneLevel();
        QCOMPARE(expanded(), QStringList{"Scanned directories"});
        // The next level: every node from the first child up to the last visible one (the
        // hidden ones between them included), but nothing below the last.
        view.ExpandOneLevel();
        QVERIFY(expanded().contains("/") && expanded().contains("FS1"));
        QVERIFY(!expanded().contains("SHARE"));
        // Collapsing one level leaves only the root expanded again.
        view.CollapseOneLevel();
        QCOMPARE(expanded(), QStringList{"Scanned directories"});
        view.ExpandAll();
        // The count shows that every node reports expanded, leaves included.
        QCOMPARE(expanded().size(), view.treeMaps()->Count());
    }
};

QTEST_MAIN(tst_rightsViews)
#include "tst_rightsViews.moc"
