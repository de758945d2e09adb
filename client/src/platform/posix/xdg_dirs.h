#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/posix/posix_environment.h"

namespace wrenholm {

// $XDG_DATA_HOME, else ~/.local/share; a relative value is ignored, as the XDG layout requires.
Result<std::filesystem::path> xdg_data_home(const PosixEnvironment& env);
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> xdg_config_home(const PosixEnvironment& env);

// The user's download folder: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads when that folder exists.
Result<std::filesystem::path> xdg_download_dir(const PosixEnvironment& env);

// One folder of a user-dirs.dirs text, as xdg-user-dirs writes it: KEY="$HOME/sub" or KEY="/abs",
// with backslash escapes inside the quotes. The last valid line of the key wins; other forms are
// ignored. Trailing slashes are dropped ("$HOME/" is the home folder itself).
std::optional<std::filesystem::path> parse_user_dir(std::string_view text, std::string_view key,
                                                    const std::filesystem::path& home);

// $TMPDIR when absolute, else /tmp.
std::filesystem::path posix_temp_dir(const PosixEnvironment& env);

}  // namespace wrenholm
