// Whether another instance of the program runs for this user (the previous-instance test).
#pragma once

#include <QString>

// Every process that runs the main window holds a shared flock on a per-user lock file for the
// rest of its life; a start asks for the lock exclusively to learn whether another holder
// exists. A second lock file serialises the question and the taking of the shared hold, so two
// simultaneous starts never both count as the first. The files live beside the per-user store
// ("Krelvan" under $XDG_CONFIG_HOME or ~/.config), never in a session's runtime folder: a
// scheduled scan started by cron has no $XDG_RUNTIME_DIR, and a start from the desktop must
// still find it. Nothing here raises: a lock that cannot be made counts as "no other instance".
class InstanceLock {
public:
    // True when another process of this user holds the instance lock. Otherwise this process
    // now holds it (shared) until it ends, so later starts see it running.
    static bool AnotherInstanceRuns();
    // Marks this process as a running instance without asking (a start that never hands
    // over but still answers later starts). Returns false when the lock could not be taken.
    static bool Hold();
    // The folder of the lock files.
    static QString LockFolder();
};
