/*
 * Turns a downloaded, verified update package into a started installer. install_update_package
 * reads the file's first bytes to tell its kind and unpacks a ZIP through the supplied unzipper.
 * It renames the installer to the suffix its kind needs, builds the command with installer_command
 * and hands it to System::start_installer. InstallLeftovers tracks each file made or taken over
 * along the way and deletes whatever is still listed when the function returns early, so a failed
 * install leaves none of them behind.
 */
#include "framework/updater/update_install.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "base/path_text.h"

namespace wrenholm {
namespace {

constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kProgramSignature = "MZ";
constexpr std::string_view kZipEntrySignature{"PK\x03\x04", 4};
// An archive with no entries starts with its end record; it holds no installer, which the unzipper says.
constexpr std::string_view kZipEndSignature{"PK\x05\x06", 4};

// Passive, and any mode value the switch does not list, falls through to "/passive".
std::vector<std::string> msiexec_switches(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi:
            return {"/qb"};
        case InstallMode::Quiet:
            return {"/quiet"};
        case InstallMode::Passive:
            break;
    }
    return {"/passive"};
}

// The installer program's own switches ("/P" passive, "/S" silent). "/R" has it start the client
// again once it is done: the client ends itself to be replaced, and the page that asked for the update
// cannot restart it. Its own dialogs (basicUi) offer that themselves.
std::vector<std::string> program_switches(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi:
            return {};
        case InstallMode::Quiet:
            return {"/S", "/R"};
        case InstallMode::Passive:
            break;
    }
    // As for msiexec, Passive and any unlisted mode fall through to the passive switches.
    return {"/P", "/R"};
}

std::string_view installer_suffix(UpdatePackageKind kind) {
    return kind == UpdatePackageKind::WindowsInstaller ? kMsiSuffix : kProgramSuffix;
}

// The files an install made or took over; whatever is still listed goes when it fails.
class InstallLeftovers {
public:
    explicit InstallLeftovers(FileSystem& files) : files_(files) {}
    // Runs on every exit, but after keep_all the list is empty, so only an early return deletes
    // anything. Removal failures are ignored.
    ~InstallLeftovers() {
        for (const auto& file : files_to_remove_) (void)files_.remove(file);
    }
    InstallLeftovers(const InstallLeftovers&) = delete;
    InstallLeftovers& operator=(const InstallLeftovers&) = delete;

    void add(std::filesystem::path file) { files_to_remove_.push_back(std::move(file)); }
    // Drops a path that no longer exists under that name after a rename, so the sweep leaves it
    // alone.
    void forget(const std::filesystem::path& file) { std::erase(files_to_remove_, file); }
    void keep_all() { files_to_remove_.clear(); }

private:
    FileSystem& files_;
    std::vector<std::filesystem::path> files_to_remove_;
};

}  // namespace

Result<UpdatePackageKind> update_package_kind(std::string_view head) {
    // The eight-byte compound signature is tried before the two-byte program mark, and a head of
    // just "MZ" already counts as a program.
    if (head.starts_with(kCompoundFileSignature)) return UpdatePackageKind::WindowsInstaller;
    if (head.starts_with(kProgramSignature)) return UpdatePackageKind::InstallerProgram;
    if (head.starts_with(kZipEntrySignature) || head.starts_with(kZipEndSignature)) return UpdatePackageKind::ZipArchive;
    return fail("the package is neither an MSI package, an installer program nor a ZIP archive");
}

Result<std::string> read_file_head(FileSystem& files, const std::filesystem::path& file, std::size_t count) {
    auto reader = WRENHOLM_TRY_TAKE(files.open_read(file));
    std::string head(count, '\0');
    std::size_t have = 0;
    // A read may return fewer bytes than asked, so reads repeat until count bytes or end of file.
    // A shorter file yields a shorter head, which the caller still classifies.
    while (have < count) {
        auto got = WRENHOLM_TRY_TAKE(reader->read(std::span<char>(head.data() + have, count - have)));
        if (got == 0) break;
        have += got;
    }
    head.resize(have);
    return head;
}

