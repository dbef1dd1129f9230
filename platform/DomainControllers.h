// Finds the controllers of an Active Directory domain as Samba's own clients do.
#pragma once

#include <QString>
#include <QStringList>

// What a domain controller says of itself and its domain (a CLDAP "netlogon" answer).
struct DomainControllerInfo {
    QString host;          // the controller's DNS host name ("dc1.corp.example")
    QString dnsDomain;     // the domain's DNS name ("corp.example")
    QString netbiosDomain; // the domain's short name ("CORP")
    bool valid() const { return !host.isEmpty() && !netbiosDomain.isEmpty(); }
};

// True when `text` is an IPv4 or IPv6 address rather than a name.
bool IsNetworkAddress(const QString& text);

// The host names of the domain controllers of the DNS domain `dnsDomain`, from its SRV records
// _ldap._tcp.dc._msdcs.<dnsDomain>, by priority (lowest first) and then weight (highest first).
// Empty when there are none or DNS does not answer; then, when no name server answered at all
// (none listens, or each let the question time out), `silentNameServers` gets their addresses
// ("127.0.0.11"; several joined by ", ").
QStringList DomainControllerHosts(const QString& dnsDomain, QString* silentNameServers = nullptr);

// The Kerberos realms this computer is configured for, each once, in this order: the "realm" of
// Samba's configuration (/etc/samba/smb.conf), the default realm and the other realms of the
// Kerberos configuration (KRB5_CONFIG, else /etc/krb5.conf).
QStringList ConfiguredRealms(const QString& sambaConfig = QStringLiteral("/etc/samba/smb.conf"));

// The DNS names that the domain `name` may have: `name` itself when it holds a dot, else every
// configured realm whose first label is `name` or that Samba's configuration pairs with the
// workgroup `name` (any letter case).
QStringList CandidateDnsDomains(const QString& name,
                                const QString& sambaConfig = QStringLiteral("/etc/samba/smb.conf"));

// Asks `server` (a host name or an address) what it is, as "net ads lookup" does; an invalid
// answer when it is no Active Directory domain controller or does not answer.
DomainControllerInfo AskDomainController(const QString& server);

// Reads what "net ads lookup" printed (exposed for tests).
DomainControllerInfo ParseDomainControllerLookup(const QString& output);
