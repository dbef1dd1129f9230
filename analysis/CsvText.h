// CsvText: the ";"-separated lines of the exports.
#pragma once

#include "analysis/SoftwareCsv.h"

#include <QString>
#include <QStringList>

// The fields, each through CsvField (quoted only where it holds ";", a quote or a line
// break), joined by ";" and followed by CR LF.
QString CsvLine(const QStringList& fields);
