#pragma once

#include <string>
#include <string_view>

namespace wrenholm {

// Windows speaks UTF-16; the core speaks UTF-8. Ill-formed input becomes U+FFFD either way, so a
// conversion never fails and never drops the rest of a text.
[[nodiscard]] std::wstring wide_from_utf8(std::string_view utf8);
[[nodiscard]] std::string utf8_from_wide(std::wstring_view wide);

}  // namespace wrenholm
