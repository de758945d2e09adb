#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/posix/posix_environment.h"

namespace wrenholm {

// Where runtime_dir reports that it passed over $XDG_RUNTIME_DIR, and why.
using RuntimeDirWarning = std::function<void(const std::string& line)>;

// The folder for this user's lock files and sockets: $XDG_RUNTIME_DIR when it holds an absolute path
// of a private folder of the user (check_private_folder), else a private folder "wrenholm-<uid>" under
// the shared temporary root, made with mode 0700. A runtime folder that others can write to would let
// them hold our start-up lock or put their own listener in place of our socket, so such a
// $XDG_RUNTIME_DIR is passed over with a warning. A fallback folder that is a symlink, not a folder, or
// not the user's own is refused; one of the user's that was opened up is made private again.
Result<std::filesystem::path> runtime_dir(const PosixEnvironment& env, const RuntimeDirWarning& warn = {});

// A file name for a name chosen by the program (a lock name, an application identifier): a Windows
// object namespace ("Local\", "Global\") is dropped, every character other than ASCII letters, digits,
// '.', '_' and '-' becomes '_', and the suffix is appended. Fails for an empty name or one that would
// not fit a file name.
Result<std::string> runtime_file_name(std::string_view name, std::string_view suffix);

// True for a name that can be used as one file name as it is: not empty, not "." or "..", and only
// ASCII letters, digits, '.', '_' and '-'.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

}  // namespace wrenholm
