#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "platform/sim/platform_sim.h"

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

// A simulated process with one App. start() builds the App from the setup and runs it until idle.
class AppFixture : public ::testing::Test {
protected:
    AppSetup base_setup() {
        AppSetup setup;
        setup.identifier = "cn.quorvane.wrenholm";
        setup.product_name = "萤石课苑";
        setup.version = "3.0.10";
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
