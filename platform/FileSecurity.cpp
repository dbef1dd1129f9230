// The reader of this machine: local paths through POSIX ACLs, network paths through SMB.
#include "platform/FileSecurity.h"

#include "platform/LocalFileSecurity.h"
#include "platform/SmbClient.h"

namespace {

// Sends paths that begin with "\\" to the SMB reader and every other path to the local one.
// The SMB reader is made when the first network path comes, so that a scan of local paths never
// needs SMB credentials; when it cannot be made, each network call raises that error again (and
// tries again, so that a repaired credentials file is taken up).
class CompositeFileSecurity : public IFileSecurity {
public:
    std::optional<std::vector<DirEntry>> ListDirectory(const QString& path) override {
        return ReaderFor(path).ListDirectory(path);
    }

    QString DirectoryIdentity(const QString& path) override {
        return ReaderFor(path).DirectoryIdentity(path);
    }

    SecurityDescriptor GetSecurityDescriptor(const QString& path) override {
        return ReaderFor(path).GetSecurityDescriptor(path);
    }

private:
    IFileSecurity& ReaderFor(const QString& path) {
        if (!path.startsWith(QLatin1String("\\\\")))
            return *m_local;
        if (!m_smb)
            m_smb = CreateSmbFileSecurity();
        return *m_smb;
    }

    std::unique_ptr<IFileSecurity> m_local = CreateLocalFileSecurity();
    std::unique_ptr<IFileSecurity> m_smb;
};

} // namespace

std::unique_ptr<IFileSecurity> CreateFileSecurity() {
    return std::make_unique<CompositeFileSecurity>();
}
