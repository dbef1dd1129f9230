// ProgramVersion: the version text of the running program.
#pragma once

#include <QString>
#include <QVersionNumber>

// The running program's version as major.minor.revision, each in decimal ("1.0.0").
inline QString ProgramVersionText() {
    const QVersionNumber version = QVersionNumber::fromString(QStringLiteral(KRELVAN_VERSION));
    return QStringLiteral("%1.%2.%3")
        .arg(version.majorVersion())
        .arg(version.minorVersion())
        .arg(version.microVersion());
}
