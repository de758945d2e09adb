#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/posix/posix_environment.h"

namespace wrenholm {

// The folder for this user's lock files and sockets: $XDG_RUNTIME_DIR when it holds an absolute
// path, else a private folder "wrenholm-<uid>" under the shared temporary root, made with mode 0700.
// A folder found there that is a symlink, not a folder, or not the user's own is refused: another
// user could otherwise watch or take over our sockets.
Result<std::filesystem::path> runtime_dir(const PosixEnvironment& env);

// A file name for a name chosen by the program (a lock name, an application identifier): a Windows
// object namespace ("Local\", "Global\") is dropped, every character other than ASCII letters, digits,
// '.', '_' and '-' becomes '_', and the suffix is appended. Fails for an empty name or one that would
// not fit a file name.
Result<std::string> runtime_file_name(std::string_view name, std::string_view suffix);

// True for a name that can be used as one file name as it is: not empty, not "." or "..", and only
// ASCII letters, digits, '.', '_' and '-'.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

}  // namespace wrenholm
