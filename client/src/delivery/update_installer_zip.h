#pragma once

// The installer inside an update package that is a ZIP archive (the update checker's InstallerUnzipper).

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "framework/file_system.h"
#include "framework/updater/update_install.h"

namespace wrenholm {

// Writes the archive's one installer to `into` (a new file) and says its kind. The installer is the one
// file entry whose content starts as an MSI package or a Windows program does; folders and other files
// (a signature, a read-me) are passed over, and an archive with none or with two is refused, as is an
// installer that declares more than `size_limit` bytes. The archive is read whole, and is no larger than
// the download's own bound. Leaves no file at `into` when it fails.
[[nodiscard]] Result<UpdatePackageKind> unzip_update_installer(FileSystem& files, const std::filesystem::path& archive,
                                                              const std::filesystem::path& into,
                                                              std::uint64_t size_limit);

}  // namespace wrenholm
