#include "fingerprint/TemplateLibrary.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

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

namespace {

// Reads the one MessagePack map of a template reply. The decoder is written out here rather than
// taken from the JSON library because that library reads only text keys, and servers send the
// user ids as integers as well as texts. Only the map itself with text or integer keys and bin
// values is accepted; nothing nests, so no input can make it recurse.
class TemplateMapDecoder {
public:
    explicit TemplateMapDecoder(const QByteArray &body)
        : data_(reinterpret_cast<const std::uint8_t *>(body.constData())), size_(std::size_t(body.size())) {}

    TemplateRows decode() {
        const std::uint64_t entries = mapLength();
        // Each entry needs at least two bytes, so a count beyond that is a lie of a cut-off body.
        if (entries > (size_ - pos_) / 2)
            fail("the template reply ends early");
        TemplateRows rows;
        std::unordered_map<std::string, std::size_t> positions;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::string uid = key();
            const QByteArray bytes = binary(uid);
            // A repeated id keeps its first place and takes the later template, as a map would.
            const auto [place, isNew] = positions.try_emplace(uid, rows.size());
            if (isNew)
                rows.emplace_back(QString::fromStdString(uid), bytes);
            else
                rows[place->second].second = bytes;
        }
        if (pos_ != size_)
            fail("the template reply holds more than one map");
        return rows;
    }

private:
    [[noreturn]] static void fail(const std::string &problem) { throw std::runtime_error(problem); }

    std::uint8_t byte() {
        if (pos_ >= size_)
            fail("the template reply ends early");
        return data_[pos_++];
    }
    std::uint64_t bigEndian(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | byte();
        return value;
    }
    const char *take(std::uint64_t length) {
        if (length > size_ - pos_)
            fail("the template reply ends early");
        const char *start = reinterpret_cast<const char *>(data_ + pos_);
        pos_ += std::size_t(length);
        return start;
    }

    std::uint64_t mapLength() {
        if (pos_ >= size_)
            fail("the template reply is empty");
        const std::uint8_t type = byte();
        if ((type & 0xf0) == 0x80)
            return type & 0x0f;
        if (type == 0xde)
            return bigEndian(2);
        if (type == 0xdf)
            return bigEndian(4);
        fail("the template reply is not a map");
    }

    // A user id as text: a string as its UTF-8 text, an integer in decimal.
    std::string key() {
        const std::uint8_t type = byte();
        std::uint64_t length = 0;
        if ((type & 0xe0) == 0xa0)
            length = type & 0x1f;
        else if (type == 0xd9)
            length = bigEndian(1);
        else if (type == 0xda)
            length = bigEndian(2);
        else if (type == 0xdb)
            length = bigEndian(4);
        else if (type <= 0x7f)
            return std::to_string(type);
        else if (type >= 0xe0)
            return std::to_string(static_cast<int>(static_cast<std::int8_t>(type)));
        else if (type >= 0xcc && type <= 0xcf)
            return std::to_string(bigEndian(1 << (type - 0xcc)));
        else if (type >= 0xd0 && type <= 0xd3) {
            const int bytes = 1 << (type - 0xd0);
            const std::uint64_t raw = bigEndian(bytes);
            const int unused = 64 - 8 * bytes; // sign-extend from the value's own width
            return std::to_string(static_cast<std::int64_t>(raw << unused) >> unused);
        } else
            fail("a user id of the template reply is neither a text nor an integer");
        return std::string(take(length), std::size_t(length));
    }

    QByteArray binary(const std::string &uid) {
        const std::uint8_t type = byte();
        std::uint64_t length = 0;
        if (type == 0xc4)
            length = bigEndian(1);
        else if (type == 0xc5)
            length = bigEndian(2);
        else if (type == 0xc6)
            length = bigEndian(4);
        else
            fail("the template of user " + uid + " is not binary data");
        const char *bytes = take(length);
        return QByteArray(bytes, int(length));
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace

TemplateRows decodeTemplateMap(const QByteArray &body) {
    return TemplateMapDecoder(body).decode();
}

} // namespace desk
