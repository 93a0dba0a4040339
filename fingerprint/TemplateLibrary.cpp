#include "fingerprint/TemplateLibrary.h"

#include <nlohmann/json.hpp>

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

using MessagePack = nlohmann::ordered_json;

// Reads the map entry by entry as the decoder meets it. Only the map itself and bin values inside
// it are accepted: a body nested deeper is refused at its second level instead of being built,
// since the decoder recurses once per level and deep nesting would exhaust the stack.
class TemplateMapReader final : public MessagePack::json_sax_t {
public:
    TemplateRows rows;
    std::string problem;

    bool null() override { return refuse(); }
    bool boolean(bool) override { return refuse(); }
    bool number_integer(number_integer_t) override { return refuse(); }
    bool number_unsigned(number_unsigned_t) override { return refuse(); }
    bool number_float(number_float_t, const string_t &) override { return refuse(); }
    bool string(string_t &) override { return refuse(); }
    bool binary(binary_t &bytes) override {
        if (depth_ != 1)
            return refuse();
        QByteArray value(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
        // A repeated id keeps its first place and takes the later template, as a map would.
        const auto [place, isNew] = positions_.try_emplace(key_, rows.size());
        if (isNew)
            rows.emplace_back(QString::fromStdString(key_), std::move(value));
        else
            rows[place->second].second = std::move(value);
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ != 0)
            return refuse();
        ++depth_;
        return true;
    }
    bool key(string_t &key) override {
        key_ = key;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return refuse(); }
    bool end_array() override { return refuse(); }
    bool parse_error(std::size_t, const std::string &, const MessagePack::exception &error) override {
        problem = error.what();
        return false;
    }

private:
    bool refuse() {
        problem =
            depth_ == 0 ? "the template reply is not a map" : "the template of user " + key_ + " is not binary data";
        return false;
    }

    int depth_ = 0;
    std::string key_;
    std::unordered_map<std::string, std::size_t> positions_;
};

} // namespace

TemplateRows decodeTemplateMap(const QByteArray &body) {
    const auto *begin = reinterpret_cast<const std::uint8_t *>(body.constData());
    TemplateMapReader reader;
    if (!MessagePack::sax_parse(begin, begin + body.size(), &reader, MessagePack::input_format_t::msgpack))
        throw std::runtime_error(reader.problem);
    return std::move(reader.rows);
}

} // namespace desk
