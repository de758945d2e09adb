#pragma once

// A simulated client for the targets that feed page calls: built the way start-up builds it (the
// real application context around the test front end, the shell's context, the subsystems'
// states), with calls handed to the command table as the framework does after its access check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "context/app_context.h"
#include "framework/app.h"
#include "platform/sim/platform_sim.h"

namespace wrenholm::fuzz {

class SimClient {
public:
    // `prepare`, when given, gets the client's data folder (made, still empty) before start-up.
    explicit SimClient(const std::function<void(const std::filesystem::path&)>& prepare = nullptr);
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    // The answer of one call, once the loop and the settings writes it asked for have settled;
    // nothing when it was not answered.
    std::optional<Result<Json>> call(std::string command, Json args, std::string window_label, std::string page_url);

    // Every change the simulated desktop and its files have seen so far.
    [[nodiscard]] std::vector<std::string> changes() const;

    [[nodiscard]] PlatformSim& sim() { return sim_; }
    [[nodiscard]] App& app() { return *app_; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    void settle();

    PlatformSim sim_;
    std::unique_ptr<App> app_;
    std::filesystem::path data_dir_;
};

// The URL of the page a window of the test front end shows, as the platform reports it.
[[nodiscard]] std::string page_url_of(std::string_view window_label);

// Feeds a sequence of page calls, one per line: the line's first byte picks the calling window from
// `windows`, the second the command from `commands`, the rest is the argument object. A line whose
// arguments are not JSON is skipped. Every call must be answered (but a context menu, which waits
// for the user), and a refused call must leave
// the desktop and the files as they were.
void run_calls(SimClient& client, std::string_view input, std::span<const std::string_view> windows,
               std::span<const std::string_view> commands);

// The input's first byte picks one of `choices` (wrapping around).
[[nodiscard]] std::string_view pick(std::span<const std::string_view> choices, std::uint8_t selector);

}  // namespace wrenholm::fuzz
