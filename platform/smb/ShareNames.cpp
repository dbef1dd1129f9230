// The shares of a server, as its listing gives them.
#include "platform/SmbClient.h"

#include "platform/KrelvanError.h"
#include "platform/SmbAuth.h"
#include "platform/smb/SmbContext.h"
#include "platform/smb/SmbUrl.h"

QStringList SmbShareNames(const QString& server, QString* error) {
    QString name = server;
    if (name.startsWith(QLatin1String("\\\\"))) {
        name = name.mid(2);
    }
    // Leading "\\" and trailing backslashes are stripped, so "\\srv\" becomes "srv", while
    // "\\srv\share" keeps a backslash and is refused below.
    while (name.endsWith(QLatin1Char('\\'))) {
        name.chop(1);
    }
    if (name.isEmpty() || name.contains(QLatin1Char('\\'))) {
        if (error != nullptr) {
            *error = QStringLiteral("\"%1\" is not a computer name.").arg(server);
        }
        return {};
    }
    try {
        const smb::SmbContext context(CurrentSmbCredentials());
        int err = 0;
        // A URL of the server with no share lists the server itself, whose entries include its
        // shares.
        const auto entries = context.readDirectory(smb::UrlOf(name, {}), err);
        if (!entries) {
            if (error != nullptr) {
                *error =
                    smb::IsLogonErrno(err, context.credentials())
                        ? smb::LogonFailedText(name, context.credentials(), smb::ErrnoText(err))
                        : QStringLiteral("The shares of \\\\%1 cannot be listed: %2")
                              .arg(name, smb::ErrnoText(err));
            }
            return {};
        }
        QStringList shares;
        for (const smb::SmbEntry& e : *entries) {
            // Only entries of the four share types are kept; any other type the listing gives is
            // left out.
            if (e.type == SMBC_FILE_SHARE || e.type == SMBC_PRINTER_SHARE ||
                e.type == SMBC_COMMS_SHARE || e.type == SMBC_IPC_SHARE) {
                shares.append(e.name);
            }
        }
        return shares;
    } catch (const KrelvanError& e) {
        if (error != nullptr) {
            *error = e.description();
        }
        return {};
    }
}
