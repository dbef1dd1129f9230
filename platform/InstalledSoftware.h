// The Uninstall key of a computer: this computer's installed packages, or a Windows registry.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// The registry path of the installed programs below the local-machine hive.
inline constexpr const char* kUninstallKeyPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One entry (subkey) of an Uninstall key with its text values.
struct UninstallEntry {
    QString name;                                    // the subkey's name
    std::vector<std::pair<QString, QString>> values; // value name -> text, in the order read

    // The value `valueName` (any letter case, as the registry compares names), or nothing when
    // the entry has no such text value.
    std::optional<QString> value(const QString& valueName) const;
};

// The entries directly below a key, in the order the source gives them.
using UninstallKey = std::vector<UninstallEntry>;

// The installed packages of dpkg's status file as Uninstall entries: every package whose
// status is "installed", once, named by the package name ("name:arch" for a package of a
// foreign architecture), with "DisplayName" (the same name), "DisplayVersion" (the version
// without its epoch: "1:2.3-4" gives "2.3-4") and "Publisher" (the maintainer). Raises
// KrelvanError (ErrorNumber::FileNotFound) when the file cannot be read.
UninstallKey ReadDpkgStatus(const QString& statusFile = QStringLiteral("/var/lib/dpkg/status"));

// The entries of a key exported as .reg text ("Windows Registry Editor Version 5.00" or
// "REGEDIT4"): the first key of the text is the exported key; the keys directly below it are
// its entries, in the order of the text, each once. Text values are kept: quoted strings
// (with the escapes \\ and \", across line ends), hex(1) and hex(2) (UTF-16LE, up to the first
// NUL); other kinds (dword, binary, multi-string) are left out. Never raises.
UninstallKey ParseRegExport(const QString& text);

// Reads the key `subKey` of the local-machine hive of the Windows computer `computer` over RPC
// with `net rpc registry export` (an argument list; the credentials of CurrentSmbCredentials
// with -A or Kerberos; the .reg text through a private temporary file). Nothing when the
// computer cannot be reached, refuses the connection or the login, or lacks the key (the
// client's exit status 255), or when the name is not a valid computer name. Raises what
// CurrentSmbCredentials raises (an unusable authentication file).
std::optional<UninstallKey> ReadRemoteRegistryKey(const QString& computer, const QString& subKey,
                                                  int timeoutMs = 120000);

// The Uninstall key `subKey` of `computer` as the program reads it: this computer
// (`localComputer`, any letter case; empty: ComputerName()) gives its dpkg packages for the
// Uninstall path and nothing for other keys; any other computer is read with
// ReadRemoteRegistryKey. Nothing means a refused connection. Raises as those do.
std::optional<UninstallKey> ReadUninstallKey(const QString& computer, const QString& subKey,
                                             const QString& localComputer = {});
