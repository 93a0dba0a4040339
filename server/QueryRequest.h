#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace desk {

using Json = nlohmann::ordered_json;

// The body of the generic statement endpoints. Operator values only ever travel in
// selParams behind a "?" placeholder; selStr holds fixed texts and server-given column names.
struct QueryRequest {
    std::string selStr;
    Json selParams = Json::array();
    // Positions of columns the server delivers as file paths. Absent for the endpoints that do
    // not take it (/selectisexit2, /insert2, /update2).
    std::optional<std::vector<int>> colNumFile;

    // Members in the order selStr, selParams, colNumFile (the last only when present).
    Json toJson() const;
    // The JSON text sent on the wire (UTF-8).
    std::string body() const;
};

// Replies nest two levels (a table of rows); copying, comparing or printing a value recurses once
// per level, so a reply nested deeper than this is refused before it is decoded.
constexpr int MaxReplyDepth = 64;

// A reply body as JSON. Throws a json parse_error when it is not JSON and std::runtime_error when
// it nests deeper than MaxReplyDepth.
Json parseReplyBody(const char *data, std::size_t size);

} // namespace desk
