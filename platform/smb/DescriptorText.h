// A directory's security descriptor as the SMB library gives it: read as text and parsed.
#pragma once

#include "platform/FileSecurity.h"

#include <QByteArray>

#include <libsmbclient.h>

#include <optional>

namespace smb {

// Reads a descriptor with one getxattr call; the attribute text, or errno in `err`.
std::optional<QByteArray> ReadDescriptorText(SMBCCTX* ctx, const QByteArray& url, int& err);

// The security descriptor of the library's attribute text "REVISION:1,OWNER:<sid>,GROUP:<sid>,
// ACL:<sid>:<type>/<flags>/<mask>,..." with the type and flags in decimal and the mask in
// hexadecimal ("0x001f01ff"). The text is read in place (it is UTF-8; every separator is ASCII).
// `strict` (an answer of a reader process) refuses any text the library would not write:
// std::nullopt then; otherwise items that do not read as an entry are passed over.
std::optional<SecurityDescriptor> ParseDescriptor(const QByteArray& text, bool strict);

} // namespace smb
