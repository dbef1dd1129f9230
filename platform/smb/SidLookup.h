// The names of the SIDs that a server gives, asked for with rpcclient and kept for the process.
#pragma once

#include <QString>
#include <QStringList>

namespace smb {

// Starts a look-up in the background of those of `sids` that are neither known nor asked for,
// unless enough already run on `server`; LookupSidsOnServer then waits for its answers. Never
// raises: what fails here is left to the look-ups that follow.
void StartBackgroundLookup(const QString& server, const QStringList& sids);

// Forgets which servers gave no answer several times in a row, so that a new reader (a new
// scan) asks them again. The names already known stay.
void ForgetUnansweredServers();

} // namespace smb
