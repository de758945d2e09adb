#pragma once

// Where the program's UTF-8 text and std::filesystem::path meet. A path made from a std::string
// reads its bytes in the narrow code page on Windows, and path::string() writes them back the same
// way, so a Chinese name turns into other characters there; these conversions go through char8_t
// and UTF-16 instead and name the same file on every system.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace wrenholm {

// The path that UTF-8 text names. Where paths are bytes (POSIX) the bytes are kept as they are, even
// when they are not UTF-8; where paths are UTF-16 (Windows) an ill-formed sequence becomes U+FFFD.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view utf8);

// The path as UTF-8 text with the system's own separators; on Windows a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_from_path(const std::filesystem::path& path);

// The same with "/" between the parts on every system ("C:/Users/…" on Windows).
[[nodiscard]] std::string generic_utf8_from_path(const std::filesystem::path& path);

// What a file system counts when it limits the length of one name.
enum class NameUnits {
    Bytes,  // the UTF-8 bytes (Linux file systems)
    Utf16,  // UTF-16 code units (NTFS): one per character, two above U+FFFF
};

// What this system's file systems count.
inline constexpr NameUnits kNativeNameUnits =
    sizeof(std::filesystem::path::value_type) == 1 ? NameUnits::Bytes : NameUnits::Utf16;

// The length of a name of valid UTF-8 in those units.
[[nodiscard]] std::size_t name_length(std::string_view valid_utf8, NameUnits units = kNativeNameUnits);

// The longest prefix of valid UTF-8 text that ends on a character boundary and is at most `limit` long.
[[nodiscard]] std::string_view name_prefix(std::string_view valid_utf8, std::size_t limit,
                                           NameUnits units = kNativeNameUnits);

}  // namespace wrenholm
