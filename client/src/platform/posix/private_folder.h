#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// Makes sure a folder exists as this user's private one (mode 0700), creating it and any missing parents
// with that mode. A folder that is a symlink, not a folder, or not the user's own is refused: another
// user could otherwise read or replace what we keep there. One we own but opened up by hand is closed
// again. `what` names the folder in error texts ("the runtime folder").
Result<void> ensure_private_folder(const std::filesystem::path& folder, uid_t uid, std::string_view what);

// The name with every character other than ASCII letters, digits, '.', '_' and '-' replaced by '_', so
// that it can be part of one file name.
[[nodiscard]] std::string plain_file_name_part(std::string_view name);
[[nodiscard]] bool is_plain_file_name_char(char c);

}  // namespace wrenholm
