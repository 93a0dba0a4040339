#include "fingerprint/TemplateLibrary.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace desk {

void TemplateLibrary::put(const QString &uid, const QByteArray &bytes) {
    const auto known = positions_.constFind(uid);
    if (known != positions_.constEnd()) {
        entries_[std::size_t(*known)].second = bytes;
        return;
    }
    positions_.insert(uid, size());
    entries_.emplace_back(uid, bytes);
}

void TemplateLibrary::clear() {
    entries_.clear();
    positions_.clear();
}

void fillLibrary(TemplateLibrary &library, const TemplateRows &rows) {
    for (const auto &[uid, bytes] : rows)
        if (!bytes.isEmpty())
            library.put(uid, bytes);
}

TemplateRows decodeTemplateMap(const QByteArray &body) {
    const auto *begin = reinterpret_cast<const std::uint8_t *>(body.constData());
    // Ordered, so the entries keep the order of the map on the wire.
    const nlohmann::ordered_json map = nlohmann::ordered_json::from_msgpack(begin, begin + body.size());
    if (!map.is_object())
        throw std::runtime_error("the template reply is not a map");
    TemplateRows rows;
    rows.reserve(map.size());
    for (const auto &[uid, value] : map.items()) {
        if (!value.is_binary())
            throw std::runtime_error("the template of user " + uid + " is not binary data");
        const auto &bytes = value.get_binary();
        rows.emplace_back(QString::fromStdString(uid),
                          QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())));
    }
    return rows;
}

} // namespace desk
