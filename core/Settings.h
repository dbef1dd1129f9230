// The settings file "Krelvan.ini" of the program folder: every key, its default, getters, setters.
#pragma once

#include "platform/IniFile.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// One key of the settings file with its section and default. The table of all keys is the one
// place that names them: the getters, the scan window's rewrite and the settings dialog use it.
struct SettingKey {
    const char* section;
    const char* key;
    const char* defaultValue; // nullptr for `DatabasePath`, whose default is computed
};

// The operations of the settings store. They keep no state: every call reads the file again.
// None handles its own errors; a failing directory service reaches the caller of GetDomain.
class Settings {
public:
    // Every key of section "Options" in the order the scan window writes them, then the
    // "Directories" count key.
    static const std::vector<SettingKey>& Keys();
    // The default of one key ("Options" unless named), as a reader sees it.
    static QString DefaultOf(const QString& key);
    // Path of the settings file: program folder + "Krelvan.ini".
    static QString FilePath();
    // Raises KrelvanError (PathFileAccess) with the reason when the settings file exists but
    // is not a regular file (a FIFO, a device, a directory): its settings cannot be read, and a
    // run that went on with the defaults would not do what the file was meant to say.
    static void CheckFile();

    // Reads a key as the profile functions do (the whole value; the default when missing).
    static QString Read(const QString& section, const QString& key, const QString& defaultValue);
    // Writes a key in place (the file and the section are created when missing). A write that
    // fails (read-only folder) is silent, as with the profile functions.
    static void Write(const QString& section, const QString& key, const QString& value);
    // Replaces the whole file with `entries`, written in their order as single writes would
    // be, through a temporary file renamed over the old one. Returns false when it fails: the
    // old file then stays as it was, the reason goes to the event log (when that can be
    // written) and is kept for TakeWriteFailure.
    static bool WriteWholeFile(const std::vector<IniFile::Entry>& entries);
    // The reason of the last failed WriteWholeFile since the previous call (empty when none);
    // forgets it.
    static QString TakeWriteFailure();

    static QString GetDatabasePath();
    static QString GetDBConnectionString();
    static QString GetProxyName();
    static std::int32_t GetProxyPort();
    static QString GetDomain();
    static QString GetMinimizeToTray();
    static QString GetNoPing();
    static QString GetShowQuickStart();
    static QString GetNetworkgroupSubdirCount();
    static QString GetNetworkuserSubdirCount();
    static QString GetCheckForUpdates();
    static QString GetRootOU();
    static QString GetScheduledScan();
    static QString GetScheduledTime();
    // The entries from 1 up to `DirectoryCount`, empty ones included. A count too large for
    // the 16-bit number it is read as takes the "Directory" keys that the section holds instead,
    // in the order of their numbers, so that a count that does not fit never empties the list.
    static QStringList GetDirectories();
    // The same read from a loaded settings file.
    static QStringList DirectoriesOf(const IniFile& file);

    static void SetShowQuickStart(std::int16_t value);
    static void SetNetworkgroupSubdirCount(std::int16_t value);
    static void SetNetworkuserSubdirCount(std::int16_t value);
};

// The number a text begins with, rounded to the nearest whole number with halves to the even
// neighbour; 0 when the text does not begin with a number. Raises KrelvanError(Overflow) when
// the result does not fit `bits` (16 or 32) signed bits.
std::int32_t LeadingWholeNumber(const QString& text, int bits = 32);
