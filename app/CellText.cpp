#include "app/CellText.h"

#include <cmath>

namespace desk {

QString cellText(const nlohmann::ordered_json &value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
        return QString();
    case nlohmann::ordered_json::value_t::string: {
        const auto &text = value.get_ref<const std::string &>();
        if (text == "None" || text == "NaN")
            return QString();
        return QString::fromStdString(text);
    }
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
        if (value.is_number_float() && !std::isfinite(value.get<double>()))
            return QString();
        // dump() gives integers in decimal and reals in the shortest form that reads back the
        // same, keeping ".0" on whole numbers; a non-finite real (never valid JSON) dumps as null.
        return QString::fromStdString(value.dump());
    default:
        return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

} // namespace desk
