#pragma once

// A simulated client with the windows and shared states the companions work on: "main" (visible),
// "mini" and "picker" (hidden), WidgetState and ToolsState, and a way to call the companions'
// commands as the framework does after its access check. Each start builds a fresh desktop, so a
// test may start again for the next row of its table. The test thread is the loop thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"
#include "companions/companion_routes.h"
#include "companions/tools_state.h"
#include "shell/widget_state.h"
#include "framework/app.h"
#include "framework/app_fixture.h"
#include "platform/sim/platform_sim.h"

namespace wrenholm::testing {

class CompanionFixture : public ::testing::Test {
protected:
    struct Options {
        bool with_main = true;
        bool with_mini = true;
        std::optional<std::uint8_t> widget_mode = 0;  // nothing: WidgetState not registered
    };

    ~CompanionFixture() override { app.reset(); }

    void start_companions() { start_companions(Options{}); }

    void start_companions(Options options) {
        app.reset();
        platform = std::make_unique<PlatformSim>();
        AppSetup setup = client_setup();
        setup.on_fatal = [](const std::string& message) { ADD_FAILURE() << "fatal: " << message; };
        setup.log = [](std::string_view) {};
        setup.startup_windows = client_windows({.main = options.with_main, .mini = options.with_mini});
        app = std::make_unique<App>(sim().ports(), std::move(setup));
        app->run();
        sim().loop.run_until_idle();
        if (options.widget_mode) {
            widget = std::make_shared<WidgetState>();
            widget->mode = *options.widget_mode;
            app->manage(widget);
        } else {
            widget = nullptr;
        }
        tools = std::make_shared<ToolsState>();
        app->manage(tools);
        sim().clear_log();
    }

    PlatformSim& sim() const { return *platform; }

    WindowSim& window(std::string_view label) { return sim_window(sim(), label); }

    // The answer of one call once the loop and the workers are idle: the value's compact JSON, or
    // "error: " + its text; "<unanswered>" while there is none.
    std::string call(std::string command, std::string_view args_json = "{}", std::string window_label = "mini") {
        auto args = parse_json_strict(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        auto answer = std::make_shared<std::optional<Result<Json>>>();
        Invocation invocation{std::move(command), args ? *args : Json::object(), std::move(window_label), "",
                              Reply([answer](Result<Json> value) { *answer = std::move(value); })};
        EXPECT_TRUE(dispatch_with(companion_command_routes(), *app, invocation));
        while (sim().workers.run_pending() + sim().loop.run_until_idle() > 0) {
        }
        if (!answer->has_value()) return "<unanswered>";
        return **answer ? to_json_compact(***answer) : "error: " + (*answer)->error().message;
    }

    std::string call_with(std::string command, const Json& args, std::string window_label) {
        return call(std::move(command), to_json_compact(args), std::move(window_label));
    }

    std::unique_ptr<PlatformSim> platform;
    std::unique_ptr<App> app;
    std::shared_ptr<WidgetState> widget;
    std::shared_ptr<ToolsState> tools;
};

}  // namespace wrenholm::testing
