/*
 * Maps each companion page command name to its handler and to whether it runs sync or async;
 * companion_command_routes exposes this table. Most handlers resolve the calling window, take
 * their named arguments and answer the reply with the result of the matching function. Each
 * WRENHOLM_TAKE is given call.reply, so a failing step ends the handler through the reply. The
 * classroom-tools handlers pass the caller's label, or its window, onward, and the label rules are
 * checked in the command functions rather than here.
 */
#include "companions/companion_routes.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "companions/classroom_tools.h"
#include "companions/classroom_tools_commands.h"
#include "companions/pet_widget_window.h"
#include "companions/recording_pages.h"
#include "companions/speech_recognition.h"
#include "companions/widget_relay.h"
#include "companions/installer_confirmation.h"

namespace wrenholm {
namespace {

// The window is resolved only so that an unknown caller fails at this point. pet_widget_recognize
// then reads the whole call and answers it later itself.
void pet_widget_recognize_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    pet_widget_recognize(app, call);
}

void pet_widget_window_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    // The mode is passed on as a string, together with the caller's label, for pet_widget_window
    // to check.
    auto mode = WRENHOLM_TAKE(call.reply, call.arg<std::string>("mode"));
    call.reply.answer(pet_widget_window(app, window->label(), mode));
}

void pet_widget_command_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    auto command = WRENHOLM_TAKE(call.reply, call.arg<Json>("command"));
    call.reply.answer(pet_widget_command(app, window->label(), command));
}

void pet_widget_feedback_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    auto feedback = WRENHOLM_TAKE(call.reply, call.arg<Json>("feedback"));
    call.reply.answer(pet_widget_feedback(app, window->label(), feedback));
}

// Runs on a worker: the argument is taken and checked there, the window work is posted to the loop,
// which answers.
void classroom_tools_open_command(App& app, Invocation& call) {
    // Unlike the other handlers, this one resolves no window: the raw call.window_label goes to
    // classroom_tools_open, which checks it. The reply is handed on there rather than answered
    // here.
    auto snapshot = WRENHOLM_TAKE(call.reply, call.arg<Json>("snapshot"));
    classroom_tools_open(app, call.window_label, std::move(snapshot), call.reply);
}

void classroom_tools_publish_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    auto snapshot = WRENHOLM_TAKE(call.reply, call.arg<Json>("snapshot"));
    call.reply.answer(classroom_tools_publish(app, window->label(), std::move(snapshot)));
}

void classroom_tools_pulse_ack_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    // "generation" and "pulseId" are the names the main page must use. Both are read as unsigned
    // 64-bit values, matching the pulse script's numbers.
    auto generation = WRENHOLM_TAKE(call.reply, call.arg<std::uint64_t>("generation"));
    auto pulse_id = WRENHOLM_TAKE(call.reply, call.arg<std::uint64_t>("pulseId"));
    call.reply.answer(classroom_tools_pulse_ack(app, window->label(), generation, pulse_id));
}

void classroom_tools_close_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    call.reply.answer(classroom_tools_close(app, window->label()));
}

void classroom_tools_show_main_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    call.reply.answer(classroom_tools_show_main(app, window->label()));
}

void classroom_tools_snapshot_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    call.reply.answer(classroom_tools_snapshot(app, window->label()));
}

void classroom_tools_command_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    auto command = WRENHOLM_TAKE(call.reply, call.arg<Json>("command"));
    // The whole window is passed rather than its label, because a "layout" operation resizes the
    // caller.
    call.reply.answer(classroom_tools_command(app, *window, command));
}

// Twelve routes; classroom_tools_open is the only async one.
constexpr std::array kCompanionRoutes = {
    CommandRoute{"pet_widget_window", CommandMode::sync, pet_widget_window_command},
    CommandRoute{"pet_widget_command", CommandMode::sync, pet_widget_command_command},
    CommandRoute{"pet_widget_feedback", CommandMode::sync, pet_widget_feedback_command},
    CommandRoute{"classroom_tools_open", CommandMode::async, classroom_tools_open_command},
    CommandRoute{"classroom_tools_publish", CommandMode::sync, classroom_tools_publish_command},
    CommandRoute{"classroom_tools_pulse_ack", CommandMode::sync, classroom_tools_pulse_ack_command},
    CommandRoute{"classroom_tools_close", CommandMode::sync, classroom_tools_close_command},
    CommandRoute{"classroom_tools_show_main", CommandMode::sync, classroom_tools_show_main_command},
    CommandRoute{"classroom_tools_snapshot", CommandMode::sync, classroom_tools_snapshot_command},
    CommandRoute{"classroom_tools_command", CommandMode::sync, classroom_tools_command_command},
    // pet_widget_recognize and confirm_installer_download answer later, yet run on the loop: what
    // they do there (arguments, caller, the one-at-a-time claim; timers and worker tasks) is quick,
    // and they start their blocking jobs themselves.
    CommandRoute{kRecognizeCommand, CommandMode::sync, pet_widget_recognize_command},
    CommandRoute{"confirm_installer_download", CommandMode::sync, confirm_installer_download},
};

}  // namespace

// A span over the static array, valid for the whole run of the program.
std::span<const CommandRoute> companion_command_routes() { return kCompanionRoutes; }

}  // namespace wrenholm
