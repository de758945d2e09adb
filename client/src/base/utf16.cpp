#include "base/utf16.h"

#include <cstdint>

#include "base/utf8.h"

namespace wrenholm {
namespace {

void put_unit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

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

}  // namespace wrenholm
