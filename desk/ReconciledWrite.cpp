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
    // The column names must be there: an empty array or null may be a server that lost its statement.
    if (!table.is_array() || table.empty() || !table[0].is_array())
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

// Asks once; nothing when the question fails or its answer is no table.
std::optional<bool> ask(const std::function<Json()> &check, std::string *why) {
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

} // namespace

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
    const std::optional<bool> written = ask(check, why);
    if (!written)
        return WriteOutcome::Unknown;
    note(why, *written ? "the server shows it written" : "the server shows it not written");
    return *written ? WriteOutcome::Written : WriteOutcome::NotWritten;
}

WriteOutcome writeReturn(ServerConnection &server, const QString &base, const Json &values, std::string *why) {
    const QueryRequest update = returnUpdate(values);
    const QueryRequest check = returnCheckQuery(values);
    return reconciledWrite([&] { return server.update2(base, update); }, [&] { return server.select2(base, check); },
                           why);
}

bool sameLend(const QStringList &a, const QStringList &b) {
    for (const int value : {LendItemCode, LendIdentifier, LendReaderCode, LendReaderLogin, LendReaderName})
        if (a.value(value) != b.value(value))
            return false;
    return true;
}

LendWriter::Result LendWriter::lend(ServerConnection &server, const QString &base, const QStringList &record,
                                    std::string *why) {
    const QueryRequest insert = insertLendingQuery(record);
    const QueryRequest check = lendCheckQuery(record);
    Result result;
    result.record = record;

    // Earlier lends whose outcome stayed open are settled first, each with one question. While the
    // server cannot answer, nothing new is written: the lend may be a second try of an unsettled one.
    std::optional<QStringList> sameWritten;
    bool silent = false;
    for (auto it = unsettled_.begin(); it != unsettled_.end();) {
        if (it->base != base) { // another server's: asked once the desk works with that server again
            ++it;
            continue;
        }
        const QStringList earlier = it->record;
        const std::optional<bool> written = ask([&] { return server.select2(base, lendCheckQuery(earlier)); }, why);
        if (!written) {
            silent = true;
            break;
        }
        it = unsettled_.erase(it);
        if (!*written)
            continue;
        if (!sameWritten && sameLend(earlier, record))
            sameWritten = earlier;
        else
            result.earlier.push_back(earlier);
    }
    if (sameWritten) {
        note(why, "an earlier try of this lend is written");
        result.outcome = WriteOutcome::Written;
        result.record = *sameWritten;
        return result;
    }
    if (silent) {
        note(why, "an earlier lend is still unsettled, so nothing was sent");
        result.outcome = WriteOutcome::NotWritten;
        return result;
    }

    result.outcome =
        reconciledWrite([&] { return server.insert2(base, insert); }, [&] { return server.select2(base, check); }, why);
    if (result.outcome == WriteOutcome::Unknown)
        unsettled_.push_back({base, record});
    return result;
}

} // namespace desk
