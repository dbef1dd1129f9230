// The user details view over a real database: the rows as shown, the sort rule, the export of
// the users and of the user-group relations (CSV and HTML), and their messages.
#include "analysis/usrUserInformation.h"
#include "support/AnalysisDb.h"
#include "support/FileBytes.h"
#include "support/OnModal.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {

QStringList column(const usrUserInformation& view, int c) {
    QStringList out;
    for (int i = 0; i < view.lstViewUsers()->topLevelItemCount(); ++i)
        out << view.lstViewUsers()->topLevelItem(i)->text(c);
    return out;
}

void clickColumn(usrUserInformation& view, int c) {
    Q_EMIT view.lstViewUsers()->header()->sectionClicked(c);
}

// Answers the next message box and keeps its title and text.
void answerMessage(QString* title, QString* text) {
    OnModal<QMessageBox>([title, text](QMessageBox* box) {
        *title = box->windowTitle();
        *text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace

class tst_userInformation : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AnalysisDb> m_db;
    QString m_filter; // the filter the save dialog was last shown with

    void useFile(usrUserInformation& view, const QString& path) {
        view.SetSaveDialog([this, path](const QString& filter) {
            m_filter = filter;
            return path;
        });
    }

private Q_SLOTS:
    void init() { m_db = std::make_unique<AnalysisDb>(); }
    void cleanup() { m_db.reset(); }

    void rowsAndSortRule() {
        m_db->user("bob", "DOM\\bob", "False", "True", "05/24/2009 13:45:07", "Sales", "");
        m_db->user("ann", "DOM\\ann", "True", "False", "01/01/1000", "", "");
        m_db->user("O|Brien", "DOM\\O|Brien", "False", "False", "12/31/2008 23:00:00", "", "");
        usrUserInformation view;
        view.LoadControl();
        QCOMPARE(view.lblAnalysisProgress()->text(), QStringLiteral("List of users loaded."));
        QCOMPARE(column(view, 0), (QStringList{"ann", "bob", "O'Brien"}));
        const QTreeWidgetItem* ann = view.lstViewUsers()->topLevelItem(0);
        QStringList texts;
        for (int c = 0; c < 6; ++c)
            texts << ann->text(c);
        QCOMPARE(texts, (QStringList{"ann", "DOM\\ann", "Yes", "No", "0 (unknown)", ""}));
        QCOMPARE(view.lstViewUsers()->topLevelItem(1)->text(4),
                 QStringLiteral("2009-05-24 13:45:07"));

        // "Last login": the unknown login first, then the dates in time order; a second click
        // reverses; "Username" then keeps the descending order.
        clickColumn(view, 4);
        QCOMPARE(column(view, 4),
                 (QStringList{"0 (unknown)", "2008-12-31 23:00:00", "2009-05-24 13:45:07"}));
        clickColumn(view, 4);
        QCOMPARE(column(view, 0), (QStringList{"bob", "O'Brien", "ann"}));
        clickColumn(view, 0);
        QCOMPARE(column(view, 0), (QStringList{"O'Brien", "bob", "ann"}));
        // A new load keeps the sort order.
        view.LoadControl();
        QCOMPARE(column(view, 0), (QStringList{"O'Brien", "bob", "ann"}));
    }

    // After filling, each column is as wide as its title and its longest text, the last one
    // too: it takes the room that is left, and when there is none the list scrolls sideways.
    void columnsFitTheirTitlesAndTexts() {
        m_db->user("bob", "DOM\\a-rather-long-user-path-that-needs-room", "False", "True",
                   "05/24/2009 13:45:07", "Built-in account for administering the domain", "");
        for (int viewWidth : {1400, 600}) {
            usrUserInformation view;
            view.resize(viewWidth, 600);
            view.show();
            view.LoadControl();
            QTreeWidget* list = view.lstViewUsers();
            const QFontMetrics metrics(list->font());
            for (int c = 0; c < list->columnCount(); ++c) {
                const QString where = QStringLiteral("%1 px, column %2").arg(viewWidth).arg(c);
                const int width = list->columnWidth(c);
                QVERIFY2(width >= list->header()->sectionSizeHint(c), qPrintable(where));
                QVERIFY2(width > metrics.horizontalAdvance(list->topLevelItem(0)->text(c)),
                         qPrintable(where));
            }
            // With room to spare the last column reaches the list's right edge.
            const int last = list->columnCount() - 1;
            if (viewWidth == 1400)
                QCOMPARE(list->header()->sectionPosition(last) + list->columnWidth(last),
                         list->viewport()->width());
        }
    }

    void exportOfTheUsers() {
        m_db->user("bob", "DOM\\bob", "False", "True", "05/24/2009 13:45:07", "Sales; \"north\"",
                   "");
        m_db->user("ann", "DOM\\ann", "True", "False", "01/01/1000", "", "");
        usrUserInformation view;
        view.LoadControl();
        const QString path = m_db->folder() + "users.csv";
        useFile(view, path);
        QString doneTitle;
        QString doneText;
        answerMessage(&doneTitle, &doneText);
        view.mnuUserDetails()->trigger();
        QCOMPARE(m_filter, QStringLiteral("CSV files (*.csv)"));
        // The export says what it wrote, and where.
        QCOMPARE(doneTitle, QStringLiteral("Export"));
        QCOMPARE(doneText, "The user details have been exported to:\r\n\r\n" +
                               QFileInfo(path).absoluteFilePath());
        // A field that holds ";" or a quote is quoted; the other fields stay as they are.
        QCOMPARE(ReadWholeFile(path, "<missing>"),
                 QByteArray("Username;Disabled;Pwd never expires;Last login;Description\r\n"
                            "ann;Yes;No;0 (unknown);\r\n"
                            "bob;No;Yes;2009-05-24 13:45:07;\"Sales; \"\"north\"\"\"\r\n"
                            "\r\n"));

        // A cancelled dialog writes nothing; a file that cannot be written says so.
        QFile::remove(path);
        useFile(view, QString());
        view.mnuUserDetails()->trigger();
        QVERIFY(!QFile::exists(path));
        useFile(view, m_db->folder() + "no/such/folder/users.csv");
        QString title;
        QString text;
        answerMessage(&title, &text);
        view.mnuUserDetails()->trigger();
        QCOMPARE(title, QStringLiteral("Error"));
        QVERIFY2(text.startsWith("Error while exporting the list of users. \r\n\r\n"),
                 qPrintable(text));
    }

    void exportOfTheRelations() {
        QFile::remove(m_db->folder() + "UserGroups.html");
        {
            QFile f(m_db->folder() + "UserGroups.html");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<p>[date]</p><table>\n<tr><td>[user group]</td><td>[user]</td></tr>\n"
                    "</table>");
        }
        m_db->userGroup("u2", "Admins");
        m_db->userGroup("u1", "Admins");
        m_db->userGroup("O|Brien", "R&D <x>");
        usrUserInformation view;
        QString title;
        QString text;

        const QString csv = m_db->folder() + "Relations.CSV";
        useFile(view, csv);
        answerMessage(&title, &text);
        view.mnuUserGroupRelations()->trigger();
        QCOMPARE(m_filter, QStringLiteral("HTML File (*.html);;CSV File (*.csv)"));
        QCOMPARE(title, QStringLiteral("Export"));
        QCOMPARE(text, QStringLiteral("The user-group relations have been exported."));
        QCOMPARE(ReadWholeFile(csv, "<missing>"),
                 QByteArray("Group;Username\r\nAdmins;u1\r\nAdmins;u2\r\n"
                            "R&D <x>;O'Brien\r\n\r\n"));

        // HTML whatever the extension; a rule and the group only where the group changes.
        const QString html = m_db->folder() + "Relations.htm";
        useFile(view, html);
        answerMessage(&title, &text);
        view.mnuUserGroupRelations()->trigger();
        QString page = QString::fromUtf8(ReadWholeFile(html, "<missing>"));
        page.replace(QRegularExpression("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d"), "DATE");
        QCOMPARE(page, QStringLiteral("<p>DATE</p><table>\n"
                                      "<tr><td><HR>Admins</td><td>u1</td></tr>"
                                      "<tr><td></td><td>u2</td></tr>"
                                      "<tr><td><HR>R&amp;D &lt;x&gt;</td><td>O&#39;Brien</td></tr>"
                                      "\n</table>\r\n"));

        // The users export afterwards shows the dialog with the filter the relations set.
        useFile(view, QString());
        view.mnuUserDetails()->trigger();
        QCOMPARE(m_filter, QStringLiteral("HTML File (*.html);;CSV File (*.csv)"));

        // A template without its key field: its own message, no file, no success message.
        {
            QFile f(m_db->folder() + "UserGroups.html");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("<table><tr><td>[user]</td></tr></table>");
        }
        QFile::remove(html);
        useFile(view, html);
        answerMessage(&title, &text);
        view.mnuUserGroupRelations()->trigger();
        QCOMPARE(title, QStringLiteral("Error export"));
        QCOMPARE(text, "Could not find the field [user group] in the export template.\r\n\r\n" +
                           m_db->folder() + "UserGroups.html");
        QVERIFY(!QFile::exists(html));
    }
};

QTEST_MAIN(tst_userInformation)
#include "tst_userInformation.moc"
