/*
 * Makes the directory service and holds the helpers its objects share. CreateDirectoryService
 * returns whatever a factory set through SetDirectoryServiceFactory makes; with no factory set, it
 * returns a router that hands each path to the local or the remote service. The rest serves those
 * services: Get() falls back to StandardProperty, ComputerName and the "Unix User"/"Unix Group"
 * names describe this computer's accounts, and ParseDirectoryPath splits a "WinNT:" path into its
 * names and class hint.
 */
#include "platform/DirectoryService.h"

#include "platform/KrelvanError.h"
#include "platform/LocalDirectoryService.h"
#include "platform/RemoteDirectoryService.h"

#include <unistd.h>

namespace {

// A function-local static is made on first use, so the factory exists before any caller reaches
// it. An empty function means no override is set.
std::function<std::unique_ptr<IDirectoryService>()>& factoryOverride() {
    static std::function<std::unique_ptr<IDirectoryService>()> factory;
    return factory;
}

// Sends each path to the service that can answer it: the namespace and this computer's names
// to the local service, every other domain or computer to the remote one.
class DirectoryRouter : public IDirectoryService {
public:
    // The local service is asked first, so a path that both services could answer goes to the
    // local one.
    DirectoryObjectPtr Bind(const QString& path) override {
        if (m_local.Handles(path))
            return m_local.Bind(path);
        return m_remote.Bind(path);
    }

private:
    LocalDirectoryService m_local;
    RemoteDirectoryService m_remote; // domains and computers other than this one
};

} // namespace

// This default serves every object class that does not override it.
DirectoryObjects IDirectoryObject::BuiltinUsersMembers() {
    throw KrelvanError(DirectoryError::NotImplemented,
                       QStringLiteral("The directory object does not offer this operation."));
}

// The override is checked on each call, so a factory set or cleared later takes effect for the
// next service made.
std::unique_ptr<IDirectoryService> CreateDirectoryService() {
    if (factoryOverride())
        return factoryOverride()();
    return std::make_unique<DirectoryRouter>();
}

void SetDirectoryServiceFactory(std::function<std::unique_ptr<IDirectoryService>()> factory) {
    factoryOverride() = std::move(factory);
}

// For any other name, the invalid QVariant tells Get() that the object must answer from its own
// properties.
QVariant IDirectoryObject::StandardProperty(const QString& property) const {
    if (property.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
        return Name();
    if (property.compare(QLatin1String("ADsPath"), Qt::CaseInsensitive) == 0)
        return ADsPath();
    if (property.compare(QLatin1String("Class"), Qt::CaseInsensitive) == 0)
        return Class();
    return QVariant();
}

QString ComputerName() {
    // The buffer is zero-filled and gethostname gets one byte less than its size, so the text
    // stays terminated even when the name is cut. For example, "pc7.corp.example" becomes "PC7".
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return QStringLiteral("LOCALHOST");
    return QString::fromUtf8(host).section(QLatin1Char('.'), 0, 0).toUpper();
}

QString LocalUserDomain() {
    return QStringLiteral("Unix User");
}

QString LocalGroupDomain() {
    return QStringLiteral("Unix Group");
}

// For example, "root" gives "Unix User\root".
QString LocalUserAccount(const QString& name) {
    return LocalUserDomain() + QLatin1Char('\\') + name;
}

QString LocalGroupAccount(const QString& name) {
    return LocalGroupDomain() + QLatin1Char('\\') + name;
}

// The backslash must come right after the domain. "unix group\wheel" matches, while "Unix
// Groupie\x" does not, because its character at the domain's length is "i". "Unix User\" with
// nothing after it still matches.
bool IsLocalAccount(const QString& member) {
    for (const QString& domain : {LocalUserDomain(), LocalGroupDomain()})
        if (member.size() > domain.size() && member.at(domain.size()) == QLatin1Char('\\') &&
            member.startsWith(domain, Qt::CaseInsensitive))
            return true;
    return false;
}

DirectoryPath ParseDirectoryPath(const QString& path) {
    DirectoryPath parsed;
    if (path == QLatin1String("WinNT:")) {
        parsed.valid = parsed.isNamespace = true;
        return parsed;
    }
    const QLatin1String prefix("WinNT://");
    if (!path.startsWith(prefix))
        return parsed;
    QString rest = path.mid(prefix.size());
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        parsed.classHint = rest.mid(comma + 1).trimmed();
        rest = rest.left(comma);
    }
    parsed.names = rest.split(QLatin1Char('/'));
    for (const QString& name : parsed.names)
        if (name.isEmpty())
            return parsed;
    parsed.valid = true;
    return parsed;
}
