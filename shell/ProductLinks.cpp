/*
 * Reads the two product addresses from the per-user "Links" settings, falling back to built-in
 * defaults. It hands the version text and address opening to the shared helpers.
 */
#include "shell/ProductLinks.h"

#include "core/ProgramVersion.h"
#include "platform/UserStore.h"

#include <QDesktopServices>

namespace {
const QString kLinks = QStringLiteral("Links");
} // namespace

QString ProductLinks::WebSiteAddress() {
    return UserStore::GetSetting(kLinks, QStringLiteral("WebSite"),
                                 QStringLiteral("https://www.krelvan.example/"));
}

QString ProductLinks::SupportEmailAddress() {
    return UserStore::GetSetting(kLinks, QStringLiteral("SupportEmail"),
                                 QStringLiteral("support@krelvan.example"));
}

QString ProductLinks::VersionText() {
    return ProgramVersionText();
}

void ProductLinks::Open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
