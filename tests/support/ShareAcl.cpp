// The access lists of the Samba fixture's share "data" as smbcacls gives them.
#include "support/ShareAcl.h"

#include "support/SambaServer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

const std::map<std::uint32_t, QString> kRightsOfMask = {
    {0x001f01ffu, QStringLiteral("Full")},      // FULL
    {0x001200a9u, QStringLiteral("List&Read")}, // READ: 0x80, 0x20000
    {0x001301bfu,
     QStringLiteral("List&Read&Write&Delete")},   // RWXD: 0x80, 0x20000, 0x120116, 0x10000
    {0x00000116u, QStringLiteral("List&Delete")}, // 0x4 and 0x2 only
    {0x00000000u, QStringLiteral("0")},           // no rights (a mode's bits at zero)
};

std::vector<Ace> ShareAcl(const SambaServer& server, const QString& dir) {
    const RunResult r =
        server.exec({QStringLiteral("smbcacls"), QStringLiteral("//127.0.0.2/data"), dir,
                     QStringLiteral("--numeric"), QStringLiteral("-A"), server.authFile()});
    EXPECT_EQ(r.exitCode, 0) << dir.toStdString() << ": " << r.err.toStdString();
    std::vector<Ace> aces;
    static const QRegularExpression line(
        QStringLiteral("^ACL:(S-[0-9-]+):(\\d+)/0x([0-9a-f]+)/0x([0-9a-f]+)$"),
        QRegularExpression::MultilineOption);
    auto it = line.globalMatch(r.out);
    while (it.hasNext()) {
        const auto m = it.next();
        aces.push_back({m.captured(1), m.captured(2).toUInt(), m.captured(3).toUInt(nullptr, 16),
                        m.captured(4).toUInt(nullptr, 16), QString()});
    }
    EXPECT_FALSE(aces.empty()) << dir.toStdString() << ": " << r.out.toStdString();

    // The same list with the names smbcacls gives the trustees, in the same order.
    const RunResult named =
        server.exec({QStringLiteral("smbcacls"), QStringLiteral("//127.0.0.2/data"), dir,
                     QStringLiteral("-A"), server.authFile()});
    static const QRegularExpression nameLine(QStringLiteral("^ACL:(.*):[A-Z_]+/[^/:]*/[^/:]*$"),
                                             QRegularExpression::MultilineOption);
    auto names = nameLine.globalMatch(named.out);
    for (Ace& ace : aces)
        ace.name = names.hasNext() ? names.next().captured(1) : QString();
    EXPECT_FALSE(names.hasNext()) << named.out.toStdString();
    return aces;
}

QString RightsOfAce(const Ace& ace) {
    const auto found = kRightsOfMask.find(ace.mask);
    if (found == kRightsOfMask.end()) {
        ADD_FAILURE() << "a mask the test does not know: " << std::hex << ace.mask;
        return {};
    }
    return ace.type == 1 ? QStringLiteral("Deny: ") + found->second : found->second;
}
