#pragma once

// Everything the client builds once its loop runs, kept in one function because the order is
// the design: shared states before the handlers that read them, the overlay before the resource
// delivery that serves from it, window handlers after everything they touch. The start-up lock is
// held to the very end so that a second launch waiting on it hands over to a client whose windows,
// tray and handlers all exist, never to one half built.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/window_config.h"
#include "framework/app.h"
#include "framework/system.h"

namespace wrenholm {

// Keeps the tray icon for the rest of the run.
struct TrayIcon {
    std::shared_ptr<Tray> tray;
};

inline constexpr std::string_view kMainWindowConfigMissing = "online main window config";
inline constexpr double kMainWindowScreenShare = 0.92;

// 92 % of the monitor's full size (not its work area), each side floored and limited to the
// unsigned 32-bit range.
[[nodiscard]] PhysicalSize main_window_size(const Monitor& monitor);

// The "version" member of "release-source.json" when the bytes are a JSON object whose "version"
// is a string; the empty text in every other case.
[[nodiscard]] std::string base_version_from(const std::optional<std::string>& release_source);

// The main window as configured, but opened on "about:blank" with the main web view's script and
// handlers in place before its first page.
[[nodiscard]] WindowSpec main_window_spec(App& app, const WindowConfig& record);

// The setup step. Errors of building the main window, starting resource delivery, building the
// menu or the tray abort it (the lock is given up first); broken invariants (no "main" record, a
// start-up window missing) end the process through the fatal path.
[[nodiscard]] Result<void> setup_shell(std::unique_ptr<LockGuard> lock, App& app);

}  // namespace wrenholm
