#pragma once

#include <string_view>

namespace wrenholm {

// The Content-Type of an answer the client builds itself from a file it holds (overlay files and
// online resources), chosen by the extension of the decoded request path. Any thread; never fails. The
// view names a constant of the program, so answers hold it without a copy (HeaderText::lasting).
[[nodiscard]] std::string_view content_type_for_path(std::string_view path);

}  // namespace wrenholm
