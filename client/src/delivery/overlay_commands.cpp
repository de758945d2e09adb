#include "delivery/overlay_commands.h"

#include <memory>
#include <utility>

#include "base/url.h"
#include "build_settings.h"
#include "delivery/overlay.h"
#include "delivery/update_lock.h"

namespace wrenholm {
Result<void> check_overlay_caller(Window& window) {
    auto page = WRENHOLM_TRY_TAKE(Url::parse(window.webview().url()));
    // The parser drops a default port, so an https URL with no port left is on 443.
    const bool allowed = window.label() == "main" && page.scheme() == "https" && !page.port().has_value() &&
                         (page.host() == build_settings::main_host || page.host() == build_settings::app_host);
    if (!allowed) return fail(std::string(kOverlayCallerRefused));
    return {};
}

Result<Json> overlay_status(App& app, Window& window) {
    WRENHOLM_TRY(check_overlay_caller(window));
    const auto overlay = app.state<Overlay>();
    if (!overlay) return fail(std::string(kOverlayMissing));
    const State state = overlay->state();
    Json status = Json::object();
    status["baseVersion"] = state.base_version;
    status["currentVersion"] = state.current_version;
    status["pendingVersion"] = state.pending_version;
    status["progressSupported"] = true;
    return status;
}

void overlay_mark_ok(App& app, Window& window, std::function<void(Result<void>)> done) {
    if (auto caller = check_overlay_caller(window); !caller) return done(std::move(caller));
    const auto overlay = app.state<Overlay>();
    const auto updates = app.state<OverlayUpdates>();
    if (!overlay || !updates) return done(fail(std::string(kOverlayMissing)));
    auto confirmed = confirm_pending_version(*overlay);
    if (!confirmed) return done(fail(std::move(confirmed.error())));
    if (!*confirmed) return done({});

    // Removing a version folder takes long, so the update worker does it. Its one thread keeps the
    // removal in order with the updates: one accepted after this confirmation does its work behind
    // it, and none accepted earlier can still be at work, since none gets past its checks while a
    // version is pending.
    updates->worker().post([overlay, done = std::move(done)] { done(remove_previous_folder(*overlay)); });
}

Result<bool> confirm_pending_version(Overlay& overlay) {
    State next = overlay.state();
    if (next.pending_version.empty()) return false;
    next.previous_version.clear();
    next.pending_version.clear();
    next.pending_seen = false;
    WRENHOLM_TRY(save_overlay_state(overlay, next));
    overlay.replace_state(std::move(next));
    return true;
}

Result<void> remove_previous_folder(Overlay& overlay) {
    FileSystem& files = overlay.files();
    const std::filesystem::path previous = overlay.folder(kPreviousFolder);
    if (!entry_exists(files, previous)) return {};
    auto removed = remove_version_folder(files, previous);
    if (!removed) return fail(io_error_text(std::move(removed.error())));
    return {};
}

void overlay_apply(App& app, Window& window, OverlayUpdateRequest request,
                   std::function<void(Result<void>)> done) {
    if (auto caller = check_overlay_caller(window); !caller) return done(std::move(caller));
    auto overlay = app.state<Overlay>();
    auto updates = app.state<OverlayUpdates>();
    if (!overlay || !updates) return done(fail(std::string(kOverlayMissing)));
    ProgressCallback progress = [&app, label = window.label(), version = request.version](
                                    std::string_view phase, std::uint64_t downloaded,
                                    std::optional<std::uint64_t> total) {
        emit_overlay_progress(app, label, version, phase, downloaded, total);
    };
    apply_overlay_update(OverlayUpdateJob{.overlay = std::move(overlay),
                                          .updates = std::move(updates),
                                          .loop = app.loop(),
                                          .http = app.http(),
                                          .request = std::move(request),
                                          .progress = std::move(progress),
                                          .done = std::move(done),
                                          .stop = app.closing()});
}

std::string overlay_progress_script(std::string_view version, std::string_view phase, std::uint64_t downloaded,
                                    std::optional<std::uint64_t> total) {
    // Members in byte order of their keys.
    Json detail = Json::object();
    detail["downloaded"] = downloaded;
    detail["phase"] = std::string(phase);
    detail["total"] = total ? Json(*total) : Json(nullptr);
    detail["version"] = std::string(version);
    return "window.dispatchEvent(new CustomEvent('" + std::string(kOverlayProgressEvent) +
           "', {detail:" + to_json_compact_script_safe(detail) + "}));";
}

void emit_overlay_progress(App& app, const std::string& window_label, const std::string& version,
                           std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    app.post([&app, window_label, script = overlay_progress_script(version, phase, downloaded, total)] {
        if (const auto window = app.window(window_label)) window->webview().evaluate_script(script);
    });
}

}  // namespace wrenholm
