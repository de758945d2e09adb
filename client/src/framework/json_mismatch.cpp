/*
 * Builds the wording for a JSON value that does not fit what a reader expected.
 * describe_json_value names the value by its type. For floats it uses float_text, which lays the
 * shortest round-trip digits out in plain decimal. For strings it uses quoted, which escapes
 * control bytes. invalid_type_text and invalid_value_text only wrap that name in fixed text.
 */
#include "framework/json_mismatch.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace wrenholm {
namespace {

// A float in plain decimal (never an exponent) with the
// fewest significant digits that read back to the same value, padded with zeros, and with a decimal
// point even when it is whole ("1.0", "18446744073709552000.0", "0.0000001").
std::string float_text(double value) {
    // NaN and the infinities have no digits to lay out, so they get fixed words.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    // Should to_chars fail, the plain std::to_string text is used instead of the layout below.
    if (ec != std::errc()) return std::to_string(value);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    // Only the mantissa's digits are kept, without sign or point: "1.5e+00" gives "15".
    for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    const long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
    // Exponent 0 puts one digit before the point; exponent -7 gives -6.
    const long before_point = exponent + 1;  // digits left of the decimal point
    std::string out = negative ? "-" : "";
    if (before_point <= 0) {
        // No digit before the point: 1e-07 has before_point -6, so six zeros follow "0." and the
        // result is "0.0000001".
        out += "0." + std::string(static_cast<std::size_t>(-before_point), '0') + digits;
    } else if (static_cast<std::size_t>(before_point) >= digits.size()) {
        // All the digits fall before the point: "1e+02" gives "1", then two zeros and ".0", that
        // is "100.0".
        out += digits + std::string(static_cast<std::size_t>(before_point) - digits.size(), '0') + ".0";
    } else {
        const auto split = static_cast<std::size_t>(before_point);
        // Otherwise the point splits the digits, so "15" with before_point 1 gives "1.5".
        out += digits.substr(0, split) + "." + digits.substr(split);
    }
    return out;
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
