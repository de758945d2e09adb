#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/widget_state.h"
#include "framework/app.h"
#include "platform/sim/platform_sim.h"
#include "platform/posix/small_file.h"

namespace wrenholm::testing {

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
        AppSetup setup;
        setup.identifier = "cn.quorvane.wrenholm";
        setup.product_name = "萤石课苑";
        setup.version = "3.0.10";
        setup.on_fatal = [this](const std::string& message) { fatal_messages.push_back(message); };
        setup.log = [this](std::string_view line) { log_lines.emplace_back(line); };
        setup.on_menu = menu_handler;
        if (options.with_main) setup.startup_windows.push_back(spec("main", "https://app.quorvane.example/", true));
        if (options.with_mini) setup.startup_windows.push_back(spec("mini", "pet-widget.html", false));
        if (options.with_picker) setup.startup_windows.push_back(spec("picker", "native/picker.html", false));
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

    static WindowSpec spec(std::string label, std::string url, bool visible) {
        WindowSpec result;
        result.label = std::move(label);
        result.url_is_external = url.starts_with("https://");
        result.url = std::move(url);
        result.visible = visible;
        result.size = {100, 100};
        return result;
    }

    WindowSim& window(std::string_view label) {
        WindowSim* found = sim.desktop.sim_window(label);
        if (found == nullptr) throw std::runtime_error("no window " + std::string(label));
        return *found;
    }

    [[nodiscard]] std::filesystem::path data_dir() const { return sim.system.root() / "data" / "cn.quorvane.wrenholm"; }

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
        auto content = read_small_file(data_dir() / name);
        return content ? *content : std::nullopt;
    }

    void put_settings_file(std::string_view name, std::string_view content) const {
        std::filesystem::create_directories(data_dir());
        ASSERT_TRUE(write_file_atomically(data_dir() / name, content));
    }

    static Monitor monitor(std::string name, PhysicalRect work_area, double scale = 1.0) {
        Monitor result;
        result.name = std::move(name);
        result.bounds = work_area;
        result.work_area = work_area;
        result.scale_factor = scale;
        return result;
    }

    PlatformSim sim;
    MenuHandler menu_handler;  // the application's menu handler, when a test sets one before start()
    std::vector<std::string> fatal_messages;
    std::vector<std::string> log_lines;
    std::shared_ptr<WidgetState> widget;
    std::unique_ptr<App> app;
};

}  // namespace wrenholm::testing
