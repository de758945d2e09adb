#include "companions/classroom_tools.h"

#include <memory>
#include <utility>

#include "base/url.h"
#include "framework/command_routes.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

void schedule_pulse(App& app, std::uint64_t generation) {
    app.post_after(kToolsPulseInterval, [&app, generation] { run_tools_pulse(app, generation); });
}

// A page that threw on a pulse keeps its float: the call is optional, and what the page does with it is
// its own. A pulse that could not reach the page ends the opening, unless a newer one began while the
// outcome was on its way.
void pulse_sent(App& app, std::uint64_t generation, const Result<void>& sent) {
    if (sent || sent.error().kind != ErrorKind::unreachable) return;
    const auto tools = app.state<ToolsState>();
    if (tools && tools->pulse().generation == generation) reset_tools_state(app);
}

}  // namespace

Result<LogicalSize> check_tools_opening(std::string_view caller_label, const Json& snapshot) {
    if (caller_label != kMainWindowLabel) return fail(std::string(kToolsCallerRefused));
    if (!validate_tools_snapshot(snapshot)) return fail(std::string(kToolsSnapshotRefused));
    return tools_layout_size(opening_layout(snapshot));
}

void classroom_tools_open(App& app, std::string caller_label, Json snapshot, Reply reply) {
    // The checks read only the arguments, so the worker does them; windows belong to the loop.
    auto size = check_tools_opening(caller_label, snapshot);
    if (!size) return reply.reject(std::move(size.error().message));
    app.post([&app, caller = std::move(caller_label), snapshot = std::move(snapshot), size = *size,
              reply = std::move(reply)]() mutable {
        if (!app.window(caller)) return reply.reject(std::string(kNotAWindowWebview));
        reply.answer(open_tools_window(app, std::move(snapshot), size));
    });
}

Result<void> open_tools_window(App& app, Json snapshot, LogicalSize size) {
    const auto tools = app.state<ToolsState>();
    if (!tools) return fail("ToolsState is not registered");
    // From here on a failure leaves the new snapshot stored.
    tools->store(std::move(snapshot), app.loop().now());

    std::shared_ptr<Window> window = app.window(std::string(kToolsWindowLabel));
    if (!window) {
        auto created = WRENHOLM_TRY_TAKE(app.desktop().create_window(tools_window_spec(app, size)));
        window = std::move(created);
        window->set_event_handler([&app](const WindowEvent& event) { return on_tools_window_event(app, event); });
    }
    if (auto step = window->unminimize(); !step) return step;
    if (auto step = window->show(); !step) return step;
    if (auto step = window->set_focus(); !step) return step;
    start_tools_generation(app);
    return {};
}

WindowSpec tools_window_spec(App& app, LogicalSize size) {
    WindowSpec spec;
    spec.label = std::string(kToolsWindowLabel);
    spec.url = std::string(kToolsWindowPage);
    spec.url_is_external = false;
    spec.title = std::string(kToolsWindowTitle);
    spec.size = size;
    spec.min_size = kToolsWindowMinSize;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    // Without a taskbar button a minimised float could not be brought back until the page asks for it.
    spec.minimizable = false;
    spec.resizable = true;
    spec.visible = false;
    spec.on_navigation = [local_origin = app.desktop().local_origin()](const std::string& url) {
        return allow_tools_navigation(local_origin, url);
    };
    return spec;
}

bool allow_tools_navigation(std::string_view local_origin, const std::string& url) {
    const auto target = Url::parse(url);
    const auto origin = Url::parse(local_origin);
    if (!target || !origin) return false;
    return target->scheme() == origin->scheme() && !target->host().empty() && target->host() == origin->host() &&
           target->port() == origin->port() && target->username().empty() && target->password().empty();
}

void start_tools_generation(App& app) {
    const auto tools = app.state<ToolsState>();
    if (!tools) return;
    schedule_pulse(app, tools->begin_opening());
}

void run_tools_pulse(App& app, std::uint64_t generation) {
    const auto tools = app.state<ToolsState>();
    if (!tools || !tools->has_snapshot()) return;
    const PulseStep step = tools->next_pulse(generation);
    if (step.kind == PulseStep::Kind::stop) return;
    if (step.kind == PulseStep::Kind::send) {
        // Without the main window the pulse stays pending until the next opening or reset.
        const std::shared_ptr<Window> main = app.window(std::string(kMainWindowLabel));
        if (!main) return;
        main->webview().evaluate_script(tools_pulse_script(generation, step.pulse_id),
                                        [&app, generation](Result<void> sent) { pulse_sent(app, generation, sent); });
    }
    schedule_pulse(app, generation);
}

std::string tools_pulse_script(std::uint64_t generation, std::uint64_t pulse_id) {
    return "window.__classroomFloatPulse?.(" + std::to_string(generation) + "," + std::to_string(pulse_id) + ")";
}

void reset_tools_state(App& app) {
    if (const auto tools = app.state<ToolsState>()) {
        tools->drop_snapshot();
        tools->end_opening();
    }
    if (const auto window = app.window(std::string(kToolsWindowLabel))) (void)window->hide();
}

void close_tools_window(App& app) {
    reset_tools_state(app);
    if (const auto main = app.window(std::string(kMainWindowLabel))) {
        main->webview().evaluate_script("window.__classroomFloatClosed?.()");
    }
}

bool on_tools_window_event(App& app, const WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return false;
    close_tools_window(app);
    return true;
}

}  // namespace wrenholm
