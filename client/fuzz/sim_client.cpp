#include "sim_client.h"

#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "platform/sim/desktop_sim.h"

#include "fuzz_support.h"
#include "shell/shell_context.h"
#include "startup/command_table.h"
#include "startup/setup_step.h"
#include "startup/startup.h"
#include "test_frontend_assets.h"

namespace wrenholm::fuzz {
namespace {

// The application context is constant once made, and making it (compiling the access table) costs
// about as much as starting the rest of a client: every client of the process shares one.
AppContext& shared_context() {
    static std::optional<AppContext> context = [] {
        std::optional<AppContext> made;
        FUZZ_CHECK(app_context(made, test_frontend_assets()).has_value());
        return made;
    }();
    return *context;
}

}  // namespace

SimClient::SimClient(const std::function<void(const std::filesystem::path&)>& prepare) {
    const BuiltinAssets& assets = test_frontend_assets();
    AppContext& context = shared_context();
    auto lock = sim_.system.acquire_startup_lock(std::string(kStartupLockName));
    FUZZ_CHECK(lock.has_value());
    auto slot = std::make_shared<std::unique_ptr<LockGuard>>(std::move(*lock));
    AppSetup setup = app_setup_from(context, sim_.desktop.local_origin(),
                                    [slot](App& running) { return setup_shell(std::move(*slot), running); });
    setup.on_fatal = [](const std::string& message) {
        std::fprintf(stderr, "fatal: %s\n", message.c_str());
        FUZZ_CHECK(!"the simulated client stopped");
    };
    setup.log = [](std::string_view) {};
    auto data_dir = sim_.system.app_data_dir(setup.identifier);
    FUZZ_CHECK(data_dir.has_value());
    data_dir_ = *data_dir;
    if (prepare) {
        std::filesystem::create_directories(data_dir_);
        prepare(data_dir_);
    }
    app_ = std::make_unique<App>(sim_.ports(), std::move(setup));
    app_->manage(std::make_shared<ShellContext>(
        ShellContext{context.config.app.windows, context.default_window_icon, assets}));
    FUZZ_CHECK(app_->run() == EventLoopSim::kStillRunning);
    settle();
}

SimClient::~SimClient() {
    app_.reset();
    sim_.loop.run_until_idle();
}

void SimClient::settle() {
    while (sim_.workers.run_pending() + sim_.loop.run_until_idle() + sim_.workers.run_executor("settings") > 0) {
    }
}

std::optional<Result<Json>> SimClient::call(std::string command, Json args, std::string window_label,
                                            std::string page_url) {
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    Invocation invocation{std::move(command), std::move(args), std::move(window_label), std::move(page_url),
                          Reply([answer](Result<Json> value) { *answer = std::move(value); })};
    (void)dispatch_command(*app_, invocation);
    settle();
    return *answer;
}

std::vector<std::string> SimClient::changes() const {
    std::vector<std::string> all = sim_.log();
    const auto files = sim_.files.log();
    all.insert(all.end(), files.begin(), files.end());
    return all;
}

std::string page_url_of(std::string_view window_label) {
    if (window_label == "main") return "https://" + std::string(build_settings::app_host) + "/";
    if (window_label == "mini") return std::string(DesktopSim::kLocalOrigin) + "/pet-widget.html";
    return std::string(DesktopSim::kLocalOrigin) + "/" + std::string(window_label) + ".html";
}

void run_calls(SimClient& client, std::string_view input, std::span<const std::string_view> windows,
               std::span<const std::string_view> commands) {
    while (!input.empty()) {
        const auto end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (line.size() < 2) continue;
        auto args = parse_json_strict(line.substr(2));
        if (!args) continue;
        const std::string window(pick(windows, static_cast<std::uint8_t>(line[0])));
        const std::string command(pick(commands, static_cast<std::uint8_t>(line[1])));
        const auto before = client.changes();
        const auto answer = client.call(command, std::move(*args), window, page_url_of(window));
        // A context menu answers once the user has chosen; nobody chooses here.
        if (!answer && command != "show_context_menu") {
            std::fprintf(stderr, "unanswered: %s from %s\n", command.c_str(), window.c_str());
            FUZZ_CHECK(!"every call is answered");
        }
        if (answer && !*answer) {
            const auto after = client.changes();
            if (after != before) {
                std::fprintf(stderr, "%s from %s refused (%s) after changes:\n", command.c_str(), window.c_str(),
                             answer->error().message.c_str());
                for (std::size_t i = before.size(); i < after.size(); ++i) std::fprintf(stderr, "  %s\n", after[i].c_str());
            }
            FUZZ_CHECK(after == before);
        }
    }
}

std::string_view pick(std::span<const std::string_view> choices, std::uint8_t selector) {
    return choices[selector % choices.size()];
}

}  // namespace wrenholm::fuzz
