#include "server/QueryRequest.h"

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

} // namespace desk
