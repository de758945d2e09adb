#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/system.h"
#include "platform/win/autostart_store_win.h"
#include "platform/win/single_instance_win.h"

namespace wrenholm {

// The System port on Windows: the named start-up mutex, the single-instance window, the known
// folders, the Run value, the shell for URLs and Explorer for files, and threads of a chosen stack.
//
// Made on the main thread, which becomes the loop thread: the single-instance window belongs to the
// thread that claims, and later launches reach it there. Their hand-overs reach the handler as tasks of
// `post` (the loop's), as on the other systems: the window may get one while the thread dispatches its
// messages for something else (a web view's start), where the handler must not run. Without `post` the
// handler runs at once.
class SystemWin final : public System {
public:
    explicit SystemWin(std::function<void(std::function<void()>)> post = {});
    SystemWin(const SystemWin&) = delete;
    SystemWin& operator=(const SystemWin&) = delete;

    // As the C runtime splits the command line, in UTF-8.
    [[nodiscard]] std::vector<std::string> args() const override;
    // The working directory, or "" when it cannot be read.
    [[nodiscard]] std::string current_dir() const override;
    Result<std::filesystem::path> current_exe() const override;

    // <roaming AppData>\<identifier>; not created here.
    Result<std::filesystem::path> app_data_dir(const std::string& identifier) const override;
    Result<std::filesystem::path> download_dir() const override;
    [[nodiscard]] std::filesystem::path temp_dir() const override;
    [[nodiscard]] std::uint64_t process_id() const override;

    Result<std::unique_ptr<LockGuard>> acquire_startup_lock(const std::string& name) override;
    Result<SingleInstanceRole> claim_single_instance(const std::string& identifier,
                                                     SecondInstanceHandler handler) override;
    void release_single_instance() override;
    Result<SingleInstanceRole> reclaim_single_instance() override;

    // The Run value named by the identifier.
    AutostartStore& autostart(const std::string& identifier) override;

    // Only URLs: a text without a scheme would make the shell run the program it names. A failure's text
    // is ShellExecuteW's result in decimal.
    Result<void> open_uri(const std::string& uri) override;
    // Explorer with the file selected.
    Result<void> reveal_file(const std::filesystem::path& file) override;
    // Explorer on "Downloads" in the user's profile folder (USERPROFILE), or on "." without one.
    Result<void> show_download_folder() override;
    // This program file again, with this process's arguments, detached.
    Result<void> spawn_self() override;

    [[nodiscard]] OsFamily os_family() const override { return OsFamily::Windows; }
    // Detached, in its folder; with the user's consent when it asks for administrator rights.
    Result<void> start_installer(const ProcessCommand& command, const std::filesystem::path& working_dir) override;

    Result<void> run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                std::function<void()> body) override;

private:
    std::vector<std::string> args_;
    std::function<void(std::function<void()>)> post_;
    SingleInstanceWin single_instance_;
    std::map<std::string, std::unique_ptr<AutostartStoreWin>, std::less<>> autostart_stores_;
};

}  // namespace wrenholm
