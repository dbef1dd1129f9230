// "&Updating service" in the built program on a real X server against update services that
// send too much or nothing: a page longer than the check reads, a file longer than an update
// may be, a file server that accepts the request and never answers. What the user sees is read
// from the accessibility bus; the program stops, says why, keeps running and installs nothing.
#include "AccessibleTree.h"
#include "XSession.h"
#include "support/QtText.h"
#include "support/TestSigner.h"
#include "support/UpdateServer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kTitle = QStringLiteral("Updating service");
const QString kQuestion = QStringLiteral("Do you want to download and install it now?");
const QString kDownloadError = QStringLiteral("Error while downloading files");
const QString kFailed = QStringLiteral("Fout tijdens downloaden.");
// The download's cap, 256 MiB, and a file announced past it.
constexpr qint64 kPastTheCap = 300LL * 1024 * 1024;

enum class Kind { LongPage, LongPageWithoutLength, FilePastTheCap, SilentFileServer };

struct LimitCase {
    const char* name;
    Kind kind;
    // What the last message says.
    const char* message;
};

class UpdateLimitsOnDisplay : public ::testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override {
        if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
            GTEST_SKIP() << S(why);
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(signer.ok());
        x = std::make_unique<XSession>();
        ASSERT_TRUE(x->ok()) << S(x->error());
        ASSERT_TRUE(x->startAccessibilityBus());
    }

    // The page that offers version 9.9.9, both files signed.
    QString offer() {
        server.serve("KrelvanSetup", setup);
        server.serve("Updater", updater);
        return QStringLiteral("<html><body><ACK>OK</ACK><VERSION>9.9.9</VERSION>"
                              "<PRODUCT-URL>%1files/KrelvanSetup</PRODUCT-URL>"
                              "<UPDATER-URL>%1files/Updater</UPDATER-URL>"
                              "<PRODUCT-SIG>%2</PRODUCT-SIG><UPDATER-SIG>%3</UPDATER-SIG>")
            .arg(server.address(), signer.signUpdate("product", "9.9.9", setup),
                 signer.signUpdate("updater", "9.9.9", updater));
    }

    // Starts the program (no check at start) and presses "&Check" in its update window.
    void startAndCheck() {
        const QString folder = x->program().folder();
        {
            QSettings store(folder + QStringLiteral(".home/.config/Krelvan/Krelvan.conf"),
                            QSettings::IniFormat);
            store.setValue(QStringLiteral("Updates/PublicKey"), signer.publicKey());
        }
        x->program().writeFile(QStringLiteral("Krelvan.ini"),
                               "[Options]\r\nShowQuickStart=0\r\nCheckForUpdates=0\r\n");
        QProcessEnvironment env;
        env.insert(QStringLiteral("KRELVAN_UPDATE_URL"), server.address());
        x->startProgram({}, env);
        ASSERT_TRUE(XSession::waitFor([&] { return x->windows().size() >= 2; }, 20000))
            << "no splash";
        ASSERT_TRUE(XSession::waitFor([&] { return x->windows().size() == 1; }, 20000))
            << "the splash did not close";
        x->activate(x->mainWindow());
        x->key(QStringLiteral("alt+h u")); // "&Help", "&Updating service"
        ASSERT_TRUE(XSession::waitFor([&] { return x->windows().size() == 2; }, 10000))
            << "no update window";
        x->activate(x->windows().last());
        x->key(QStringLiteral("Return")); // "&Check", the default button
    }

    // Waits up to `ms` for a window titled `title` that shows a label holding `text`; returns
    // the labels of the windows with that title seen last.
    QStringList waitForMessage(const QString& title, const QString& text, int ms) {
        QStringList labels;
        XSession::waitFor(
            [&] {
                labels = AccessibleTree(*x).labelsOfWindow(title);
                return !labels.filter(text).isEmpty();
            },
            ms);
        return labels;
    }

    // Answers the message box on top, the one that says `text`, with its default button and
    // waits until the text has gone.
    void answer(const QString& text) {
        x->activate(x->windows().last());
        x->key(QStringLiteral("Return"));
        EXPECT_TRUE(XSession::waitFor(
            [&] {
                for (const AccessibleNode& label : AccessibleTree(*x).all(QStringLiteral("label")))
                    if (label.name.contains(text))
                        return false;
                return true;
            },
            10000))
            << S(text);
    }

    UpdateServer server;
    TestSigner signer;
    std::unique_ptr<XSession> x;
    const QByteArray setup = QByteArray(20000, 's');
    const QByteArray updater = "#!/bin/sh\ntouch \"$0.ran\"\n";
};

