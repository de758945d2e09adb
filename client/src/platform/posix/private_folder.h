#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// What to do with a folder of the user's that group or others may use.
enum class OpenedUpFolder {
    Refuse,       // someone else's settings (the session's runtime folder): pass it over
    MakePrivate,  // a folder of our own that was opened up by hand: close it again
};

// Succeeds for a folder that only `uid` can use: a folder itself (not a symlink), owned by `uid`, with
// no permission bits for group or others. Another user could otherwise read or replace what we keep
// there. The error says what is wrong; a folder that is not fit is `refused`, a failed look at it `io`.
Result<void> check_private_folder(const std::filesystem::path& folder, uid_t uid,
                                  OpenedUpFolder opened_up = OpenedUpFolder::Refuse);

// Makes sure a folder exists as this user's private one (mode 0700), creating it and any missing parents
// with that mode, then checks it as above, closing it again when the user opened it up. `what` names the
// folder in error texts ("the runtime folder").
Result<void> ensure_private_folder(const std::filesystem::path& folder, uid_t uid, std::string_view what);

// The name with every character other than ASCII letters, digits, '.', '_' and '-' replaced by '_', so
// that it can be part of one file name.
[[nodiscard]] std::string plain_file_name_part(std::string_view name);
[[nodiscard]] bool is_plain_file_name_char(char c);

}  // namespace wrenholm
