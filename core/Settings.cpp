/*
 * Reads and writes the program's settings file through IniFile, with one table of keys and
 * defaults that the getters reach through readOption. No value is cached: each getter reads the
 * file again through Settings::Read and falls back on DefaultOf, so a value written by Write or
 * WriteWholeFile shows on the next call. A failed whole-file rewrite leaves its reason in a
 * file-level string that TakeWriteFailure hands out once. Numbers in the file become integers
 * through LeadingWholeNumber, which rounds a leading decimal and raises Overflow past the asked
 * width.
 */
#include "core/Settings.h"

#include "core/Logs.h"
#include "platform/DirectoryService.h"
#include "platform/KrelvanError.h"
#include "platform/ProgramFolder.h"

#include <QFile>

#include <set>
#include <sys/stat.h>

namespace {

const QString kOptions = QStringLiteral("Options");
const QString kDirectories = QStringLiteral("Directories");

// The reason of the last failed whole-file rewrite, until someone takes it.
QString gWriteFailure;

QString readOption(const char* key) {
    const QString k = QLatin1String(key);
    // The default is looked up by key name, so the table in Keys stays the one place where
    // defaults are named; a key missing from the file reads as that default.
    return Settings::Read(kOptions, k, Settings::DefaultOf(k));
}

// Only these four are skipped before a number; any other character ends the scan at once, so a
// text that begins with a form feed reads as 0.
bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

const std::vector<SettingKey>& Settings::Keys() {
    // A function-local static built once on first use; the null default of DatabasePath is never
    // converted, because DefaultOf answers that key before it searches this table.
    static const std::vector<SettingKey> keys = {
        {"Options", "DatabasePath", nullptr},
        {"Options", "Domain", ""},
        {"Options", "ShowQuickStart", "1"},
        {"Options", "CheckForUpdates", "0"},
        {"Options", "NetworkgroupSubdirCount", "3"},
        {"Options", "NetworkuserSubdirCount", "3"},
        {"Options", "MinimizeToTray", "0"},
        {"Options", "SubdirectoryCount", "2"},
        {"Options", "ScanUsers", "1"},
        {"Options", "ScanDirectories", "1"},
        {"Options", "ScanPrograms", "1"},
        {"Options", "OverwriteData", "1"},
        {"Options", "ScheduledScan", "0"},
        {"Options", "ScheduledTime", ""},
        {"Options", "ProxyName", ""},
        {"Options", "ProxyPort", "0"},
        {"Options", "DBConnectionString", ""},
        {"Options", "RootOU", ""},
        {"Options", "NoPing", "0"},
        {"Options", "AllSubdirectories", ""},
        {"Directories", "DirectoryCount", "0"},
    };
    return keys;
}

QString Settings::DefaultOf(const QString& key) {
    // Matched ignoring case, as the table keys are; checked first because the table holds no text
    // for it, so "databasepath" yields the program folder followed by NetworkInfo.mdb.
    if (key.compare(QLatin1String("DatabasePath"), Qt::CaseInsensitive) == 0)
        return ProgramFolder() + QStringLiteral("NetworkInfo.mdb");
    for (const SettingKey& k : Keys())
        if (key.compare(QLatin1String(k.key), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(k.defaultValue);
    return QString(); // the "Directory" entries and unknown keys
}

QString Settings::FilePath() {
    return ProgramFolder() + QStringLiteral("Krelvan.ini");
}

void Settings::CheckFile() {
    const QString path = FilePath();
    bool ok = true;
    QString reason;
    (void)IniFile::Load(path, &ok, &reason);
    // stat runs only when the load failed; a path that cannot be stat'ed (a missing file) or a
    // regular file returns, and only something else that exists raises.
    struct stat st {};
    if (ok || ::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return; // read, missing, or a regular file that cannot be read (as the reads take it)
    throw KrelvanError(
        ErrorNumber::PathFileAccess,
        QStringLiteral("The settings file %1 cannot be read: %2.").arg(path, reason));
}

QString Settings::Read(const QString& section, const QString& key, const QString& defaultValue) {
    return IniFile::ReadString(FilePath(), section, key, defaultValue);
}

void Settings::Write(const QString& section, const QString& key, const QString& value) {
    IniFile::WriteString(FilePath(), section, key, value); // fails silently, as documented
}

bool Settings::WriteWholeFile(const std::vector<IniFile::Entry>& entries) {
    QString error;
    if (IniFile::WriteWholeFile(FilePath(), entries, &error))
        return true;
    // Stored before the log attempt, so the reason survives a log write that throws; a newer
    // failure replaces an older one that nobody took.
    gWriteFailure = QStringLiteral("The settings file ") + error;
    try {
        WriteEventLog(gWriteFailure);
    } catch (const std::exception&) {
        // A full or read-only folder takes no log line either; the caller has the reason.
    }
    return false;
}

QString Settings::TakeWriteFailure() {
    QString failure;
    // Swapping leaves the stored reason empty, so a second call without a new failure returns an
    // empty string.
    failure.swap(gWriteFailure);
    return failure;
}

QString Settings::GetDatabasePath() {
    return readOption("DatabasePath");
}

QString Settings::GetDBConnectionString() {
    return readOption("DBConnectionString");
}

QString Settings::GetProxyName() {
    return readOption("ProxyName");
}

std::int32_t Settings::GetProxyPort() {
    // Read as a 32-bit number: "8080" gives 8080, "8080.5" rounds to the even 8080, a text without
    // a leading number gives 0, and anything above 2147483647 raises Overflow to the caller.
    return LeadingWholeNumber(readOption("ProxyPort"), 32);
}

QString Settings::GetDomain() {
    const QString domain = readOption("Domain");
    if (!domain.isEmpty())
        return domain;
    // The first domain the directory service lists; not written back.
    const auto service = CreateDirectoryService();
    const DirectoryObjectPtr root = service->Bind(QStringLiteral("WinNT:"));
    const DirectoryObjects domains = root->Enumerate({QStringLiteral("domain")});
    // An empty domain list gives an empty name; nothing here catches what Bind or Enumerate raise,
    // and an empty Domain value makes every call ask the service again.
    return domains.empty() ? QString() : domains.front()->Name();
}

QString Settings::GetMinimizeToTray() {
    return readOption("MinimizeToTray");
}

QString Settings::GetNoPing() {
    return readOption("NoPing");
}

QString Settings::GetShowQuickStart() {
    return readOption("ShowQuickStart");
}

QString Settings::GetNetworkgroupSubdirCount() {
    return readOption("NetworkgroupSubdirCount");
}

QString Settings::GetNetworkuserSubdirCount() {
    return readOption("NetworkuserSubdirCount");
}

QString Settings::GetCheckForUpdates() {
    return readOption("CheckForUpdates");
}

QString Settings::GetRootOU() {
    return readOption("RootOU");
}

QString Settings::GetScheduledScan() {
    return readOption("ScheduledScan");
}

QString Settings::GetScheduledTime() {
    return readOption("ScheduledTime");
}

QStringList Settings::GetDirectories() {
    // One read of the file for the whole list, each value cut as a profile read cuts it.
    return DirectoriesOf(IniFile::Load(FilePath()));
}

QStringList Settings::DirectoriesOf(const IniFile& file) {
    const QString countText =
        file.Read(kDirectories, QStringLiteral("DirectoryCount"), QStringLiteral("0"));
    const QString prefix = QStringLiteral("Directory");
    QStringList directories;
    int count = 0;
    try {
        // 16-bit: "3" lists Directory1 to Directory3, "2.5" rounds to 2, "-2" makes the loop below
        // add nothing, and "40000" raises and takes the catch.
        count = LeadingWholeNumber(countText, 16);
    } catch (const KrelvanError&) {
        // Too large for its 16-bit number (a negative one is no list): the entries that are
        // there, in the order of their numbers, without filling the gaps between them.
        if (countText.trimmed().startsWith(QLatin1Char('-')))
            return directories;
        std::set<int> numbers;
        // DirectoryCount itself begins with the prefix but its rest "Count" is no number, so it is
        // skipped; the round trip through QString::number also refuses "07", "+7" and numbers too
        // large for int.
        for (const QString& key : file.Keys(kDirectories)) {
            if (!key.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            const QString digits = key.mid(prefix.size());
            bool isNumber = false;
            const int n = digits.toInt(&isNumber);
            if (isNumber && n > 0 && QString::number(n) == digits)
                numbers.insert(n);
        }
        // The set sorts and merges duplicates: keys Directory10, Directory2 and directory2 lead to
        // the reads of 2 and then 10.
        for (int n : numbers)
            directories.append(file.Read(kDirectories, prefix + QString::number(n), QString()));
        return directories;
    }
    // A number missing from the section still adds an empty entry, so a positive count always
    // gives exactly that many entries.
    for (int i = 1; i <= count; ++i)
        directories.append(file.Read(kDirectories, prefix + QString::number(i), QString()));
    return directories;
}

void Settings::SetShowQuickStart(std::int16_t value) {
    // Only 1 is written as "1"; every other value, 2 or -1 included, is written as "0".
    Write(kOptions, QStringLiteral("ShowQuickStart"),
          value == 1 ? QStringLiteral("1") : QStringLiteral("0"));
}

void Settings::SetNetworkgroupSubdirCount(std::int16_t value) {
    Write(kOptions, QStringLiteral("NetworkgroupSubdirCount"), QString::number(value));
}

void Settings::SetNetworkuserSubdirCount(std::int16_t value) {
    Write(kOptions, QStringLiteral("NetworkuserSubdirCount"), QString::number(value));
}

std::int32_t LeadingWholeNumber(const QString& text, int bits) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');

    // The whole part, exact up to far beyond 32 bits; `huge` once it can fit no type here.
    std::int64_t whole = 0;
    bool huge = false;
    while (i < n && isDigit(text.at(i))) {
        // Clamping at 2^40 keeps whole * 10 far from the 64-bit limit for any number of digits;
        // once huge is set, the result raises whatever bits is.
        whole = whole * 10 + text.at(i++).digitValue();
        if (whole > (std::int64_t{1} << 40)) {
            huge = true;
            whole = std::int64_t{1} << 40;
        }
    }
    // The fraction decides the rounding: above one half up, one half exactly to the even
    // neighbour, below down.
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        int first = -1;
        bool restNonZero = false;
        while (i < n && isDigit(text.at(i))) {
            const int d = text.at(i++).digitValue();
            if (first < 0)
                first = d;
            else if (d != 0)
                restNonZero = true;
        }
        // Decided on the magnitude before the sign is applied: "2.5" gives 2, "3.5" 4, "2.51" 3,
        // "2.49" 2, so "-2.5" gives -2; a lone "." changes nothing.
        if (first > 5 || (first == 5 && (restNonZero || whole % 2 == 1)))
            ++whole;
    }
    if (negative)
        whole = -whole;
    // For bits 16 the range is -32768 to 32767, so "32767.4" fits but "32767.5" rounds to the even
    // 32768 and raises Overflow.
    const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t min = -(std::int64_t{1} << (bits - 1));
    if (huge || whole > max || whole < min)
        throw KrelvanError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<std::int32_t>(whole);
}
