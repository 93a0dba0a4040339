#pragma once

#include "server/ServerConnection.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// What became of a write.
enum class WriteOutcome {
    Written,    // the reply said so, or the server, asked afterwards, shows the row
    NotWritten, // the reply refused it, or the server, asked afterwards, shows no such row
    Unknown,    // no clear reply, and the server could not be asked either
};

// A reply that answers a write clearly: a count reply, an object whose "i" is a number (true when
// it is above 0). Anything else (a lost or cut reply, an error page, another shape) leaves open
// whether the server wrote, so it gives nothing.
std::optional<bool> clearCount(const Json &reply);

// The answer of a check lookup: true when the table holds a row, false when it holds the column
// names alone, or is null or an empty array (the protocol's "no rows"); nothing for a reply of
// another shape.
std::optional<bool> checkAnswer(const Json &table);

// Asks the server once whether a write is there; nothing when the question fails or its answer is
// no table.
std::optional<bool> askServer(const std::function<Json()> &check, std::string *why = nullptr);

// Sends a write. When its reply does not answer clearly, asks the server once with `check` whether
// the write took effect. Both callables throw when their request fails. `why` receives what went
// wrong with the write's reply (and with the check), for the console.
WriteOutcome reconciledWrite(const std::function<Json()> &write, const std::function<Json()> &check,
                             std::string *why = nullptr);

// True when two lending records lend the same item (quick-lookup value and identifier) to the same
// reader (quick-lookup value, login name, name).
bool sameLend(const QStringList &a, const QStringList &b);

} // namespace desk
