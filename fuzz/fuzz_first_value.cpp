// The first-value reply of /selecttop2: member "s" of an object, nothing for {} or null.

#include "FuzzSupport.h"

#include "app/CellText.h"
#include "server/ConnectionConfig.h"

// Checks firstValue() in both directions: it must give a value exactly for a non-empty object,
// equal to cellText() of "s", and may throw only for an object without "s". A failed expect()
// aborts, so the catch can't swallow it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::optional<desk::Json> reply = desk::fuzz::jsonReply(data, size);
    if (!reply)
        return 0;
    try {
        const std::optional<QString> value = desk::firstValue(*reply);
        desk::fuzz::expect(value.has_value() == (reply->is_object() && !reply->empty()), "skipped only when empty");
        if (value)
            desk::fuzz::expect(*value == desk::cellText(reply->at("s")), "the value is the text of \"s\"");
    } catch (const std::exception &) {
        desk::fuzz::expect(reply->is_object() && !reply->contains("s"), "fails only without \"s\"");
    }
    return 0;
}
