// The xlsx export's rule for which grid texts become numbers.

#include "FuzzSupport.h"

#include "records/XlsxExport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = desk::fuzz::text(data, size);
    // An empty result means the text stays text, which is allowed for every input; only accepted
    // texts are held to the rules below.
    const std::optional<double> number = desk::cellNumber(text);
    if (!number)
        return 0;
    desk::fuzz::expect(text.size() < 8, "only short texts become numbers");
    desk::fuzz::expect(std::isfinite(*number), "a number cell is finite");
    // -0 compares equal to 0, so only the sign bit tells them apart.
    desk::fuzz::expect(!(*number == 0 && std::signbit(*number)), "never -0");
    bool ok = false;
    const double read = text.trimmed().toDouble(&ok);
    desk::fuzz::expect(ok && read == *number, "the number is the text's value");
    for (const QChar c : text.trimmed())
        desk::fuzz::expect(c.unicode() < 0x80, "only ASCII numbers");
    return 0;
}
