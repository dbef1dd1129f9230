// The product's web site, support address and version text, and the shell open of addresses.
#pragma once

#include <QString>
#include <QUrl>

// Where the small windows and the Help menu point to. The two addresses are per-user settings
// (section "Links", keys "WebSite" and "SupportEmail") so that a delivery can change them;
// they are kept out of Krelvan.ini because the scan window rewrites that file with its own
// keys only.
class ProductLinks {
public:
    // The product web site address: the stored "WebSite", else the built-in default.
    static QString WebSiteAddress();
    // The support e-mail address: the stored "SupportEmail", else the built-in default.
    static QString SupportEmailAddress();
    // The program's version as major.minor.revision, each in decimal ("1.0.0").
    static QString VersionText();
    // Hands `url` to the desktop's handler for it. The result is not examined: with no
    // handler nothing visible happens. Never runs a shell.
    static void Open(const QUrl& url);
};
