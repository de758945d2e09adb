#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/log_sink.h"
#include "framework/system.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/single_instance.h"
#include "platform/posix/xdg_autostart_store.h"

namespace wrenholm {

// The System port on Linux, for everything that needs no desktop library: start-up lock (flock in the
// runtime folder), single instance (a Unix socket there), XDG folders, the XDG autostart entry and
// restarting. Opening a URI, revealing a file and showing the download folder belong to the desktop
// adapter, which derives from this class and implements open_uri, reveal_file and show_download_folder.
//
// Single-instance hand-overs arrive on a thread of this class's and reach the handler through `post`,
// which must run the closure on the event-loop thread. The class itself is not thread-safe: it is
// used from the main thread, which becomes the loop thread.
class SystemPosix : public System {
public:
    // A $XDG_RUNTIME_DIR passed over is reported to `log` (empty: standard error).
    SystemPosix(PosixEnvironment environment, PostToLoop post, LogSink log = {});
    ~SystemPosix() override;
    SystemPosix(const SystemPosix&) = delete;
    SystemPosix& operator=(const SystemPosix&) = delete;

    [[nodiscard]] std::vector<std::string> args() const override;
    // The working directory, or "" when it cannot be read (it was removed, say).
    [[nodiscard]] std::string current_dir() const override;
    // The program file as it was found at start-up (PosixEnvironment::program).
    Result<std::filesystem::path> current_exe() const override;

    // $XDG_DATA_HOME/<identifier> (default ~/.local/share); not created here.
    Result<std::filesystem::path> app_data_dir(const std::string& identifier) const override;
    Result<std::filesystem::path> download_dir() const override;
    [[nodiscard]] std::filesystem::path temp_dir() const override;
    [[nodiscard]] std::uint64_t process_id() const override;

    // flock on "<name>.lock" in the runtime folder ("Local\" dropped, unsafe characters replaced).
    // Errors name the file.
    Result<std::unique_ptr<LockGuard>> acquire_startup_lock(const std::string& name) override;
    // Sends this process's working directory and arguments when another client of ours runs.
    Result<SingleInstanceRole> claim_single_instance(const std::string& identifier,
                                                     SecondInstanceHandler handler) override;
    void release_single_instance() override;
    Result<SingleInstanceRole> reclaim_single_instance() override;

    // $XDG_CONFIG_HOME/autostart/<identifier>.desktop, its Name the identifier.
    AutostartStore& autostart(const std::string& identifier) override;

    // posix_spawn of the program file found at start-up with this process's original arguments.
    Result<void> spawn_self() override;

    [[nodiscard]] OsFamily os_family() const override { return OsFamily::Linux; }
    // Refused: the system's package manager installs the client's new versions.
    Result<void> start_installer(const ProcessCommand& command, const std::filesystem::path& working_dir) override;

    // A joined pthread with the requested stack size (the context is built on one of 8 MiB).
    Result<void> run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                std::function<void()> body) override;

protected:
    [[nodiscard]] const PosixEnvironment& environment() const { return environment_; }

private:
    // runtime_dir, found once: a $XDG_RUNTIME_DIR passed over is reported once. Found again when a socket
    // named `socket_file_name` would not fit in the folder found before (which was chosen without it).
    Result<std::filesystem::path> checked_runtime_dir(std::string_view socket_file_name = {});

    PosixEnvironment environment_;
    LogSink log_;
    std::optional<std::filesystem::path> runtime_dir_;
    SingleInstance single_instance_;
    std::map<std::string, std::unique_ptr<XdgAutostartStore>, std::less<>> autostart_stores_;
};

}  // namespace wrenholm
