#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/sha256.h"
#include "build_settings.h"
#include "companions/companion_routes.h"
#include "companions/download_handler.h"
#include "companions/downloads.h"
#include "framework/app_fixture.h"

namespace wrenholm::testing {

// A simulated client with "main" on the maker's page and "mini", the companions' commands routed,
// and `Downloads` registered as the setup step registers it. Downloads land in the simulated
// download folder, a real temporary folder.
class DownloadFixture : public AppFixture {
protected:
    void SetUp() override {
        AppSetup setup = base_setup();
        WindowSpec main = window_spec("main", "https://" + std::string(build_settings::app_host) + "/");
        // The handlers the setup step installs on the main web view.
        main.downloads = DownloadHandlers{
            [this](const DownloadRequest& request) { return on_main_download(*app, request); },
            nullptr,
            [this](const DownloadFinished& finished) { on_main_download_finished(*app, finished); },
        };
        setup.startup_windows = {main, window_spec("mini", "pet-widget.html", false)};
        setup.on_command = [](App& the_app, Invocation& call) {
            return dispatch_with(companion_command_routes(), the_app, call);
        };
        start(std::move(setup));
        downloads = std::make_shared<Downloads>();
        if (register_downloads) app->manage(downloads);
        sim.clear_log();
    }

    // Runs the loop and the workers until neither has anything left, without time passing.
    void settle() {
        while (sim.loop.run_until_idle() + sim.workers.run_pending() > 0) {
        }
    }
    // Lets virtual time pass in small steps, settling after each.
    void pass(std::chrono::milliseconds time) {
        for (std::chrono::milliseconds passed{0}; passed < time; passed += kStep) {
            sim.loop.advance(kStep);
            settle();
        }
    }

    [[nodiscard]] std::filesystem::path download_dir() const { return sim.system.root() / "Downloads"; }

public:
    static std::string installer_url(std::string_view name = "Quorvane-Online-3.0.10.exe") {
        return "blob:https://" + std::string(build_settings::app_host) + "/6f1c2d#" + std::string(name);
    }

protected:

    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    [[nodiscard]] std::vector<std::string> log_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : sim.log()) {
            if (line.starts_with(prefix)) out.push_back(line);
        }
        return out;
    }
    // The toasts shown in the main page.
    [[nodiscard]] std::size_t toasts() const {
        return std::ranges::count_if(window_scripts(), [](const std::string& s) { return s.find("toast") != std::string::npos; });
    }
    [[nodiscard]] std::vector<std::string> window_scripts() const {
        return sim.desktop.sim_window("main")->sim_webview().evaluated_scripts();
    }

    static constexpr std::chrono::milliseconds kStep{50};
    bool register_downloads = true;  // as the setup step does
    std::shared_ptr<Downloads> downloads;
};

}  // namespace wrenholm::testing
