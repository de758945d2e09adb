#pragma once

// The segments of URL paths: Windows drive letters of file URLs and the dot segments. Internal to the
// URL modules.

#include <string_view>

namespace wrenholm::url_path {

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s);
// "C:" only.
bool is_normalized_windows_drive_letter(std::string_view s);
// A drive letter followed by the end or by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view s);
// ".", "%2e" in any case.
bool is_single_dot_segment(std::string_view s);
// "..", ".%2e", "%2e." and "%2e%2e" in any case.
bool is_double_dot_segment(std::string_view s);

}  // namespace wrenholm::url_path
