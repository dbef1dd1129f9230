// Runs Samba's command-line clients (rpcclient, net) with an argument list, never a shell.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QProcess;

// What a client run gave.
struct SambaClientResult {
    bool started = false;  // false when the program could not be started (not installed)
    bool finished = false; // false when it was killed at the time-out
    int exitCode = -1;     // -1 when it did not end normally
    QString out;           // standard output, UTF-8
    QString err;           // standard error, UTF-8
};

// The host name `name` made safe for a client's command line: a leading "\\" is removed and what
// is left must be letters, digits, ".", "-" and "_", and must not begin with "-" (it would be
// read as an option). Raises KrelvanError (ErrorNumber::InvalidArgument) for anything else,
// an empty name included.
QString CheckedHostName(const QString& name);

// Runs `program` (looked up in PATH) with the credentials of CurrentSmbCredentials() in front of
// `arguments` ("-A <file>", or Kerberos), standard input empty, in the C message locale, and
// waits at most `timeoutMs` for it to end (then it is killed). Host names inside `arguments`
// must have passed CheckedHostName. Raises what CurrentSmbCredentials raises; a program that
// fails is not an error here: the caller reads the result.
SambaClientResult RunSambaClient(const QString& program, const QStringList& arguments,
                                 int timeoutMs = 60000);

// The same without credentials, for a client that needs none (or takes them in `arguments`).
SambaClientResult RunSambaProgram(const QString& program, const QStringList& arguments,
                                  int timeoutMs = 60000);

// A client run begun by StartSambaClient: the client runs while the caller goes on.
struct SambaClientRun {
    SambaClientRun();
    ~SambaClientRun(); // a client still running is killed
    SambaClientRun(const SambaClientRun&) = delete;
    SambaClientRun& operator=(const SambaClientRun&) = delete;
    std::unique_ptr<QProcess> process;
};

// Starts what RunSambaClient runs and returns at once; FinishSambaClient waits for it. Raises what
// CurrentSmbCredentials raises.
std::unique_ptr<SambaClientRun> StartSambaClient(const QString& program,
                                                 const QStringList& arguments);

// Waits at most `timeoutMs` (from now) for a client begun by StartSambaClient to end (then it is
// killed) and gives what it gave, as RunSambaClient does.
SambaClientResult FinishSambaClient(SambaClientRun& run, int timeoutMs);

// The Samba configuration file of this computer that Samba's clients and libnetapi read:
// /etc/samba/smb.conf, or the file that SetSambaConfigFile named.
QString SambaConfigFile();
// Names another file for SambaConfigFile (tests); an empty text restores the default.
void SetSambaConfigFile(const QString& file);

// The parameters of the [global] section of the Samba configuration file `file`, in Samba's
// syntax ("[section]" headers, "name = value" lines, comments after "#" or ";" at the start of
// a line, "\" at the end of a line continues it; the last setting wins). The keys are the
// parameter names in lower case without blanks and underscores ("namresolveorder" for "name
// resolve order"), the values as written, trimmed. Nothing when the file cannot be read.
std::optional<QMap<QString, QString>> SambaGlobalParameters(const QString& file);
