#include "delivery/overlay.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/path_text.h"
#include "base/utf8.h"
#include "delivery/overlay_reconcile.h"
#include "delivery/package_manifest.h"
#include "framework/app.h"
#include "framework/leftover_copies.h"

namespace wrenholm {
namespace {

// Far above any state file; a larger one is damaged.
constexpr std::size_t kStateFileLimit = 64 * 1024;
// Far above the entries a package may bring; a "current" folder holding more was not made by an
// install, and its files are looked for on the disk instead of being listed.
constexpr std::size_t kListedEntryLimit = 100'000;

std::optional<std::string> read_text_file(FileSystem& files, const std::filesystem::path& path, std::size_t limit) {
    auto content = files.read_small(path, limit);
    if (!content || !*content) return std::nullopt;
    return std::move(**content);
}

// Folders of "current" on the way to a file, checked one by one so that no link leads elsewhere.
bool reached_through_folders(FileSystem& files, const std::filesystem::path& current, std::string_view path) {
    std::filesystem::path folder = current;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
        folder /= path_from_utf8(path.substr(start, slash - start));
        const auto info = files.info(folder);
        if (!info || info->kind != FileKind::Directory) return false;
        start = slash + 1;
    }
    return true;
}

// Adds the regular files under `folder` to `paths` as "/"-joined paths after `prefix`, entering
// only real folders. False when a listing or a query fails, or there are too many entries.
bool list_regular_files(FileSystem& files, const std::filesystem::path& folder, const std::string& prefix,
                        PathSet& paths, std::size_t& entries) {
    auto names = files.list(folder);
    if (!names) return false;
    std::ranges::sort(*names);  // the same order of queries on every file system
    for (const std::string& name : *names) {
        if (++entries > kListedEntryLimit) return false;
        const auto info = files.info(folder / path_from_utf8(name));
        if (!info) return false;
        if (info->kind == FileKind::Regular) {
            paths.insert(prefix + name);
        } else if (info->kind == FileKind::Directory) {
            if (!list_regular_files(files, folder / path_from_utf8(name), prefix + name + "/", paths, entries)) return false;
        }
    }
    return true;
}

}  // namespace

Overlay::Overlay(FileSystem& files, std::filesystem::path root_folder, std::string base_version)
    : root(std::move(root_folder)), base(std::move(base_version)), files_(files) {}

State Overlay::state() const {
    const std::shared_lock lock(state_mutex_);
    return state_;
}

void Overlay::replace_state(State next) {
    const std::unique_lock lock(state_mutex_);
    state_ = std::move(next);
}

bool Overlay::is_deleted(std::string_view normalised_path) const {
    return standing_of(HashedPath(normalised_path)).deleted;
}

std::size_t Overlay::deleted_count() const {
    const std::shared_lock lock(paths_mutex_);
    return deleted_paths_.size();
}

void Overlay::replace_deleted(PathSet paths) {
    // The old set is freed after the lock is given back.
    const std::unique_lock lock(paths_mutex_);
    std::swap(deleted_paths_, paths);
}

bool Overlay::may_hold_current_file(std::string_view normalised_path) const {
    return standing_of(HashedPath(normalised_path)).may_hold_current_file;
}

Overlay::PathStanding Overlay::standing_of(const HashedPath& normalised_path) const {
    const std::shared_lock lock(paths_mutex_);
    return {.may_hold_current_file = !current_files_ || current_files_->contains(normalised_path),
            .deleted = deleted_paths_.contains(normalised_path)};
}

void Overlay::replace_current_files(std::optional<PathSet> paths) {
    // The old view is freed after the lock is given back.
    std::optional<PathSet> old;
    const std::unique_lock lock(paths_mutex_);
    old = std::exchange(current_files_, std::move(paths));
}

Result<void> save_overlay_state(const Overlay& overlay, const State& state) {
    if (auto made = overlay.files().create_directories(overlay.root); !made) return made;
    return overlay.files().write_atomically(overlay.root / kOverlayStateFile, write_overlay_state(state));
}

bool entry_exists(FileSystem& files, const std::filesystem::path& path) {
    const auto info = files.info(path);
    return info && info->kind != FileKind::Missing;
}

Result<VersionFolder> look_at_version_folder(FileSystem& files, const std::filesystem::path& folder) {
    auto info = WRENHOLM_TRY_TAKE(files.info(folder));
    if (info.kind == FileKind::Missing) return VersionFolder{};
    auto text = WRENHOLM_TRY_TAKE(files.read_small(folder / kPackageManifestFile, kPackageSizeLimit));
    if (!text) return VersionFolder{.exists = true, .version = std::nullopt};
    auto manifest = WRENHOLM_TRY_TAKE(read_package_manifest(*text));
    return VersionFolder{.exists = true, .version = std::move(manifest.version)};
}

