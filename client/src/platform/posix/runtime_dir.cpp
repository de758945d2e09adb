#include "platform/posix/runtime_dir.h"

#include "platform/posix/private_folder.h"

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
    for (const std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (name.empty()) {
        return fail("empty name for a runtime file");
    }
    std::string result = plain_file_name_part(name);
    result.append(suffix);
    if (result.size() > kMaxFileName || result == "." || result == "..") {
        return fail("unusable name for a runtime file: " + std::string(name));
    }
    return result;
}

Result<std::filesystem::path> runtime_dir(const PosixEnvironment& env, const RuntimeDirWarning& warn) {
    const std::filesystem::path dir = env.shared_temp_root / ("wrenholm-" + std::to_string(env.uid));
    if (auto xdg = env.absolute_path_var("XDG_RUNTIME_DIR")) {
        auto checked = check_private_folder(*xdg, env.uid);
        if (checked) {
            return *xdg;
        }
        if (warn) {
            warn("XDG_RUNTIME_DIR is not used (" + checked.error().message + "); the runtime folder is " +
                 dir.string());
        }
    }
    WRENHOLM_TRY(ensure_private_folder(dir, env.uid, "the runtime folder"));
    return dir;
}

}  // namespace wrenholm
