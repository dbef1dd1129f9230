// Stand-ins for the scan task that is not part of the program yet (installed software): it
// leaves a neutral line in its label and reports success.
#pragma once

#include "core/Progress.h"

#include <QString>
#include <cstdint>

// Task 4 until the installed-software scan is filled in: sets the label to
// "Installed software not scanned." and returns 1.
std::int32_t ScanInstalledProgramsStub(IProgressBar& progressBar, IStatusLabel& statusLabel,
                                       const QString& databasePath, const QString& tableName,
                                       const QString& domain, const PumpEvents& pumpEvents);

// The stop request of task 4 until that task is filled in: nothing to stop.
void CancelProgramScanStub();
