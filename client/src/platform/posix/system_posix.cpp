/*
 * Implements the system interface on POSIX from an environment captured at start-up. SystemPosix
 * keeps that environment, a log sink that defaults to standard error, the single-instance object
 * and two caches: the checked runtime folder and one autostart store per identifier. Data, config,
 * download and temp folders come from the XDG helpers. The start-up lock and the single-instance
 * claim both place their files in the runtime folder, which is checked once and reused while the
 * needed socket name still fits. Spawning itself reuses the start-up arguments, and installing a
 * new version is refused.
 */
#include "platform/posix/system_posix.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/os_error.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/runtime_dir.h"
#include "platform/posix/spawn_process.h"
#include "platform/posix/thread_with_stack.h"
#include "platform/posix/xdg_dirs.h"

namespace wrenholm {

namespace {

// Identifiers become file names under the data and config folders, so anything is_plain_file_name
// rejects is refused before a path is built.
Result<void> check_identifier(const std::string& identifier) {
    if (!is_plain_file_name(identifier)) {
        return fail("invalid application identifier: " + identifier);
    }
    return {};
}

}  // namespace

// single_instance_ reads environment_.uid after environment_ has been moved in, which holds only
// while environment_ is declared before single_instance_.
SystemPosix::SystemPosix(PosixEnvironment environment, PostToLoop post, LogSink log)
    : environment_(std::move(environment)),
      log_(log ? std::move(log) : LogSink(write_line_to_stderr)),
      single_instance_(environment_.uid, std::move(post)) {}

SystemPosix::~SystemPosix() = default;

std::vector<std::string> SystemPosix::args() const {
    return environment_.args;
}

std::string SystemPosix::current_dir() const {
    // Starts at PATH_MAX and doubles on ERANGE: 4096, 8192 and so on up to 1048576, after which it
    // gives up. Any other error, such as a removed working folder, also gives an empty string;
    // resizing to strlen drops the unused NUL padding.
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() >= (1U << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::filesystem::path> SystemPosix::current_exe() const {
    if (environment_.program.empty()) {
        return fail("the program's own path could not be read at start-up");
    }
    return environment_.program;
}

Result<std::filesystem::path> SystemPosix::app_data_dir(const std::string& identifier) const {
    WRENHOLM_TRY(check_identifier(identifier));
    auto base = WRENHOLM_TRY_TAKE(xdg_data_home(environment_));
    return base / identifier;
}

Result<std::filesystem::path> SystemPosix::download_dir() const {
    return xdg_download_dir(environment_);
}

std::filesystem::path SystemPosix::temp_dir() const {
    return posix_temp_dir(environment_);
}

std::uint64_t SystemPosix::process_id() const { return static_cast<std::uint64_t>(::getpid()); }

Result<std::filesystem::path> SystemPosix::checked_runtime_dir(std::string_view socket_file_name) {
    // The cached folder serves when no socket name is needed or the name still fits a socket
    // address there. Otherwise runtime_dir is asked again with the name, and its answer may be
    // another folder, which then replaces the cache.
    if (runtime_dir_ && (socket_file_name.empty() || fits_socket_address(*runtime_dir_, socket_file_name))) {
        return *runtime_dir_;
    }
    auto dir = WRENHOLM_TRY_TAKE(
        runtime_dir(environment_, [this](const std::string& line) { log_(line); }, socket_file_name));
    runtime_dir_ = dir;
    return dir;
}

Result<std::unique_ptr<LockGuard>> SystemPosix::acquire_startup_lock(const std::string& name) {
    auto file_name = WRENHOLM_TRY_TAKE(runtime_file_name(name, ".lock"));
    auto dir = WRENHOLM_TRY_TAKE(checked_runtime_dir());
    const std::filesystem::path file = dir / file_name;
    auto lock = acquire_file_lock(file);
    if (!lock) {
        // Prefixing with the lock file's path tells the reader which file could not be locked.
        return fail(lock.error().prefixed(file.string()));
    }
    return lock;
}

Result<SingleInstanceRole> SystemPosix::claim_single_instance(const std::string& identifier,
                                                              SecondInstanceHandler handler) {
    auto socket_name = WRENHOLM_TRY_TAKE(single_instance_socket_name(identifier));
    auto dir = WRENHOLM_TRY_TAKE(checked_runtime_dir(socket_name));
    // The hand-over is built at claim time from the current folder and the start-up arguments;
    // other_runtime_dirs names folders other than dir in which a client of ours may already
    // listen.
    return single_instance_.claim(dir, identifier, Handover{current_dir(), environment_.args}, std::move(handler),
                                  other_runtime_dirs(environment_, dir));
}

void SystemPosix::release_single_instance() {
    single_instance_.release();
}

Result<SingleInstanceRole> SystemPosix::reclaim_single_instance() {
    return single_instance_.reclaim();
}

AutostartStore& SystemPosix::autostart(const std::string& identifier) {
    const auto found = autostart_stores_.find(identifier);
    if (found != autostart_stores_.end()) {
        return *found->second;
    }
    // Every branch below assigns file, so this empty failure is never kept. A failed path still
    // gets a store and is cached under the identifier, so the error shows when the store is used.
    Result<std::filesystem::path> file = fail("");
    if (auto checked = check_identifier(identifier); !checked) {
        file = fail(checked.error());
    } else if (auto config = xdg_config_home(environment_); !config) {
        file = fail(config.error());
    } else {
        file = *config / "autostart" / (identifier + ".desktop");
    }
    auto store = std::make_unique<XdgAutostartStore>(std::move(file), identifier);
    auto& result = *store;
    // The map owns the store through a unique_ptr, so the returned reference stays valid for later
    // calls with the same identifier.
    autostart_stores_.emplace(identifier, std::move(store));
    return result;
}

Result<void> SystemPosix::spawn_self() {
    auto program = WRENHOLM_TRY_TAKE(current_exe());
    std::vector<std::string> argv = environment_.args;
    // A start without arguments still gives the child an argv[0], the program's own path.
    if (argv.empty()) {
        argv.emplace_back(program.string());
    }
    WRENHOLM_TRY(spawn_process(program.string(), argv));
    return {};
}

Result<void> SystemPosix::start_installer(const ProcessCommand& /*command*/,
                                          const std::filesystem::path& /*working_dir*/) {
    // Always refused here, whatever command and folder are given.
    return fail(ErrorKind::refused, "the system's package manager installs new versions of the client");
}

Result<void> SystemPosix::run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                         std::function<void()> body) {
    // The body runs on a thread given stack_bytes of stack, through run_on_thread_with_stack.
    return run_on_thread_with_stack(stack_bytes, thread_name, std::move(body));
}

}  // namespace wrenholm
