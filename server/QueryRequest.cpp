#include "server/QueryRequest.h"

#include <cstring>
#include <stdexcept>

namespace desk {

Json QueryRequest::toJson() const {
    Json object = Json::object();
    object["selStr"] = selStr;
    object["selParams"] = selParams;
    if (colNumFile)
        object["colNumFile"] = *colNumFile;
    return object;
}

std::string QueryRequest::body() const {
    // Raw UTF-8 on the wire (no \u escapes); invalid UTF-8 throws rather than being altered.
    return toJson().dump(-1, ' ', false, Json::error_handler_t::strict);
}

namespace {

// Whether brackets outside strings nest deeper than `limit`. For valid JSON that is the depth of the
// value; anything else the parser refuses anyway. Texts make up most of a reply, so each one is
// skipped with memchr up to its closing quote (one not escaped by an odd run of backslashes).
bool nestsDeeperThan(const char *data, std::size_t size, int limit) {
    int depth = 0;
    const char *at = data;
    const char *const end = data + size;
    while (at != end) {
        const char c = *at++;
        if (c == '"') {
            for (;;) {
                const char *quote = static_cast<const char *>(std::memchr(at, '"', std::size_t(end - at)));
                if (!quote)
                    return false;
                const char *escapes = quote;
                while (escapes != at && escapes[-1] == '\\')
                    --escapes;
                at = quote + 1;
                if ((quote - escapes) % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

Json parseReplyBody(const char *data, std::size_t size) {
    if (nestsDeeperThan(data, size, MaxReplyDepth))
        throw std::runtime_error("the reply nests deeper than " + std::to_string(MaxReplyDepth) + " levels");
    return Json::parse(data, data + size);
}

} // namespace desk
