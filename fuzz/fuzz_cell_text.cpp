// The text a grid cell shows for any JSON value of a reply, and the reading of any body as a reply.

#include "FuzzSupport.h"

#include "app/CellText.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Every body, JSON or not, goes through the reply depth check here.
    const std::optional<desk::Json> reply = desk::fuzz::jsonReply(data, size, true);
    if (!reply)
        return 0;
    const desk::Json &value = *reply;
    const QString text = desk::cellText(value);
    if (value.is_null())
        desk::fuzz::expect(text.isEmpty(), "null shows empty");
    if (value.is_number()) {
        // A number shows as a text that reads back as the same number.
        const desk::Json back = desk::Json::parse(text.toStdString());
        desk::fuzz::expect(back.is_number(), "a number shows as a number");
        if (value.is_number_float())
            desk::fuzz::expect(back.get<double>() == value.get<double>(), "a real reads back the same");
        else
            desk::fuzz::expect(back == value, "an integer reads back the same");
    }
    if (value.is_string() && value != "None" && value != "NaN")
        desk::fuzz::expect(text.toStdString() == value.get<std::string>(), "a text shows as it is");
    return 0;
}
