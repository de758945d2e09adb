#include "delivery/delivery_routes.h"

#include <array>
#include <string>
#include <utility>

#include "delivery/overlay_commands.h"

namespace wrenholm {
namespace {

void overlay_status_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    call.reply.answer(overlay_status(app, *window));
}

void overlay_mark_ok_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    overlay_mark_ok(app, *window, [reply = call.reply](Result<void> outcome) { reply.answer(std::move(outcome)); });
}

void overlay_apply_command(App& app, Invocation& call) {
    auto window = WRENHOLM_TAKE(call.reply, calling_window(app, call));
    auto url = WRENHOLM_TAKE(call.reply, call.arg<std::string>("url"));
    auto version = WRENHOLM_TAKE(call.reply, call.arg<std::string>("version"));
    auto base_version = WRENHOLM_TAKE(call.reply, call.arg<std::string>("baseVersion"));
    auto sha256 = WRENHOLM_TAKE(call.reply, call.arg<std::string>("sha256"));
    overlay_apply(app, *window,
                  OverlayUpdateRequest{std::move(url), std::move(version), std::move(base_version), std::move(sha256)},
                  [reply = call.reply](Result<void> outcome) { reply.answer(std::move(outcome)); });
}

constexpr std::array kDeliveryRoutes = {
    CommandRoute{"overlay_status", CommandMode::sync, overlay_status_command},
    CommandRoute{"overlay_mark_ok", CommandMode::sync, overlay_mark_ok_command},
    // Answers later, yet starts on the loop: its checks there are quick, the try-lock among them, so
    // that of two calls at once the second is refused; the job itself runs on the update worker.
    CommandRoute{"overlay_apply", CommandMode::sync, overlay_apply_command},
};

}  // namespace

std::span<const CommandRoute> delivery_command_routes() { return kDeliveryRoutes; }

}  // namespace wrenholm