Result<ProcessCommand> installer_command(UpdatePackageKind kind, const std::filesystem::path& installer,
                                         InstallMode mode, const std::optional<std::string>& system_root) {
    switch (kind) {
        case UpdatePackageKind::WindowsInstaller: {
            if (!system_root || system_root->empty()) {
                return fail("msiexec.exe cannot be found: " + std::string(kSystemRootVariable) + " is not set");
            }
            std::string program = *system_root;
            if (!program.ends_with('\\') && !program.ends_with('/')) program += '\\';
            program += "System32\\msiexec.exe";
            // For Passive the arguments become /i, the installer path, /passive.
            std::vector<std::string> arguments{"/i", utf8_from_path(installer)};
            for (std::string& part : msiexec_switches(mode)) arguments.push_back(std::move(part));
            return ProcessCommand{std::move(program), std::move(arguments)};
        }
        case UpdatePackageKind::InstallerProgram:
            return ProcessCommand{utf8_from_path(installer), program_switches(mode)};
        case UpdatePackageKind::ZipArchive:
            break;
    }
    // A ZipArchive kind ends here, because only what a ZIP holds can be started.
    return fail("a ZIP archive is no installer");
}

Result<void> install_update_package(const UpdateInstallContext& context, const std::filesystem::path& package) {
    FileSystem& files = context.files;
    InstallLeftovers leftovers(files);
    // The package is listed first, so a failure before its rename deletes the downloaded file too.
    leftovers.add(package);
    const std::filesystem::path folder = package.parent_path();
    const std::string stem = utf8_from_path(package.stem());

    auto head = read_file_head(files, package, kPackageSignatureBytes);
    if (!head) return fail(head.error().prefixed("the package cannot be read"));
    auto kind = WRENHOLM_TRY_TAKE(update_package_kind(*head));

    std::filesystem::path installer;
    UpdatePackageKind installer_kind = kind;
    if (kind == UpdatePackageKind::ZipArchive) {
        if (!context.unzip) return fail("a ZIP package cannot be opened here");
        // Named like the package, so that a run that ends before the rename leaves it to the same sweep.
        const std::filesystem::path unpacked =
            folder / path_from_utf8(stem + "-installer" + utf8_from_path(package.extension()));
        // The unpacked path is listed before the unzipper runs, so anything left there goes on a
        // later failure.
        leftovers.add(unpacked);
        auto inner = context.unzip(files, package, unpacked, context.size_limit);
        if (!inner) return fail(inner.error().prefixed("the ZIP package"));
        if (*inner == UpdatePackageKind::ZipArchive) return fail("the ZIP package holds a ZIP archive, not an installer");
        installer_kind = *inner;
        // For a package update.zip holding an MSI, the unpacked file is update-installer.zip, and
        // it becomes update.msi in the same folder.
        installer = folder / path_from_utf8(stem + std::string(installer_suffix(installer_kind)));
        // The installer path is listed before the rename, so any failure from here on also removes
        // it.
        leftovers.add(installer);
        if (auto renamed = files.rename(unpacked, installer); !renamed) {
            return fail(renamed.error().prefixed("the installer cannot be put in place"));
        }
        // After the rename the unpacked name no longer exists. The ZIP package stays listed until
        // the installer starts.
        leftovers.forget(unpacked);
    } else {
        installer = folder / path_from_utf8(stem + std::string(installer_suffix(installer_kind)));
        leftovers.add(installer);
        if (auto renamed = files.rename(package, installer); !renamed) {
            return fail(renamed.error().prefixed("the installer cannot be put in place"));
        }
        // The package now lives on as the installer, which stays listed until the start succeeds.
        leftovers.forget(package);
    }

    // installer_command needs the system root only for an MSI, and fails for an MSI when the
    // variable is unset or empty.
    auto command = WRENHOLM_TRY_TAKE(installer_command(installer_kind, installer, context.mode,
                                                 context.environment.environment_variable(kSystemRootVariable)));
    if (auto started = context.system.start_installer(command, folder); !started) {
        return fail(started.error().prefixed("the installer cannot be started"));
    }
    // The installer reads its file from now on; the ZIP package is no longer needed.
    leftovers.keep_all();
    // Only a ZIP package is deleted, because a renamed package is the installer itself. A failed
    // removal does not fail the install.
    if (kind == UpdatePackageKind::ZipArchive) (void)files.remove(package);
    return {};
}

}  // namespace wrenholm
