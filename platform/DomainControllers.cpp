/*
 * Finds the controllers of an Active Directory domain and asks a server what it is.
 * ConfiguredRealms collects realm names from Samba's and Kerberos' configuration files, and
 * CandidateDnsDomains picks from them the DNS names a short domain name may have.
 * DomainControllerHosts turns one DNS domain into controller host names through SRV records read
 * with the thread-safe resolver calls. AskDomainController runs Samba's "net ads lookup" against a
 * server and reads its output with ParseDomainControllerLookup. The functions keep no state
 * between calls; each reads the files, environment and DNS anew.
 */
#include "platform/DomainControllers.h"

#include "platform/KrelvanError.h"
#include "platform/LocalDirectoryService.h"
#include "platform/SambaClients.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <vector>

namespace {

// Realm, domain and host names are matched without regard to letter case.
bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first spelling is kept and empty values are skipped. Adding "corp.example" after
// "CORP.EXAMPLE" leaves the list unchanged.
void AddOnce(QStringList& list, const QString& value) {
    if (!value.isEmpty() && !list.contains(value, Qt::CaseInsensitive))
        list << value;
}

// The default realm and the realm names of a Kerberos configuration file.
QStringList KerberosConfigRealms(const QString& path) {
    // A file that cannot be read gives no realms rather than an error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList realms;
    QString section;
    int depth = 0; // inside "NAME = {" ... "}" of [realms]
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // A section header counts only outside a braced block, so a "[" inside a realm's block
        // never changes the section.
        if (depth == 0 && line.startsWith(QLatin1Char('['))) {
            section = line.mid(1).section(QLatin1Char(']'), 0, 0).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = eq >= 0 ? line.left(eq).trimmed() : QString();
        const QString value = eq >= 0 ? line.mid(eq + 1).trimmed() : QString();
        // prepend puts the default realm first. With default_realm = CORP.EXAMPLE, then
        // CORP.EXAMPLE = { and OTHER.ORG = { under [realms], the result after removing duplicates
        // is {CORP.EXAMPLE, OTHER.ORG}.
        if (section == QLatin1String("libdefaults") && depth == 0 &&
            SameName(key, QStringLiteral("default_realm")))
            realms.prepend(value);
        if (section == QLatin1String("realms") && depth == 0 && value.startsWith(QLatin1Char('{')))
            realms << key;
        // depth rises at each value that opens with "{" and falls at each line that starts with
        // "}". Keys inside a realm's block, such as kdc = ..., are therefore never taken as
        // realms.
        if (value.startsWith(QLatin1Char('{')))
            ++depth;
        else if (line.startsWith(QLatin1Char('}')) && depth > 0)
            --depth;
    }
    QStringList out;
    for (const QString& r : realms)
        AddOnce(out, r);
    return out;
}

struct SrvRecord {
    int priority = 0;
    int weight = 0;
    QString target;
};

} // namespace

bool IsNetworkAddress(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
           inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

QStringList DomainControllerHosts(const QString& dnsDomain, QString* silentNameServers) {
    if (silentNameServers)
        silentNameServers->clear();
    if (dnsDomain.isEmpty())
        return {};
    // For example, "corp.example" is asked as "_ldap._tcp.dc._msdcs.corp.example".
    const QByteArray name = QStringLiteral("_ldap._tcp.dc._msdcs.%1").arg(dnsDomain).toUtf8();
    struct __res_state state {};
    // Resolver state is kept per call. When it cannot be initialised, the result is empty and
    // silentNameServers stays empty.
    if (res_ninit(&state) != 0)
        return {};
    // A busy controller answers late: each server is asked up to four times (the resolver's
    // default is twice), five seconds apart; a name that does not exist is answered at once.
    state.retry = std::max(state.retry, 4);
    std::vector<unsigned char> answer(8192);
    // Cleared so that an errno left by earlier code is not read as the resolver's timeout.
    errno = 0;
    const int length = res_nquery(&state, name.constData(), ns_c_in, ns_t_srv, answer.data(),
                                  static_cast<int>(answer.size()));
    // The resolver ends a question that no server answered with ETIMEDOUT, or ECONNREFUSED when
    // none listens; a server that answered "no such name" or "failure" leaves errno alone.
    if (length < 0 && silentNameServers && (errno == ETIMEDOUT || errno == ECONNREFUSED)) {
        QStringList servers;
        // Only IPv4 server entries are listed. When none converts, the text "of this computer" is
        // used instead.
        for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
            const sockaddr_in& address = state.nsaddr_list[i];
            char text[INET_ADDRSTRLEN] = {};
            if (address.sin_family == AF_INET &&
                inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr)
                servers << QString::fromLatin1(text);
        }
        *silentNameServers =
            servers.isEmpty() ? QStringLiteral("of this computer") : servers.join(QStringLiteral(", "));
    }
    std::vector<SrvRecord> records;
    ns_msg message {};
    if (length > 0 && ns_initparse(answer.data(), length, &message) == 0) {
        const int count = ns_msg_count(message, ns_s_an);
        for (int i = 0; i < count; ++i) {
            ns_rr rr {};
            // SRV data holds priority, weight and port in two bytes each, then the target name.
            // Data shorter than 7 bytes cannot hold them and is skipped.
            if (ns_parserr(&message, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv ||
                ns_rr_rdlen(rr) < 7)
                continue;
            const unsigned char* data = ns_rr_rdata(rr);
            char target[NS_MAXDNAME] = {};
            // The target is uncompressed against the whole message, because it may point back into
            // earlier names.
            if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 6, target,
                                   sizeof target) < 0)
                continue;
            SrvRecord record;
            record.priority = ns_get16(data);
            record.weight = ns_get16(data + 2);
            record.target = QString::fromUtf8(target);
            // The root dot is dropped, so "dc1.corp.example." becomes "dc1.corp.example".
            if (record.target.endsWith(QLatin1Char('.')))
                record.target.chop(1);
            if (!record.target.isEmpty())
                records.push_back(record);
        }
    }
    res_nclose(&state);
    // Records are ordered by priority, lowest first, then by weight, highest first. For example,
    // (0,100,dc1), (10,50,dc2), (0,100,dc3) give dc1, dc3, dc2; the stable sort keeps equal
    // records in answer order.
    std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    // A host in several records is kept once, at its best place.
    QStringList hosts;
    for (const SrvRecord& r : records)
        AddOnce(hosts, r.target);
    return hosts;
}

