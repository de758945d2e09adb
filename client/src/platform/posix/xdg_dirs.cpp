/*
 * Works out the user's XDG data, config and download folders and the temporary folder from a
 * PosixEnvironment, falling back to folders under home. Variables are read only through
 * absolute_path_var, and home_or_error supplies the home folder or the reason it is unknown. The
 * download folder tries three sources in order: the variable, the user-dirs.dirs file in the
 * config folder, then ~/Downloads if it exists. parse_user_dir splits that file into lines and
 * keeps the last valid one for the key, while parse_user_dir_line handles the quotes, escapes and
 * the $HOME prefix.
 */
#include "platform/posix/xdg_dirs.h"

#include <fstream>
#include <iterator>
#include <string>

namespace wrenholm {

namespace {

Result<std::filesystem::path> home_or_error(const PosixEnvironment& env) {
    if (auto home = env.home()) {
        return *home;
    }
    return fail("the home folder is unknown (HOME is not set)");
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// The size > 1 test keeps a lone "/" as the root instead of emptying it; "/home/u/Downloads//"
// becomes "/home/u/Downloads".
std::filesystem::path without_trailing_slashes(std::string value) {
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    return std::filesystem::path(std::move(value));
}

// The folder of one line, or nothing when the line is not a valid KEY="..." line.
std::optional<std::filesystem::path> parse_user_dir_line(std::string_view line, std::string_view key,
                                                         const std::filesystem::path& home) {
    line = skip_blanks(line);
    if (!line.starts_with(key)) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(key.size()));
    if (!line.starts_with('=')) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    std::string value;
    // $HOME counts only right after the opening quote; with home /home/u,
    // XDG_DOWNLOAD_DIR="$HOME/Downloads" starts the value as "/home/u", and the loop below appends
    // "/Downloads".
    if (line.starts_with("$HOME")) {
        line.remove_prefix(5);
        if (!line.starts_with('/') && !line.starts_with('"')) {
            return std::nullopt;  // "$HOMEWORK" is not a folder under the home folder
        }
        value = home.native();
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    bool closed = false;
    while (!line.empty()) {
        char c = line.front();
        line.remove_prefix(1);
        if (c == '"') {
            closed = true;
            break;
        }
        // A backslash makes the next character literal, so \" adds a quote rather than closing the
        // value; a backslash at the very end of the line is kept as itself.
        if (c == '\\' && !line.empty()) {
            c = line.front();
            line.remove_prefix(1);
        }
        value.push_back(c);
    }
    // A line whose quote never closes is dropped whole, not cut short.
    if (!closed) {
        return std::nullopt;
    }
    return without_trailing_slashes(std::move(value));
}

}  // namespace

Result<std::filesystem::path> xdg_data_home(const PosixEnvironment& env) {
    if (auto dir = env.absolute_path_var("XDG_DATA_HOME")) {
        return *dir;
    }
    auto home = WRENHOLM_TRY_TAKE(home_or_error(env));
    return home / ".local" / "share";
}

Result<std::filesystem::path> xdg_config_home(const PosixEnvironment& env) {
    if (auto dir = env.absolute_path_var("XDG_CONFIG_HOME")) {
        return *dir;
    }
    auto home = WRENHOLM_TRY_TAKE(home_or_error(env));
    return home / ".config";
}

std::optional<std::filesystem::path> parse_user_dir(std::string_view text, std::string_view key,
                                                    const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a further newline the rest of the text is consumed, so a last line lacking '\n'
        // is still parsed and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto dir = parse_user_dir_line(line, key, home)) {
            found = std::move(dir);
        }
    }
    return found;
}

Result<std::filesystem::path> xdg_download_dir(const PosixEnvironment& env) {
    if (auto dir = env.absolute_path_var("XDG_DOWNLOAD_DIR")) {
        // Unlike the data and config variables, this one has its trailing slashes dropped,
        // matching the values read from the file.
        return without_trailing_slashes(dir->native());
    }
    // Without a home folder this fails even when the file has an absolute line, since both $HOME
    // lines and the fallback need it.
    auto home = WRENHOLM_TRY_TAKE(home_or_error(env));
    // An unresolvable config folder, a missing or unreadable file, or no valid line all fall
    // through to the fallback without an error.
    if (auto config = xdg_config_home(env)) {
        std::ifstream file(*config / "user-dirs.dirs", std::ios::binary);
        if (file) {
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (auto dir = parse_user_dir(text, "XDG_DOWNLOAD_DIR", home)) {
                return *dir;
            }
        }
    }
    // An error while checking, such as a permission failure, counts as "not a folder".
    std::error_code ignored;
    const auto fallback = home / "Downloads";
    if (std::filesystem::is_directory(fallback, ignored)) {
        return fallback;
    }
    return fail("the download folder is unknown: no XDG_DOWNLOAD_DIR and no " + fallback.string());
}

std::filesystem::path posix_temp_dir(const PosixEnvironment& env) {
    if (auto dir = env.absolute_path_var("TMPDIR")) {
        return *dir;
    }
    return "/tmp";
}

}  // namespace wrenholm
