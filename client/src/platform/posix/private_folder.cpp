/*
 * Creates and checks folders that only one user may use, and turns arbitrary names into text fit
 * for one file name. ensure_private_folder first creates the folder and any missing parents with
 * mode 0700 through make_folder. It then runs check_private_folder with MakePrivate, so a folder
 * of the user's own that was opened up is narrowed back. Its errors carry the caller's `what`
 * label.
 */
#include "platform/posix/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"

namespace wrenholm {

bool is_plain_file_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string plain_file_name_part(std::string_view name) {
    std::string plain;
    plain.reserve(name.size());
    // Works byte by byte, so a multibyte UTF-8 character becomes several underscores: "é", two
    // bytes, becomes "__".
    for (const char c : name) plain.push_back(is_plain_file_name_char(c) ? c : '_');
    return plain;
}

namespace {

// EEXIST counts as success; the check that follows decides whether the existing entry is fit. On
// ENOENT it creates the parent first and retries once, and EEXIST on that retry covers a
// concurrent creator. The recursion ends at the root, whose parent_path equals itself.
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

Result<void> check_private_folder(const std::filesystem::path& folder, uid_t uid, OpenedUpFolder opened_up) {
    struct stat info{};
    // lstat rather than stat, so a symlink is judged itself instead of through its target.
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail(last_os_error().prefixed("cannot inspect " + folder.string()));
    }
    if (S_ISLNK(info.st_mode)) return fail(ErrorKind::refused, folder.string() + " is a symlink");
    if (!S_ISDIR(info.st_mode)) return fail(ErrorKind::refused, folder.string() + " is not a folder");
    if (info.st_uid != uid) {
        return fail(ErrorKind::refused, folder.string() + " belongs to uid " + std::to_string(info.st_uid));
    }
    // 077 selects the group and other bits: 0700 passes, while 0750 & 077 = 050 is opened up.
    if ((info.st_mode & 077) == 0) return {};
    if (opened_up == OpenedUpFolder::MakePrivate) {
        if (::chmod(folder.c_str(), 0700) == 0) return {};
        return fail(last_os_error().prefixed("cannot make " + folder.string() + " private"));
    }
    char mode[8];
    // Shows all permission bits, special ones included, as four octal digits (e.g. "0755"); 07777
    // needs at most four digits, so eight bytes hold them with the NUL.
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return fail(ErrorKind::refused, folder.string() + " is open to other users (mode " + mode + ")");
}

Result<void> ensure_private_folder(const std::filesystem::path& folder, uid_t uid, std::string_view what) {
    WRENHOLM_TRY(make_folder(folder, what));
    if (auto checked = check_private_folder(folder, uid, OpenedUpFolder::MakePrivate); !checked) {
        // A system call that failed says so itself; a refused folder is one we must not use.
        const bool refused = checked.error().kind == ErrorKind::refused;
        return fail(checked.error().prefixed(std::string(what) + (refused ? " is not a folder of this user" : "")));
    }
    return {};
}

}  // namespace wrenholm
