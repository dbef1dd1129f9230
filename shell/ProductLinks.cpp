#include "shell/ProductLinks.h"

#include "platform/UserStore.h"

#include <QDesktopServices>
#include <QVersionNumber>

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
    const QVersionNumber version = QVersionNumber::fromString(QStringLiteral(KRELVAN_VERSION));
    return QStringLiteral("%1.%2.%3")
        .arg(version.majorVersion())
        .arg(version.minorVersion())
        .arg(version.microVersion());
}

void ProductLinks::Open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
