#pragma once

#include <windows.h>
#include <shlobj.h>

#include <filesystem>

#include "base/result.h"

namespace wrenholm {

// The current user's folder of a known-folder id (FOLDERID_RoamingAppData, FOLDERID_Downloads), as the
// shell resolves it now: a user may have moved it.
Result<std::filesystem::path> known_folder_path(REFKNOWNFOLDERID id);

// The user's temporary folder (GetTempPathW, which falls back to the Windows folder itself).
[[nodiscard]] std::filesystem::path temp_folder_path();

// The path of this process's program file, of any length.
Result<std::filesystem::path> module_file_path();

}  // namespace wrenholm
