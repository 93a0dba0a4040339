#pragma once

#include "server/ServerConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace desk {

// The server address check: scheme http, https or ftp, then a domain, "localhost", an IPv4 or an
// IPv6 address, an optional port and an optional path; letter case does not matter.
bool is_valid_url(const QString &text);

// Readers of the configuration reply of /xinxi. Each throws ServerReplyError (or a json
// exception) with a readable text when the member is missing or of the wrong kind, so that the
// connection fails at the step that reads it.
QString configText(const Json &reply, const char *member);
// An integer, or a text of decimal digits (blanks around it allowed).
int configLimit(const Json &reply, const char *member);
// The logo bytes of `blob`; invalid base64 is an error, an empty text gives no bytes.
QByteArray configLogo(const Json &reply);

// The first column of a ResultTable (desk::firstColumn) without repeats, each text at its first appearance.
QStringList distinctFirstColumn(const Json &table);
// Member "s" of a /selecttop2 reply; nothing for an empty object or null.
std::optional<QString> firstValue(const Json &reply);

// The permission of a login reply's row (position 11) when it is the number 2 or 3; a text "2"
// is not a permission.
std::optional<int> deskPermission(const Json &row);

} // namespace desk