TEST_P(UpdateLimitsOnDisplay, StopsSaysWhyAndInstallsNothing) {
    const LimitCase c = GetParam();
    QJsonObject config{{"page", offer()}};
    switch (c.kind) {
    case Kind::LongPage:
    case Kind::LongPageWithoutLength:
        // The offer first, then more than the 64 KiB that the check reads: read whole, the page
        // would bring the install question.
        config.insert("page", offer() + QString(1024 * 1024, QLatin1Char(' ')) +
                                  QStringLiteral("</body></html>"));
        config.insert("page_no_length", c.kind == Kind::LongPageWithoutLength);
        break;
    case Kind::FilePastTheCap:
        config.insert("huge", QJsonObject{{"KrelvanSetup", kPastTheCap}});
        break;
    case Kind::SilentFileServer:
        config.insert("silent", QJsonArray{"KrelvanSetup"});
        break;
    }
    server.configure(config);
    startAndCheck();

    const bool download = c.kind == Kind::FilePastTheCap || c.kind == Kind::SilentFileServer;
    const QString message = QLatin1String(c.message);
    if (!download) {
        const QStringList labels = waitForMessage(kTitle, message, 30000);
        ASSERT_FALSE(labels.filter(message).isEmpty()) << S(labels.join(QLatin1Char('\n')));
        EXPECT_TRUE(labels.filter(kQuestion).isEmpty());
        answer(message);
    } else {
        QStringList labels = waitForMessage(kTitle, kQuestion, 30000);
        ASSERT_FALSE(labels.filter(kQuestion).isEmpty()) << S(labels.join(QLatin1Char('\n')));
        answer(kQuestion); // Yes
        if (c.kind == Kind::SilentFileServer) {
            // While the server is silent the download window waits at its first file.
            labels = waitForMessage(QStringLiteral("Downloading..."),
                                    QStringLiteral("File 1 of the 2"), 10000);
            EXPECT_TRUE(labels.contains(QStringLiteral("0 %"))) << S(labels.join(QLatin1Char('|')));
        }
        // The downloader's error, after the 60 s of silence at the most.
        labels = waitForMessage(kDownloadError, message, 90000);
        ASSERT_FALSE(labels.filter(message).isEmpty()) << S(labels.join(QLatin1Char('\n')));
        EXPECT_FALSE(
            labels.filter(server.address() + QStringLiteral("files/KrelvanSetup")).isEmpty())
            << S(labels.join(QLatin1Char('\n')));
        answer(message);
        labels = waitForMessage(QStringLiteral("Krelvan"), kFailed, 10000);
        EXPECT_FALSE(labels.filter(kFailed).isEmpty()) << S(labels.join(QLatin1Char('\n')));
        answer(kFailed);

        // The program closed the connection: the server did not go on sending, nor waiting.
        QList<StreamEnd> ends;
        EXPECT_TRUE(
            XSession::waitFor([&] { return !(ends = server.streamEnds()).isEmpty(); }, 20000));
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(ends[0].name, QStringLiteral("KrelvanSetup"));
        EXPECT_TRUE(ends[0].closedByClient);
        EXPECT_LT(ends[0].sent, kPastTheCap);
    }

    // Nothing was fetched beyond what the message names, nothing is kept of the file, nothing
    // ran, and the program goes on.
    QStringList lines;
    for (const LoggedRequest& r : server.requests())
        lines << r.line;
    EXPECT_TRUE(lines.filter(QStringLiteral("/files/Updater")).isEmpty())
        << S(lines.join(QLatin1Char('|')));
    EXPECT_EQ(lines.filter(QStringLiteral("/files/KrelvanSetup")).size(), download ? 1 : 0)
        << S(lines.join(QLatin1Char('|')));
    const QString updates = x->program().folder() + QStringLiteral("Updates/");
    EXPECT_EQ(QFileInfo(updates + QStringLiteral("KrelvanSetup")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(updates + QStringLiteral("Updater")));
    EXPECT_FALSE(QFileInfo::exists(updates + QStringLiteral("Updater.ran")));
    EXPECT_TRUE(x->programRuns()) << S(x->programStderr());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, UpdateLimitsOnDisplay,
    ::testing::Values(
        LimitCase{"pageLongerThanTheCheckReads", Kind::LongPage,
                  "The update service did not answer. Please check your internet connection "
                  "and try again later."},
        LimitCase{"pageWithoutLengthLongerThanTheCheckReads", Kind::LongPageWithoutLength,
                  "The update service did not answer. Please check your internet connection "
                  "and try again later."},
        LimitCase{"fileLongerThanAnUpdateMayBe", Kind::FilePastTheCap,
                  "The file on the web server is larger than the 256 MiB that an update may "
                  "have."},
        LimitCase{"fileServerThatSendsNothing", Kind::SilentFileServer,
                  "The web server sent nothing for 60 seconds."}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

} // namespace
