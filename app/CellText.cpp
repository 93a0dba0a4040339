#include "app/CellText.h"

#include <cmath>
#include <string>

namespace desk {

namespace {

// The shortest digits of a real number written out without exponent: dump() writes a number from
// 1e15 up as "1e+15", while the grid shows every whole number in decimal with ".0". Only positive
// exponents are expanded; such a number has at most 17 digits, so it is always whole.
std::string withoutExponent(const std::string &dumped) {
    const std::size_t e = dumped.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= dumped.size() || dumped[e + 1] == '-')
        return dumped;
    const int exponent = std::stoi(dumped.substr(e + 1));
    std::string mantissa = dumped.substr(0, e);
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    const std::size_t point = mantissa.find('.');
    std::string digits = mantissa;
    int fraction = 0;
    if (point != std::string::npos) {
        digits.erase(point, 1);
        fraction = int(mantissa.size() - point - 1);
    }
    if (exponent < fraction)
        return dumped;
    return sign + digits + std::string(std::size_t(exponent - fraction), '0') + ".0";
}

} // namespace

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
        if (value.is_number_float())
            return QString::fromStdString(withoutExponent(value.dump()));
        return QString::fromStdString(value.dump());
    default:
        return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

} // namespace desk
