// Task 4 of a scan: the installed programs of every computer of the domain that answers.
#pragma once

#include "core/Progress.h"
#include "platform/InstalledSoftware.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IDirectoryService;

// Where the task gets what it reads; an empty member stands for the program's own source.
struct InstalledProgramsSources {
    // The directory service (CreateDirectoryService()).
    std::function<std::unique_ptr<IDirectoryService>()> createDirectoryService;
    // The settings value NoPing (Settings::GetNoPing()).
    std::function<QString()> getNoPing;
    // Whether each computer answers an echo request, in order (PingHosts()). May raise.
    std::function<std::vector<bool>(const QStringList&)> pingHosts;
    // The Uninstall key `subKey` of a computer, nothing for a refused connection
    // (ReadUninstallKey()). May raise.
    std::function<std::optional<UninstallKey>(const QString& computer, const QString& subKey)>
        readUninstallKey;
    // This computer's name (ComputerName()) and the workgroup of its Samba configuration
    // (LocalDirectoryService::ReadWorkgroup of /etc/samba/smb.conf).
    std::function<QString()> localComputer;
    std::function<QString()> localWorkgroup;
};

// Lists the computers of `domain` (GetWorkstations), reads the Uninstall key of each one in
// order and replaces the rows of `tableName` (computer, program name, version, publisher,
// install source) on its own connection (gConnectionString); the table is emptied after the
// computer search. Progress goes to `progressBar` and `statusLabel`, a trace of the first four
// computers to the event log; after each computer it commits what it wrote and runs
// `pumpEvents`, and a request on `stopRequest` made there stops it after that computer
// ("Scan cancelled."); the task clears the request when it starts. `databasePath` is not used. Returns 1 when every computer was read
// ("Installed programs scanned successfully."), 0 when stopped or ended by an error (the error's
// text stays in `statusLabel`, the rows written before stay). Never raises.
std::int32_t ScanInstalledPrograms(IProgressBar& progressBar, IStatusLabel& statusLabel,
                                   const QString& databasePath, const QString& tableName,
                                   const QString& domain, const PumpEvents& pumpEvents = {},
                                   StopRequest* stopRequest = nullptr);

// The same task with what it reads taken from `sources`.
std::int32_t ScanInstalledPrograms(const InstalledProgramsSources& sources,
                                   IProgressBar& progressBar, IStatusLabel& statusLabel,
                                   const QString& databasePath, const QString& tableName,
                                   const QString& domain, const PumpEvents& pumpEvents = {},
                                   StopRequest* stopRequest = nullptr);

// The computer list `colComputers` of a run: the computers of "WinNT://" + `domain` in the
// order the directory service gives them, each kept when pinging is off (NoPing "1") or it
// answers an echo request (all echo requests are sent together). Writes "Workstation found: "
// for each one kept and "Workstation count: " with the number of computers listed. A name
// bound in place of a domain that is a computer lists that computer alone; the workgroup of
// this computer's Samba configuration, when no domain controller answers for it, lists this
// computer alone. Raises KrelvanError with the directory service's number and description
// (source "Get the list of workstations"), or the pinger's when echo requests cannot be sent.
QStringList GetWorkstations(const InstalledProgramsSources& sources, const QString& domain);

// The version stored for a display version: its leading characters as long as each is a digit
// or "." ("10.0.1 (x64)" -> "10.0.1", "v2" -> "").
QString StoredVersion(const QString& displayVersion);
