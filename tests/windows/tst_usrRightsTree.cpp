// The tree of a rights view built from a scan database: node texts, icons, tags, the message
// while no member is chosen, and a second click while the rebuild waits.
#include "analysis/modTree.h"
#include "analysis/usrRightsTree.h"

#include "support/AnalysisDb.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

namespace {

// A rights view as far as the rebuild needs it.
struct View {
    // Parent of every widget below; the others are heap children of it, so destroying the window
    // deletes them with it.
    QWidget window;
    QLineEdit* member = new QLineEdit(&window);
    usrRightsTree* tree = new usrRightsTree(&window);
    QProgressBar* bar = new QProgressBar(&window);
    QLabel* label = new QLabel(QStringLiteral("Analyze progress"), &window);
    // Filled by each successful FilterList with the rights texts of the rows read. Node tags in
    // the expectations below are 1-based positions in it, e.g. tag 4 is "1048576" in the first
    // tree.
    QStringList colRights;
    // Read through choices.depthText only when the rebuild asks, so a test can change it between
    // refreshes: "3" leaves out the "deeper" node that "99" shows.
    QString depth = QStringLiteral("3");

    View() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(member);
        layout->addWidget(tree);
        layout->addWidget(bar);
        layout->addWidget(label);
        member->setReadOnly(true);
    }

    // Builds the choices for one member name and hands every widget to FilterList. The default
    // kinds leave every tick off, and the first tree below still lists every right.
    RebuildResult refresh(RightsView view, const QString& memberText, RightKindTicks kinds = {}) {
        member->setText(memberText);
        RightsTreeChoices choices;
        choices.member = memberText;
        choices.kinds = kinds;
        choices.directories = QStringList{QStringLiteral("All scanned directories")};
        choices.relatedGroups = true;
        choices.depthText = [this] { return depth; };
        return tree->FilterList(view, choices, member, colRights, bar, label);
    }

    // The node of an item as "text|level|tag" (tag "-" when empty), checking that its icon is
    // the image of its level.
    QString node(QTreeWidgetItem* item) const {
        // NodeOf gives a negative number for an item the tree does not know as a node.
        const int n = tree->NodeOf(item);
        if (n < 0)
            return QStringLiteral("<not a node>");
        const int level = tree->Image(n);
        // Compares cache keys, so the item must carry the very icon RightsIcon hands out for its
        // level, not just one that looks the same.
        if (item->icon(0).cacheKey() != usrRightsTree::RightsIcon(level).cacheKey())
            return QStringLiteral("<wrong icon>");
        const QVariant tag = tree->Tag(n);
        return item->text(0) + QLatin1Char('|') + QString::number(level) + QLatin1Char('|') +
               (tag.isValid() ? tag.toString() : QStringLiteral("-"));
    }
    // Every node below `item` in display order, one line each, indented by level.
    QStringList shown(QTreeWidgetItem* item, int indent = 0) const {
        // Depth first, parent before children, two more spaces per level; e.g. "      deep|7|2"
        // sits three levels below the root.
        QStringList lines{QString(indent, QLatin1Char(' ')) + node(item)};
        for (int i = 0; i < item->childCount(); ++i)
            lines << shown(item->child(i), indent + 2);
        return lines;
    }
};

// Runs `act` on the message box once it is open, then presses its OK button.
void OnMessageBox(std::function<void(QMessageBox*)> act) {
    // Zero-delay timer: the box's exec() blocks the caller, and the timer fires inside the box's
    // own event loop, where it is the active modal widget. Call this before the action that opens
    // the box.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        act(box);
        box->button(QMessageBox::Ok)->click();
    });
}

// The colour of a pixel of an icon's 16 by 16 image.
QColor pixel(int level, int x, int y) {
    return usrRightsTree::RightsIcon(level).pixmap(16, 16).toImage().pixelColor(x, y);
}

} // namespace

