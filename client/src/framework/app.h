#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "framework/access_policy.h"
#include "framework/cancel_token.h"
#include "framework/command_router.h"
#include "framework/invocation.h"
#include "framework/local_origin.h"
#include "framework/ports.h"
#include "framework/resource_table.h"

namespace wrenholm {

class App;

// The application's own commands. Returns false when it has no command of that name.
using CommandHandler = std::function<bool(App& app, Invocation& call)>;
// Every menu event of the application (tray menu and context menus), by item id.
using MenuHandler = std::function<void(App& app, const std::string& item_id)>;
// Runs once, on the loop thread, after the start-up windows exist. It is destroyed right after it
// returns, so whatever it owns (the start-up lock) is given up then.
using SetupStep = std::function<Result<void>(App& app)>;
// Ends the process after a fatal start-up error. The default writes the message as one line to
// standard error and exits with code 101; tests put an observer in its place.
using FatalHandler = std::function<void(const std::string& message)>;

inline constexpr int kFatalExitCode = 101;

// Everything the application is built from, besides the platform's ports.
struct AppSetup {
    std::string identifier;      // the reverse-domain id (build setting); names the app data folder
    std::string product_name;    // answered by "plugin:app|name"
    std::string version;         // the package version text, answered by "plugin:app|version"
    // The windows the framework creates, in this order, when the loop is ready (the configured
    // windows marked for creation).
    std::vector<WindowSpec> startup_windows;
    // Scripts every web view runs first in each top-level document (the page bridge).
    std::vector<std::string> bridge_scripts;
    // The default window icon of every window; its pixels must outlive the App.
    std::optional<IconImage> window_icon;
    // Consulted before every page command; without one every command is refused.
    std::shared_ptr<const AccessPolicy> access;
    AssetResolver resolve_asset;
    CommandHandler on_command;
    MenuHandler on_menu;
    SetupStep setup;
    FatalHandler on_fatal;  // empty: standard error and exit code 101
    LogSink log;            // empty: one line each on standard error
};

// The application handle: the ports, the shared states registered by type, windows by label, the
// paths of the application, and the command router with the framework's own commands.
// Window, desktop and dialog operations belong to the loop thread; state(), post(), post_after(),
// spawn(), exit() and log() may be used from any thread.
class App {
public:
    App(Platform platform, AppSetup setup);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Gives the desktop the application's hooks and runs the loop. When the loop is ready it creates
    // the start-up windows in order, then runs the setup step once; a failure of either is fatal
    // ("Failed to setup app: ..."). Returns the exit code.
    int run();

    [[nodiscard]] const std::string& identifier() const { return identifier_; }
    [[nodiscard]] const std::string& product_name() const { return product_name_; }
    [[nodiscard]] const std::string& version() const { return version_; }
    [[nodiscard]] std::vector<std::string> args() const;

    // Registers a shared state under its type. False when that type is registered already (the
    // first registration stays) or the value is empty.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        if (!value) return false;
        return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    // The state registered under T, or null.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
    }

    // The window with this label, or null when it does not exist (now). Loop thread.
    [[nodiscard]] std::shared_ptr<Window> window(const std::string& label) const;
    // The per-user application data folder: System::app_data_dir of the identifier. Not created here.
    [[nodiscard]] Result<std::filesystem::path> app_data_dir() const;

    void post(Task task);
    TimerId post_after(std::chrono::milliseconds delay, Task task);
    void cancel_timer(TimerId id);
    // Runs blocking work on the worker pool.
    void spawn(Task task);
    // Cancelled as the application goes away. Blocking work on the workers hands it to its HTTP
    // requests, so that a stalled host does not hold up the exit until a timeout.
    [[nodiscard]] CancelToken closing() const { return closing_.token(); }

    // Ends the loop with the code (from any thread).
    void exit(int code);
    // Starts a new instance of the program and ends this one with exit code 0. The single-instance
    // claim is given up first, so that the new process becomes the running client. When the new
    // process cannot be started this one claims again, keeps running and returns the error (unless a
    // launch became the running client in the gap: then this one ends with 0 all the same).
    Result<void> restart();
    // The fatal path: hands the message to the fatal handler, then ends the loop with exit code 101
    // should the handler return.
    void fatal(const std::string& message);
    void log(std::string_view line) const;
    // Whether the access policy would admit a call of the command from a page of that window at that
    // URL, for what a page may do besides calling commands. No policy: nothing is admitted.
    [[nodiscard]] bool admits(std::string_view command, std::string_view window_label,
                              std::string_view page_url) const;

    [[nodiscard]] EventLoop& loop() const { return platform_.loop; }
    [[nodiscard]] WorkerPool& workers() const { return platform_.workers; }
    [[nodiscard]] Desktop& desktop() const { return platform_.desktop; }
    [[nodiscard]] Dialogs& dialogs() const { return platform_.dialogs; }
    [[nodiscard]] System& system() const { return platform_.system; }
    // Disk work of the client's own files (settings, overlay, cache, downloads); any thread.
    [[nodiscard]] FileSystem& files() const { return platform_.files; }
    // Blocking HTTP(S); worker threads only.
    [[nodiscard]] HttpClient& http() const { return platform_.http; }
    // Child processes with piped standard streams; their waits block, so worker threads only.
    [[nodiscard]] ProcessLauncher& processes() const { return platform_.processes; }
    // What pages hold by id between calls (loop thread).
    [[nodiscard]] ResourceTable& resources() { return resources_; }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value);
    [[nodiscard]] std::shared_ptr<void> find_state(std::type_index type) const;
    bool handle_call(Invocation& call);
    void start();

    Platform platform_;
    std::string identifier_;
    std::string product_name_;
    std::string version_;
    std::vector<WindowSpec> startup_windows_;
    std::vector<std::string> bridge_scripts_;
    std::optional<IconImage> window_icon_;
    AssetResolver resolve_asset_;
    CommandHandler on_command_;
    MenuHandler on_menu_;
    SetupStep setup_;
    FatalHandler on_fatal_;
    LogSink log_;
    std::shared_ptr<const AccessPolicy> access_;
    CommandRouter router_;
    ResourceTable resources_;
    CancelSource closing_;

    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace wrenholm
