#pragma once

// A fixture for the overlay store on the real file system, in a folder of the test's own,
// through the recording, failing file-system port.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "base/sha256.h"
#include "base/unique_folder.h"
#include "delivery/overlay.h"
#include "delivery/overlay_startup.h"
#include "delivery/package_extraction.h"
#include "delivery/package_manifest.h"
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
                       std::string(deleted_json) + R"(,"files":[{"path":"marker.txt","sha256":")" +
                       sha256_hex(version) + R"("}]})");
    }
    // The version whose marker a folder holds, or "-" when there is no folder.
    [[nodiscard]] std::string marker(std::string_view folder) const {
        if (!fs::exists(root() / folder)) return "-";
        return read_file(root() / folder / "marker.txt");
    }
    void put_state(const State& state) const { write_file(root() / "state.json", state_text(state)); }
    // The names at the top of the overlay folder, in byte order.
    [[nodiscard]] std::vector<std::string> names_in_root() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root())) names.push_back(utf8_from_path(entry.path().filename()));
        std::ranges::sort(names);
        return names;
    }

    std::shared_ptr<Overlay> init(std::string_view base) {
        return init_overlay(files, root(), base, [this](std::string_view line) { log_lines.emplace_back(line); });
    }
    // What the setup step does with the overlay at start.
    std::shared_ptr<Overlay> start(std::string_view base) {
        auto overlay = init(base);
        check_pending_overlay(*overlay, [this](std::string_view line) { log_lines.emplace_back(line); });
        return overlay;
    }

    // What a start must always leave: a readable "state.json" that says what the overlay holds in
    // memory, a "current" folder exactly when the state names a version, holding that version with
    // every file its manifest lists and that file's digest, and nothing touched outside the overlay.
    void expect_sound(const Overlay& overlay) {
        const auto stored = read_overlay_state(read_file(root() / "state.json"));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, overlay.state());
        const fs::path current = root() / "current";
        if (overlay.state().current_version.empty()) {
            EXPECT_FALSE(fs::exists(current));
        } else {
            const auto manifest = read_package_manifest(read_file(current / "overlay-manifest.json"));
            ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
            EXPECT_EQ(manifest->version, overlay.state().current_version);
            for (const PackageFile& file : manifest->files) {
                EXPECT_EQ(sha256_hex(read_file(current / file.path)), lowercase_ascii(file.sha256)) << file.path;
            }
        }
        EXPECT_EQ(read_file(top / "outside.txt"), "untouched");
        for (const std::string& entry : files.log()) {
            EXPECT_EQ(entry.find(generic_utf8_from_path(top)), std::string::npos) << entry;
        }
    }

    // Stops `operation` at each of its disk changes in turn. From what each stop left, the next
    // start is itself stopped at each of its changes in turn, and then a start runs to its end;
    // `judge` looks at what that last start left, after expect_sound. `arrange` lays out the disk
    // (and builds what the operation needs) before each run.
    void crash_everywhere(std::string_view base, const std::function<void()>& arrange,
                          const std::function<void()>& operation, const std::function<void(Overlay&)>& judge) {
        write_file(top / "outside.txt", "untouched");
        const fs::path left = top / "left-by-the-crash";
        std::optional<std::size_t> operation_changes;
        for (std::size_t k = 1; !operation_changes || k <= *operation_changes + 1; ++k) {
            SCOPED_TRACE("operation stopped at change " + std::to_string(k));
            fs::remove_all(root());
            arrange();
            files.reset_counting();
            files.crash_from_change(k);
            operation();
            if (!files.crashed()) operation_changes = files.changes();
            fs::remove_all(left);
            if (fs::exists(root())) fs::copy(root(), left, fs::copy_options::recursive);

            std::optional<std::size_t> start_changes;
            for (std::size_t j = 1; !start_changes || j <= *start_changes + 1; ++j) {
                SCOPED_TRACE("next start stopped at change " + std::to_string(j));
                fs::remove_all(root());
                if (fs::exists(left)) fs::copy(left, root(), fs::copy_options::recursive);
                files.reset_counting();
                files.crash_from_change(j);
                (void)start(base);
                if (!files.crashed()) start_changes = files.changes();
                files.reset_counting();
                files.clear_log();
                log_lines.clear();
                auto last = start(base);
                expect_sound(*last);
                judge(*last);
                if (::testing::Test::HasFailure()) return;  // one broken case says enough
            }
        }
    }

    fs::path top;
    FileSystemStd real_files;
    SimRecorder recorder;
    FileSystemSim files{real_files, recorder};
    std::vector<std::string> log_lines;
};

}  // namespace wrenholm::testing
