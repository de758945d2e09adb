#include "platform/posix/private_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"

namespace wrenholm {

bool is_plain_file_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string plain_file_name_part(std::string_view name) {
    std::string plain;
    plain.reserve(name.size());
    for (const char c : name) plain.push_back(is_plain_file_name_char(c) ? c : '_');
    return plain;
}

namespace {

Result<void> make_folder(const std::filesystem::path& folder, std::string_view what) {
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    if (errno == EEXIST) return {};
    if (errno == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        WRENHOLM_TRY(make_folder(folder.parent_path(), what));
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    }
    return fail(last_os_error().prefixed("cannot create " + std::string(what) + " " + folder.string()));
}

}  // namespace

Result<void> ensure_private_folder(const std::filesystem::path& folder, uid_t uid, std::string_view what) {
    WRENHOLM_TRY(make_folder(folder, what));
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail(last_os_error().prefixed("cannot inspect " + std::string(what) + " " + folder.string()));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid) {
        return fail(std::string(what) + " " + folder.string() + " is not a folder of this user");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail(last_os_error().prefixed("cannot make " + std::string(what) + " private " + folder.string()));
    }
    return {};
}

}  // namespace wrenholm