class tst_usrRightsTree : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconsOfTheFifteenLevels() {
        QList<QImage> images;
        for (int level = 1; level <= 15; ++level) {
            const QIcon icon = usrRightsTree::RightsIcon(level);
            QVERIFY(!icon.isNull());
            // A second call must return the same cached icon, not a new one.
            QCOMPARE(usrRightsTree::RightsIcon(level).cacheKey(), icon.cacheKey());
            const QImage image = icon.pixmap(16, 16).toImage();
            QCOMPARE(image.size(), QSize(16, 16));
            // Each image must differ from every earlier level's image; the failing level goes into
            // the message.
            for (const QImage& other : images)
                QVERIFY2(other != image, qPrintable(QString::number(level)));
            images << image;
            // The folder's body: yellow for the kinds and for 8, red for denials.
            const QColor body = pixel(level, 2, 12);
            if (level <= 8)
                QVERIFY2(body.green() > 150 && body.red() > 200, qPrintable(body.name()));
            else
                QVERIFY2(body.green() < 100 && body.red() > 180, qPrintable(body.name()));
        }
        // Only levels 1 to 15 have icons; 0 and 16 on either side give a null icon.
        QVERIFY(usrRightsTree::RightsIcon(0).isNull());
        QVERIFY(usrRightsTree::RightsIcon(16).isNull());
    }

    void treeFromTheDatabase() {
        AnalysisDb db;
        // The listed directory, stored with its "/", is the top of its tree at depth 1.
        db.permission(QStringLiteral("/srv/data/"), QStringLiteral("Staff"),
                      QStringLiteral("Deny: Write"));
        db.permission(QStringLiteral("/srv/data/sub/deep"), QStringLiteral("Staff"),
                      QStringLiteral("Full"));
        db.permission(QStringLiteral("/srv/data/sub/deep/deeper"), QStringLiteral("Staff"),
                      QStringLiteral("Full"));
        // A share whose right is a bare number; it shows as FS1 and SHARE in capitals and, through
        // NodeRightsText below, as "Unknown (1048576)".
        db.permission(QStringLiteral("\\\\fs1\\Share"), QStringLiteral("Staff"),
                      QStringLiteral("1048576"));
        // Another group's entry, which must not reach the Staff tree or its rights list.
        db.permission(QStringLiteral("/srv/Other"), QStringLiteral("Others"),
                      QStringLiteral("Full"));

        View view;
        // Depth 3 stops at "deep": the deeper entry is read into colRights but gets no node.
        view.depth = QStringLiteral("3");
        QCOMPARE(view.refresh(RightsView::Groups, QStringLiteral("Staff")), RebuildResult::Built);
        QCOMPARE(view.colRights, (QStringList{"Deny: Write", "Full", "Full", "1048576"}));
        QCOMPARE(view.tree->topLevelItemCount(), 1);
        // Levels: 13 for the denial, 7 for Full, 8 for the unknown number, 1 for plain folders
        // with no right of their own.
        QCOMPARE(view.shown(view.tree->topLevelItem(0)),
                 (QStringList{"Scanned directories|1|-", //
                              "  /srv/data|13|1",        //
                              "    sub|1|-",             // no entry: no right of its own
                              "      deep|7|2",          //
                              "  FS1|1|-",               //
                              "    SHARE|8|4"}));
        QCOMPARE(view.label->text(), QStringLiteral("Analyses has been created successfully."));
        // One step per Staff row read: four rows, so both maximum and final value are 4.
        QCOMPARE(view.bar->maximum(), 4);
        QCOMPARE(view.bar->value(), 4);

        // What the views read of a node: its directory as stored, its full path, its right.
        const int deep =
            view.tree->Find(QStringLiteral("Scanned directories\\/srv/data/sub/deep/"));
        QVERIFY(deep >= 0);
        QCOMPARE(view.tree->Directory(deep), QStringLiteral("/srv/data/sub/deep/"));
        QCOMPARE(NodeFullPath(*view.tree, deep),
                 QStringLiteral("Scanned directories\\/srv/data\\sub\\deep"));
        const int share = view.tree->Find(QStringLiteral("Scanned directories\\FS1\\SHARE\\"));
        // Tag 4 and level 8, read against the rights list, give the unknown-right text.
        QCOMPARE(NodeRightsText(view.tree->Tag(share), view.tree->Image(share), view.colRights),
                 QStringLiteral("Unknown (1048576)"));

        // A rebuild replaces every node; the numbering survives items taken out by hand.
        view.depth = QStringLiteral("99");
        // Only the seventh tick is set: the denial and the number drop out, leaving the two Full
        // rows, whose tags restart at 1.
        QCOMPARE(view.refresh(RightsView::Groups, QStringLiteral("Staff"),
                              {false, false, false, false, false, false, true}),
                 RebuildResult::Built);
        QCOMPARE(view.shown(view.tree->topLevelItem(0)),
                 (QStringList{"Scanned directories|1|-", "  /srv/data|1|-", "    sub|1|-",
                              "      deep|7|1", "        deeper|7|2"}));
        // Removes "sub" with deep and deeper straight from the widget, past the tree's own calls.
        delete view.tree->topLevelItem(0)->child(0)->takeChild(0);
        // Two nodes remain, the root and /srv/data; they still resolve by key while the removed
        // one gives -1.
        QCOMPARE(view.tree->Count(), 2);
        QCOMPARE(view.tree->Find(QStringLiteral("Scanned directories\\/srv/data/sub/")), -1);
        QCOMPARE(
            view.tree->Text(view.tree->Find(QStringLiteral("Scanned directories\\/srv/data/"))),
            QStringLiteral("/srv/data"));
    }

    void userTreeAndEmptyResult() {
        AnalysisDb db;
        // bob belongs to Staff, so his tree also carries Staff's right on /srv.
        db.userGroup(QStringLiteral("Unix User\\bob"), QStringLiteral("Staff"));
        db.permission(QStringLiteral("/home/bob"), QStringLiteral("Unix User\\bob"),
                      QStringLiteral("Modify"));
        db.permission(QStringLiteral("/srv"), QStringLiteral("Staff"), QStringLiteral("List"));

        View view;
        QCOMPARE(view.refresh(RightsView::Users, QStringLiteral("Unix User\\bob")),
                 RebuildResult::Built);
        // Both paths start at "/", which becomes one shared node; bob's Modify is level 4 with tag
        // 1, Staff's List sits on srv with tag 2.
        QCOMPARE(view.shown(view.tree->topLevelItem(0)),
                 (QStringList{"Scanned directories|1|-", "  /|1|-", "    home|1|-", "      bob|4|1",
                              "    srv|1|2"}));

        // A user with no rights still ends as Built: the tree holds one message node instead of
        // directories.
        QCOMPARE(view.refresh(RightsView::Users, QStringLiteral("Unix User\\ann")),
                 RebuildResult::Built);
        QCOMPARE(view.tree->topLevelItemCount(), 1);
        QCOMPARE(view.shown(view.tree->topLevelItem(0)),
                 QStringList{"The selected user has no rights in the scanned directories.|1|-"});
    }

    void messageWhileNoMemberIsChosen() {
        AnalysisDb db;
        db.permission(QStringLiteral("/srv"), QStringLiteral("Staff"), QStringLiteral("List"));
        struct Case {
            RightsView view;
            QString placeholder;
            QString title;
            QString text;
        };
        const QList<Case> cases = {
            {RightsView::Groups, "<Select a user group>", "Select networkgroup",
             "Please select first a user group to view the access rights of that group."},
            {RightsView::Users, "<Select an user>", "Select user",
             "Please select first an user to view the access rights of that user."},
        };
        for (const Case& c : cases) {
            View view;
            // Shown and exposed so that focus can actually move to the member field.
            view.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view.window));
            // A real build first, so the checks below can show the stopped call kept its nodes,
            // rights list and label.
            QCOMPARE(view.refresh(RightsView::Groups, QStringLiteral("Staff")),
                     RebuildResult::Built);
            const int nodes = view.tree->Count();
            view.label->setText(QStringLiteral("kept"));
            view.tree->setFocus();

            QString title;
            QString text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            OnMessageBox([&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
            });
            // The placeholder stands for no choice: the rebuild stops with NoMember after an
            // information box, for either view.
            QCOMPARE(view.refresh(c.view, c.placeholder), RebuildResult::NoMember);
            QCOMPARE(title, c.title);
            QCOMPARE(text, c.text);
            QCOMPARE(icon, QMessageBox::Information);
            QCOMPARE(view.member->selectedText(), c.placeholder);
            QCOMPARE(view.window.focusWidget(), static_cast<QWidget*>(view.member));
            QCOMPARE(view.tree->Count(), nodes);
            QCOMPARE(view.colRights, QStringList{"List"});
            QCOMPARE(view.label->text(), QStringLiteral("kept"));
        }
    }

    // A click on "&Refresh directory list" while the query lets events through is refused.
    void secondRefreshWhileTheFirstRuns() {
        AnalysisDb db;
        db.permission(QStringLiteral("/srv"), QStringLiteral("Staff"), QStringLiteral("List"));
        View view;
        RebuildResult nested = RebuildResult::Built;
        bool ran = false;
        // Fires inside the first refresh, while its query lets events through, and tries a second
        // rebuild there.
        QTimer::singleShot(0, [&] {
            ran = true;
            nested = view.refresh(RightsView::Groups, QStringLiteral("Staff"));
        });
        QCOMPARE(view.refresh(RightsView::Groups, QStringLiteral("Staff")), RebuildResult::Built);
        QVERIFY(ran);
        QCOMPARE(nested, RebuildResult::Refused);
        QCOMPARE(view.tree->Count(), 3);
        // Once it has ended, the next click rebuilds.
        QCOMPARE(view.refresh(RightsView::Groups, QStringLiteral("Staff")), RebuildResult::Built);
    }
};

// QTEST_MAIN creates the QApplication the widgets and message boxes need, then runs each private
// slot as a test.
QTEST_MAIN(tst_usrRightsTree)
#include "tst_usrRightsTree.moc"
