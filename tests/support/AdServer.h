// A private Active Directory domain controller for tests (tests/ad/fixture.sh).
#pragma once

#include "support/FixtureServer.h"

#include <QString>

// The domain ADTEST (realm ADTEST.LAN) with its controller dc1.adtest.lan at 127.0.0.11, in a
// network and mount namespace of its own; what it holds is listed at the top of
// tests/ad/fixture.sh. Provisioning takes about ten seconds, so one controller serves a whole
// test run: ctest starts it before the tests that need it (the fixture "ad_dc") and names its
// folder in the file KRELVAN_AD_FIXTURE_FILE of the build. Without a running one there (a test
// executable started by hand) a test starts a controller of its own, which ends with it.
// Tests only read the domain; what they write goes to folders of their own. authFile() holds
// ADTEST\Administrator's credentials.
class AdServer : public FixtureServer {
public:
    // Why no controller can run here (not root, namespaces refused), or an empty text.
    static QString unavailableReason();

    // The controller of this run: the shared one, else a new one (see above).
    AdServer();
    // With `own`, always a new controller of this object's own, which a test may stop or change
    // without disturbing the others; taken down with the object.
    explicit AdServer(bool own);

    // The client configuration of a computer joined to the domain (security = ads).
    QString memberConfig() const { return folder() + QStringLiteral("/member.conf"); }

    static QString realm() { return QStringLiteral("ADTEST.LAN"); }
    static QString shortName() { return QStringLiteral("ADTEST"); }
    static QString controller() { return QStringLiteral("dc1.adtest.lan"); }
    static QString address() { return QStringLiteral("127.0.0.11"); }
    static QString password() { return QStringLiteral("Krelvan-Ad1!"); }

    // Gets a Kerberos ticket for `user` into the file cache `cache` (kinit inside the
    // namespaces), valid for `lifetime` (kinit's -l, e.g. "5s") when given; false with the
    // reason in `why` when it fails.
    bool kinit(const QString& user, const QString& cache, QString* why = nullptr,
               const QString& lifetime = {}) const;
};
