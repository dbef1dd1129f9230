// An Ed25519 key pair made at test time with the openssl command, to sign served files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestSigner {
public:
    // Makes a new key pair; ok() tells whether that worked.
    TestSigner();
    bool ok() const { return !m_publicKey.isEmpty(); }
    // The public key as the program's setting takes it: base64 of the 32 raw bytes.
    QString publicKey() const { return m_publicKey; }
    // The same key as base64 of its DER SubjectPublicKeyInfo.
    QString publicKeyDer() const { return m_publicKeyDer; }
    // The base64 signature of `bytes`; "" when signing failed.
    QString sign(const QByteArray& bytes) const;
    // The signature of an update file as the service publishes it: over the message
    // "Krelvan update file\nrole: <role>\nversion: <version>\nsha256: <hex>\n".
    QString signUpdate(const QString& role, const QString& version, const QByteArray& file) const;

private:
    QTemporaryDir m_dir;
    QString m_publicKey;
    QString m_publicKeyDer;
};
