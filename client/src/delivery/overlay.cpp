#include "delivery/overlay.h"

#include <mutex>
#include <utility>

#include "base/json.h"
#include "delivery/package_manifest.h"
#include "framework/app.h"

namespace wrenholm {
namespace {

constexpr std::string_view kCurrent = "current";
constexpr std::string_view kPrevious = "previous";
constexpr std::string_view kStaging = "staging";
constexpr std::string_view kManifestFile = "overlay-manifest.json";
// Far above any state file; a larger one is damaged.
constexpr std::size_t kStateFileLimit = 64 * 1024;

// Nothing larger than a settings file is read as a manifest.
constexpr std::size_t kManifestFileLimit = 4 * 1024 * 1024;

// Exists when the entry's metadata can be read; a file counts as well as a folder.
bool entry_exists(FileSystem& files, const std::filesystem::path& path) {
    const auto info = files.info(path);
    return info && info->kind != FileKind::Missing;
}

Result<std::string> text_field(const Json& value) {
    if (!value.is_string()) return fail("not a string");
    return value.get<std::string>();
}

std::optional<State> state_from_fields(const Json& base, const Json& current, const Json& previous,
                                       const Json& pending, const Json& seen) {
    auto base_text = text_field(base);
    auto current_text = text_field(current);
    auto previous_text = text_field(previous);
    auto pending_text = text_field(pending);
    if (!base_text || !current_text || !previous_text || !pending_text || !seen.is_boolean()) return std::nullopt;
    return State{std::move(*base_text), std::move(*current_text), std::move(*previous_text),
                 std::move(*pending_text), seen.get<bool>()};
}

std::optional<std::string> read_text_file(FileSystem& files, const std::filesystem::path& path, std::size_t limit) {
    auto content = files.read_small(path, limit);
    if (!content || !*content) return std::nullopt;
    return std::move(**content);
}

void log_line(App& app, const std::string& line) { app.log(line); }

// Rolls a pending, already started version back to the previous one. The folders are put back
// as far as they can be when a step fails.
Result<void> roll_back(Overlay& overlay) {
    FileSystem& files = *overlay.files;
    const auto entry_exists = [&files](const std::filesystem::path& path) { return wrenholm::entry_exists(files, path); };
    const auto remove_tree = [&files](const std::filesystem::path& path) { return files.remove_all(path); };
    const auto rename_entry = [&files](const std::filesystem::path& from, const std::filesystem::path& to) {
        return files.rename(from, to);
    };
    const std::filesystem::path current = overlay.root / kCurrent;
    const std::filesystem::path previous = overlay.root / kPrevious;
    const std::filesystem::path staging = overlay.root / kStaging;

    if (entry_exists(staging)) {
        WRENHOLM_TRY(remove_tree(staging));
    }
    if (entry_exists(current)) {
        WRENHOLM_TRY(rename_entry(current, staging));
    }
    const bool had_previous = entry_exists(previous);
    if (had_previous) {
        if (auto moved = rename_entry(previous, current); !moved) {
            if (entry_exists(staging)) (void)rename_entry(staging, current);
            return moved;
        }
    }

    State next = overlay.current_state();
    next.current_version = std::exchange(next.previous_version, std::string());
    next.pending_version.clear();
    next.pending_seen = false;
    if (auto saved = save_overlay_state(overlay, next); !saved) {
        if (had_previous && entry_exists(current)) (void)rename_entry(current, previous);
        if (entry_exists(staging)) (void)rename_entry(staging, current);
        return saved;
    }
    overlay.replace_state(std::move(next));
    if (entry_exists(staging)) (void)remove_tree(staging);
    reload_deleted_set(overlay);
    return {};
}

}  // namespace

State Overlay::current_state() const {
    const std::shared_lock lock(state_mutex);
    return state;
}

void Overlay::replace_state(State next) {
    const std::unique_lock lock(state_mutex);
    state = std::move(next);
}

std::optional<State> read_overlay_state(std::string_view text) {
    auto document = parse_json_strict(text);
    if (!document) return std::nullopt;
    const Json& value = *document;
    if (value.is_array()) {
        if (value.size() != 5) return std::nullopt;
        return state_from_fields(value[0], value[1], value[2], value[3], value[4]);
    }
    if (!value.is_object()) return std::nullopt;
    const auto base = value.find("base_version");
    const auto current = value.find("current_version");
    const auto previous = value.find("previous_version");
    const auto pending = value.find("pending_version");
    const auto seen = value.find("pending_seen");
    if (base == value.end() || current == value.end() || previous == value.end() || pending == value.end() ||
        seen == value.end()) {
        return std::nullopt;
    }
    return state_from_fields(*base, *current, *previous, *pending, *seen);
}

Result<void> save_overlay_state(const Overlay& overlay, const State& state) {
    Json document = Json::object();
    document["base_version"] = state.base_version;
    document["current_version"] = state.current_version;
    document["previous_version"] = state.previous_version;
    document["pending_version"] = state.pending_version;
    document["pending_seen"] = state.pending_seen;
    WRENHOLM_TRY(overlay.files->create_directories(overlay.root));
    return overlay.files->write_atomically(overlay.root / kOverlayStateFile, to_json_pretty(document));
}

void reload_deleted_set(Overlay& overlay) {
    std::unordered_set<std::string> deleted;
    if (auto text = read_text_file(*overlay.files, overlay.root / kCurrent / kManifestFile, kManifestFileLimit)) {
        if (auto manifest = read_package_manifest(*text)) {
            for (const std::string& path : manifest->deleted) {
                if (auto normalised = normalize_package_path(path)) deleted.insert(std::move(*normalised));
            }
        }
    }
    const std::unique_lock lock(overlay.deleted_mutex);
    overlay.deleted_paths = std::move(deleted);
}

bool is_deleted_path(const Overlay& overlay, std::string_view path) {
    const std::shared_lock lock(overlay.deleted_mutex);
    return overlay.deleted_paths.contains(std::string(path));
}

std::shared_ptr<Overlay> init_overlay(App& app, std::string_view base_version) {
    auto overlay = std::make_shared<Overlay>();
    auto data_dir = app.app_data_dir();
    overlay->root = data_dir ? *data_dir / kOverlayFolder : std::filesystem::path(kOverlayFolder);
    overlay->base = std::string(base_version);
    overlay->files = &app.files();

    std::optional<State> stored;
    if (auto text = read_text_file(app.files(), overlay->root / kOverlayStateFile, kStateFileLimit)) stored = read_overlay_state(*text);
    const State read = stored.value_or(State{});

    if (read.base_version == overlay->base) {
        overlay->state = read;
    } else {
        FileSystem& files = app.files();
        (void)files.remove_all(overlay->root / kCurrent);
        (void)files.remove_all(overlay->root / kPrevious);
        (void)files.remove_all(overlay->root / kStaging);
        (void)files.remove(overlay->root / kOverlayStateFile);
        overlay->state = State{overlay->base, {}, {}, {}, false};
        if (auto saved = save_overlay_state(*overlay, overlay->state); !saved) {
            log_line(app, "[overlay] 初始化状态失败: " + saved.error().message);
        }
    }
    reload_deleted_set(*overlay);
    return overlay;
}

std::shared_ptr<Overlay> start_overlay(App& app, std::string_view base_version) {
    std::shared_ptr<Overlay> overlay = init_overlay(app, base_version);
    check_pending_overlay(app, *overlay);
    app.manage(overlay);
    return overlay;
}

void check_pending_overlay(App& app, Overlay& overlay) {
    State copy = overlay.current_state();
    if (copy.pending_version.empty()) return;
    if (!copy.pending_seen) {
        copy.pending_seen = true;
        if (auto saved = save_overlay_state(overlay, copy); !saved) {
            log_line(app, "[overlay] 记录待确认启动失败: " + saved.error().message);
            return;
        }
        overlay.replace_state(std::move(copy));
        return;
    }
    log_line(app, "[overlay] 未确认版本 " + copy.pending_version + "，回滚到 " + copy.previous_version);
    if (auto rolled_back = roll_back(overlay); !rolled_back) {
        log_line(app, "[overlay] 回滚失败: " + rolled_back.error().message);
    }
}

}  // namespace wrenholm
