#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/process.h"

namespace wrenholm {

// Held while this process owns the cross-process start-up lock; destroying it releases the lock.
class LockGuard {
public:
    virtual ~LockGuard() = default;
};

// Where a later launch's arguments arrive: its argument list (program path first) and working directory.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class SingleInstanceRole { Primary, HandedOver };

// What the session starts at sign-in: a program and its arguments. Each adapter writes it in its own
// form (an XDG autostart entry, a registry Run value).
struct AutostartLaunch {
    std::string program;  // absolute path
    std::vector<std::string> arguments;
    bool operator==(const AutostartLaunch&) const = default;
};

// The desktop's autostart entry of this application: an entry that exists starts the program, unless
// the user turned it off elsewhere (the session's start-up settings).
struct AutostartEntry {
    AutostartLaunch launch;
    bool disabled_by_user = false;
};

class AutostartStore {
public:
    virtual ~AutostartStore() = default;
    virtual Result<std::optional<AutostartEntry>> read() = 0;
    virtual Result<void> write(const AutostartLaunch& launch) = 0;
    virtual Result<void> remove() = 0;
    // Clears a user's "disabled" mark so that a written entry takes effect.
    virtual Result<void> clear_disabled_mark() = 0;
};

// The systems the client is built for. Where the core's answer differs by system (the update target,
// how an update is installed, which speech recogniser runs), it asks the System port rather than the
// compiler, so that each answer is built on every system and the simulated desktop can play either.
enum class OsFamily { Linux, Windows };

// Process-level services of the operating system.
class System {
public:
    virtual ~System() = default;

    // The process's arguments as given (program path first); not necessarily valid UTF-8.
    [[nodiscard]] virtual std::vector<std::string> args() const = 0;
    [[nodiscard]] virtual std::string current_dir() const = 0;
    virtual Result<std::filesystem::path> current_exe() const = 0;

    // Per-user folders: the roaming application data folder of an identifier, downloads, temporary.
    virtual Result<std::filesystem::path> app_data_dir(const std::string& identifier) const = 0;
    virtual Result<std::filesystem::path> download_dir() const = 0;
    [[nodiscard]] virtual std::filesystem::path temp_dir() const = 0;
    // This process's id, as the system numbers processes (names temporary files of this process).
    [[nodiscard]] virtual std::uint64_t process_id() const = 0;

    // Waits without time limit for the named cross-process lock.
    virtual Result<std::unique_ptr<LockGuard>> acquire_startup_lock(const std::string& name) = 0;
    // Becomes the running client for the identifier, or hands this launch's arguments to the one
    // that runs. The handler is called on the loop thread for every later launch.
    virtual Result<SingleInstanceRole> claim_single_instance(const std::string& identifier,
                                                             SecondInstanceHandler handler) = 0;
    // Stops answering later launches (before a restart starts the new process).
    virtual void release_single_instance() = 0;
    // Claims again, with the identifier and handler of the last claim, after a restart could not
    // start the new process. HandedOver when another client took the claim in the meantime.
    virtual Result<SingleInstanceRole> reclaim_single_instance() = 0;

    virtual AutostartStore& autostart(const std::string& identifier) = 0;

    // Opens a URL with the user's default handler, never through a shell.
    virtual Result<void> open_uri(const std::string& uri) = 0;
    // Shows a file in the file manager, selected where the manager can.
    virtual Result<void> reveal_file(const std::filesystem::path& file) = 0;
    // Shows the user's download folder in the file manager: after a download the web view saved
    // without naming the file.
    virtual Result<void> show_download_folder() = 0;
    // Starts a new instance of this program with the same arguments: the program file this process
    // was started from, as it was found at start-up.
    virtual Result<void> spawn_self() = 0;

    // Which system this is.
    [[nodiscard]] virtual OsFamily os_family() const = 0;
    // Starts an installer of this program (no shell) in the given folder, detached: it outlives this
    // process, which ends next so that it can be replaced. A program that asks for higher rights is
    // started with the user's consent where the system asks for it. A system whose packages are
    // installed by its package manager refuses.
    virtual Result<void> start_installer(const ProcessCommand& command, const std::filesystem::path& working_dir) = 0;

    // Runs the body on a new named thread with a stack of the given size and waits for it to end.
    // Fails only when the thread cannot be started; the body must not throw.
    virtual Result<void> run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                        std::function<void()> body) = 0;
};

}  // namespace wrenholm
