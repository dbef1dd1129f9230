// The splash, the about box and the quick-start window, and the main window's menus, links,
// notification-area icon and shut-down.
#include "analysis/frmAnalysis.h"
#include "platform/ProgramFolder.h"
#include "platform/UserStore.h"
#include "scan/frmScanNetwork.h"
#include "shell/DialogFrames.h"
#include "shell/ProgramIcon.h"
#include "shell/clsSystray.h"
#include "shell/frmAbout.h"
#include "shell/frmMain.h"
#include "shell/frmQuickStart.h"
#include "shell/frmSplash.h"
#include "support/FileBytes.h"
#include "update/frmUpdateService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

namespace {

// Takes the addresses that the program hands to the desktop instead of opening them.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Holds every address handed to a registered scheme handler, in the order it arrived. init
    // clears it before each test, so a comparison sees only what that test opened.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this slot by the name given to setUrlHandler ("open"), not through a
    // compiled connection. Renaming it or moving it out of the slots section stops the recording
    // without any build error.
    void open(const QUrl& url) { urls << url; }
};

// The main window with its start-up timers stopped and the tray's availability chosen.
class ShellMain : public frmMain {
public:
    // The base window is built with an empty string. The four timers are stopped here, before any
    // test runs an event loop. Without this, one could fire inside a dialog's exec() or a
    // processEvents call and open or change windows the test is not driving.
    ShellMain() : frmMain(QString()) {
        for (QTimer* t : {tmrCheckUpdate, tmrMaximize, tmrLoadSplash, trmDeleteUpdateFiles})
            t->stop();
    }
    using frmMain::ShowQuickStart;
    using frmMain::ShowSplash;
    // Read by the override below. It stays true unless a test clears it before showing the window,
    // as the "no notification area" row does.
    bool trayAvailable = true;

protected:
    // Replaces the base window's check, so the tray tests give the same result whether or not the
    // desktop they run on has a notification area.
    bool SystemTrayAvailable() const override { return trayAvailable; }
};

// Runs `action` on the modal window once it is up (from the event loop of its exec).
void onModal(std::function<void(QWidget*)> action) {
    // A zero-delay single shot runs only when an event loop handles it. That loop is the exec() of
    // the modal window the caller opens next, so onModal must be called before that call. The
    // action is copied into the lambda because the lambda runs after onModal has returned.
    QTimer::singleShot(0, qApp, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        // QVERIFY returns from this lambda only. The failure is still recorded, but the caller's
        // exec() keeps waiting unless something else closes the window.
        QVERIFY(modal);
        action(modal);
    });
}

void leftClick(QWidget* widget) {
    // QTest clicks at the widget's centre when no position is given.
    QTest::mouseClick(widget, Qt::LeftButton);
}

class TestShellWindows : public QObject {
    Q_OBJECT

private:
    // Becomes the program folder for every test. It holds the ini file and the Help folder, and it
    // is removed when the test object is destroyed.
    QTemporaryDir m_folder;
    UrlRecorder m_opened;

