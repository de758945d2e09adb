#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/event_loop.h"
#include "framework/webview.h"

namespace wrenholm {

class Window;
struct WindowSpec;

// Start-up order of the web views. The windows that the client builds hidden on its own pages (the
// widget, the picker) come before the main window but are not what the user waits for: their first
// pages wait until the first window on screen has finished loading a page of its own, or until they
// are shown (kHiddenPagesWait is only a safety net for a main page that never finishes). A page of the
// local origin may only hand the window on to the page the user waits for (the bootstrap page does): the
// held pages wait kHandOverWait after it for the next load to start, and then for that load. The held
// windows share one web process where the desktop can, since each further process costs its start-up
// time and its memory. Loop thread only.
class HiddenLocalPages {
public:
    static constexpr std::chrono::milliseconds kHiddenPagesWait{15000};
    static constexpr std::chrono::milliseconds kHandOverWait{1000};

    explicit HiddenLocalPages(EventLoop& loop);
    ~HiddenLocalPages();
    HiddenLocalPages(const HiddenLocalPages&) = delete;
    HiddenLocalPages& operator=(const HiddenLocalPages&) = delete;

    struct Plan {
        bool hidden_local = false;     // a hidden window on a page of the local origin
        bool hold_first_load = false;  // its first page waits
        std::shared_ptr<Window> share_process_with;  // the window whose web process it shares
    };
    // For a window about to be made on first_url (already resolved against the local origin).
    [[nodiscard]] Plan plan(const WindowSpec& spec, const std::string& first_url, const std::string& local_origin) const;
    // The window made with that plan (its first page already held when the plan said so).
    void made(const std::shared_ptr<Window>& window, const Plan& plan, const std::string& local_origin);

private:
    void on_first_page_load(LoadStep step, const std::string& url);
    void release();
    void wait_for_hand_over();
    void cancel_hand_over_wait();
    void stop_watching();

    EventLoop& loop_;
    bool released_ = false;
    std::vector<std::weak_ptr<Window>> held_;
    std::weak_ptr<Window> process_holder_;
    std::weak_ptr<Window> watched_;
    std::string local_origin_;
    bool watching_ = false;
    bool page_committed_ = false;  // the watched view's last commit was a page of substance
    bool page_is_local_ = false;   // ... and on the local origin
    std::optional<TimerId> hand_over_timer_;
    std::optional<TimerId> timer_;
    // Timer tasks and the load watch hold this weakly: the loop and the view may outlive it.
    std::shared_ptr<HiddenLocalPages*> self_ = std::make_shared<HiddenLocalPages*>(this);
};

}  // namespace wrenholm
