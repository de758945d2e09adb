#include "framework/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "framework/core_commands.h"
#include "framework/log_sink.h"

namespace wrenholm {
namespace {

[[noreturn]] void exit_fatally(const std::string& message) {
    write_line_to_stderr(message);
    std::_Exit(kFatalExitCode);
}

}  // namespace

App::App(Platform platform, AppSetup setup)
    : platform_(platform),
      identifier_(std::move(setup.identifier)),
      product_name_(std::move(setup.product_name)),
      version_(std::move(setup.version)),
      startup_windows_(std::move(setup.startup_windows)),
      bridge_scripts_(std::move(setup.bridge_scripts)),
      window_icon_(setup.window_icon),
      resolve_asset_(std::move(setup.resolve_asset)),
      on_command_(std::move(setup.on_command)),
      on_menu_(std::move(setup.on_menu)),
      setup_(std::move(setup.setup)),
      on_fatal_(std::move(setup.on_fatal)),
      log_(setup.log ? std::move(setup.log) : LogSink(write_line_to_stderr)),
      access_(std::move(setup.access)),
      router_(platform.loop, platform.desktop, access_,
              [this](Invocation& call) { return handle_call(call); }, log_) {}

App::~App() {
    // First, so that work still running on the workers stops waiting on the network.
    closing_.cancel();
    // The spawned tasks refer to this App: the running ones end before anything of it goes, and the
    // ones not started never run. What they posted to the loop is never run either, since the loop
    // is not run again once its App is gone.
    workers().shut_down();
    // The states go next, while the rest of the App is whole: the executors they own wait for their
    // running tasks, which may still post or log through it. Taken out first, so that a state() call
    // meanwhile finds nothing rather than a map being torn down.
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    {
        const std::lock_guard lock(states_mutex_);
        states.swap(states_);
    }
}

int App::run() {
    DesktopHooks hooks;
    hooks.on_ipc = [this](IpcMessage message) { router_.dispatch(message); };
    hooks.serve_local = make_local_origin_handler(resolve_asset_);
    hooks.on_menu_event = [this](const std::string& item_id) {
        if (!on_menu_) return;
        try {
            on_menu_(*this, item_id);
        } catch (const std::exception& e) {
            log("menu item " + item_id + " failed: " + e.what());
        } catch (...) {
            log("menu item " + item_id + " failed");
        }
    };
    hooks.bridge_scripts = bridge_scripts_;
    hooks.window_icon = window_icon_;
    hooks.log = [this](std::string_view line) { log(line); };
    desktop().install_hooks(std::move(hooks));
    return loop().run([this] { start(); });
}

void App::start() {
    // The step is taken out first, so that it is destroyed (and what it owns released) on every path.
    SetupStep step = std::exchange(setup_, nullptr);
    for (const WindowSpec& spec : startup_windows_) {
        if (auto created = desktop().create_window(spec); !created) {
            step = nullptr;
            return fatal("Failed to setup app: " + created.error().message);
        }
    }
    if (!step) return;
    Result<void> outcome;
    try {
        outcome = step(*this);
    } catch (const std::exception& e) {
        outcome = fail(std::string(e.what()));
    } catch (...) {
        outcome = fail("unknown error");
    }
    step = nullptr;
    if (!outcome) fatal("Failed to setup app: error encountered during setup hook: " + outcome.error().message);
}

bool App::handle_call(Invocation& call) {
    if (handle_core_command(*this, call)) return true;
    return on_command_ && on_command_(*this, call);
}

std::vector<std::string> App::args() const { return system().args(); }

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    const std::lock_guard lock(states_mutex_);
    return states_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
    const std::lock_guard lock(states_mutex_);
    const auto found = states_.find(type);
    return found == states_.end() ? nullptr : found->second;
}

std::shared_ptr<Window> App::window(const std::string& label) const { return desktop().find_window(label); }

Result<std::filesystem::path> App::app_data_dir() const { return system().app_data_dir(identifier_); }

void App::post(Task task) { loop().post(std::move(task)); }

TimerId App::post_after(std::chrono::milliseconds delay, Task task) {
    return loop().post_after(delay, std::move(task));
}

void App::cancel_timer(TimerId id) { loop().cancel_timer(id); }

void App::spawn(Task task) { workers().spawn(std::move(task)); }

void App::exit(int code) {
    EventLoop& event_loop = loop();
    if (event_loop.is_loop_thread()) {
        event_loop.exit(code);
    } else {
        event_loop.post([&event_loop, code] { event_loop.exit(code); });
    }
}

Result<void> App::restart() {
    system().release_single_instance();
    auto spawned = system().spawn_self();
    if (spawned) {
        exit(0);
        return {};
    }
    log("restart failed: " + spawned.error().message);
    // This client runs on, so later launches must find it again instead of becoming a second client.
    auto reclaimed = system().reclaim_single_instance();
    if (!reclaimed) {
        log("later launches will not find this client: " + reclaimed.error().message);
    } else if (*reclaimed == SingleInstanceRole::HandedOver) {
        // A launch in the gap became the running client and has this one's arguments: one client stays.
        exit(0);
    }
    return spawned;
}

void App::fatal(const std::string& message) {
    if (on_fatal_) {
        on_fatal_(message);
    } else {
        exit_fatally(message);
    }
    exit(kFatalExitCode);
}

void App::log(std::string_view line) const {
    if (log_) log_(line);
}

bool App::admits(std::string_view command, std::string_view window_label, std::string_view page_url) const {
    return access_ && access_->check(command, window_label, page_url).has_value();
}

}  // namespace wrenholm
