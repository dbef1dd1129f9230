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

private:
    QTemporaryDir m_dir;
    QString m_publicKey;
    QString m_publicKeyDer;
};
