// The per-user store of program values (what the registry's program settings are on Windows).
#pragma once

#include <QString>

// Values by section and key under the organisation and application "Krelvan" (QSettings,
// ~/.config/Krelvan/Krelvan.conf, or $XDG_CONFIG_HOME/Krelvan/Krelvan.conf). Every instance
// of the program of one user shares it: each read first picks up what other processes wrote,
// each write reaches the file at once. Sections in use: "Options" ("Maximize",
// "AskForSettings") and "Downloads". A store that cannot be read or written behaves as empty:
// nothing here raises.
class UserStore {
public:
    // The stored value of `section`/`key`, or `defaultValue` when there is none.
    static QString GetSetting(const QString& section, const QString& key,
                              const QString& defaultValue = {});
    // Stores `value` under `section`/`key`, replacing what was there.
    static void SaveSetting(const QString& section, const QString& key, const QString& value);
    // Deletes one value; a missing value is no error.
    static void DeleteSetting(const QString& section, const QString& key);
    // Deletes a whole section with all its values; a missing section is no error.
    static void DeleteSection(const QString& section);
};
