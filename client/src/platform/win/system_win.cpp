/*
 * Implements the System port for Windows, mostly by forwarding to per-topic helpers. The arguments
 * are read once at construction and reused by args, claim_single_instance and spawn_self. A
 * single-instance handler is wrapped so that each hand-over becomes a task given to `post`.
 * Autostart stores are made lazily, one per identifier.
 */
#include "platform/win/system_win.h"

#include <windows.h>

#include <utility>

#include "base/path_text.h"
#include "platform/win/command_line.h"
#include "platform/win/installer_start_win.h"
#include "platform/win/known_folders.h"
#include "platform/win/process_arguments_win.h"
#include "platform/win/shell_open_win.h"
#include "platform/win/startup_lock_win.h"
#include "platform/win/thread_with_stack_win.h"
#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

// An identifier names one folder: one plain name, never a way out of the parent.
Result<void> check_identifier(const std::string& identifier) {
    // Rejects empty, "." and "..", and any text holding a backslash, slash, colon or NUL. The view
    // is built with length 4 so that the NUL is part of the set rather than ending it. For example
    // "a/b" and "C:x" fail, while "myapp" passes.
    const bool plain = !identifier.empty() && identifier != "." && identifier != ".." &&
                       identifier.find_first_of(std::string_view("\\/:\0", 4)) == std::string::npos;
    if (!plain) return fail("invalid application identifier: " + identifier);
    return {};
}

}  // namespace

SystemWin::SystemWin(std::function<void(std::function<void()>)> post)
    : args_(process_arguments_win()), post_(std::move(post)) {}

std::vector<std::string> SystemWin::args() const { return args_; }

std::string SystemWin::current_dir() const { return current_directory_win(); }

Result<std::filesystem::path> SystemWin::current_exe() const { return module_file_path(); }

Result<std::filesystem::path> SystemWin::app_data_dir(const std::string& identifier) const {
    WRENHOLM_TRY(check_identifier(identifier));
    auto roaming = WRENHOLM_TRY_TAKE(known_folder_path(FOLDERID_RoamingAppData));
    return roaming / path_from_utf8(identifier);
}

Result<std::filesystem::path> SystemWin::download_dir() const { return known_folder_path(FOLDERID_Downloads); }

std::filesystem::path SystemWin::temp_dir() const { return temp_folder_path(); }

std::uint64_t SystemWin::process_id() const { return GetCurrentProcessId(); }

Result<std::unique_ptr<LockGuard>> SystemWin::acquire_startup_lock(const std::string& name) {
    return acquire_startup_lock_win(name);
}

Result<SingleInstanceRole> SystemWin::claim_single_instance(const std::string& identifier,
                                                            SecondInstanceHandler handler) {
    if (post_ && handler) {
        // The wrapper moves the arguments and directory into a task, so the handler runs later as
        // a loop task rather than inside the window's message dispatch. Each task carries its own
        // copy of the handler.
        handler = [post = post_, handler = std::move(handler)](std::vector<std::string> args, std::string cwd) {
            post([handler, args = std::move(args), cwd = std::move(cwd)] { handler(args, cwd); });
        };
    }
    // A running client receives this process's working directory and its full argument list as the
    // hand-over.
    return single_instance_.claim(identifier, LaunchArguments{current_dir(), args_}, std::move(handler));
}

void SystemWin::release_single_instance() { single_instance_.release(); }

Result<SingleInstanceRole> SystemWin::reclaim_single_instance() { return single_instance_.reclaim(); }

AutostartStore& SystemWin::autostart(const std::string& identifier) {
    auto found = autostart_stores_.find(identifier);
    if (found == autostart_stores_.end()) {
        // A store is created on first request and then kept. Repeated calls with one identifier
        // return the same object, and the reference stays valid as long as this object lives.
        found = autostart_stores_.emplace(identifier, std::make_unique<AutostartStoreWin>(identifier)).first;
    }
    return *found->second;
}

Result<void> SystemWin::open_uri(const std::string& uri) { return open_url_win(uri); }

Result<void> SystemWin::reveal_file(const std::filesystem::path& file) { return reveal_in_explorer(file); }

Result<void> SystemWin::show_download_folder() { return open_in_explorer(profile_downloads_folder()); }

Result<void> SystemWin::spawn_self() {
    auto program = WRENHOLM_TRY_TAKE(current_exe());
    std::vector<std::wstring> line{program.wstring()};
    // Index 0 is skipped because the program path from current_exe takes its place.
    for (std::size_t i = 1; i < args_.size(); ++i) line.push_back(wide_from_utf8(args_[i]));
    return start_detached(program, command_line(line));
}

Result<void> SystemWin::start_installer(const ProcessCommand& command, const std::filesystem::path& working_dir) {
    return start_installer_win(command, working_dir);
}

Result<void> SystemWin::run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                       std::function<void()> body) {
    return run_on_thread_with_stack_win(stack_bytes, thread_name, std::move(body));
}

}  // namespace wrenholm
