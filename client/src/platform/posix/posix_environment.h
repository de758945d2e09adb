#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenholm {

// What the POSIX adapter knows of its process, taken once at start-up: the arguments, a copy of the
// environment, the user. Holding a copy keeps lookups free of the process-wide environment (which
// other threads may change) and lets tests describe a user's setup without touching their own.
struct PosixEnvironment {
    std::vector<std::string> args;
    // The program file, resolved once at start: after an upgrade replaces it, "/proc/self/exe" names
    // the deleted old image, while this path names the new program. Empty when it could not be read.
    std::filesystem::path program;
    std::map<std::string, std::string, std::less<>> vars;
    uid_t uid = 0;
    // The account's home folder from the user database, used when HOME is unset or empty.
    std::optional<std::string> account_home;

    // The variable's value when it is set and not empty.
    [[nodiscard]] std::optional<std::string> var(std::string_view name) const;
    // The variable as a folder when it holds an absolute path; the XDG layouts ignore relative ones.
    [[nodiscard]] std::optional<std::filesystem::path> absolute_path_var(std::string_view name) const;
    [[nodiscard]] std::optional<std::filesystem::path> home() const;

    // The running process's arguments, environment and user.
    [[nodiscard]] static PosixEnvironment of_process(int argc, char** argv);
};

}  // namespace wrenholm
