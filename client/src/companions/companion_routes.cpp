#include "companions/companion_routes.h"

#include <array>

#include "companions/speech_recognition.h"

namespace wrenholm {
namespace {

void pet_widget_recognize_command(App& app, Invocation& call) {
    WRENHOLM_TAKE(window, calling_window(app, call));
    pet_widget_recognize(app, call);
}

// pet_widget_recognize answers later, from its job on the worker pool; what it does on the loop
// thread (its arguments, its caller, the one-at-a-time claim) is quick, so it is routed like a
// synchronous command and starts its job itself.
constexpr std::array kCompanionRoutes = {
    CommandRoute{"pet_widget_recognize", CommandMode::sync, pet_widget_recognize_command},
};

}  // namespace

std::span<const CommandRoute> companion_command_routes() { return kCompanionRoutes; }

}  // namespace wrenholm
