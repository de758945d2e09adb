#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "platform/sim/platform_sim.h"
#include "build_hosts.h"

namespace wrenholm::testing {

// An access policy made of one rule; without a rule every call passes. Records what it was asked.
class RuleAccess final : public AccessPolicy {
public:
    struct Asked {
        std::string command;
        std::string window_label;
        std::string page_url;
    };
    using Rule = std::function<bool(std::string_view command, std::string_view window_label)>;

    explicit RuleAccess(Rule rule = nullptr) : rule_(std::move(rule)) {}

    Result<void> check(std::string_view command, std::string_view window_label,
                       std::string_view page_url) const override {
        asked.push_back({std::string(command), std::string(window_label), std::string(page_url)});
        if (rule_ && !rule_(command, window_label)) {
            return fail("Command " + std::string(command) + " not allowed by ACL");
        }
        return {};
    }

    mutable std::vector<Asked> asked;

private:
    Rule rule_;
};

inline WindowSpec window_spec(std::string label, std::string url = "index.html", bool visible = true) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.url_is_external = url.starts_with("https://") || url.starts_with("about:");
    spec.url = std::move(url);
    spec.visible = visible;
    return spec;
}

// The name, product and version every simulated client of the tests runs under.
inline AppSetup client_setup() {
    AppSetup setup;
    setup.identifier = testing::app_id();
    setup.product_name = "萤石课苑";
    setup.version = "3.0.10";
    return setup;
}

// The windows the shell and the companions work on: "main" on the app host (visible), "mini" and
// "picker" (hidden), each small enough to fit any work area a test sets.
struct ClientWindows {
    bool main = true;
    bool mini = true;
    bool picker = true;
};

inline std::vector<WindowSpec> client_windows(ClientWindows which) {
    std::vector<WindowSpec> specs;
    if (which.main) specs.push_back(window_spec("main", testing::app_host_url("/"), true));
    if (which.mini) specs.push_back(window_spec("mini", "pet-widget.html", false));
    if (which.picker) specs.push_back(window_spec("picker", "native/picker.html", false));
    for (auto& spec : specs) spec.size = {100, 100};
    return specs;
}

inline Monitor monitor(std::string name, PhysicalRect work_area, double scale = 1.0) {
    Monitor result;
    result.name = std::move(name);
    result.bounds = work_area;
    result.work_area = work_area;
    result.scale_factor = scale;
    return result;
}

inline WindowSim& sim_window(PlatformSim& sim, std::string_view label) {
    WindowSim* found = sim.desktop.sim_window(label);
    if (found == nullptr) throw std::runtime_error("no window " + std::string(label));
    return *found;
}

// A simulated process with one App. start() builds the App from the setup and runs it until idle.
class AppFixture : public ::testing::Test {
protected:
    AppSetup base_setup() {
        AppSetup setup = client_setup();
        setup.access = access;
        setup.on_fatal = [this](const std::string& message) { fatal_messages.push_back(message); };
        setup.log = [this](std::string_view line) { log_lines.emplace_back(line); };
        return setup;
    }

    int start(AppSetup setup) {
        app = std::make_unique<App>(sim.ports(), std::move(setup));
        const int code = app->run();
        sim.loop.run_until_idle();
        return code;
    }

    // A page call from a window, answered as far as the loop and the workers get without time passing.
    std::shared_ptr<SimPageCall> call(std::string_view label, std::string_view command,
                                      std::string_view args_json = "{}") {
        auto handle = sim.desktop.page_call(label, command, args_json);
        sim.loop.run_until_idle();
        return handle;
    }

    PlatformSim sim;
    std::shared_ptr<RuleAccess> access = std::make_shared<RuleAccess>();
    std::vector<std::string> fatal_messages;
    std::vector<std::string> log_lines;
    std::unique_ptr<App> app;
};

}  // namespace wrenholm::testing
