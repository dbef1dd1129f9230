// The directory-permission task: stores every access entry of the found directories.
#pragma once

#include "core/Progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class IFileSecurity;

// Where the task gets its access-list reader and its domain; an empty member stands for the
// program's own source (CreateFileSecurity(), Settings::GetDomain()).
struct ScanDirsSources {
    std::function<std::unique_ptr<IFileSecurity>()> createReader;
    std::function<QString()> getDomain;
};

// Reads the access list of every directory of `directories` (in order) and writes one row per
// access entry into `tableName` (Path, Member, Right, Inherited, InheritOnly) over
// gConnectionString; `overwrite` replaces the rows of what it reads: the rows stored before for a
// directory whose access list or listing could not be read, for what lies below it, and for
// `skippedRoots` (the listed directories that the search skipped) stay as they were. Identifier
// trustees are resolved to account names on the directory's server, and the configured domain's
// prefix ("DOMAIN\") is removed. Shows its progress in `progressBar` and `statusLabel`, writes a
// trace of the first nine directories to the event log. After a directory, when the interval of
// PumpTimer has passed since the last pause (and after a stop request or a database error), it
// commits what it wrote and runs `pumpEvents`; a directory's rows are always committed together. A
// request on `stopRequest` (made while messages pass) stops the task after the directory being
// walked; the task clears it when it starts. `databasePath` is not used. Returns 1 when every
// directory was walked and read, 0 when stopped, ended by an error, or when a directory could not
// be read or a listed one was skipped (its text stays in `statusLabel`). Never raises KrelvanError.
std::int32_t ScanDirs(const QStringList& directories, IProgressBar& progressBar,
                      IStatusLabel& statusLabel, const QString& databasePath,
                      const QString& tableName, bool overwrite, const PumpEvents& pumpEvents = {},
                      StopRequest* stopRequest = nullptr, const QStringList& skippedRoots = {});

// The same task over a given reader (one reader may serve a whole scan run, or a fake).
std::int32_t ScanDirs(IFileSecurity& reader, const QStringList& directories,
                      IProgressBar& progressBar, IStatusLabel& statusLabel,
                      const QString& databasePath, const QString& tableName, bool overwrite,
                      const PumpEvents& pumpEvents = {}, StopRequest* stopRequest = nullptr,
                      const QStringList& skippedRoots = {});

// The same task with its reader and domain taken from `sources`.
std::int32_t ScanDirs(const ScanDirsSources& sources, const QStringList& directories,
                      IProgressBar& progressBar, IStatusLabel& statusLabel,
                      const QString& databasePath, const QString& tableName, bool overwrite,
                      const PumpEvents& pumpEvents = {}, StopRequest* stopRequest = nullptr,
                      const QStringList& skippedRoots = {});
