// The /loadzhiweis body: one MessagePack map of user id texts to template bytes.

#include "FuzzSupport.h"

#include "fingerprint/TemplateLibrary.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    desk::TemplateRows rows;
    try {
        rows = desk::decodeTemplateMap(body);
    } catch (const std::exception &) {
        return 0; // the reload reports it and keeps the old library
    }
    std::size_t bytes = 0;
    for (const auto &row : rows)
        bytes += std::size_t(row.second.size());
    desk::fuzz::expect(bytes <= size, "templates are never larger than the body");

    desk::TemplateLibrary library;
    desk::fillLibrary(library, rows);
    QSet<QString> ids;
    for (const auto &[uid, bytes] : rows)
        if (!bytes.isEmpty())
            ids.insert(uid);
    desk::fuzz::expect(library.size() == ids.size(), "one library entry per user with a template");
    for (const auto &[uid, bytes] : library)
        desk::fuzz::expect(!bytes.isEmpty(), "no empty template in the library");
    return 0;
}
