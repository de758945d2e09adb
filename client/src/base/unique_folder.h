#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// Creates a new, empty folder in `parent` named `prefix` and six random letters or digits, and
// returns its path. The name is one no other caller holds: an existing folder is never answered.
[[nodiscard]] Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent,
                                                                 std::string_view prefix);

}  // namespace wrenholm
