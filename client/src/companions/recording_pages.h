#pragma once

#include <string_view>

#include "framework/app.h"
#include "framework/window.h"

namespace wrenholm {

inline constexpr std::string_view kRecognizeCommand = "pet_widget_recognize";

// Push-to-talk records in the page before it calls the recogniser, so a page of the window may use the
// microphone exactly when it may call pet_widget_recognize: the access table decides by window and
// page origin, as it does for the call itself. Every other page is refused the microphone.
void allow_recording_pages(App& app, Window& window);

}  // namespace wrenholm
