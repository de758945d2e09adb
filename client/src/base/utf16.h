#pragma once

#include <string>
#include <string_view>

namespace wrenholm {

// The text as UTF-16 little-endian bytes, without a byte-order mark. Ill-formed UTF-8 sequences
// become U+FFFD first (as utf8_lossy reads them).
[[nodiscard]] std::string utf16le_from_utf8(std::string_view utf8);

// UTF-16 code units as UTF-8 text; a lone surrogate becomes U+FFFD (Windows file names may hold one).
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view units);

}  // namespace wrenholm
