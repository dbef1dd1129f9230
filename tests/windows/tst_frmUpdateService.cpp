// The update window against a local update service: the check's messages and install question,
// the start-up check, a whole update through the proxy with both passes, a resumed download,
// and the failures that leave the program running (missing file, bad signature, refused name,
// an updater that cannot start, Cancel).
#include "platform/ProgramFolder.h"
#include "platform/UserStore.h"
#include "shell/frmMain.h"
#include "support/FileBytes.h"
#include "support/TestSigner.h"
#include "support/UpdateServer.h"
#include "update/clsDownload.h"
#include "update/frmDownloader.h"
#include "update/frmUpdateService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The version built into the program; the service query and several expected messages embed it, so
// a page naming this version counts as "same version".
const QString kVersion = QStringLiteral(KRELVAN_VERSION);
// The warning expected when the check gets no usable answer: no ACK, HTTP 500, lower-case tags, or
// a server that never replies.
const QString kNoAnswer = QStringLiteral(
    "The update service did not answer. Please check your internet connection and try again "
    "later.");
// The closing message expected after any failed or cancelled download; the signature rows expect
// it as the start of a longer text.
const QString kFailed = QStringLiteral("Fout tijdens downloaden.");

// One recorded message box, captured as it was shown and before the watcher answered it.
struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every modal message box (Yes when it has one, else OK, unless told otherwise),
// records it, and hands each new download window to `onDownloader`.
class ModalWatcher : public QObject {
public:
    // Polls every 10 ms. The timer fires only while an event loop spins, such as a modal dialog's
    // own loop or qWait, so the watcher must exist before the check that opens the boxes.
    ModalWatcher() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::tick);
        m_timer.start();
    }
    // Every box seen, in the order shown.
    QList<Box> boxes;
    // Queue of preferred buttons. The head is used only when the current box has that button, so
    // with {No} an OK-only warning leaves it queued and the install question gets No.
    QList<QMessageBox::StandardButton> answers;
    // Called once for each new download window, while it is modal, so a test can connect to its
    // download object.
    std::function<void(frmDownloader*)> onDownloader;

    QStringList texts() const {
        QStringList result;
        for (const Box& b : boxes)
            result << b.text;
        return result;
    }

private:
    // Looks only at the active modal widget. A box is recorded and clicked in the same tick, so
    // each box is recorded once.
    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << Box{box->icon(), box->windowTitle(), box->text()};
            QMessageBox::StandardButton answer =
                box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
            if (!answers.isEmpty() && box->button(answers.first()))
                answer = answers.takeFirst();
            // The click closes the box and returns control to the code that opened it.
            box->button(answer)->click();
        } else if (auto* downloader = qobject_cast<frmDownloader*>(modal)) {
            // The same downloader stays modal over many ticks; remembering it keeps onDownloader
            // to one call per window. The QPointer turns null once that window is deleted.
            if (downloader != m_downloader) {
                m_downloader = downloader;
                if (onDownloader)
                    onDownloader(downloader);
            }
        }
    }
    QTimer m_timer;
    QPointer<frmDownloader> m_downloader;
};

// Fills the array with (i * 31 + seed) % 251, so for seed 1 it starts 1, 32, 63. Different seeds
// give different contents, so a mixed-up file shows in the byte comparisons.
QByteArray bytesOf(int size, int seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    return bytes;
}

// The main window with its start-up timers stopped.
class QuietMain : public frmMain {
public:
    // Stops the four timers right after the base constructor, so nothing starts by itself. The
    // tests call tmrCheckUpdate_Timer directly when they want the start-up check.
    explicit QuietMain(const QString& text) : frmMain(text) {
        for (QTimer* t : {tmrCheckUpdate, tmrMaximize, tmrLoadSplash, trmDeleteUpdateFiles})
            t->stop();
    }
};

class TestFrmUpdateService : public QObject {
    Q_OBJECT

private:
    // m_home holds the user configuration and the updater's output file. m_folder is the program
    // folder, with the ini, Updates and EventLog.txt.
    QTemporaryDir m_home;
    QTemporaryDir m_folder;
    std::unique_ptr<UpdateServer> m_server;
    std::unique_ptr<TestSigner> m_signer;
    // m_setup is the product served and signed. m_updater is a shell script that writes its first
    // argument to output(), so a test can see that the updater ran and what it was given.
    QByteArray m_setup;
    QByteArray m_updater;

