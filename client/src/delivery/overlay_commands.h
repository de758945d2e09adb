#pragma once

// The page commands of the overlay: its status, the confirmation of an installed version, and the
// installation of a package with its progress as page events. An installed package replaces the
// pages the client serves from then on, so only the maker's own online page in the main window may
// ask for one; the caller is checked again here, not only by the access table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "framework/app.h"
#include "delivery/overlay_update.h"

namespace wrenholm {

inline constexpr std::string_view kOverlayCallerRefused = "覆盖层命令只允许双生产线路的主窗口调用";
inline constexpr std::string_view kOverlayMissing = "覆盖层未初始化";
inline constexpr std::string_view kOverlayProgressEvent = "wrenholm:overlay-progress";

// The window "main" showing an https page on port 443 of the main or the app. host.
[[nodiscard]] Result<void> check_overlay_caller(Window& window);

// {"baseVersion", "currentVersion", "pendingVersion", "progressSupported": true}.
[[nodiscard]] Result<Json> overlay_status(App& app, Window& window);

// Confirms the pending version: the state loses its previous and pending versions and is saved,
// then the "previous" folder is removed on the update worker. `done` gets the outcome (any thread).
void overlay_mark_ok(App& app, Window& window, std::function<void(Result<void>)> done);

// The two steps of a confirmation. The first saves the state without its previous and pending
// versions (false when nothing was pending: nothing done); the second removes the "previous" folder,
// which the state no longer names.
[[nodiscard]] Result<bool> confirm_pending_version(Overlay& overlay);
[[nodiscard]] Result<void> remove_previous_folder(Overlay& overlay);

// Installs a package; `done` gets the outcome (any thread). Loop thread.
void overlay_apply(App& app, Window& window, OverlayUpdateRequest request, std::function<void(Result<void>)> done);

// The script that dispatches one progress event in a page.
[[nodiscard]] std::string overlay_progress_script(std::string_view version, std::string_view phase,
                                                  std::uint64_t downloaded, std::optional<std::uint64_t> total);

// Sends one progress event to the page of the window (from any thread; evaluated on the loop, its
// failure ignored).
void emit_overlay_progress(App& app, const std::string& window_label, const std::string& version,
                           std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total);

}  // namespace wrenholm