QStringList ConfiguredRealms(const QString& sambaConfig) {
    QStringList realms;
    AddOnce(realms, LocalDirectoryService::ReadSambaParameter(sambaConfig, QStringLiteral("realm"))
                        .toUpper());
    // KRB5_CONFIG may list several files split by ":", and only the first is read.
    // "/a.conf:/b.conf" reads /a.conf.
    const QString krb5 = qEnvironmentVariable("KRB5_CONFIG").section(QLatin1Char(':'), 0, 0);
    for (const QString& r :
         KerberosConfigRealms(krb5.isEmpty() ? QStringLiteral("/etc/krb5.conf") : krb5))
        AddOnce(realms, r);
    return realms;
}

// A name that is an address gives no DNS names.
QStringList CandidateDnsDomains(const QString& name, const QString& sambaConfig) {
    QStringList domains;
    if (name.isEmpty() || IsNetworkAddress(name))
        return domains;
    if (name.contains(QLatin1Char('.'))) {
        AddOnce(domains, name.toLower());
        return domains;
    }
    const QString sambaRealm =
        LocalDirectoryService::ReadSambaParameter(sambaConfig, QStringLiteral("realm"));
    const QString workgroup =
        LocalDirectoryService::ReadSambaParameter(sambaConfig, QStringLiteral("workgroup"));
    for (const QString& realm : ConfiguredRealms(sambaConfig)) {
        // A realm pairs with the name when Samba's file gives both that realm and workgroup =
        // name. With workgroup ACME and realm AD.ACME.COM, "ACME" yields "ad.acme.com" although
        // the first label differs.
        const bool paired = SameName(realm, sambaRealm) && SameName(workgroup, name);
        if (paired || SameName(realm.section(QLatin1Char('.'), 0, 0), name))
            AddOnce(domains, realm.toLower());
    }
    return domains;
}

// Each line splits at its first colon, so a value that holds colons stays whole. Keys must match
// exactly, and a later line with the same key replaces the earlier value.
DomainControllerInfo ParseDomainControllerLookup(const QString& output) {
    DomainControllerInfo info;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const qsizetype colon = raw.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = raw.left(colon).trimmed();
        const QString value = raw.mid(colon + 1).trimmed();
        if (key == QLatin1String("Domain Controller"))
            info.host = value;
        else if (key == QLatin1String("Domain"))
            info.dnsDomain = value;
        else if (key == QLatin1String("Pre-Win2k Domain"))
            info.netbiosDomain = value.toUpper();
    }
    return info;
}

// A KrelvanError from checking the server's name gives an invalid answer instead of escaping.
DomainControllerInfo AskDomainController(const QString& server) {
    QString host;
    try {
        host = CheckedHostName(server);
    } catch (const KrelvanError&) {
        return {};
    }
    const SambaClientResult r = RunSambaProgram(
        QStringLiteral("net"), {QStringLiteral("ads"), QStringLiteral("lookup"),
                                QStringLiteral("-S"), host},
        30000);
    // A failed lookup gives an invalid answer.
    if (r.exitCode != 0)
        return {};
    DomainControllerInfo info = ParseDomainControllerLookup(r.out);
    // The host the server reports is checked as well. A KrelvanError from that check also gives an
    // invalid answer.
    try {
        info.host = CheckedHostName(info.host);
    } catch (const KrelvanError&) {
        return {};
    }
    return info;
}