    // Where downloaded files land inside the program folder.
    QString updates(const QString& name) const { return m_folder.filePath("Updates/" + name); }
    QString output() const { return m_home.filePath("updater-ran.txt"); }

    // Replaces the whole ini file; callers pass CRLF line endings.
    void writeIni(const QByteArray& text) {
        QVERIFY(WriteWholeFile(m_folder.filePath("Krelvan.ini"), text));
    }

    // A page offering `version` (9.9.9) with the two files of /files/ and their signatures.
    QString offer(const QString& base, const QString& productName = "KrelvanSetup",
                  const QString& productSig = {}, const QString& updaterSig = {},
                  const QString& version = "9.9.9") const {
        // A null argument means "sign correctly". A non-null empty string is placed as it is,
        // which gives the "no signature" row an empty tag. Each signature covers the role, the
        // version and the bytes.
        const QString pSig =
            productSig.isNull() ? m_signer->signUpdate("product", version, m_setup) : productSig;
        const QString uSig =
            updaterSig.isNull() ? m_signer->signUpdate("updater", version, m_updater) : updaterSig;
        // %1 is the base address, %2 the product file name, %3 and %4 the two signatures, %5 the
        // version. The tags are upper-case, because the lower-case row shows that lower-case tags
        // are not read.
        return QStringLiteral("<html><body><ACK>OK</ACK><VERSION>%5</VERSION>"
                              "<PRODUCT-URL>%1files/%2</PRODUCT-URL>"
                              "<UPDATER-URL>%1files/Updater</UPDATER-URL>"
                              "<PRODUCT-SIG>%3</PRODUCT-SIG><UPDATER-SIG>%4</UPDATER-SIG>"
                              "</body></html>")
            .arg(base, productName, pSig, uSig, version);
    }

    // Yields "<missing>" when the log does not exist, so a contains check fails instead of passing
    // on empty text.
    QString eventLog() const {
        return QString::fromUtf8(ReadWholeFile(m_folder.filePath("EventLog.txt"), "<missing>"));
    }

    // Each request line, with any Range header appended in brackets, such as "GET
    // /files/KrelvanSetup HTTP/1.0 [bytes=400-]".
    QStringList requestLines() const {
        QStringList lines;
        for (const LoggedRequest& r : m_server->requests())
            lines << r.line + (r.range.isEmpty() ? QString() : " [" + r.range + "]");
        return lines;
    }

    // Runs one check of a new update window; true when it asked to end the program.
    bool check(bool silenceMode, bool askForInstall) {
        // A new window for each call, so no state carries from one check to the next. The
        // end-program callback only records, so true means the check handed over to the updater.
        frmUpdateService window;
        bool ended = false;
        window.SetEndProgram([&] { ended = true; });
        window.CheckUpdate(silenceMode, askForInstall);
        return ended;
    }

private Q_SLOTS:
    void initTestCase() {
        // Points the user configuration at the temporary home before anything is saved. The test
        // signer's public key is then stored as the key the window checks signatures against.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath("config")));
        SetProgramFolder(m_folder.path());
        m_server = std::make_unique<UpdateServer>();
        QVERIFY(m_server->running());
        m_signer = std::make_unique<TestSigner>();
        QVERIFY(m_signer->ok());
        UserStore::SaveSetting("Updates", "PublicKey", m_signer->publicKey());
        m_setup = bytesOf(1000, 1);
        // The shell writes "$1" to the output file without a newline, so tests can compare the
        // exact bytes.
        m_updater = "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(output()) + "'\n";
    }

    // Runs before each test function and each data row. It restores the served files, server
    // options, request log, ini, Updates folder, Downloads section and output file, so markers and
    // partial files do not leak between tests.
    void init() {
        // Set again each time because noServiceConfigured unsets it and fullUpdateThroughTheProxy
        // points it elsewhere.
        qputenv("KRELVAN_UPDATE_URL", m_server->address().toUtf8());
        m_server->serve("KrelvanSetup", m_setup);
        m_server->serve("Updater", m_updater);
        m_server->configure({});
        m_server->clearLog();
        writeIni("[Options]\r\n");
        QDir(m_folder.filePath("Updates")).removeRecursively();
        UserStore::DeleteSection("Downloads");
        QFile::remove(output());
    }

