// The server address check applied to whatever the operator typed (or the store held).

#include "FuzzSupport.h"

#include "server/ConnectionConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString address = desk::fuzz::text(data, size);
    if (!desk::is_valid_url(address))
        return 0;
    const QString lower = address.toLower();
    desk::fuzz::expect(lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
                           lower.startsWith(QLatin1String("ftp://")),
                       "a valid address has a known scheme");
    return 0;
}
