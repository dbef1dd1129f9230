// One scan at a time per program folder and per database file, whoever runs it.
#pragma once

#include <QString>

// Exclusive flocks that a scan run holds from its start to its end: one on "Krelvan.lock" in
// the program folder, and one on the lock file beside the database file ("<database>.lock"),
// so that a second run of the same folder, or of another folder that names the same database,
// in this process or another, by this user or another ("-scan" from cron beside the scan
// window), learns that one is under way instead of writing the same tables beside it. The lock
// files are made readable by everyone (a flock needs no more), whatever the umask of the user
// who made them. A lock that cannot be taken refuses the run with its reason. The locks go with
// the process however it ends, so a killed run never leaves them behind.
class ScanLock {
public:
    ScanLock() = default;
    ~ScanLock();
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;

    // Takes the locks of `folder` (ending with "/") and, when not empty, of `databaseFile`
    // (followed through symbolic links, so that every name of one file takes one lock), without
    // waiting. Returns false, holding nothing, when another run holds either lock or a lock file
    // cannot be made or opened; `*reason` (when given) then says which, in a sentence that ends
    // "this scan was not started.".
    bool TryLock(const QString& folder, const QString& databaseFile = {},
                 QString* reason = nullptr);
    // Lets the locks go (also done when the object goes).
    void Unlock();
    // True while this object holds its locks.
    bool Held() const { return m_folderFd >= 0; }

    // The lock file of a database file.
    static QString DatabaseLockFile(const QString& databaseFile);

private:
    int m_folderFd = -1;
    int m_databaseFd = -1;
};
