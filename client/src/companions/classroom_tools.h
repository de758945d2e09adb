#pragma once

// The classroom-tools float: the frameless always-on-top window "classroom-tools" showing the
// embedded "classroom-float.html", opened by the main page with a snapshot of its tools, the pulse
// that asks the main page for fresh snapshots while the float is open, and its closing. The
// window is made on the first opening and never destroyed: closing only hides it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "companions/tools_state.h"
#include "framework/app.h"

namespace wrenholm {

inline constexpr std::string_view kToolsWindowLabel = "classroom-tools";
inline constexpr std::string_view kToolsWindowPage = "classroom-float.html";
inline constexpr std::string_view kToolsWindowTitle = "萤石课苑 · 课堂工具";
inline constexpr LogicalSize kToolsWindowMinSize{280, 96};
inline constexpr std::chrono::milliseconds kToolsPulseInterval{50};
// How long a stored snapshot stays usable without a new publish.
inline constexpr std::chrono::seconds kToolsSnapshotFreshFor{6};

inline constexpr std::string_view kToolsCallerRefused = "课堂浮窗调用来源无效";
inline constexpr std::string_view kToolsSnapshotRefused = "课堂浮窗数据无效";

// The checks of an opening that change nothing: the caller must be "main" and the snapshot valid
// with a known tool. Gives the float's inner size. Any thread.
Result<LogicalSize> check_tools_opening(std::string_view caller_label, const Json& snapshot);

// The asynchronous page command: checks on the calling thread, then the loop stores the snapshot,
// makes or reuses the window, brings it up and starts a new opening, and answers the reply.
void classroom_tools_open(App& app, std::string caller_label, Json snapshot, Reply reply);

// The part of an opening that runs on the loop, after the checks.
Result<void> open_tools_window(App& app, Json snapshot, LogicalSize size);

// How the float's window is made.
[[nodiscard]] WindowSpec tools_window_spec(App& app, LogicalSize size);

// The float's web view goes nowhere but the local app origin of the running desktop: scheme, host
// and port exactly as `local_origin` has them.
[[nodiscard]] bool allow_tools_navigation(std::string_view local_origin, const std::string& url);

// A new opening: a new generation and its pulse, the first tick kToolsPulseInterval from now. Loop.
void start_tools_generation(App& app);

// One tick of the pulse of opening `generation`: ends with a reset or a new opening; sends a pulse
// to the main page when none is pending; then waits for the next tick. Loop.
void run_tools_pulse(App& app, std::uint64_t generation);

// The script that asks the main page for a fresh snapshot.
[[nodiscard]] std::string tools_pulse_script(std::uint64_t generation, std::uint64_t pulse_id);

// Forgets the snapshot, ends the opening and hides the float. No page is told. Loop.
void reset_tools_state(App& app);

// The float was closed from its own side: reset, then tell the main page. Loop.
void close_tools_window(App& app);

// The float's window events: a close request only hides it (true keeps the window). Loop.
bool on_tools_window_event(App& app, const WindowEvent& event);

}  // namespace wrenholm
