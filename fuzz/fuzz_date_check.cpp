// The record query's date check: the fixed format of the date fields, and any format with any text.

#include "FuzzSupport.h"

#include "records/RecordQuery.h"

#include <QDate>
#include <QTime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString input = desk::fuzz::text(data, size);
    if (desk::is_valid_datetime(input, desk::RecordTimeFormat)) {
        // Accepted texts are exactly the zero-filled ones that name a real date and time.
        desk::fuzz::expect(input.size() == 19, "full width");
        desk::fuzz::expect(QDate::fromString(input.left(10), QStringLiteral("yyyy-MM-dd")).isValid(), "a real date");
        desk::fuzz::expect(QTime::fromString(input.mid(11), QStringLiteral("HH:mm:ss")).isValid(), "a real time");
    }
    // The first line is the format, the rest the text.
    const int newline = input.indexOf(QLatin1Char('\n'));
    if (newline >= 0)
        desk::is_valid_datetime(input.mid(newline + 1), input.left(newline));
    return 0;
}
