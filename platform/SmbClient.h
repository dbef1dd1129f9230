// Network paths ("\\server\share\dir") over SMB with libsmbclient, and a server's shares and names.
// What callers use; the parts behind it are in platform/smb/.
#pragma once

#include "platform/FileSecurity.h"

#include <QString>
#include <QStringList>
#include <memory>

// The reader of network paths. Paths are UNC paths ("\\server\share\dir", a trailing "\"
// allowed); each is turned into an smb:// URL (UncToSmbUrl). Credentials come from
// CurrentSmbCredentials (the file named by KRELVAN_AUTH_FILE, else the Kerberos ticket cache);
// the library never falls back to an anonymous or guest session.
//  - ListDirectory: the entries of a share or of a directory below one; SMBC_DIR entries are
//    directories. std::nullopt when it cannot be listed (missing, access denied, unreachable,
//    a bare "\\server").
//  - ListingFault and ListingProblem: what the last listing of the path in this process met
//    when it failed, for any reader (on the connection, the server ended or broke it, at every
//    attempt; missing at every attempt; refused); empty otherwise. A listing that the server
//    calls missing is made again over about 0.7 s (a share that refuses its tree connect for a
//    moment answers so).
//  - DirectoryIdentity: the smb:// URL with the server in upper case and no trailing "/".
//  - GetSecurityDescriptor: the DACL as the server gives it, in its order, each trustee as the
//    SID text ("S-1-5-21-...-1001"); the caller names them (LookupSidOnServer, which these reads
//    fill in advance, one call per directory that brings new SIDs). hasDacl is true when the
//    list has at least one entry (the library does not tell an empty list from none).
// A failed logon raises KrelvanError (ErrorNumber::LogonFailure, "Logon to \\server failed
// ...") from ListDirectory and GetSecurityDescriptor; every other failure of
// GetSecurityDescriptor raises KrelvanError with a text that says what failed. Creating the
// reader raises ErrorNumber::LogonFailure with the reason when the credentials are refused (see
// CurrentSmbCredentials), and KrelvanError when the library cannot be set up.
std::unique_ptr<IFileSecurity> CreateSmbFileSecurity();

// "smb://server/share/dir" for "\\server\share\dir" (a trailing "\" dropped), each element
// percent-encoded (UTF-8); "smb://server" for a bare "\\server". Empty when `unc` does not begin
// with "\\" followed by a server name.
QString UncToSmbUrl(const QString& unc);

// The names of every share of `server` (given with or without leading "\\"), in the order the
// server gives them: disk shares, printer queues, IPC$ and the administrative shares ("ADMIN$")
// included. Empty when the server cannot be asked (unreachable, logon failed, refused
// credentials); then `error`, when given, receives the reason.
QStringList SmbShareNames(const QString& server, QString* error = nullptr);

// "DOMAIN\name" of the SID text `sid` as `server` names it (LSA, through `rpcclient lookupsids`),
// or "\" when the server answers that it does not know it or the SID text is malformed. Answers
// are kept for the life of the process. Raises KrelvanError (ErrorNumber::LogonFailure) when the
// logon to the server fails, ErrorNumber::PathFileAccess when no answer came (the server cannot
// be reached, does not answer in time, or ended the connection at every attempt), what
// CurrentSmbCredentials raises, what CheckedHostName raises for `server`, and
// ErrorNumber::FileNotFound when rpcclient is not installed.
QString LookupSidOnServer(const QString& server, const QString& sid);

// The same for many SIDs at once (few calls of rpcclient); the names in the order of `sids`.
QStringList LookupSidsOnServer(const QString& server, const QStringList& sids);

// Forgets the names that LookupSidOnServer has kept.
void ClearSidLookupCache();
