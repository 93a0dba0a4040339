#pragma once

#include <nlohmann/json.hpp>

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

} // namespace desk