    QString file(const QString& name) const { return m_folder.path() + '/' + name; }
    // Overwrites the whole ini file. Each caller passes the Domain line again so the scan window's
    // settings rewrite stays as init sets it up. The QVERIFY fails the helper, not its caller.
    void writeIni(const QByteArray& text) { QVERIFY(WriteWholeFile(file("Krelvan.ini"), text)); }
    QByteArray readIni() const { return ReadWholeFile(file("Krelvan.ini")); }

private Q_SLOTS:
    // Runs once before any test. Every http, https, mailto and file address the program opens goes
    // to m_opened instead of the desktop.
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        SetProgramFolder(m_folder.path());
        for (const char* scheme : {"http", "https", "mailto", "file"})
            QDesktopServices::setUrlHandler(scheme, &m_opened, "open");
    }

    void cleanupTestCase() {
        // Undoes the four registrations made in initTestCase, so no handler remains once m_opened
        // is gone.
        for (const char* scheme : {"http", "https", "mailto", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // Runs before every test function and every data row. Deleting the Links section makes the
    // built-in addresses apply unless a test stores its own. Removing Help means the movies start
    // out missing.
    void init() {
        m_opened.urls.clear();
        UserStore::DeleteSection("Links");
        // A set domain keeps the directory service out of the scan window's settings rewrite.
        writeIni("[Options]\r\nDomain=WORKGROUP\r\n");
        QDir(file("Help")).removeRecursively();
    }

    void splashShowsTheVersionAndClosesItself() {
        frmSplash splash;
        QCOMPARE(splash.lblProductName->text(), QString("Krelvan"));
        QCOMPARE(splash.lblVersion->text(), QString("v 1.0.0"));
        QCOMPARE(splash.lblCompanyProduct->text(), QString());
        // The splash starts its own single-shot 2000 ms close timer while it is being constructed,
        // before exec().
        QCOMPARE(splash.tmrUnload->interval(), 2000);
        QVERIFY(splash.tmrUnload->isActive());
        QVERIFY(splash.tmrUnload->isSingleShot());

        // A click on the address opens it, and the splash still closes by its timer.
        UserStore::SaveSetting("Links", "WebSite", "https://krelvan.test/home");
        // Built after the address is saved, unlike the splash above, so this one reads the stored
        // address when it is constructed.
        frmSplash clicked;
        QCOMPARE(clicked.lblWebsite->text(), QString("https://krelvan.test/home"));
        onModal([&clicked](QWidget*) {
            leftClick(clicked.lblWebsite);
            QTest::keyClick(&clicked, Qt::Key_Escape); // only the timer closes it
            QVERIFY(clicked.isVisible());
            // Shortening the running timer lets exec() return almost at once instead of after two
            // seconds.
            clicked.tmrUnload->setInterval(1);
        });
        clicked.exec(); // returns only when the timer closed it
        QVERIFY(!clicked.isVisible());
        // Exactly one address proves that one click opens once and that the Escape press opened
        // nothing.
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl("https://krelvan.test/home")});
    }

    void mainWindowShowsTheSplashUntilItClosesItself() {
        // ShowSplash is reachable through the using-declaration in ShellMain. It returns only
        // after the splash closes, which the shortened timer causes.
        ShellMain w;
        bool seen = false;
        onModal([&seen](QWidget* modal) {
            auto* splash = qobject_cast<frmSplash*>(modal);
            QVERIFY(splash);
            seen = true;
            splash->tmrUnload->setInterval(1);
        });
        w.ShowSplash();
        // Set only when the active modal window was a frmSplash, so this also proves ShowSplash
        // shows the splash modally.
        QVERIFY(seen);
    }

    void aboutBoxShowsVersionAndAddresses() {
        frmInfo info;
        QCOMPARE(info.windowTitle(), QString("Info"));
        QCOMPARE(info.lblNaam->text(), QString("Krelvan"));
        QCOMPARE(info.lblNaam2->text(), QString("Krelvan"));
        QVERIFY(info.Label1->text().startsWith("Krelvan scans directories for their user "
                                               "permissions (access rights)."));
        QVERIFY(info.Label1->text().endsWith("Check the log file to see if the scanning has "
                                             "been completed successfully."));
        QCOMPARE(info.lblVersion2->text(), QString("Version:"));
        QCOMPARE(info.lblWebsite2->text(), QString("Website"));
        QCOMPARE(info.lblEmail2->text(), QString("E-mail"));
        QCOMPARE(info.cmdOK->text(), QString("&OK"));
        // The same version as the splash, without the "v ".
        frmSplash splash;
        // Checked against the splash rather than a second literal, so the two windows cannot show
        // different versions unnoticed.
        QCOMPARE("v " + info.lblVersion->text(), splash.lblVersion->text());
        // The built-in addresses when none is stored.
        QCOMPARE(info.lblWebsite->text(), QString("https://www.krelvan.example/"));
        QCOMPARE(info.lblEmail->text(), QString("support@krelvan.example"));
    }

    void aboutBoxLinksAndWaysToClose() {
        UserStore::SaveSetting("Links", "WebSite", "https://krelvan.test/");
        UserStore::SaveSetting("Links", "SupportEmail", "help@krelvan.test");
        frmInfo info;
        QCOMPARE(info.lblEmail->text(), QString("help@krelvan.test"));
        leftClick(info.lblWebsite);
        leftClick(info.lblEmail);
        // The order follows the clicks. The e-mail label opens its address as a mailto: URL.
        QCOMPARE(m_opened.urls,
                 (QList<QUrl>{QUrl("https://krelvan.test/"), QUrl("mailto:help@krelvan.test")}));

        for (const char* how : {"ok", "escape"}) {
            frmInfo box;
            // Copied into a QString and captured by value, so the lambda compares text rather than
            // a raw pointer.
            const QString way = how;
            onModal([way](QWidget* modal) {
                auto* shown = qobject_cast<frmInfo*>(modal);
                QVERIFY(shown);
                if (way == "ok")
                    leftClick(shown->cmdOK);
                else
                    QTest::keyClick(shown, Qt::Key_Escape);
            });
            box.exec();
            // The message names the way of closing that left the box open.
            QVERIFY2(!box.isVisible(), how);
        }

        // "&Info" of the main window shows it modally.
        ShellMain w;
        bool seen = false;
        onModal([&seen](QWidget* modal) {
            seen = qobject_cast<frmInfo*>(modal) != nullptr;
            // Closing the box ends its exec(), so trigger() can return.
            modal->close();
        });
        w.mnuInfo->trigger();
        QVERIFY(seen);
    }

    void quickStartTexts() {
        frmQuickStart q;
        QCOMPARE(q.windowTitle(), QString("Quickstart"));
        QCOMPARE(q.Label1->text(), QString("I want to ..."));
        QCOMPARE(q.lblScanNetwork->text(), QString("Scan my network"));
        QCOMPARE(q.lblAnalysisTitle->text(), QString("View the analyses"));
        QCOMPARE(q.lblAnalysis->text(), QString("View the results of the network scan."));
        // The caption holds a run of 59 spaces between its two sentences, and it is compared
        // exactly.
        QCOMPARE(q.lblScan->text(),
                 QString("Your network will be scanned and the information will be saved in the "
                         "database. This step is necessary to view the analyses.") +
                     QString(59, ' ') + "After the scan the database will be up-to-date.");
        QCOMPARE(q.chkShowOnStartup->text(), QString("Show quickstart on startup"));
        QVERIFY(q.chkShowOnStartup->isChecked());
        // -1 means nothing chosen. It is the value before any choice and after every way of
        // closing that does not choose.
        QCOMPARE(q.SelectedAction, std::int16_t(-1));
    }

    void quickStartChoices_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("selected");
        QTest::newRow("scan my network") << "scan" << 0;
        QTest::newRow("view the analyses") << "analysis" << 1;
        QTest::newRow("escape") << "escape" << -1;
        QTest::newRow("close box") << "close" << -1;
        // Clicking the description text under the scan title is not a choice.
        QTest::newRow("description clicked") << "description" << -1;
    }
    void quickStartChoices() {
        QFETCH(QString, how);
        QFETCH(int, selected);
        frmQuickStart q;
        onModal([&q, how](QWidget*) {
            // The box is unticked before closing so the last check can show that its state
            // survives every way of closing.
            q.chkShowOnStartup->setChecked(false);
            if (how == "scan")
                leftClick(q.lblScanNetwork);
            else if (how == "analysis")
                leftClick(q.lblAnalysisTitle);
            else if (how == "escape")
                QTest::keyClick(&q, Qt::Key_Escape);
            else if (how == "close")
                q.close();
            else {
                leftClick(q.lblScan); // no choice: the window stays
                QVERIFY(q.isVisible());
                q.close();
            }
        });
        q.exec();
        QVERIFY(!q.isVisible());
        // SelectedAction is a 16-bit value; it is widened to compare with the int column.
        QCOMPARE(int(q.SelectedAction), selected);
        // The caller still reads the check box after any way of closing.
        QVERIFY(!q.chkShowOnStartup->isChecked());
    }

    void quickStartUnderlinesTheTitleUnderThePointer() {
        frmQuickStart q;
        q.show();
        QVERIFY(QTest::qWaitForWindowExposed(&q));
        // Enter and Leave are sent straight to the labels. sendEvent handles them at once, so the
        // fonts can be checked on the next line.
        QEvent enter(QEvent::Enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(q.lblScanNetwork, &enter);
        QVERIFY(q.lblScanNetwork->font().underline());
        QVERIFY(!q.lblAnalysisTitle->font().underline());
        QApplication::sendEvent(q.lblScanNetwork, &leave);
        QApplication::sendEvent(q.lblAnalysisTitle, &enter);
        QVERIFY(!q.lblScanNetwork->font().underline());
        QVERIFY(q.lblAnalysisTitle->font().underline());
        // Entering the description clears both underlines, even though the analysis title never
        // got a Leave. The underline follows the label most recently entered.
        QApplication::sendEvent(q.lblAnalysis, &enter);
        QVERIFY(!q.lblScanNetwork->font().underline());
        QVERIFY(!q.lblAnalysisTitle->font().underline());
        // A real pointer moving over a title: the move reaches the window too.
        QTest::mouseMove(q.lblScanNetwork, q.lblScanNetwork->rect().center());
        QVERIFY(q.lblScanNetwork->font().underline());
    }

    // Tab reaches both choices; Enter and Space choose the one with the keyboard.
    void quickStartByKeyboard_data() {
        QTest::addColumn<int>("tabs");
        // The key is kept as an int in the data table and turned back into Qt::Key where it is
        // pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("selected");
        QTest::newRow("Enter on Scan my network") << 0 << int(Qt::Key_Return) << 0;
        QTest::newRow("Space on View the analyses") << 1 << int(Qt::Key_Space) << 1;
    }
    void quickStartByKeyboard() {
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(int, selected);
        frmQuickStart q;
        onModal([&](QWidget*) {
            // Focus and key events need the dialog to be the active window, which can happen after
            // exec() has started.
            QVERIFY(QTest::qWaitForWindowActive(&q));
            // The scan title has the focus when the window opens, so zero Tabs leaves it on "Scan
            // my network" and one Tab moves to "View the analyses".
            QCOMPARE(QApplication::focusWidget(), q.lblScanNetwork);
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // A title focused by the keyboard is underlined as it is under the pointer.
            QVERIFY(QApplication::focusWidget()->font().underline());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        });
        q.exec();
        QCOMPARE(int(q.SelectedAction), selected);
    }

    void mainWindowReadsTheQuickStartChoice_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("untick");
        QTest::addColumn<int>("selected");
        // Expected showOnStartup: 1 for ticked, 0 for unticked.
        QTest::addColumn<int>("show");
        QTest::newRow("scan, ticked") << "scan" << false << 0 << 1;
        QTest::newRow("analysis, unticked") << "analysis" << true << 1 << 0;
        QTest::newRow("close box, unticked") << "close" << true << -1 << 0;
    }
    void mainWindowReadsTheQuickStartChoice() {
        QFETCH(QString, how);
        QFETCH(bool, untick);
        QFETCH(int, selected);
        QFETCH(int, show);
        ShellMain w;
        onModal([how, untick](QWidget* modal) {
            auto* q = qobject_cast<frmQuickStart*>(modal);
            QVERIFY(q);
            if (untick)
                q->chkShowOnStartup->setChecked(false);
            if (how == "scan")
                leftClick(q->lblScanNetwork);
            else if (how == "analysis")
                leftClick(q->lblAnalysisTitle);
            else
                q->close();
        });
        // Each row, including the close box with no choice, expects a value. The choice is then -1
        // and the tick state is still reported.
        const std::optional<QuickStartChoice> choice = w.ShowQuickStart();
        QVERIFY(choice.has_value());
        QCOMPARE(choice->selectedAction, selected);
        QCOMPARE(choice->showOnStartup, show);
    }

    void menuBarItemsAndShortcuts() {
        ShellMain w;
        const QList<QAction*> top = w.menuBar()->actions();
        // Only the two top-level menus exist; the movie items are a submenu of Help.
        QCOMPARE(top.size(), 2);
        QCOMPARE(top[0]->text(), QString("&Program"));
        QCOMPARE(top[1]->text(), QString("&Help"));
        auto captions = [](QMenu* menu) {
            QStringList out;
            for (QAction* a : menu->actions())
                out << (a->isSeparator() ? QString("-") : a->text());
            return out;
        };
        QCOMPARE(captions(top[0]->menu()),
                 (QStringList{"&Scan network", "&View analyses", "-", "&Settings", "-", "&Exit"}));
        QCOMPARE(captions(top[1]->menu()),
                 (QStringList{"&Demo movies", "&Help on the site", "-", "&Updating service",
                              "&Bug report", "-", "&Info"}));
        QCOMPARE(captions(w.mnuDemoMovies),
                 (QStringList{"&Complete demo", "How to &scan the network",
                              "How to &view and report access rights"}));
        // The three function keys are attached to the actions themselves, so they work wherever
        // the main window has the keyboard.
        QCOMPARE(w.mnuScanNetwork->shortcut(), QKeySequence(Qt::Key_F2));
        QCOMPARE(w.mnuViewAnalysis->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(w.mnuSettings->shortcut(), QKeySequence(Qt::Key_F4));
        // The update window opens modally; its Cancel closes it without asking the service.
        QString updateTitle;
        onModal([&](QWidget* modal) {
            updateTitle = modal->windowTitle();
            auto* update = qobject_cast<frmUpdateService*>(modal);
            QVERIFY(update);
            leftClick(update->cmdCancel);
        });
        w.mnuUpdateService->trigger();
        QCOMPARE(updateTitle, QString("Updating service"));
    }

    void scanWindowOpensOnceAndAgainAfterClosing() {
        ShellMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // No scan window exists until it is first asked for.
        QVERIFY(!w.ScanWindow());
        w.mnuScanNetwork->trigger();
        frmScanNetwork* scan = w.ScanWindow();
        QVERIFY(scan);
        QCOMPARE(w.MdiArea()->subWindowList().size(), 1);
        QMdiSubWindow* sub = w.MdiArea()->subWindowList().first();
        QVERIFY(sub->isVisible() && scan->isVisible());
        // It opens at the size its controls need, with the program's icon.
        QVERIFY(scan->width() >= scan->sizeHint().width());
        QVERIFY(scan->height() >= scan->sizeHint().height());
        // The same cache key means the child window shows the icon set for the whole application
        // in main.
        QCOMPARE(sub->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());

        w.mnuScanNetwork->trigger(); // the same window, in front
        QCOMPARE(w.ScanWindow(), scan);
        QCOMPARE(w.MdiArea()->subWindowList().size(), 1);
        QCOMPARE(w.MdiArea()->activeSubWindow(), sub);

        sub->close();
        QVERIFY(!sub->isVisible());
        // What a closed child window leaves for deletion goes before the next request.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.mnuScanNetwork->trigger(); // opened again after the user closed it
        QCOMPARE(w.ScanWindow(), scan);
        QCOMPARE(w.MdiArea()->subWindowList().size(), 1);
        QVERIFY(sub->isVisible() && scan->isVisible());
    }

    void analysisWindowOpensFromF3AndAgainAfterClosing() {
        ShellMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.AnalysisWindow());
        // The F3 key pressed on the main window reaches the action through its shortcut, like the
        // menu item.
        QTest::keyClick(&w, Qt::Key_F3);
        frmAnalysis* analysis = w.AnalysisWindow();
        QVERIFY(analysis);
        QMdiSubWindow* sub = w.MdiArea()->activeSubWindow();
        QVERIFY(sub && sub->widget() == analysis && analysis->isVisible());
        QCOMPARE(analysis->windowTitle(), QStringLiteral("Analyses"));
        // The analysis window opens at least 400 pixels tall; the scrolling test below depends on
        // the child being larger than the shrunk main window.
        QVERIFY(analysis->height() >= 400);

        sub->close();
        QVERIFY(!sub->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.mnuViewAnalysis->trigger(); // the same window again
        QCOMPARE(w.AnalysisWindow(), analysis);
        QCOMPARE(w.MdiArea()->subWindowList().size(), 1);
        QVERIFY(sub->isVisible() && analysis->isVisible());
    }

    // A main window made smaller than its child window keeps the child reachable: the workspace
    // scrolls to the child's title bar and to its right and bottom edges.
    void aSmallMainWindowScrollsToItsChildWindow() {
        ShellMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_F3);
        QMdiSubWindow* sub = w.MdiArea()->activeSubWindow();
        QVERIFY(sub && sub->isVisible());
        // A resize is laid out through events, so the checks below poll with QTRY until the
        // viewport has shrunk.
        w.resize(640, 400);
        QTRY_VERIFY(w.MdiArea()->viewport()->width() < sub->width());
        // Subwindow geometry is in viewport coordinates, so the viewport's own rectangle is the
        // visible part to compare it with.
        const QRect viewport = w.MdiArea()->viewport()->rect();
        QVERIFY(viewport.height() < sub->height());
        QScrollBar* across = w.MdiArea()->horizontalScrollBar();
        QScrollBar* down = w.MdiArea()->verticalScrollBar();
        QTRY_VERIFY(across->isVisible() && down->isVisible());
        // At the greatest scroll values the child's bottom-right corner must be visible; at the
        // smallest, its top-left corner with the title bar must be visible.
        across->setValue(across->maximum());
        down->setValue(down->maximum());
        QVERIFY2(viewport.contains(sub->geometry().bottomRight()),
                 qPrintable(QStringLiteral("%1,%2").arg(sub->geometry().right()).arg(
                     sub->geometry().bottom())));
        across->setValue(across->minimum());
        down->setValue(down->minimum());
        QVERIFY(viewport.contains(sub->geometry().topLeft()));
    }

    // Ctrl+F4 closes the child window that has the keyboard, as its close box does.
    void ctrlF4ClosesTheActiveChildWindow() {
        ShellMain w;
        w.show();
        // Waits for activation, not just exposure, because the focus check below needs an active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F3);
        QMdiSubWindow* sub = w.MdiArea()->activeSubWindow();
        QVERIFY(sub && sub->isVisible());
        QWidget* focus = QApplication::focusWidget();
        // The key is sent to the focused widget inside the child, so Ctrl+F4 comes from the child
        // window, not from the main window.
        QVERIFY(focus && sub->isAncestorOf(focus));
        QTest::keyClick(focus, Qt::Key_F4, Qt::ControlModifier);
        QVERIFY(!sub->isVisible());
        QVERIFY(w.AnalysisWindow()); // kept for the next F3
    }

    void messageBoxesAreAsWideAsTheirTitlesAndDialogsHaveNoMinMax() {
        // Install has to run before the box is created so its title width and frame flags are
        // applied.
        DialogFrames::Install();
        int width = 0;
        int needed = 0;
        Qt::WindowFlags flags;
        onModal([&](QWidget* modal) {
            width = modal->width();
            // TitleWidth gives the width the title text needs; the box's own width must be at
            // least that.
            needed = DialogFrames::TitleWidth(modal->windowTitle());
            flags = modal->windowFlags();
            modal->close();
        });
        // A short text under a long title, as "Please enter a valid time."
        QMessageBox::warning(nullptr, QStringLiteral("Scheduled scanning and a longer title"),
                             QStringLiteral("Short."));
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
        // Message boxes keep a close button but have no minimize or maximize button.
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
    }

    // A dialog taller than its screen (a large font or scale factor on a small screen) fits
    // the screen and scrolls, whether its layout or its own code places its controls; one that
    // fits stays as it is.
    void dialogsFitTheScreenTheyOpenOn() {
        DialogFrames::Install();
        QDialog small;
        auto* smallLayout = new QVBoxLayout(&small);
        smallLayout->addWidget(new QPushButton(QStringLiteral("Alone"), &small));
        small.show();
        QVERIFY(QTest::qWaitForWindowExposed(&small));
        // A dialog that already fits is not wrapped in a scroll area.
        QVERIFY(!small.findChild<QScrollArea*>());

        const QSize room = DialogFrames::RoomOnScreen(&small);
        QDialog laidOut;
        auto* layout = new QVBoxLayout(&laidOut);
        layout->setSizeConstraint(QLayout::SetFixedSize); // not resizable, as the settings
        QPushButton* last = nullptr;
        // Adds 30-pixel buttons until they need twice the room. For a 900-pixel room, i runs from
        // 0 to 59, giving 60 buttons and at least 1800 pixels.
        for (int i = 0; i * 30 < room.height() * 2; ++i) {
            last = new QPushButton(QStringLiteral("Button %1").arg(i), &laidOut);
            last->setMinimumHeight(30);
            layout->addWidget(last);
        }
        QDialog placed;
        auto* far = new QPushButton(QStringLiteral("Far"), &placed);
        // Placed by hand with no layout, 200 pixels below the bottom of the room, inside a dialog
        // 260 pixels taller than the room.
        far->setGeometry(10, room.height() + 200, 100, 30);
        placed.resize(300, room.height() + 260);
        for (QDialog* dialog : {&laidOut, &placed}) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // The message shows the dialog's height against the room when it is too tall.
            QVERIFY2(dialog->height() <= room.height(),
                     qPrintable(QStringLiteral("%1 > %2").arg(dialog->height()).arg(room.height())));
            auto* area = dialog->findChild<QScrollArea*>();
            QVERIFY(area);
            QVERIFY(area->verticalScrollBar()->maximum() > 0);
            // Each dialog's own control lying furthest down is the one that must be reachable by
            // scrolling. The cast gives both branches of the ternary the same type.
            QWidget* button = dialog == &laidOut ? static_cast<QWidget*>(last) : far;
            QVERIFY(area->widget()->isAncestorOf(button));
            QVERIFY(button->isVisible());
            // The keyboard reaches the last control, which the area scrolls into view.
            button->setFocus();
            area->ensureWidgetVisible(button);
            QVERIFY(area->verticalScrollBar()->value() > 0);
            // Made larger by the user, up to what the content needs.
            QVERIFY(dialog->maximumHeight() > dialog->height());
        }
        // After being moved into the scroll area, the hand-placed button keeps its position
        // relative to its parent.
        QCOMPARE(far->geometry().topLeft(), QPoint(10, room.height() + 200));
    }

    void moviesOpenOrSayTheyAreMissing_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("complete demo") << "complete"
                                       << "Krelvan-CompleteDemo.exe";
        QTest::newRow("scan") << "scan"
                              << "Krelvan-ScanTheNetwork.exe";
        QTest::newRow("view and report") << "report"
                                         << "Krelvan-ViewAndReportAccessRights.exe";
    }
    void moviesOpenOrSayTheyAreMissing() {
        QFETCH(QString, item);
        QFETCH(QString, fileName);
        ShellMain w;
        // Selects the movie item this data row tests.
        QAction* action = item == "complete" ? w.mnuCompleteDemo
                          : item == "scan"   ? w.mnuScan
                                             : w.mnuViewAndReport;
        // ProgramFolder() is joined here without a separator, so the expected path relies on it
        // ending in one.
        const QString path = ProgramFolder() + "Help/" + fileName;

        // No "Help" folder: the message with the full path, nothing opened.
        QString text, title;
        onModal([&text, &title](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            text = box->text();
            title = box->windowTitle();
            box->close();
        });
        action->trigger();
        QCOMPARE(title, QString("Help file not found"));
        // The message text puts a blank line between the label and the full path, using \r\n
        // pairs.
        QCOMPARE(text, "Help file not found:\r\n\r\n" + path);
        QVERIFY(m_opened.urls.isEmpty());

        // Present: handed to the desktop as a local file.
        QVERIFY(QDir().mkpath(file("Help")));
        // An empty file is enough; only its existence decides between the message and opening it.
        QFile movie(path);
        QVERIFY(movie.open(QIODevice::WriteOnly));
        movie.close();
        action->trigger();
        // fromLocalFile gives a file: URL, which reaches the file handler registered in
        // initTestCase.
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(path)});
    }

    void webSiteAndBugReportMail() {
        ShellMain w;
        w.mnuHelpContents->trigger();
        // With the Links section cleared, the help item opens the built-in website.
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl("https://www.krelvan.example/")});

        UserStore::SaveSetting("Links", "SupportEmail", "bugs@krelvan.test");
        m_opened.urls.clear();
        w.mnuBugReport->trigger();
        QCOMPARE(m_opened.urls.size(), 1);
        const QUrl mail = m_opened.urls.first();
        QCOMPARE(mail.scheme(), QString("mailto"));
        QCOMPARE(mail.path(), QString("bugs@krelvan.test"));
        const QUrlQuery query(mail);
        // Decoded values are compared, so the way the program percent-encodes the subject and body
        // does not matter.
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QString("Bug Report"));
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded),
                 QString("I would like to report the following bug:\n\n"
                         "<Description of the error message and the circumstances in which the "
                         "error occurred.>\n\n"
                         "<To help us to fix the bug, please attach the file EventLog.txt to this "
                         "e-mail. This file can be found in the installation directory of "
                         "Krelvan.>\n\n"));
    }

    void minimizingToTheTray_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("toTray");
        QTest::newRow("MinimizeToTray 0") << QByteArray("0") << true << false;
        QTest::newRow("MinimizeToTray 1") << QByteArray("1") << true << true;
        QTest::newRow("no notification area") << QByteArray("1") << false << false;
    }
    void minimizingToTheTray() {
        QFETCH(QByteArray, setting);
        QFETCH(bool, trayAvailable);
        QFETCH(bool, toTray);
        // Written before the window exists so the first minimize reads the setting under test.
        writeIni("[Options]\r\nDomain=WORKGROUP\r\nMinimizeToTray=" + setting + "\r\n");
        ShellMain w;
        w.trayAvailable = trayAvailable;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setWindowState(Qt::WindowMinimized);
        // Lets the window handle its state change before visibility and the icon are checked.
        QCoreApplication::processEvents();
        QCOMPARE(w.isVisible(), !toTray);
        // Tray() is tested first because it may be null when the window was not sent to the tray.
        QCOMPARE(w.Tray() && w.Tray()->IsShown(), toTray);
        if (!toTray)
            return;
        QCOMPARE(w.Tray()->Tip(), QString("Krelvan\r\nVersion 1.0.0"));
        QCOMPARE(w.Tray()->Icon()->toolTip(), QString("Krelvan\r\nVersion 1.0.0"));

        // A right click does nothing; a left click brings the window back maximized and
        // removes the icon.
        Q_EMIT w.Tray()->Icon()->activated(QSystemTrayIcon::Context);
        QVERIFY(!w.isVisible());
        Q_EMIT w.Tray()->Icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(w.isMaximized());
        QVERIFY(!w.Tray()->IsShown());

        // Minimized again, then the setting turned off: the restore leaves the icon.
        w.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        QVERIFY(w.Tray()->IsShown());
        // The setting is changed while the icon is shown. The restore then brings the window back
        // but leaves the icon.
        writeIni("[Options]\r\nDomain=WORKGROUP\r\nMinimizeToTray=0\r\n");
        Q_EMIT w.Tray()->Icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(w.Tray()->IsShown());
    }

    void exitClosesTheChildWindowsAndTheIcon() {
        writeIni("[Options]\r\nDomain=WORKGROUP\r\nMinimizeToTray=1\r\n");
        ShellMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.mnuScanNetwork->trigger();
        QMdiSubWindow* sub = w.MdiArea()->subWindowList().first();
        w.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        QVERIFY(w.Tray()->IsShown());
        // With the ini file removed, DirectoryCount can appear in it again only through the scan
        // window's write during the exit.
        QFile::remove(file("Krelvan.ini"));

        // Exit hides the main window, closes the scan child window and removes the tray icon.
        w.mnuExit->trigger();
        QVERIFY(!w.isVisible());
        QVERIFY(!sub->isVisible());
        QVERIFY(!w.Tray()->IsShown());
        // The scan window wrote its settings when it was unloaded.
        QVERIFY(readIni().contains("DirectoryCount"));
    }
};

} // namespace

int main(int argc, char** argv) {
    // The per-user store of these tests lives in a folder of their own.
    QTemporaryDir config;
    // Set before the QApplication exists, so the per-user store these tests touch lies in a
    // temporary folder and not in the real user's.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    // Set for the whole application; the scan window test compares its child window's icon with
    // this one.
    QApplication::setWindowIcon(ProgramIcon());
    TestShellWindows test;
    // Runs the private slots in the order they are declared, with init before each test function
    // and each data row.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shellWindows.moc"
