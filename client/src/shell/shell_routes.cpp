/*
 * Maps each page command name to a handler that takes its arguments from the invocation, calls the
 * shell's widget, window or access-line functions and answers through `call.reply`. Most handlers
 * answer before they return, but `save_widget_image`, `select_client_line` and `show_context_menu`
 * hand a copy of the reply onward and answer later, once the write, selection or pop-up has ended.
 * All thirteen routes are registered as `CommandMode::sync` all the same.
 */
#include "shell/shell_routes.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "shell/access_lines.h"
#include "shell/widget_commands.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// Showing the main window reports no failure, so the page always gets null.
void show_main(App& app, Invocation& call) {
    show_main_window(app);
    call.reply.resolve(nullptr);
}

void start_drag_command(App& app, Invocation& call) {
    // The window is the one the call came from; a call without one is refused before any drag
    // starts.
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    call.reply.answer(start_drag(*window));
}

void move_widget_by_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    // Arguments are taken in order: window, then `deltaX`, then `deltaY`, and the first that fails
    // decides the refusal.
    auto delta_x = WRENHOLM_TAKE(call.reply, call.arg<double>("deltaX"));
    auto delta_y = WRENHOLM_TAKE(call.reply, call.arg<double>("deltaY"));
    call.reply.answer(move_widget_by(*window, delta_x, delta_y));
}

void save_widget_image_command(App& app, Invocation& call) {
    auto image_data = WRENHOLM_TAKE(call.reply, call.arg<std::string>("imageData"));
    // The reply is copied into the callback, so the page is answered only when the write has ended
    // and the handler returns before that.
    save_widget_image(app, std::move(image_data),
                      [reply = call.reply](Result<void> saved) { reply.answer(std::move(saved)); });
}

void load_widget_image_command(App& app, Invocation& call) {
    auto image = load_widget_image(app);
    // A missing or unusable picture is answered with JSON null rather than an error.
    call.reply.resolve(image ? Json(std::move(*image)) : Json(nullptr));
}

void show_context_menu_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    // The reply is passed on; it is answered when the menu closes or fails.
    show_context_menu(*window, app, call.reply);
}

void get_client_line_command(App& app, Invocation& call) {
    // Taking the calling window refuses calls it cannot resolve; the line is looked up by window
    // label and page URL.
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    answer_text(call.reply, get_client_line(app, call.window_label, call.page_url));
}

void select_client_line_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    auto line = WRENHOLM_TAKE(call.reply, call.arg<std::string>("line"));
    // Answered later, from the selection's completion.
    select_client_line(app, call.window_label, call.page_url, line,
                       [reply = call.reply](Result<void> selected) { reply.answer(std::move(selected)); });
}

void cancel_client_line_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    call.reply.answer(cancel_client_line(app, call.window_label, call.page_url));
}

// The offline edition's commands exist here only as stubs: their arguments are still taken, so a
// malformed call is refused as such, and then they refuse.
void offline_stub_with_text(Invocation& call, std::string_view key) {
    // The text is taken only to check it: a call without `pin` or `payload` gets the argument
    // error, not `kOfflineEditionOnly`.
    auto text = WRENHOLM_TAKE(call.reply, call.arg<std::string>(key));
    call.reply.reject(std::string(kOfflineEditionOnly));
}

void verify_teacher_pin(App& /*app*/, Invocation& call) { offline_stub_with_text(call, "pin"); }
void save_rollback_backup(App& /*app*/, Invocation& call) { offline_stub_with_text(call, "payload"); }
void export_offline_backup(App& /*app*/, Invocation& call) { offline_stub_with_text(call, "payload"); }
// Takes no argument, so every call is refused with `kOfflineEditionOnly`.
void import_offline_backup(App& /*app*/, Invocation& call) { call.reply.reject(std::string(kOfflineEditionOnly)); }

// The order here is the order that `shell_command_routes` returns.
constexpr std::array kShellRoutes = {
    CommandRoute{"show_main", CommandMode::sync, show_main},
    CommandRoute{"start_drag", CommandMode::sync, start_drag_command},
    CommandRoute{"move_widget_by", CommandMode::sync, move_widget_by_command},
    CommandRoute{"save_widget_image", CommandMode::sync, save_widget_image_command},
    CommandRoute{"load_widget_image", CommandMode::sync, load_widget_image_command},
    CommandRoute{"show_context_menu", CommandMode::sync, show_context_menu_command},
    CommandRoute{"get_client_line", CommandMode::sync, get_client_line_command},
    CommandRoute{"select_client_line", CommandMode::sync, select_client_line_command},
    CommandRoute{"cancel_client_line", CommandMode::sync, cancel_client_line_command},
    CommandRoute{"verify_teacher_pin", CommandMode::sync, verify_teacher_pin},
    CommandRoute{"save_rollback_backup", CommandMode::sync, save_rollback_backup},
    CommandRoute{"export_offline_backup", CommandMode::sync, export_offline_backup},
    CommandRoute{"import_offline_backup", CommandMode::sync, import_offline_backup},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole run.
std::span<const CommandRoute> shell_command_routes() { return kShellRoutes; }

}  // namespace wrenholm
