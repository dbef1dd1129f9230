// modInternet: reading the values of the update service's reply.
#pragma once

#include <QString>

// The text between "<tag>" and the first "</tag>" of `text` (letter case counts). Without a
// closing tag: "". With a closing tag but no opening one: everything before the closing tag.
// An opening tag that comes only after the first closing one gives "".
QString GetTagValue(const QString& text, const QString& tag);
