/*
 * Handles the main window's page loads and window events so that it trades places with the widget
 * window "mini". A page that starts loading resets the tools state. A close request hides main and
 * shows mini. Gaining focus hides mini when the widget mode is compact or unregistered. Losing
 * focus schedules a delayed check that swaps main for mini if main was minimised.
 */
#include "companions/main_window_events.h"

#include "companions/classroom_tools.h"
#include "shell/widget_state.h"
#include "shell/widget_position.h"
#include "shell/window_helpers.h"

namespace wrenholm {

void on_main_page_load(App& app, const PageLoadEvent& event) {
    if (event.phase == PageLoadPhase::Started) reset_tools_state(app);
}

bool on_main_window_event(App& app, const std::shared_ptr<Window>& mini, const std::shared_ptr<Window>& main,
                          const WindowEvent& event) {
    switch (event.kind) {
        case WindowEventKind::CloseRequested:
            (void)main->hide();
            keep_window_on_screen(app, *mini);
            show_widget(*mini);
            return true;
        case WindowEventKind::Focused: {
            const auto widget = app.state<WidgetState>();
            // Returning false lets the focus event go on as usual. Only a close request is
            // consumed: it returns true, so main stays alive, though hidden.
            if (!widget || widget->mode.load() == kWidgetModeCompact) (void)mini->hide();
            return false;
        }
        case WindowEventKind::Unfocused:
            // A timer on the loop rather than a sleeping thread: the same delay, and every check
            // stands on its own as each loss of focus schedules one more.
            app.post_after(kMinimizeCheckDelay, [&app, weak_mini = std::weak_ptr<Window>(mini),
                                                 weak_main = std::weak_ptr<Window>(main)] {
                // Weak handles keep the pending timer from holding either window alive. If either
                // window is gone when the timer fires, the check does nothing.
                const auto still_mini = weak_mini.lock();
                const auto still_main = weak_main.lock();
                if (still_mini && still_main) reshow_widget_after_minimize(app, *still_mini, *still_main);
            });
            return false;
        default:
            return false;
    }
}

void reshow_widget_after_minimize(App& app, Window& mini, Window& main) {
    const auto minimized = main.is_minimized();
    if (!minimized || !*minimized) return;
    (void)main.hide();
    keep_window_on_screen(app, mini);
    show_widget(mini);
}

}  // namespace wrenholm
