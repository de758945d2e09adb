/*
 * Carries out the classroom-tools commands other than the opening. Each one first compares the
 * caller's window label with "main" or with the float's label. Main-page commands store a snapshot
 * in the shared ToolsState, acknowledge a pulse, reset the float or bring the main window forward.
 * Float commands read the snapshot while it is fresh, or send a tool operation. A tool operation
 * must pass a type allow-list and a size limit. Except for "main" and "close", it then needs a
 * fresh, matching scope from ToolsState before it resizes the float or runs as a script in the
 * main page.
 */
#include "companions/classroom_tools_commands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "companions/classroom_tools.h"
#include "companions/pet_widget_window.h"
#include "companions/tools_state.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// The allowed operation types: "main", "close" and "layout" are handled in this file, and the
// other seven are forwarded to the main page as a script.
constexpr std::array<std::string_view, 10> kToolOperations = {
    "main", "close", "layout", "draw", "timerSet", "timerEnd", "timerReset", "timerToggle", "drawMode", "drawReset",
};

// ToolsState is looked up on every call, and its absence is an error rather than a crash.
Result<std::shared_ptr<ToolsState>> tools_state(App& app) {
    auto tools = app.state<ToolsState>();
    if (!tools) return fail("ToolsState is not registered");
    return tools;
}

// An exact comparison: a label that differs in any way, an empty one included, gets the same
// refusal.
Result<void> require_caller(std::string_view caller_label, std::string_view expected) {
    if (caller_label != expected) return fail(std::string(kToolsCallerRefused));
    return {};
}

// The six-second freshness window as nanoseconds (6,000,000,000), the duration given to both
// ToolsState freshness checks below.
std::chrono::nanoseconds fresh_for() { return kToolsSnapshotFreshFor; }

}  // namespace

Result<void> classroom_tools_publish(App& app, std::string_view caller_label, Json snapshot) {
    if (auto caller = require_caller(caller_label, kMainWindowLabel); !caller) return caller;
    // Validation comes before ToolsState is touched, so a malformed snapshot never reaches the
    // stored state.
    if (!validate_tools_snapshot(snapshot)) return fail(std::string(kToolsSnapshotRefused));
    auto tools = WRENHOLM_TRY_TAKE(tools_state(app));
    // Only `replaced` succeeds; a publish to a closed float or to a changed scope becomes the
    // matching page error.
    switch (tools->publish(std::move(snapshot), app.loop().now())) {
        case PublishOutcome::replaced:
            return {};
        case PublishOutcome::closed:
            return fail(std::string(kToolsFloatClosed));
        case PublishOutcome::scope_changed:
            return fail(std::string(kToolsScopeChanged));
    }
    return {};
}

Result<void> classroom_tools_pulse_ack(App& app, std::string_view caller_label, std::uint64_t generation,
                                       std::uint64_t pulse_id) {
    if (auto caller = require_caller(caller_label, kMainWindowLabel); !caller) return caller;
    auto tools = WRENHOLM_TRY_TAKE(tools_state(app));
    // An acknowledgement of an earlier opening or pulse changes nothing and is no error.
    (void)tools->acknowledge(generation, pulse_id);
    return {};
}

Result<void> classroom_tools_close(App& app, std::string_view caller_label) {
    if (auto caller = require_caller(caller_label, kMainWindowLabel); !caller) return caller;
    // Uses the reset rather than close_tools_window, because the main page asked for this itself
    // and needs no notice back.
    reset_tools_state(app);
    return {};
}

Result<void> classroom_tools_show_main(App& app, std::string_view caller_label) {
    if (auto caller = require_caller(caller_label, kMainWindowLabel); !caller) return caller;
    show_main_window(app);
    return {};
}

Result<Json> classroom_tools_snapshot(App& app, std::string_view caller_label) {
    // Unlike the main-page commands above, only the float's own page may read the snapshot.
    WRENHOLM_TRY(require_caller(caller_label, kToolsWindowLabel));
    auto tools = WRENHOLM_TRY_TAKE(tools_state(app));
    auto snapshot = tools->snapshot_younger_than(app.loop().now(), fresh_for());
    // A missing or stale snapshot is answered as JSON null, not as an error.
    return snapshot ? std::move(*snapshot) : Json(nullptr);
}

std::string tool_operation_script(const Json& operation) {
    // The optional call `?.(` does nothing when the page has defined no handler.
    return "window.__classroomFloatCommand?.(" + to_json_compact_script_safe(operation) + ")";
}

Result<void> classroom_tools_command(App& app, Window& caller, const Json& command) {
    // The label comes from the Window itself, which is kept because "layout" resizes that same
    // window.
    if (auto checked = require_caller(caller.label(), kToolsWindowLabel); !checked) return checked;
    const Json* type_member = json_member(command, "type");
    // A missing, non-string or unlisted type all give the same error.
    if (type_member == nullptr || !type_member->is_string() ||
        std::ranges::find(kToolOperations, type_member->get_ref<const std::string&>()) == kToolOperations.end()) {
        return fail(std::string(kUnknownToolOperation));
    }
    // The size is measured on the compact serialisation after the type check: 4,095 bytes pass,
    // and 4,096 are refused.
    if (to_json_compact(command).size() > kToolOperationLimit) return fail(std::string(kUnknownToolOperation));
    const std::string_view type = type_member->get_ref<const std::string&>();
    // "main" and "close" skip the freshness check, so they still work when the snapshot is stale
    // or the float was reset.
    if (type == "main") {
        show_main_window(app);
        return {};
    }
    if (type == "close") {
        close_tools_window(app);
        return {};
    }

    auto tools = WRENHOLM_TRY_TAKE(tools_state(app));
    const Json* scope = json_member(command, "scope");
    // A command without "scope" is checked with null in its place.
    switch (tools->check_operation(scope != nullptr ? *scope : Json(nullptr), app.loop().now(), fresh_for())) {
        case OperationCheck::fresh:
            break;
        case OperationCheck::closed:
            return fail(std::string(kToolsReopen));
        case OperationCheck::stale:
            return fail(std::string(kToolsStale));
    }

    if (type == "layout") {
        const Json* value = json_member(command, "value");
        // A missing "value" is read as an empty object. The logical size is then converted with
        // the float's own scale factor.
        auto size = WRENHOLM_TRY_TAKE(tools_layout_size(value != nullptr ? *value : Json::object()));
        auto scale = WRENHOLM_TRY_TAKE(caller.scale_factor());
        return caller.set_size(logical_to_physical(size, scale));
    }

    // The remaining seven types go to the main page. Success means only that the script was handed
    // to the main web view, not that the page carried it out.
    const std::shared_ptr<Window> main = app.window(std::string(kMainWindowLabel));
    if (!main) return fail(std::string(kToolsMainUnavailable));
    main->webview().evaluate_script(tool_operation_script(command));
    return {};
}

}  // namespace wrenholm
