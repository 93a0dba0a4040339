// The CountReply of /selectisexit2, /insert2 and /update2: only a number "i" above 0 counts as done.

#include "FuzzSupport.h"

#include "desk/ReaderLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::optional<desk::Json> reply = desk::fuzz::jsonReply(data, size);
    if (!reply)
        return 0;
    bool done = false;
    try {
        done = desk::countAboveZero(*reply);
    } catch (const std::exception &) {
        return 0; // not a count: the step ends
    }
    const desk::Json &count = reply->at("i");
    desk::fuzz::expect(count.is_number(), "only a number counts");
    const bool above = count.is_number_unsigned()  ? count.get<std::uint64_t>() > 0
                       : count.is_number_integer() ? count.get<std::int64_t>() > 0
                                                   : count.get<double>() > 0;
    desk::fuzz::expect(done == above, "done exactly when the count is above 0");
    return 0;
}