Result<std::optional<std::string>> version_in_folder(FileSystem& files, const std::filesystem::path& folder) {
    auto found = WRENHOLM_TRY_TAKE(look_at_version_folder(files, folder));
    return std::move(found.version);
}

Result<void> remove_version_folder(FileSystem& files, const std::filesystem::path& folder) {
    WRENHOLM_TRY(files.remove(folder / kPackageManifestFile));
    return files.remove_all(folder);
}

void reload_deleted_set(Overlay& overlay) {
    PathSet deleted;
    const auto path = overlay.folder(kCurrentFolder) / kPackageManifestFile;
    if (auto text = read_text_file(overlay.files(), path, kPackageSizeLimit)) {
        if (auto manifest = read_package_manifest(*text)) {
            for (const std::string& entry : manifest->deleted) {
                if (auto normalised = normalize_package_path(entry)) deleted.insert(std::move(*normalised));
            }
        }
    }
    overlay.replace_deleted(std::move(deleted));
}

void reload_current_files(Overlay& overlay) {
    FileSystem& files = overlay.files();
    const std::filesystem::path current = overlay.folder(kCurrentFolder);
    const auto info = files.info(current);
    std::optional<PathSet> listed;
    if (info && info->kind == FileKind::Missing) {
        listed.emplace();
    } else if (info && info->kind == FileKind::Directory) {
        PathSet paths;
        std::size_t entries = 0;
        if (list_regular_files(files, current, std::string(), paths, entries)) listed = std::move(paths);
    }
    // Anything else ("current" a link, a file, or a query that failed) stays unknown: the disk decides.
    overlay.replace_current_files(std::move(listed));
}

bool is_deleted_path(const Overlay& overlay, std::string_view path) { return overlay.is_deleted(path); }

std::optional<std::string> read_overlay_file(const Overlay& overlay, std::string_view path) {
    // An accepted path is its own normalised form, so the listing is asked before anything else.
    if (!overlay.may_hold_current_file(path)) return std::nullopt;
    return read_listed_overlay_file(overlay, path);
}

std::optional<std::string> read_listed_overlay_file(const Overlay& overlay, std::string_view path) {
    const auto normalised = normalize_package_path(path);
    if (!normalised || *normalised == kPackageManifestFile) return std::nullopt;
    FileSystem& files = overlay.files();
    const std::filesystem::path current = overlay.folder(kCurrentFolder);
    if (!reached_through_folders(files, current, *normalised)) return std::nullopt;
    const std::filesystem::path file = current / path_from_utf8(*normalised);
    const auto info = files.info(file);
    if (!info || info->kind != FileKind::Regular) return std::nullopt;
    auto content = read_text_file(files, file, kPackageSizeLimit);
    if (!content || content->empty()) return std::nullopt;
    return content;
}

std::shared_ptr<Overlay> init_overlay(FileSystem& files, std::filesystem::path root, std::string_view base_version,
                                      const OverlayLog& log) {
    auto overlay = std::make_shared<Overlay>(files, std::move(root), std::string(base_version));
    // A write stopped half-way leaves its temporary copy beside the file for good: beside "state.json",
    // and beside the staging manifest, which an install rewrites (and which the reconcile below may
    // move into "current" or "previous" with its folder). No install runs before the start is done.
    remove_leftover_copies(files, overlay->root / kOverlayStateFile);
    remove_leftover_copies(files, overlay->folder(kStagingFolder) / kPackageManifestFile);

    std::optional<State> stored;
    if (auto text = read_text_file(files, overlay->root / kOverlayStateFile, kStateFileLimit)) {
        stored = read_overlay_state(*text);
    }
    const State read = stored.value_or(State{});

    if (read.base_version == overlay->base) {
        overlay->replace_state(read);
        // Without a stored record there is nothing to bring the folders in line with.
        if (stored) reconcile_overlay_folders(*overlay, log);
    } else {
        (void)remove_version_folder(files, overlay->folder(kCurrentFolder));
        (void)remove_version_folder(files, overlay->folder(kPreviousFolder));
        (void)remove_version_folder(files, overlay->folder(kStagingFolder));
        (void)files.remove(overlay->root / kOverlayStateFile);
        State fresh{overlay->base, {}, {}, {}, false};
        overlay->replace_state(fresh);
        if (auto saved = save_overlay_state(*overlay, fresh); !saved) {
            log("[overlay] 初始化状态失败: " + saved.error().message);
        }
    }
    reload_deleted_set(*overlay);
    reload_current_files(*overlay);
    return overlay;
}

std::shared_ptr<Overlay> init_overlay(App& app, std::string_view base_version) {
    auto data_dir = app.app_data_dir();
    std::filesystem::path root = data_dir ? *data_dir / kOverlayFolder : std::filesystem::path(kOverlayFolder);
    return init_overlay(app.files(), std::move(root), base_version, [&app](std::string_view line) { app.log(line); });
}

}  // namespace wrenholm
