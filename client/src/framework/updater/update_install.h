#pragma once

// Installing a verified update package where the client installs itself (Windows): what the package
// is, told by its first bytes; the installer that a ZIP package holds; the command that runs the
// installer in the configured mode; and the start of that installer. Worker threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/file_system.h"
#include "framework/process.h"
#include "framework/system.h"
#include "framework/updater/updater_settings.h"

namespace wrenholm {

enum class UpdatePackageKind {
    WindowsInstaller,  // an MSI package: a compound file, run by msiexec
    InstallerProgram,  // a Windows program ("MZ") that installs the client itself
    ZipArchive,        // a ZIP archive that holds one of the two
};

// How many leading bytes tell the kinds apart.
inline constexpr std::size_t kPackageSignatureBytes = 8;

// The kind of a package by its first bytes (the compound file signature D0 CF 11 E0 A1 B1 1A E1, "MZ",
// or a ZIP archive's first record); anything else is an error.
[[nodiscard]] Result<UpdatePackageKind> update_package_kind(std::string_view head);

// Up to `count` bytes from the start of a file.
[[nodiscard]] Result<std::string> read_file_head(FileSystem& files, const std::filesystem::path& file,
                                                 std::size_t count);

// The command that runs an installer in the mode: msiexec.exe under the system root with "/i", the
// package and the mode's switch for an MSI package; the program itself with its own switches for an
// installer program. The system root is needed for an MSI package only.
[[nodiscard]] Result<ProcessCommand> installer_command(UpdatePackageKind kind, const std::filesystem::path& installer,
                                                       InstallMode mode, const std::optional<std::string>& system_root);

// Takes the one installer out of a ZIP package into `into` (a new file), refusing an installer that
// declares more than `size_limit` bytes, and says which kind it is. Reading ZIP archives belongs to
// another layer, which provides this; leaves no file at `into` when it fails.
using InstallerUnzipper = std::function<Result<UpdatePackageKind>(
    FileSystem& files, const std::filesystem::path& archive, const std::filesystem::path& into,
    std::uint64_t size_limit)>;

// What an install needs of the platform and of the update checker.
struct UpdateInstallContext {
    System& system;
    FileSystem& files;
    const ProcessLauncher& environment;  // the system root is read from it
    InstallMode mode = InstallMode::Passive;
    InstallerUnzipper unzip;
    std::uint64_t size_limit = 0;
};

// The file names an installer gets: "<stem>.msi" or "<stem>.exe" (what the system's consent prompt and
// msiexec expect of them).
inline constexpr std::string_view kMsiSuffix = ".msi";
inline constexpr std::string_view kProgramSuffix = ".exe";

// Makes the verified package an installer in its folder (the package renamed "<stem>.msi" or
// "<stem>.exe", or the installer taken out of a ZIP package, which then goes) and starts it there,
// detached. After a failure neither the package nor anything made from it is left. Error texts are
// English, for the page's lead sentence to go before them.
[[nodiscard]] Result<void> install_update_package(const UpdateInstallContext& context,
                                                  const std::filesystem::path& package);

}  // namespace wrenholm
