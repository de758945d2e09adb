#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenholm {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8 with every ill-formed sequence replaced by U+FFFD. A sequence is replaced
// by its maximal subpart: the longest prefix that could still have begun a valid character counts
// as one error, so the result matches what browsers and Rust's from_utf8_lossy produce.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing characters of the Unicode White_Space property
// (U+FEFF is not one of them).
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view valid_utf8);

// Number of code points of valid UTF-8 text.
[[nodiscard]] std::size_t code_point_count(std::string_view valid_utf8);

// Every "%" followed by two hexadecimal digits becomes the byte they give; any other "%" stays as
// it is. The result may hold bytes that are not valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace wrenholm
