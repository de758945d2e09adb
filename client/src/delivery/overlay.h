#pragma once

// The overlay lets the front end move ahead of the program: newer files on disk win over the copy
// built into the program, and a file the newer release dropped is answered as gone. It is one object
// for the whole process (the setup step registers it as shared state) because resource answers, the
// page's overlay commands and the update job must agree on one version at a time. All its disk work
// goes through the file-system port, so that tests can crash it at any step.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "delivery/overlay_state.h"
#include "delivery/path_set.h"
#include "framework/file_system.h"

namespace wrenholm {

class App;

inline constexpr std::string_view kOverlayFolder = "overlay";
inline constexpr std::string_view kOverlayStateFile = "state.json";
inline constexpr std::string_view kCurrentFolder = "current";
inline constexpr std::string_view kPreviousFolder = "previous";
inline constexpr std::string_view kStagingFolder = "staging";

// Where overlay events at start-up go: one line each, without a line feed.
using OverlayLog = std::function<void(std::string_view line)>;

class Overlay {
public:
    Overlay(FileSystem& files, std::filesystem::path root, std::string base);
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    const std::filesystem::path root;  // "overlay" in the application data folder
    const std::string base;            // the base version the process started with

    [[nodiscard]] FileSystem& files() const { return files_; }
    [[nodiscard]] std::filesystem::path folder(std::string_view name) const { return root / name; }

    // A copy taken under the lock; writers replace the whole record. Neither lock is ever held
    // across a file operation, and the two are never held together.
    [[nodiscard]] State state() const;
    void replace_state(State next);

    [[nodiscard]] bool is_deleted(std::string_view normalised_path) const;
    [[nodiscard]] std::size_t deleted_count() const;
    void replace_deleted(PathSet paths);

    // The regular files of "current" as last listed, so that a request for a path it does not hold
    // costs no file-system call. False only when the listing is known and lacks the path; a present
    // path is still read from the disk. Unknown (never listed, or the listing failed): true.
    [[nodiscard]] bool may_hold_current_file(std::string_view normalised_path) const;
    void replace_current_files(std::optional<PathSet> paths);

    // Both answers for one request path under one lock: whether "current" may hold it (as
    // may_hold_current_file) and whether it is removed (as is_deleted).
    struct PathStanding {
        bool may_hold_current_file = true;
        bool deleted = false;
    };
    [[nodiscard]] PathStanding standing_of(const HashedPath& normalised_path) const;

private:
    FileSystem& files_;
    mutable std::shared_mutex state_mutex_;
    State state_;
    // The deleted set and the listing of "current", which every request asks together.
    mutable std::shared_mutex paths_mutex_;
    PathSet deleted_paths_;  // normalised package paths
    std::optional<PathSet> current_files_;
};

// Builds the overlay for the base version (possibly empty) in the application data folder, or
// in the relative folder "overlay" when there is none. A stored state of another base version
// (or none, with a non-empty base) resets the overlay: the version folders and "state.json" go,
// and a fresh state for the base is saved. With the same base the folders are first brought in
// line with the state (see reconcile_overlay_folders). Either way, the temporary copies of
// "state.json" that writes stopped half-way left beside it are removed first. It never fails: the
// program must start even when the disk refuses the write, so the state is then only kept in
// memory, and "[overlay] 初始化状态失败: ..." is logged.
[[nodiscard]] std::shared_ptr<Overlay> init_overlay(App& app, std::string_view base_version);
[[nodiscard]] std::shared_ptr<Overlay> init_overlay(FileSystem& files, std::filesystem::path root,
                                                    std::string_view base_version, const OverlayLog& log);

// Builds the overlay for the base version, confirms or rolls back an unconfirmed version (see
// check_pending_overlay) and registers the overlay as shared state, in that order, then registers
// the state of overlay updates (OverlayUpdates). Loop thread, from the setup step.
std::shared_ptr<Overlay> start_overlay(App& app, std::string_view base_version);

// Writes the state to "state.json" (creating the overlay folder) so that a crash leaves the old
// or the new bytes, never a torn file. The in-memory state is the caller's business.
[[nodiscard]] Result<void> save_overlay_state(const Overlay& overlay, const State& state);

// Rebuilds the deleted set from "current/overlay-manifest.json"; any failure gives an empty set.
void reload_deleted_set(Overlay& overlay);

// Lists the regular files of "current" (reached through real folders only, as read_overlay_file
// reaches them) for the overlay's in-memory view. Whatever changes "current" calls it afterwards,
// failed or not: start-up, an install's swap, a rollback. A listing that fails leaves the view
// unknown, and every request asks the disk again.
void reload_current_files(Overlay& overlay);
[[nodiscard]] bool is_deleted_path(const Overlay& overlay, std::string_view path);

// The bytes of the overlay file for a request path, or nothing: the path must pass the package
// path rule, must not be the manifest at the root, and must name a non-empty regular file reached
// through real folders of "current" (no link is followed, so nothing outside it is ever read).
// A path missing from the listing of "current" is answered without asking the disk.
[[nodiscard]] std::optional<std::string> read_overlay_file(const Overlay& overlay, std::string_view path);
// The same for a caller that asked the listing already (standing_of) and found that "current" may
// hold the path.
[[nodiscard]] std::optional<std::string> read_listed_overlay_file(const Overlay& overlay, std::string_view path);

// Whether a version folder (or any entry) is there: its metadata can be read. A failure to read
// it counts as absent.
[[nodiscard]] bool entry_exists(FileSystem& files, const std::filesystem::path& path);

// What a version folder holds. A folder gets its "overlay-manifest.json" last (an install
// rewrites it once the files are verified) and loses it first (remove_version_folder), so a folder
// without one is no version, only the remains of one that was being removed.
struct VersionFolder {
    bool exists = false;
    std::optional<std::string> version;  // the version its manifest names
};
// An error text when the manifest is there but cannot be read.
[[nodiscard]] Result<VersionFolder> look_at_version_folder(FileSystem& files, const std::filesystem::path& folder);
// The version that a version folder's own "overlay-manifest.json" names: nothing when the folder
// or its manifest does not exist, an error text when the manifest cannot be read.
[[nodiscard]] Result<std::optional<std::string>> version_in_folder(FileSystem& files,
                                                                   const std::filesystem::path& folder);
// Removes a version folder, its manifest first, so that a removal cut short leaves remains that
// no start takes for a version.
[[nodiscard]] Result<void> remove_version_folder(FileSystem& files, const std::filesystem::path& folder);

}  // namespace wrenholm
