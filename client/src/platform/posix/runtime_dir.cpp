/*
 * Chooses and names the folder for a user's runtime files. runtime_dir tries $XDG_RUNTIME_DIR,
 * checked but never modified. Failing that, it uses a folder under the home's .cache, which it
 * creates or makes private. other_runtime_dirs lists the candidates that were not chosen.
 * runtime_file_name and is_plain_file_name keep names to a single path component of at most
 * kMaxFileName bytes.
 */
#include "platform/posix/runtime_dir.h"

#include "platform/posix/private_folder.h"

#include <sys/un.h>

#include <optional>

namespace wrenholm {

namespace {

constexpr std::size_t kMaxFileName = 255;

}  // namespace

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileName) {
        return false;
    }
    for (const char c : name) {
        if (!is_plain_file_name_char(c)) {
            return false;
        }
    }
    return true;
}

Result<std::string> runtime_file_name(std::string_view name, std::string_view suffix) {
    // Only one prefix is removed: "Local\Global\x" becomes "Global\x", and later "Global_x".
    for (const std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    // Checked after the prefix is removed, so "Local\" alone is rejected.
    if (name.empty()) {
        return fail("empty name for a runtime file");
    }
    std::string result = plain_file_name_part(name);
    result.append(suffix);
    // The length includes the suffix; "." and ".." can only arise from such a name with an empty
    // suffix.
    if (result.size() > kMaxFileName || result == "." || result == "..") {
        return fail("unusable name for a runtime file: " + std::string(name));
    }
    return result;
}

Result<std::filesystem::path> fallback_runtime_dir(const PosixEnvironment& env) {
    const auto home = env.home();
    if (!home) {
        return fail(std::string("no folder for runtime files: the home folder is unknown"));
    }
    return *home / ".cache" / "wrenholm-runtime";
}

bool fits_socket_address(const std::filesystem::path& folder, std::string_view file_name) {
    // The strict `<` leaves a byte for the terminating NUL: with a 108-byte sun_path, the path may
    // be at most 107 bytes.
    return (folder / file_name).native().size() < sizeof(sockaddr_un::sun_path);
}

Result<std::filesystem::path> runtime_dir(const PosixEnvironment& env, const RuntimeDirWarning& warn,
                                          std::string_view socket_file_name) {
    const auto xdg = env.absolute_path_var("XDG_RUNTIME_DIR");
    std::optional<Error> passed_over;
    if (xdg) {
        // Default Refuse mode: an XDG folder that is opened up is passed over, never changed.
        auto checked = check_private_folder(*xdg, env.uid);
        if (checked && (socket_file_name.empty() || fits_socket_address(*xdg, socket_file_name))) {
            return *xdg;
        }
        // Two reasons are possible: a too-long socket path when the check passed, else the check's
        // own error.
        passed_over = checked ? Error((*xdg / socket_file_name).string() + " is too long for a socket's path (at most " +
                                      std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes)")
                              : checked.error();
    }
    auto dir = fallback_runtime_dir(env);
    if (!dir) {
        // With neither folder usable, the error gives both reasons.
        return fail(passed_over ? dir.error().message + " and XDG_RUNTIME_DIR is not used (" + passed_over->message + ")"
                                : dir.error().message);
    }
    // The warning goes out before the fallback folder is created, so it appears even when that
    // creation then fails.
    if (passed_over && warn) {
        warn("XDG_RUNTIME_DIR is not used (" + passed_over->message + "); the runtime folder is " + dir->string());
    }
    WRENHOLM_TRY(ensure_private_folder(*dir, env.uid, "the runtime folder"));
    return *dir;
}

std::vector<std::filesystem::path> other_runtime_dirs(const PosixEnvironment& env,
                                                      const std::filesystem::path& chosen) {
    std::vector<std::filesystem::path> others;
    // Paths are compared as written, not resolved on disk.
    if (auto xdg = env.absolute_path_var("XDG_RUNTIME_DIR"); xdg && *xdg != chosen) others.push_back(*xdg);
    if (auto fallback = fallback_runtime_dir(env); fallback && *fallback != chosen) others.push_back(*fallback);
    return others;
}

}  // namespace wrenholm
