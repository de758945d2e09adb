#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/autostart.h"
#include "shell/widget_state.h"
#include "framework/app.h"
#include "framework/app_fixture.h"
#include "platform/sim/platform_sim.h"
#include "build_hosts.h"

namespace wrenholm::testing {

// Larger than any settings file a test writes.
inline constexpr std::size_t kTestFileLimit = 4 * 1024 * 1024;

// The autostart launch of a client installed in /opt, and the command line it is stored as.
inline const std::string kOurCommand = "\"/opt/wrenholm/wrenholm\" --autostart";
inline const AutostartLaunch kOurLaunch{"/opt/wrenholm/wrenholm", {"--autostart"}};

// One simulated client with the windows the shell works on: "main" (visible), "mini" and "picker"
// (hidden), created by the framework before its (empty) setup step. The test thread is the loop
// thread, so the shell's functions are called directly.
class ShellFixture : public ::testing::Test {
protected:
    struct Options {
        bool with_main = true;
        bool with_mini = true;
        bool with_picker = true;
        std::optional<std::uint8_t> widget_mode = 0;  // nothing: WidgetState not registered
    };

    void start() { start(Options{}); }

    void start(Options options) {
        AppSetup setup = client_setup();
        setup.on_fatal = [this](const std::string& message) { fatal_messages.push_back(message); };
        setup.log = [this](std::string_view line) { log_lines.emplace_back(line); };
        setup.on_menu = menu_handler;
        setup.startup_windows =
            client_windows({.main = options.with_main, .mini = options.with_mini, .picker = options.with_picker});
        app = std::make_unique<App>(sim.ports(), std::move(setup));
        app->run();
        sim.loop.run_until_idle();
        if (options.widget_mode) {
            widget = std::make_shared<WidgetState>();
            widget->mode = *options.widget_mode;
            app->manage(widget);
        }
        sim.clear_log();
    }

    WindowSim& window(std::string_view label) { return sim_window(sim, label); }

    [[nodiscard]] std::filesystem::path data_dir() const { return sim.system.root() / "data" / testing::app_id(); }

    // Runs the loop, and the settings writes waiting on their executor, until neither has work.
    void settle() {
        do {
            sim.loop.run_until_idle();
        } while (sim.workers.run_executor("settings") > 0);
    }

    // Starts an operation that reports through a completion, settles, and returns what it reported.
    template <class Start>
    Result<void> completed(Start start) {
        std::optional<Result<void>> outcome;
        start([&outcome](Result<void> reported) {
            EXPECT_FALSE(outcome.has_value()) << "reported twice";
            outcome = std::move(reported);
        });
        settle();
        if (!outcome) return fail("<no outcome>");
        return std::move(*outcome);
    }

    // The content of a settings file once the writes asked for have been made, or nothing when it does
    // not exist.
    [[nodiscard]] std::optional<std::string> settings_file(std::string_view name) {
        settle();
        auto content = sim.real_files.read_small(data_dir() / name, kTestFileLimit);
        return content ? *content : std::nullopt;
    }

    void put_settings_file(std::string_view name, std::string_view content) {
        std::filesystem::create_directories(data_dir());
        ASSERT_TRUE(sim.real_files.write_atomically(data_dir() / name, content));
    }

    PlatformSim sim;
    MenuHandler menu_handler;  // the application's menu handler, when a test sets one before start()
    std::vector<std::string> fatal_messages;
    std::vector<std::string> log_lines;
    std::shared_ptr<WidgetState> widget;
    std::unique_ptr<App> app;
};

}  // namespace wrenholm::testing
