#include "core/AccessRights.h"

namespace modAccessRights {

namespace {

constexpr RightsTableRows kRows = {{
    {"List", 0x80},          // read attributes
    {"List", 0x4},           // add subdirectory (append data)
    {"Read", 0x80000000},    // generic read
    {"Read", 0x20000},       // read control
    {"Execute", 0x20000000}, // generic execute
    {"Modify", 0x40000},     // write DAC
    {"Modify", 0x80000},     // write owner
    {"Write", 0x40000000},   // generic write
    {"Write", 0x120116},     // the standard file write rights
    {"Delete", 0x10000},     // delete
    {"Delete", 0x2},         // add file (write data)
    {"Delete", 0x40},        // delete child
    {"Full", 0x10000000},    // generic all
    {"Full", 0x1F01FF},      // all file access rights
}};

// The rows whose match makes the text "Full" alone and ends the walk.
constexpr std::size_t kFirstFullRow = 12;

constexpr std::uint32_t kAccessDenied = 1;
constexpr std::uint32_t kAccessDeniedObject = 6;

// The kinds in rank order: position 1 to 7.
constexpr const char* kRankWords[] = {"list",  "read",   "execute", "modify",
                                      "write", "delete", "full"};

} // namespace

const RightsTableRows& RightsTable() {
    return kRows;
}

void InitRightsTable() {}

QString RightsText(std::uint32_t mask, std::uint32_t aceType) {
    QString text;
    for (std::size_t row = 0; row < kRows.size(); ++row) {
        if ((mask | kRows[row].bits) != mask)
            continue;
        const QString name = QLatin1String(kRows[row].name);
        if (!text.contains(name)) {
            if (!text.isEmpty())
                text += QLatin1Char('&');
            text += name;
        }
        if (row >= kFirstFullRow) {
            text = QStringLiteral("Full");
            break;
        }
    }
    if (text.isEmpty())
        text = QString::number(mask);
    if (aceType == kAccessDenied || aceType == kAccessDeniedObject)
        text.prepend(QStringLiteral("Deny: "));
    return text;
}

QString FlagText(std::uint32_t flags) {
    return flags != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

QString InheritOnlyText(std::uint32_t flags) {
    return (flags & kInheritOnlyFlag) != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

std::int16_t RightsRank(const QString& rights) {
    std::int16_t rank = 0;
    for (std::int16_t position = 1; position <= 7; ++position)
        if (rights.contains(QLatin1String(kRankWords[position - 1]), Qt::CaseInsensitive))
            rank = position;
    if (rights.contains(QLatin1String("deny"), Qt::CaseInsensitive))
        rank = static_cast<std::int16_t>(rank + 7);
    return rank;
}

} // namespace modAccessRights
