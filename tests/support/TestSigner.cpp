// An Ed25519 key pair made at test time with the openssl command, to sign served files.
#include "support/TestSigner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

namespace {
// Runs openssl with a 20-second limit. Anything other than a normal exit with code 0 counts as
// failure, and standard output is captured only on success, and only when out is given.
bool runOpenssl(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}
} // namespace

TestSigner::TestSigner() {
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    QByteArray der;
    // The DER public key of an Ed25519 key ends with the 32 raw key bytes, so right(32) gives the
    // raw form. On any failure both keys stay empty and ok() returns false.
    if (!runOpenssl({"genpkey", "-algorithm", "ed25519", "-out", key}) ||
        !runOpenssl({"pkey", "-in", key, "-pubout", "-outform", "DER"}, &der) || der.size() < 32)
        return;
    m_publicKeyDer = QString::fromLatin1(der.toBase64());
    m_publicKey = QString::fromLatin1(der.right(32).toBase64());
}

QString TestSigner::sign(const QByteArray& bytes) const {
    const QString in = m_dir.filePath(QStringLiteral("in.bin"));
    const QString sig = m_dir.filePath(QStringLiteral("sig.bin"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(bytes);
    file.close();
    // -rawin passes the whole message to openssl, because Ed25519 signs the message itself rather
    // than a digest. The key is the file the constructor wrote.
    if (!runOpenssl({"pkeyutl", "-sign", "-inkey", m_dir.filePath(QStringLiteral("key.pem")),
                     "-rawin", "-in", in, "-out", sig}))
        return {};
    QFile result(sig);
    if (!result.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(result.readAll().toBase64());
}

QString TestSigner::signUpdate(const QString& role, const QString& version,
                               const QByteArray& file) const {
    // The message holds the role, the version and the lowercase hex SHA-256 of the file, each line
    // ended by "\n", so a verifier must rebuild it byte for byte.
    return sign("Krelvan update file\nrole: " + role.toUtf8() + "\nversion: " + version.toUtf8() +
                "\nsha256: " + QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex() +
                "\n");
}
