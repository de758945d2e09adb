/*
 * Converts between the program's UTF-8 text and std::filesystem::path, and measures or cuts names
 * in the units a file system counts. kBytePaths picks each conversion's branch: byte paths take
 * the UTF-8 bytes through char8_t unchanged, while wide paths go through UTF-16, with ill-formed
 * text first made lossy. name_length and name_prefix walk the text character by character from its
 * lead bytes, so both need valid UTF-8.
 */
#include "base/path_text.h"

#include <cstdint>
#include <type_traits>

#include "base/utf16.h"
#include "base/utf8.h"

namespace wrenholm {
namespace {

// True where path::value_type is char, as on POSIX; it selects the branch of every conversion
// below.
constexpr bool kBytePaths = std::is_same_v<std::filesystem::path::value_type, char>;

std::u8string_view as_u8(std::string_view text) {
    return {reinterpret_cast<const char8_t*>(text.data()), text.size()};
}

std::string from_u8(const std::u8string& text) { return {text.begin(), text.end()}; }

// Windows paths hold wchar_t, which is one UTF-16 code unit there.
template <class Wide>
std::string utf8_from_wide(const Wide& wide) {
    return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

// Byte count of a UTF-8 character from its lead byte alone, so it is right only when `at` sits on
// a lead byte of valid text.
std::size_t char_size(std::uint8_t lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

std::size_t char_length(std::size_t bytes, NameUnits units) {
    if (units == NameUnits::Bytes) return bytes;
    // In UTF-16 only a four-byte character, one above U+FFFF, takes two units: "é" is 2 bytes but
    // 1 unit, and a four-byte emoji is 4 bytes but 2 units.
    return bytes == 4 ? 2 : 1;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
    if constexpr (kBytePaths) {
        return std::filesystem::path(as_u8(utf8));
    } else {
        // The conversion to UTF-16 throws on ill-formed input; a name that cannot be said is not worth an abort.
        if (is_valid_utf8(utf8)) return std::filesystem::path(as_u8(utf8));
        const std::string lossy = utf8_lossy(utf8);
        return std::filesystem::path(as_u8(lossy));
    }
}

std::string utf8_from_path(const std::filesystem::path& path) {
    if constexpr (kBytePaths) {
        return from_u8(path.u8string());
    } else {
        return utf8_from_wide(path.native());
    }
}

std::string generic_utf8_from_path(const std::filesystem::path& path) {
    if constexpr (kBytePaths) {
        return from_u8(path.generic_u8string());
    } else {
        return utf8_from_wide(path.generic_wstring());
    }
}

std::size_t name_length(std::string_view valid_utf8, NameUnits units) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < valid_utf8.size();) {
        const std::size_t bytes = char_size(static_cast<std::uint8_t>(valid_utf8[at]));
        length += char_length(bytes, units);
        at += bytes;
    }
    return length;
}

std::string_view name_prefix(std::string_view valid_utf8, std::size_t limit, NameUnits units) {
    std::size_t length = 0;
    std::size_t at = 0;
    while (at < valid_utf8.size()) {
        const std::size_t bytes = char_size(static_cast<std::uint8_t>(valid_utf8[at]));
        // Stops before the character that would pass the limit, so the cut lands on a boundary:
        // for "aé" with limit 2 in Bytes, "a" counts 1 and "é" would make 3, giving "a".
        if (length + char_length(bytes, units) > limit) break;
        length += char_length(bytes, units);
        at += bytes;
    }
    return valid_utf8.substr(0, at);
}

}  // namespace wrenholm
