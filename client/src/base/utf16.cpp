#include "base/utf16.h"

#include <cstdint>

#include "base/utf8.h"

namespace wrenholm {
namespace {

void put_unit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

void put_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string utf16le_from_utf8(std::string_view utf8) {
    const std::string valid = is_valid_utf8(utf8) ? std::string(utf8) : utf8_lossy(utf8);
    std::string out;
    out.reserve(valid.size() * 2);
    for (std::size_t at = 0; at < valid.size();) {
        const auto lead = static_cast<std::uint8_t>(valid[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code_point = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
        for (std::size_t i = 1; i < length; ++i) {
            code_point = (code_point << 6) | (static_cast<std::uint8_t>(valid[at + i]) & 0x3Fu);
        }
        at += length;
        if (code_point < 0x10000) {
            put_unit(out, code_point);
        } else {
            code_point -= 0x10000;
            put_unit(out, 0xD800 | (code_point >> 10));
            put_unit(out, 0xDC00 | (code_point & 0x3FF));
        }
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 3);
    for (std::size_t at = 0; at < units.size(); ++at) {
        const std::uint32_t unit = units[at];
        if (is_high_surrogate(unit) && at + 1 < units.size() && is_low_surrogate(units[at + 1])) {
            put_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[at + 1] - 0xDC00u));
            ++at;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            put_utf8(out, kReplacement);
        } else {
            put_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace wrenholm
