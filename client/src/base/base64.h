#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace wrenholm {

// Base64 with the standard alphabet of RFC 4648 and "=" padding, on one line.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Strict decoding: only the canonical form that base64_encode writes is accepted. A length that is
// not a multiple of four, a character outside the alphabet (white space and line breaks included),
// missing or misplaced padding, and padding bits that are not zero are errors.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

}  // namespace wrenholm
