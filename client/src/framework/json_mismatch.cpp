#include "framework/json_mismatch.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wrenholm {
namespace {

// A float written in plain decimal with the fewest digits that read back to the same value, and with
// a decimal point even when it is whole ("1.0", "1000000000000000000000.0").
std::string float_text(double value) {
    std::array<char, 400> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    std::string text(buffer.data(), end);
    const bool finite = text.find_first_of("in") == std::string::npos;  // not inf or nan
    if (finite && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// A string as a quoted literal with its control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const Json& found, std::string_view expected) {
    return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace wrenholm
