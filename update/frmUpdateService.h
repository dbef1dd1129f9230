// frmUpdateService: the "Updating service" window, its update check and the hand-over.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

// Asks the update service (UpdateService::RequestAddress) whether another version exists and,
// when the user agrees, downloads the new setup program and the updater into "Updates" of the
// program folder (frmDownloader), checks their signatures, starts the updater and ends the
// program. The menu shows it modally and the user starts the check with "&Check"; the start-up
// uses a hidden instance whose check shows nothing.
//
// Reply values: "ACK", "VERSION", "UPDATER-URL", "PRODUCT-URL", and the base64 Ed25519
// signatures "UPDATER-SIG" and "PRODUCT-SIG" of the two files (letter case counts), each over
// UpdateService::SignedMessage of its role, the offered version and the file's SHA-256. A
// version that is not newer than the running one is offered but never installed.
class frmUpdateService : public QDialog {
    Q_OBJECT

public:
    explicit frmUpdateService(QWidget* parent = nullptr);

    // Runs one check. `silenceMode` suppresses the messages for a missing answer, for
    // "Unknown" and for an unchanged version; `askForInstall` lets another version lead to the
    // install question. Returns when the check has ended; after a successful update the
    // program's end has been asked for (SetEndProgram) before it returns.
    void CheckUpdate(bool silenceMode, bool askForInstall);

    // What ends the program after the updater has started (the main window closes itself);
    // without one the event loop is left with status 0.
    void SetEndProgram(std::function<void()> endProgram) { m_endProgram = std::move(endProgram); }

    // The service's answer: "" while waiting or without an answer, the page's body text, or
    // "-1" after a network error.
    QString ServiceReply;
    // How long the check waits for the answer, in milliseconds.
    int ReplyDeadlineMs = 10000;

    QLabel* lblAnalysisTitle;
    QGroupBox* fraStatus;
    QLabel* lblChecking;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QTimer* tmrAnimation; // 350 ms while a check of the window's button runs

private:
    void cmdOK_Click();
    void cmdCancel_Click();
    void tmrAnimation_Timer();
    // Downloads, checks and hands over; see the class comment.
    void InstallUpdate(const QString& updaterURL, const QString& productURL);
    // Starts the updater with the setup file and the program's path; false (after a message)
    // when it could not be started.
    bool StartUpdater(const QString& updater, const QString& setup);
    // "Fout tijdens downloaden.", and the reason after an empty line when one is given.
    void downloadFailed(const QString& reason = {});

    std::int32_t m_animation = 0;
    QString m_updaterSig;
    QString m_productSig;
    QString m_version; // the VERSION offered by the last answer
    bool m_checking = false;
    bool m_stopRequested = false; // Cancel during the check
    std::function<void()> m_endProgram;
};
