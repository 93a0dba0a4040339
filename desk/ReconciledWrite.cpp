#include "desk/ReconciledWrite.h"

#include "desk/Lending.h"
#include "desk/ReaderLookup.h"
#include "desk/Returns.h"

#include <exception>
#include <stdexcept>

namespace desk {

std::optional<bool> clearCount(const Json &reply) {
    // The count check of every other step; what it refuses is no clear answer here.
    try {
        return countAboveZero(reply);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

std::optional<bool> checkAnswer(const Json &table) {
    // null and an empty array are the protocol's "no rows", like the column names alone.
    if (table.is_null() || (table.is_array() && table.empty()))
        return false;
    if (!table.is_array() || !table[0].is_array())
        return std::nullopt;
    return table.size() >= 2;
}

namespace {

void note(std::string *why, const std::string &text) {
    if (!why)
        return;
    if (!why->empty())
        *why += "; ";
    *why += text;
}

} // namespace

std::optional<bool> askServer(const std::function<Json()> &check, std::string *why) {
    try {
        const std::optional<bool> answer = checkAnswer(check());
        if (!answer)
            note(why, "the check reply is no table");
        return answer;
    } catch (const std::exception &error) {
        note(why, std::string("the check failed: ") + error.what());
        return std::nullopt;
    }
}

WriteOutcome reconciledWrite(const std::function<Json()> &write, const std::function<Json()> &check, std::string *why) {
    try {
        const Json reply = write();
        if (const std::optional<bool> written = clearCount(reply))
            return *written ? WriteOutcome::Written : WriteOutcome::NotWritten;
        note(why, "the reply is no count: " + reply.dump().substr(0, 200));
    } catch (const std::exception &error) {
        note(why, error.what());
    }
    // The write may or may not have reached the server: ask it, once.
    const std::optional<bool> written = askServer(check, why);
    if (!written)
        return WriteOutcome::Unknown;
    note(why, *written ? "the server shows it written" : "the server shows it not written");
    return *written ? WriteOutcome::Written : WriteOutcome::NotWritten;
}

bool sameLend(const QStringList &a, const QStringList &b) {
    for (const int value : {LendItemCode, LendIdentifier, LendReaderCode, LendReaderLogin, LendReaderName})
        if (a.value(value) != b.value(value))
            return false;
    return true;
}

} // namespace desk
