#pragma once

// A simulated client built the way start-up builds it: the real application context around an
// embedded table, the framework set up from it, the shell's context registered, and the setup step
// holding a start-up lock of the simulated system. Commands can be handed to the dispatcher
// directly, as the framework does after its access check.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "context/app_context.h"
#include "framework/app.h"
#include "platform/sim/platform_sim.h"
#include "startup/command_table.h"
#include "startup/setup_step.h"
#include "shell/shell_context.h"
#include "startup/startup.h"
#include "test_frontend_assets.h"

namespace wrenholm::testing {

class ClientFixture : public ::testing::Test {
protected:
    struct Options {
        std::vector<std::string> args{"/opt/wrenholm/wrenholm"};
        std::optional<BuiltinAssets> assets;       // default: the fixture front end
        std::optional<std::vector<WindowConfig>> windows;  // default: the configured windows
    };

    void start_client() { start_client(Options{}); }

    void start_client(Options options) {
        sim.system.set_args(options.args);
        const BuiltinAssets assets = options.assets.value_or(test_frontend_assets());
        ASSERT_TRUE(app_context(context, assets).has_value());
        if (options.windows) context->config.app.windows = *options.windows;
        auto lock = sim.system.acquire_startup_lock(std::string(kStartupLockName));
        ASSERT_TRUE(lock.has_value());
        auto slot = std::make_shared<std::unique_ptr<LockGuard>>(std::move(*lock));
        AppSetup setup = app_setup_from(*context, sim.desktop.local_origin(),
                                        [slot](App& running) { return setup_shell(std::move(*slot), running); });
        setup.on_fatal = [this](const std::string& message) {
            fatal_messages.push_back(message);
            lock_held_at_fatal.push_back(lock_held());
        };
        setup.log = [this](std::string_view line) { log_lines.emplace_back(line); };
        app = std::make_unique<App>(sim.ports(), std::move(setup));
        app->manage(std::make_shared<ShellContext>(
            ShellContext{context->config.app.windows, context->default_window_icon, assets}));
        exit_code = app->run();
        sim.loop.run_until_idle();
    }

    [[nodiscard]] bool lock_held() const { return sim.system.locks()->held(std::string(kStartupLockName)); }

    WindowSim& window(std::string_view label) {
        WindowSim* found = sim.desktop.sim_window(label);
        if (found == nullptr) throw std::runtime_error("no window " + std::string(label));
        return *found;
    }

    // What the dispatcher made of one call: nothing while unanswered, else the answer.
    struct Dispatched {
        bool handled = false;
        bool answered_on_return = false;  // before the call's last reply handle went away
        std::shared_ptr<std::optional<Result<Json>>> answer = std::make_shared<std::optional<Result<Json>>>();
    };

    Dispatched dispatch(std::string command, std::string_view args_json = "{}", std::string window_label = "mini",
                        std::string page_url = "http://wrenholm.localhost/pet-widget.html") {
        Dispatched result;
        auto args = parse_json_strict(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        Invocation call{std::move(command), args ? *args : Json::object(), std::move(window_label), std::move(page_url),
                        Reply([answer = result.answer](Result<Json> value) { *answer = std::move(value); })};
        result.handled = dispatch_command(*app, call);
        result.answered_on_return = call.reply.answered();
        if (settle_writes) {
            settle();
        } else {
            sim.loop.run_until_idle();
        }
        return result;
    }

    // Runs the loop, and the settings writes waiting on their executor, until neither has work.
    void settle() {
        do {
            sim.loop.run_until_idle();
        } while (sim.workers.run_executor("settings") > 0);
    }

    // The answer of a call that must have been answered: the value's compact JSON, or "error: " + text.
    static std::string answer_text(const Dispatched& dispatched) {
        if (!dispatched.answer->has_value()) return "<unanswered>";
        const Result<Json>& answer = **dispatched.answer;
        return answer ? to_json_compact(*answer) : "error: " + answer.error().message;
    }

    PlatformSim sim;
    std::optional<AppContext> context;
    std::vector<std::string> fatal_messages;
    std::vector<bool> lock_held_at_fatal;
    std::vector<std::string> log_lines;
    std::unique_ptr<App> app;
    int exit_code = 0;
    // Whether dispatch() lets the settings writes a command asked for happen before it returns.
    bool settle_writes = true;
};

}  // namespace wrenholm::testing
