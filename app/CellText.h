#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace desk {

// The text a grid cell shows for one JSON value: null, "None" and "NaN" show empty, integers in
// decimal, reals in their shortest round-trip form (a whole number keeps ".0"), booleans as
// "True"/"False". Arrays and objects, which no reply should hold in a cell, show as JSON text.
QString cellText(const nlohmann::ordered_json &value);

} // namespace desk
