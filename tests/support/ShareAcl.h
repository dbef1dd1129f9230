// The access lists of the Samba fixture's share "data" as smbcacls gives them: the ground truth
// that the scan's rows and the rights views are checked against.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class SambaServer;

// One access entry as smbcacls --numeric prints it, with the name smbcacls gives its trustee.
struct Ace {
    QString sid;
    std::uint32_t type = 0; // 0 allowed, 1 denied
    std::uint32_t flags = 0;
    std::uint32_t mask = 0;
    QString name;
};

// The rights texts of the masks the fixture's access lists use, worked out by hand from the
// rights table (the kinds whose bits are all set, in table order; "Full" alone when it matches).
extern const std::map<std::uint32_t, QString> kRightsOfMask;

// The access list of `dir` of share "data" ("" for the share's root, "/" between levels), read
// inside the server's namespaces as kradmin. Adds a test failure when smbcacls fails or gives
// no entry.
std::vector<Ace> ShareAcl(const SambaServer& server, const QString& dir);

// The rights text of an entry ("Full", "Deny: List&Delete"); a test failure for a mask that
// kRightsOfMask does not know.
QString RightsOfAce(const Ace& ace);