    // An icon of -1 means no box is expected and the text column is ignored.
    void messagesAndInstallQuestion_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        const QString same = "<ACK>OK</ACK><VERSION>" + kVersion + "</VERSION>";
        const QString latest = "You are using the latest version of Krelvan.";
        const QString unknown =
            "The update service does not know this version of Krelvan. Please try again later.";
        // The question offers 0.0.1 even though it is lower: the check asks about any other
        // version, and olderVersionIsNeverInstalled covers the later refusal.
        const QString question = "Version 0.0.1 of Krelvan is available (this is version " +
                                 kVersion + ").\n\nDo you want to download and install it now?";
        const int none = -1;
        auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        // Without ACK the page counts as no answer; the silent row shows the same failure without
        // a box.
        row("no ACK") << "<body><VERSION>9.9.9</VERSION></body>" << 200 << false << true
                      << int(QMessageBox::Warning) << kNoAnswer;
        row("no ACK, silent") << "<body><VERSION>9.9.9</VERSION></body>" << 200 << true << true
                              << none << "";
        row("HTTP 500") << same << 500 << false << true << int(QMessageBox::Warning) << kNoAnswer;
        row("Unknown") << "<ACK>Unknown</ACK>" << 200 << false << true << int(QMessageBox::Warning)
                       << unknown;
        row("Unknown, silent") << "<ACK>Unknown</ACK>" << 200 << true << true << none << "";
        row("same version") << "<HTML><BODY>" + same + "</BODY></HTML>" << 200 << false << true
                            << int(QMessageBox::Information) << latest;
        row("same version, silent") << same << 200 << true << true << none << "";
        // A page with ACK but no VERSION gets the same message as the current version.
        row("no VERSION") << "<ACK>OK</ACK>" << 200 << false << true
                          << int(QMessageBox::Information) << latest;
        // Tag matching is case-sensitive: these tags are not found, so this is handled as a
        // missing answer.
        row("lower-case tags") << "<ack>OK</ack><version>9.9.9</version>" << 200 << false << true
                               << int(QMessageBox::Warning) << kNoAnswer;
        // The text before the closing ACK tag is still accepted as the answer.
        row("closing tag only") << "OK</ACK><VERSION>" + kVersion + "</VERSION>" << 200 << false
                                << true << int(QMessageBox::Information) << latest;
        row("lower version, asked") << "<ACK>OK</ACK><VERSION>0.0.1</VERSION>" << 200 << false
                                    << true << int(QMessageBox::Question) << question;
        row("other version, not asked")
            << "<ACK>OK</ACK><VERSION>0.0.1</VERSION>" << 200 << false << false << none << "";
    }

    void messagesAndInstallQuestion() {
        QFETCH(QString, page);
        QFETCH(int, status);
        QFETCH(bool, silent);
        QFETCH(bool, ask);
        QFETCH(int, icon);
        QFETCH(QString, text);
        m_server->configure({{"page", page}, {"page_status", status}});
        ModalWatcher watcher;
        // Warnings and information boxes have no No button, so only the install question uses this
        // answer.
        watcher.answers = {QMessageBox::No}; // the install question is declined
        QVERIFY(!check(silent, ask));
        if (icon < 0) {
            QCOMPARE(watcher.boxes.size(), 0);
        } else {
            QCOMPARE(watcher.boxes.size(), 1);
            QCOMPARE(int(watcher.boxes[0].icon), icon);
            QCOMPARE(watcher.boxes[0].title, QString("Updating service"));
            QCOMPARE(watcher.boxes[0].text, text);
        }
        const QStringList lines = requestLines();
        // One request, the page only: nothing is downloaded after "No".
        QCOMPARE(lines.size(), 1); // the page only: nothing downloaded after "No"
        QVERIFY2(lines[0].startsWith("GET /updateservice.aspx?product=Krelvan&version=" + kVersion +
                                     " HTTP/1."),
                 qPrintable(lines[0]));
    }

    // The built-in placeholder address is no service: the check says so and asks nobody.
    void noServiceConfigured() {
        // Without the variable, the built-in placeholder address is used.
        qunsetenv("KRELVAN_UPDATE_URL");
        ModalWatcher watcher;
        QVERIFY(!check(false, true));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(int(watcher.boxes[0].icon), int(QMessageBox::Information));
        QCOMPARE(watcher.boxes[0].text,
                 QString("No update service is configured for this installation of Krelvan, so "
                         "it cannot look for a newer version."));
        // The quiet check shows nothing, and neither check sends a request.
        QVERIFY(!check(true, true)); // the quiet check says nothing
        QCOMPARE(watcher.boxes.size(), 1);
        QVERIFY(requestLines().isEmpty());
    }

    void serverThatNeverAnswers() {
        // The window's own button, as the menu shows it: the animation runs during the wait,
        // which ends after the ten-second deadline with the missing-answer message.
        m_server->configure({{"page_hang", true}});
        ModalWatcher watcher;
        frmUpdateService window;
        window.show();
        QCOMPARE(window.lblChecking->text(), QString("Ready to check for updates."));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.cmdOK, Qt::LeftButton);
        const qint64 waited = clock.elapsed();
        // Allows 9 to 15 seconds around the ten-second deadline, for slow machines.
        QVERIFY2(waited >= 9000 && waited <= 15000, qPrintable(QString::number(waited)));
        QCOMPARE(watcher.texts(), QStringList{kNoAnswer});
        // The label keeps its last text, while the window is hidden and its animation stopped.
        QVERIFY(window.lblChecking->text().startsWith("Contacting update service"));
        QVERIFY(!window.isVisible());
        QVERIFY(!window.tmrAnimation->isActive());
    }

    void startupCheckAsksOnlyWhenAllowed_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("questions");
        // The "-scan" text suppresses the start-up check even when updates are on.
        QTest::newRow("updates off")
            << QByteArray("[Options]\r\nCheckForUpdates=0\r\n") << "" << 0 << 0;
        QTest::newRow("-scan") << QByteArray("[Options]\r\nCheckForUpdates=1\r\n") << "-scan" << 0
                               << 0;
        QTest::newRow("updates on")
            << QByteArray("[Options]\r\nCheckForUpdates=1\r\n") << "" << 1 << 1;
    }

    void startupCheckAsksOnlyWhenAllowed() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, text);
        QFETCH(int, requests);
        QFETCH(int, questions);
        writeIni(ini);
        m_server->configure({{"page", "<ACK>OK</ACK><VERSION>9.9.9</VERSION>"}});
        ModalWatcher watcher;
        watcher.answers = {QMessageBox::No};
        QuietMain w(text);
        // The timer slot is called directly; the wait gives any request or box time to happen
        // before counting.
        w.tmrCheckUpdate_Timer();
        QTest::qWait(200);
        QCOMPARE(m_server->requests().size(), requests);
        QCOMPARE(watcher.boxes.size(), questions);
        if (questions)
            QCOMPARE(watcher.boxes[0].icon, QMessageBox::Question);
    }

    void fullUpdateThroughTheProxy() {
        // The service and the files are reached by a name only the proxy knows.
        qputenv("KRELVAN_UPDATE_URL", "http://updates.example/");
        writeIni(QStringLiteral("[Options]\r\nProxyName=127.0.0.1\r\nProxyPort=%1\r\n")
                     .arg(m_server->port())
                     .toUtf8());
        m_server->configure({{"page", offer("http://updates.example/")},
                             {"pause_after", QJsonObject{{"KrelvanSetup", 370}}}});
        ModalWatcher watcher;
        // Gets one entry as each of the four transfers starts, plus one when the last transfer
        // completes.
        QStringList files;    // lblBestand as each file starts
        QStringList percents; // lblProcent after each piece of the first file
        watcher.onDownloader = [&](frmDownloader* d) {
            auto* download = d->findChild<clsDownload*>();
            connect(download, &clsDownload::Starting, d,
                    [&, d] { files << d->lblBestand->text(); });
            connect(download, &clsDownload::DataArrival, d, [&, d] {
                if (files.size() == 1)
                    percents << d->lblProcent->text();
            });
            connect(download, &clsDownload::Completed, d, [&, d] {
                if (files.size() == 1)
                    percents << d->lblProcent->text();
                if (files.size() == 4)
                    files << d->lblBestand->text();
            });
        };
        // True: after both passes the window asked to end the program and hand over to the
        // updater.
        QVERIFY(check(true, true));

        QCOMPARE(watcher.boxes.size(), 1); // the install question only
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Question);
        const QString files_ = "GET http://updates.example/files/";
        // Page, two first-pass downloads, then a second pass that sends each file's full size as
        // the Range start, because both files are already complete.
        QCOMPARE(requestLines(),
                 (QStringList{"GET http://updates.example/updateservice.aspx?product=Krelvan&"
                              "version=" +
                                  kVersion + " HTTP/1.0",
                              files_ + "KrelvanSetup HTTP/1.0", files_ + "Updater HTTP/1.0",
                              files_ + "KrelvanSetup HTTP/1.0 [bytes=1000-]",
                              files_ + "Updater HTTP/1.0 [bytes=" +
                                  QString::number(m_updater.size()) + "-]"}));
        // The first pass numbers the files. The second pass shows "Finishing..." twice. The
        // completion of the fourth transfer adds "Download finished.".
        QCOMPARE(files, (QStringList{"File 1 of the 2", "File 2 of the 2", "Finishing...",
                                     "Finishing...", "Download finished."}));
        QVERIFY2(percents.contains("37%"), qPrintable(percents.join(" | ")));
        // The text shown during the download and the text shown at completion are formatted
        // differently.
        QCOMPARE(percents.last(), QString("100 %"));
        QCOMPARE(ReadWholeFile(updates("KrelvanSetup"), "<missing>"), m_setup);
        QCOMPARE(ReadWholeFile(updates("Updater"), "<missing>"), m_updater);
        // Completed files keep no marker.
        QCOMPARE(frmDownloader::Marker(updates("KrelvanSetup")), QString());
        QCOMPARE(frmDownloader::Marker(updates("Updater")), QString());
        // The updater is given execute permission.
        QVERIFY(QFile::permissions(updates("Updater")) & QFileDevice::ExeOwner);
        // Waits for the script. Its one argument joins the product path and the running program's
        // path with "|".
        QTRY_COMPARE(
            ReadWholeFile(output(), "<missing>"),
            (updates("KrelvanSetup") + "|" + QCoreApplication::applicationFilePath()).toUtf8());
    }

    void interruptedDownloadResumesFromItsMarker() {
        // The server closes the connection once, after 400 bytes of the product.
        m_server->configure({{"page", offer(m_server->address())},
                             {"cut_once", QJsonObject{{"KrelvanSetup", 400}}}});
        {
            ModalWatcher watcher;
            QVERIFY(!check(true, true));
            // The install question, the download error, then the closing failure message.
            QCOMPARE(watcher.boxes.size(), 3);
            QCOMPARE(watcher.boxes[1].icon, QMessageBox::Critical);
            QCOMPARE(watcher.boxes[1].title, QString("Error while downloading files"));
            QCOMPARE(watcher.boxes[1].text,
                     "An error occured while downloading the update files.\r\n\r\nDescription: "
                     "The connection was closed before the whole file had arrived.\r\n\r\n" +
                         m_server->address() + "files/KrelvanSetup\r\n\r\nPlease try again later.");
            QCOMPARE(watcher.boxes[2].icon, QMessageBox::NoIcon);
            QCOMPARE(watcher.boxes[2].text, kFailed);
        }
        // The partial file is kept, and its marker reads "1".
        QCOMPARE(ReadWholeFile(updates("KrelvanSetup"), "<missing>"), m_setup.left(400));
        QCOMPARE(frmDownloader::Marker(updates("KrelvanSetup")), QString("1"));
        QVERIFY(!QFile::exists(output()));

        m_server->clearLog();
        ModalWatcher watcher;
        // The second run completes and hands over.
        QVERIFY(check(true, true));
        QCOMPARE(watcher.boxes.size(), 1);
        const QString files = "GET /files/";
        // mid(1) skips the page. The product resumes at byte 400, and the updater starts fresh.
        QCOMPARE(
            requestLines().mid(1),
            (QStringList{files + "KrelvanSetup HTTP/1.0 [bytes=400-]", files + "Updater HTTP/1.0",
                         files + "KrelvanSetup HTTP/1.0 [bytes=1000-]",
                         files + "Updater HTTP/1.0 [bytes=" + QString::number(m_updater.size()) +
                             "-]"}));
        QCOMPARE(ReadWholeFile(updates("KrelvanSetup"), "<missing>"), m_setup);
        QTRY_VERIFY(QFile::exists(output()));
    }

    void failuresKeepTheProgramRunning_data() {
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QString>("productSig");
        QTest::addColumn<QByteArray>("updater");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("fileRequests");
        // Signed by a second TestSigner, not by the one whose key was saved in initTestCase.
        const QString wrong = TestSigner().signUpdate("product", "9.9.9", m_setup);
        const QString badSignature = kFailed + "\r\n\r\nThe signature of the downloaded file " +
                                     updates("KrelvanSetup") +
                                     " does not check out: the update is not installed.";
        // fileRequests counts the requests after the page; a missing file stops after one.
        QTest::newRow("file not found") << "Missing" << QString() << QByteArray()
                                        << QStringList{"Bestand niet gevonden", kFailed} << 1;
        QTest::newRow("signature of another key")
            << "KrelvanSetup" << wrong << QByteArray() << QStringList{badSignature} << 4;
        QTest::newRow("no signature") << "KrelvanSetup"
                                      << "" << QByteArray() << QStringList{badSignature} << 4;
        QTest::newRow("the updater's signature on the product")
            << "KrelvanSetup" << m_signer->signUpdate("updater", "9.9.9", m_setup) << QByteArray()
            << QStringList{badSignature} << 4;
        QTest::newRow("signed for another version")
            << "KrelvanSetup" << m_signer->signUpdate("product", "9.9.8", m_setup) << QByteArray()
            << QStringList{badSignature} << 4;
        // A name of ".." or an empty name is refused before any file is requested.
        QTest::newRow("name '..'")
            << ".." << QString() << QByteArray() << QStringList{kFailed} << 0;
        QTest::newRow("no name") << "" << QString() << QByteArray() << QStringList{kFailed} << 0;
        // All four transfers happen, and only the start of the updater fails.
        QTest::newRow("updater cannot start")
            << "KrelvanSetup" << QString()
            << QByteArray("\x7f"
                          "ELF not a program")
            << QStringList{"The updater could not be started"} << 4;
    }

    void failuresKeepTheProgramRunning() {
        QFETCH(QString, productName);
        QFETCH(QString, productSig);
        QFETCH(QByteArray, updater);
        QFETCH(QStringList, texts);
        QFETCH(int, fileRequests);
        // An empty updater column keeps the script.
        if (!updater.isEmpty()) {
            m_updater = updater;
            m_server->serve("Updater", m_updater);
        }
        m_server->configure({{"page", offer(m_server->address(), productName, productSig)}});
        ModalWatcher watcher;
        QVERIFY(!check(true, true));                      // the program goes on
        // mid(1) skips the install question. contains is used because the shown texts carry more
        // detail.
        const QStringList shown = watcher.texts().mid(1); // after the install question
        QCOMPARE(shown.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(shown[i].contains(texts[i]), qPrintable(shown[i]));
        QCOMPARE(m_server->requests().size(), 1 + fileRequests);
        // Gives any updater that did start time to write its output.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(output()));
        // productSig is non-null only in the signature rows.
        if (!productSig.isNull()) { // a file that failed its check is not left behind
            QVERIFY(!QFile::exists(updates("KrelvanSetup")));
            QVERIFY2(eventLog().contains("Update refused: the signature of " +
                                         updates("KrelvanSetup") +
                                         " (version 9.9.9) does not check out."),
                     qPrintable(eventLog()));
        }
        // Restores the script, because a row may have replaced it; init re-serves m_updater, and
        // later tests sign it.
        m_updater = "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(output()) + "'\n";
    }

    void cancelKeepsTheMarker() {
        // A 300000-byte product with "x" signatures. The pause after 1000 bytes keeps the transfer
        // open long enough for the click.
        m_server->serve("KrelvanSetup", bytesOf(300000, 3));
        m_server->configure({{"page", offer(m_server->address(), "KrelvanSetup", "x", "x")},
                             {"pause_after", QJsonObject{{"KrelvanSetup", 1000}}}});
        ModalWatcher watcher;
        watcher.onDownloader = [](frmDownloader* d) {
            connect(
                d->findChild<clsDownload*>(), &clsDownload::DataArrival, d,
                [d] { d->cmdAnnuleren->click(); }, Qt::SingleShotConnection);
        };
        QVERIFY(!check(true, true));
        QCOMPARE(watcher.texts().mid(1), QStringList{kFailed});
        QCOMPARE(frmDownloader::Marker(updates("KrelvanSetup")), QString("1"));
        QVERIFY(ReadWholeFile(updates("KrelvanSetup"), "<missing>").size() < 300000);
        // The page and the cancelled product only; the updater is never requested.
        QCOMPARE(m_server->requests().size(), 2);
    }

    // An older version, validly signed for that version, is offered (the question) but never
    // downloaded or installed; the refusal is logged and shown.
    void olderVersionIsNeverInstalled() {
        // The 0.0.1 offer is validly signed for that version.
        m_server->configure(
            {{"page", offer(m_server->address(), "KrelvanSetup", {}, {}, "0.0.1")}});
        ModalWatcher watcher;
        QVERIFY(!check(true, true));
        // The question, answered Yes by default, then the refusal warning.
        QCOMPARE(watcher.texts().size(), 2);
        QCOMPARE(watcher.boxes[1].icon, QMessageBox::Warning);
        QCOMPARE(watcher.texts()[1], "Version 0.0.1 is not newer than this version " + kVersion +
                                         " of Krelvan: it is not installed.");
        QCOMPARE(m_server->requests().size(), 1); // the page only
        QVERIFY(!QFile::exists(updates("KrelvanSetup")));
        QVERIFY(eventLog().contains("Update refused: version 0.0.1 is not newer than version " +
                                    kVersion + "."));
        QTest::qWait(100);
        QVERIFY(!QFile::exists(output()));
    }

    // The product and the updater, each with the other's valid signature, do not pass.
    void swappedFilesDoNotPass() {
        // Each file is served under the other's name and carries the signature made for its own
        // role.
        m_server->serve("KrelvanSetup", m_updater);
        m_server->serve("Updater", m_setup);
        m_server->configure(
            {{"page", offer(m_server->address(), "KrelvanSetup",
                            m_signer->signUpdate("updater", "9.9.9", m_updater),
                            m_signer->signUpdate("product", "9.9.9", m_setup))}});
        ModalWatcher watcher;
        QVERIFY(!check(true, true));
        QCOMPARE(watcher.texts().size(), 2);
        QVERIFY2(watcher.texts()[1].startsWith(kFailed + "\r\n\r\nThe signature of"),
                 qPrintable(watcher.texts()[1]));
        QVERIFY(!QFile::exists(updates("KrelvanSetup")));
        QVERIFY(!QFile::exists(updates("Updater")));
        QTest::qWait(100);
        QVERIFY(!QFile::exists(output()));
    }

    // While the check waits, "&Check" is disabled and "&Cancel" ends the check at once, with
    // no message.
    void cancelEndsTheCheck() {
        // The page request hangs, so the check keeps waiting until it is cancelled.
        m_server->configure({{"page_hang", true}});
        ModalWatcher watcher;
        frmUpdateService window;
        window.show();
        bool disabledWhileWaiting = false;
        // Fires during the wait inside the click below, checks the button state, then clicks both
        // buttons.
        QTimer::singleShot(300, &window, [&] {
            disabledWhileWaiting = !window.cmdOK->isEnabled();
            QTest::mouseClick(window.cmdOK, Qt::LeftButton); // ignored: disabled
            QTest::mouseClick(window.cmdCancel, Qt::LeftButton);
        });
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.cmdOK, Qt::LeftButton);
        // Cancel ends the wait well before the ten-second deadline.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(disabledWhileWaiting);
        QTest::qWait(200);
        QCOMPARE(watcher.texts(), QStringList());
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!window.isVisible());
        // "&Check" is enabled again after the cancelled check.
        QVERIFY(window.cmdOK->isEnabled());
    }

    // Last: closing the main window ends the application's event loops for the rest of the run.
    void startupUpdateHandsOverAndClosesTheMainWindow() {
        writeIni("[Options]\r\nCheckForUpdates=1\r\n");
        m_server->configure({{"page", offer(m_server->address())}});
        // The empty answer queue lets the install question get Yes.
        ModalWatcher watcher; // Yes to the install question
        QuietMain w("");
        w.show();
        w.tmrCheckUpdate_Timer();
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Question);
        // The main window is hidden after the handover.
        QVERIFY(!w.isVisible());
        QTRY_VERIFY(QFile::exists(output()));
    }
};

} // namespace

// The organization and application names are set before qExec, so they already apply when
// initTestCase saves the key.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Krelvan");
    QApplication::setApplicationName("Krelvan");
    TestFrmUpdateService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_frmUpdateService.moc"
