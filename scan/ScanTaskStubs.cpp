// Stand-ins for the scan task that is not part of the program yet; filled in later.
#include "scan/ScanTaskStubs.h"

std::int32_t ScanInstalledProgramsStub(IProgressBar& /*progressBar*/, IStatusLabel& statusLabel,
                                       const QString& /*databasePath*/,
                                       const QString& /*tableName*/, const QString& /*domain*/,
                                       const PumpEvents& /*pumpEvents*/) {
    statusLabel.setText(QStringLiteral("Installed software not scanned."));
    return 1;
}

void CancelProgramScanStub() {}
