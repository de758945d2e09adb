#pragma once

#include <filesystem>

#include "base/result.h"
#include "framework/process.h"

namespace wrenholm {

// Starts an installer detached in `working_dir`: CreateProcessW of the absolute program path with its
// arguments quoted as the C runtime splits them, no handles inherited, nothing waited for. A program
// whose manifest asks for administrator rights cannot be created so (ERROR_ELEVATION_REQUIRED); it is
// started again through ShellExecuteExW, which asks the user's consent, with the same arguments.
// The folder is the installer's own, so that the program's folder, which it replaces, is not held open
// as its working directory.
Result<void> start_installer_win(const ProcessCommand& command, const std::filesystem::path& working_dir);

}  // namespace wrenholm
