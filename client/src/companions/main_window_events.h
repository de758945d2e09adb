#pragma once

// The main window's handlers that belong to the companions: its page loads (every load closes
// the classroom-tools float), its window events (closing hides it and shows the widget; focus
// hides a compact widget; a minimised main window gives way to the widget).
// Its downloads have a module of their own (download_handler.h).

#include <chrono>
#include <memory>

#include "framework/app.h"

namespace wrenholm {

// How long after losing focus the main window is checked for having been minimised.
inline constexpr std::chrono::milliseconds kMinimizeCheckDelay{200};

// The page-load handler of the main web view: a page that starts loading resets the tools.
void on_main_page_load(App& app, const PageLoadEvent& event);

// The window-event handler of "main". True keeps the window open on a close request.
bool on_main_window_event(App& app, const std::shared_ptr<Window>& mini, const std::shared_ptr<Window>& main,
                          const WindowEvent& event);

// After the check delay: when "main" is minimised, hide it and show the widget in its place.
void reshow_widget_after_minimize(App& app, Window& mini, Window& main);

}  // namespace wrenholm
