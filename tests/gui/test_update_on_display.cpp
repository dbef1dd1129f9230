// "&Updating service" in the built program on a real X server: the check against a local
// update service, Yes to the offer, the download, the signature check, the hand-over to the
// updater with the program's own path, and the end of the program.
#include "XSession.h"
#include "support/QtText.h"
#include "support/TestSigner.h"
#include "support/UpdateServer.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Drives the update path end to end by keys alone: the check, Yes to the offer, the download, the
// hand-over to the updater and the end of the program.
TEST(UpdateOnDisplay, MenuCheckDownloadsHandsOverAndEnds) {
    if (const QString why = XSession::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    UpdateServer server;
    ASSERT_TRUE(server.running());
    TestSigner signer;
    ASSERT_TRUE(signer.ok());
    XSession x;
    ASSERT_TRUE(x.ok()) << S(x.error());

    const QString folder = x.program().folder();
    const QString ran = folder + QStringLiteral("updater-ran.txt");
    const QByteArray setup(20000, 's');
    // The updater script writes only its first argument to `ran`, with printf '%s' so that no
    // newline is added, and the file's appearance proves that the updater ran.
    const QByteArray updater = "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(ran) + "'\n";
    server.serve("KrelvanSetup", setup);
    server.serve("Updater", updater);
    // Each signature covers the exact bytes that the server serves and the version 9.9.9 that the
    // page announces.
    server.configure(
        {{"page", QStringLiteral("<html><body><ACK>OK</ACK><VERSION>9.9.9</VERSION>"
                                 "<PRODUCT-URL>%1files/KrelvanSetup</PRODUCT-URL>"
                                 "<UPDATER-URL>%1files/Updater</UPDATER-URL>"
                                 "<PRODUCT-SIG>%2</PRODUCT-SIG><UPDATER-SIG>%3</UPDATER-SIG>"
                                 "</body></html>")
                      .arg(server.address(), signer.signUpdate("product", "9.9.9", setup),
                           signer.signUpdate("updater", "9.9.9", updater))}});
    {
        // The store is closed at the end of this block, before the program starts, so the program
        // can find the public key that the signatures must match.
        QSettings store(folder + QStringLiteral(".home/.config/Krelvan/Krelvan.conf"),
                        QSettings::IniFormat);
        store.setValue(QStringLiteral("Updates/PublicKey"), signer.publicKey());
    }
    x.program().writeFile(QStringLiteral("Krelvan.ini"),
                          "[Options]\r\nShowQuickStart=0\r\nCheckForUpdates=0\r\n");
    // The address is set in this process only around the start and unset right after it.
    qputenv("KRELVAN_UPDATE_URL", server.address().toUtf8());
    x.startProgram({});
    qunsetenv("KRELVAN_UPDATE_URL");
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() >= 2; }, 20000)) << "no splash";
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() == 1; }, 20000))
        << "the splash did not close";
    EXPECT_TRUE(server.requests().isEmpty()); // no check at start with updates off

    x.activate(x.mainWindow());
    x.key(QStringLiteral("alt+h u")); // "&Help", "&Updating service"
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() == 2; }, 10000))
        << "no update window";
    x.activate(x.windows().last());
    x.key(QStringLiteral("Return")); // "&Check", the default button ("&Cancel" shares its C)
    // A third window is the install question; on timeout the request count shows whether the
    // server was asked at all.
    ASSERT_TRUE(XSession::waitFor([&] { return x.windows().size() == 3; }, 15000))
        << "no install question; requests: " << server.requests().size()
        << ", windows: " << x.windows().size();
    x.activate(x.windows().last());
    x.key(QStringLiteral("Return")); // Yes

    // Yes must end the program by itself, with exit code 0.
    ASSERT_TRUE(x.waitForProgramEnd(30000)) << "the program did not end";
    EXPECT_FALSE(x.programCrashed());
    EXPECT_EQ(x.programExitCode(), 0) << S(x.programStderr());
    EXPECT_EQ(x.program().readFile(QStringLiteral("Updates/KrelvanSetup")), setup);
    // The updater may finish after the program ends, so the test waits for its output file.
    ASSERT_TRUE(XSession::waitFor([&] { return QFile::exists(ran); }, 10000));
    // The one argument joins the setup path and the program path with '|': for the folder /tmp/p/
    // it reads /tmp/p/Updates/KrelvanSetup|/tmp/p/krelvan.
    EXPECT_EQ(
        S(QString::fromUtf8(x.program().readFile(QStringLiteral("updater-ran.txt")))),
        S(folder + QStringLiteral("Updates/KrelvanSetup|") + folder + QStringLiteral("krelvan")));
}

} // namespace
