// One scan at a time per program folder: a lock that a scan run holds from its start to its end.
#pragma once

#include <QString>

// An exclusive flock on "Krelvan.lock" in the program folder (on the folder itself when no file
// can be made there), held by a scan run for as long as it runs, so that a second run of the
// same folder, in this process or another ("-scan" from cron beside the scan window), learns
// that one is under way instead of writing the same tables beside it. The lock goes with the
// process however it ends, so a killed run never leaves it behind.
class ScanLock {
public:
    ScanLock() = default;
    ~ScanLock();
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;

    // Takes the lock of `folder` (ending with "/") without waiting. Returns false only when
    // another run holds it. When the folder can hold no lock at all (nothing can be opened there,
    // or its file system refuses locks) there is nothing to coordinate with and it returns true.
    bool TryLock(const QString& folder);
    // Lets the lock go (also done when the object goes).
    void Unlock();
    // True while this object holds a lock.
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
