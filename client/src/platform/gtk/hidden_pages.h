#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/event_loop.h"
#include "framework/log_sink.h"
#include "framework/window.h"
#include "platform/gtk/gobject_ref.h"

typedef struct _WebKitWebView WebKitWebView;

namespace wrenholm {

class WindowGtk;

// Start-up order of the web views. The windows that the client builds hidden on its own pages (the
// widget, the picker) come before the main window but are not what the user waits for: their first
// pages wait until the first window on screen has finished loading a page of its own, or until they
// are shown (kHiddenPagesWait is only a safety net for a main page that never finishes). A page of the
// local origin may only hand the window on to the page the user waits for (the bootstrap page does): the
// held pages wait kHandOverWait after it for the next load to start, and then for that load. They all
// share one web process, since each further process costs its start-up time and its memory. Loop
// thread only.
class HiddenLocalPages {
public:
    static constexpr std::chrono::milliseconds kHiddenPagesWait{15000};
    static constexpr std::chrono::milliseconds kHandOverWait{1000};

    HiddenLocalPages(EventLoop& loop, LogSink log);
    ~HiddenLocalPages();
    HiddenLocalPages(const HiddenLocalPages&) = delete;
    HiddenLocalPages& operator=(const HiddenLocalPages&) = delete;

    struct Plan {
        bool hidden_local = false;        // a hidden window on a page of the local origin
        bool hold_first_load = false;     // its first page waits
        WebKitWebView* related = nullptr;  // the view whose web process it shares
    };
    // For a window about to be made on first_url (already resolved against the local origin).
    [[nodiscard]] Plan plan(const WindowSpec& spec, const std::string& first_url) const;
    // The window made with that plan.
    void made(const std::shared_ptr<WindowGtk>& window, const Plan& plan);

private:
    static void on_load_changed(WebKitWebView* view, int event, void* self);
    static int on_load_failed(WebKitWebView* view, int event, const char* failing_uri, void* error, void* self);
    void release();
    void wait_for_hand_over();
    void cancel_hand_over_wait();

    EventLoop& loop_;
    LogSink log_;
    bool released_ = false;
    std::vector<std::weak_ptr<WindowGtk>> held_;
    std::weak_ptr<WindowGtk> process_holder_;
    SignalConnection first_page_watch_;
    SignalConnection first_page_failure_;
    bool watching_ = false;
    bool page_committed_ = false;  // the watched view's last commit was a page of substance
    bool page_is_local_ = false;   // ... and on the local origin
    std::optional<TimerId> hand_over_timer_;
    std::optional<TimerId> timer_;
    // Timer tasks hold this weakly: the loop may outlive it.
    std::shared_ptr<HiddenLocalPages*> self_ = std::make_shared<HiddenLocalPages*>(this);
};

}  // namespace wrenholm
