/*
 * Takes a snapshot of the process once, in of_process: its arguments, environment variables, user
 * id, the account's home from the user database and the resolved program file. All later lookups
 * read that copy. var treats an empty value as unset, absolute_path_var also requires a leading
 * '/', and home prefers HOME and falls back to the account's home under the same rule.
 */
#include "platform/posix/posix_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace wrenholm {

namespace {

// Uses the reentrant getpwuid_r. The buffer starts at the size sysconf suggests, or 4096 bytes
// when it gives no hint, and doubles on ERANGE (4096, 8192, …). A failure, a missing entry or an
// empty home yields nullopt.
std::optional<std::string> home_of_account(uid_t uid) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // Growth stops at 1 MiB; an ERANGE past that falls through to the check below and returns
        // nullopt.
        if (rc == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            return std::nullopt;
        }
        return std::string(found->pw_dir);
    }
}

}  // namespace

std::optional<std::string> PosixEnvironment::var(std::string_view name) const {
    const auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::filesystem::path> PosixEnvironment::absolute_path_var(std::string_view name) const {
    auto value = var(name);
    // var never returns an empty string, so front() always has a character to read.
    if (!value || value->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> PosixEnvironment::home() const {
    if (auto value = absolute_path_var("HOME")) {
        return value;
    }
    // The field is public and may be set directly, so its emptiness and leading '/' are checked
    // again here.
    if (account_home && !account_home->empty() && account_home->front() == '/') {
        return std::filesystem::path(*account_home);
    }
    return std::nullopt;
}

PosixEnvironment PosixEnvironment::of_process(int argc, char** argv) {
    PosixEnvironment env;
    // Stops at a null entry even when argc claims more.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        env.args.emplace_back(argv[i]);
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        // Skips entries with no '=' or an empty name; the value is everything after the first '=',
        // so "A=b=c" gives "b=c".
        if (eq == std::string_view::npos || eq == 0) {
            continue;
        }
        // The first definition wins, as getenv() would find it.
        env.vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    env.uid = ::getuid();
    env.account_home = home_of_account(env.uid);
    std::error_code error;
    env.program = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed read leaves program empty rather than holding a partial result.
    if (error) env.program.clear();
    return env;
}

}  // namespace wrenholm
