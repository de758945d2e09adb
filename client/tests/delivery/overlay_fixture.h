#pragma once

// A fixture for the overlay store on the real file system, in a folder of the test's own,
// through the recording, failing file-system port.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_folder.h"
#include "delivery/overlay.h"
#include "delivery/overlay_startup.h"
#include "platform/sim/file_system_std.h"
#include "platform/sim/file_system_sim.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string state_text(const State& state) {
    return "{\n  \"base_version\": \"" + state.base_version + "\",\n  \"current_version\": \"" + state.current_version +
           "\",\n  \"previous_version\": \"" + state.previous_version + "\",\n  \"pending_version\": \"" +
           state.pending_version + "\",\n  \"pending_seen\": " + (state.pending_seen ? "true" : "false") + "\n}";
}

class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = create_unique_folder(fs::temp_directory_path(), "wrenholm-overlay-");
        ASSERT_TRUE(made) << made.error().message;
        top = *made;
        files.set_root(root());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    [[nodiscard]] fs::path root() const { return top / "overlay"; }

    // A version folder holding a marker file and its manifest, as an install leaves it.
    void put_version(std::string_view folder, std::string_view version, std::string_view deleted_json = "[]") const {
        write_file(root() / folder / "marker.txt", version);
        write_file(root() / folder / "overlay-manifest.json",
                   R"({"version":")" + std::string(version) + R"(","base_version":"3.0.10","deleted":)" +
                       std::string(deleted_json) + R"(,"files":[]})");
    }
    // The version whose marker a folder holds, or "-" when there is no folder.
    [[nodiscard]] std::string marker(std::string_view folder) const {
        if (!fs::exists(root() / folder)) return "-";
        return read_file(root() / folder / "marker.txt");
    }
    void put_state(const State& state) const { write_file(root() / "state.json", state_text(state)); }

    std::shared_ptr<Overlay> init(std::string_view base) {
        return init_overlay(files, root(), base, [this](std::string_view line) { log_lines.emplace_back(line); });
    }
    // What the setup step does with the overlay at start.
    std::shared_ptr<Overlay> start(std::string_view base) {
        auto overlay = init(base);
        check_pending_overlay(*overlay, [this](std::string_view line) { log_lines.emplace_back(line); });
        return overlay;
    }

    fs::path top;
    FileSystemStd real_files;
    SimRecorder recorder;
    FileSystemSim files{real_files, recorder};
    std::vector<std::string> log_lines;
};

}  // namespace wrenholm::testing
