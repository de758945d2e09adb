#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/posix/posix_environment.h"

namespace wrenholm {

// Where runtime_dir reports that it passed over $XDG_RUNTIME_DIR, and why.
using RuntimeDirWarning = std::function<void(const std::string& line)>;

// The folder for this user's lock files and sockets: $XDG_RUNTIME_DIR when it holds an absolute path
// of a private folder of the user (check_private_folder) in which a socket named `socket_file_name`
// (when given) can be bound, else the private folder of fallback_runtime_dir, made with mode 0700. A
// runtime folder that others can write to would let them hold our start-up lock or put their own
// listener in place of our socket, so such a $XDG_RUNTIME_DIR is passed over with a warning, as is one
// so deep that the socket's path would not fit a socket address. A fallback folder that is a symlink,
// not a folder, or not the user's own is refused; one of the user's that was opened up is made private
// again.
Result<std::filesystem::path> runtime_dir(const PosixEnvironment& env, const RuntimeDirWarning& warn = {},
                                          std::string_view socket_file_name = {});

// Whether a Unix socket named `file_name` in `folder` can be bound: the whole path, with its final NUL,
// must fit a socket address (108 bytes on Linux).
[[nodiscard]] bool fits_socket_address(const std::filesystem::path& folder, std::string_view file_name);

// "wrenholm-runtime" in the user's cache folder under the home folder. A name of its own in the
// shared temporary folder could be taken first by another user, who would keep the client from
// starting; nobody else can make folders in the user's home.
Result<std::filesystem::path> fallback_runtime_dir(const PosixEnvironment& env);

// The folders other than `chosen` where another launch of this user may have put its socket: the
// choice between $XDG_RUNTIME_DIR and the fallback depends on how the folder looked at that launch,
// and its mode can change while a client runs. They are only looked at, never written to.
[[nodiscard]] std::vector<std::filesystem::path> other_runtime_dirs(const PosixEnvironment& env,
                                                                   const std::filesystem::path& chosen);

// A file name for a name chosen by the program (a lock name, an application identifier): a Windows
// object namespace ("Local\", "Global\") is dropped, every character other than ASCII letters, digits,
// '.', '_' and '-' becomes '_', and the suffix is appended. Fails for an empty name or one that would
// not fit a file name.
Result<std::string> runtime_file_name(std::string_view name, std::string_view suffix);

// True for a name that can be used as one file name as it is: not empty, not "." or "..", and only
// ASCII letters, digits, '.', '_' and '-'.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

}  // namespace wrenholm
