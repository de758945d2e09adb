#include "platform/gtk/hidden_pages.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <utility>

#include "platform/gtk/local_scheme.h"
#include "platform/gtk/window_gtk.h"

namespace wrenholm {
namespace {

bool on_local_origin(const std::string& url) {
    const std::string prefix = std::string(kLocalOrigin) + "/";
    return url.starts_with(prefix);
}

}  // namespace

HiddenLocalPages::HiddenLocalPages(EventLoop& loop, LogSink log) : loop_(loop), log_(std::move(log)) {}

HiddenLocalPages::~HiddenLocalPages() {
    first_page_watch_.disconnect();
    first_page_failure_.disconnect();
    if (timer_) loop_.cancel_timer(*timer_);
    cancel_hand_over_wait();
}

HiddenLocalPages::Plan HiddenLocalPages::plan(const WindowSpec& spec, const std::string& first_url) const {
    Plan plan;
    plan.hidden_local = !spec.visible && on_local_origin(first_url);
    if (!plan.hidden_local) return plan;
    plan.hold_first_load = !released_;
    if (const auto holder = process_holder_.lock(); holder && !holder->closed()) {
        plan.related = holder->webview_gtk().native();
    }
    return plan;
}

void HiddenLocalPages::made(const std::shared_ptr<WindowGtk>& window, const Plan& plan) {
    if (plan.hidden_local && !plan.related) process_holder_ = window;
    if (plan.hold_first_load) {
        held_.push_back(window);
        if (!timer_) {
            timer_ = loop_.post_after(kHiddenPagesWait, [weak = std::weak_ptr<HiddenLocalPages*>(self_)] {
                if (const auto self = weak.lock()) {
                    (*self)->timer_.reset();
                    (*self)->release();
                }
            });
        }
        return;
    }
    // The first window on screen: its first page of substance lets the held ones go.
    if (!plan.hidden_local && !released_ && !watching_) {
        watching_ = true;
        first_page_watch_ = connect_signal(window->webview_gtk().native(), "load-changed", on_load_changed, this);
        first_page_failure_ = connect_signal(window->webview_gtk().native(), "load-failed", on_load_failed, this);
    }
}

void HiddenLocalPages::on_load_changed(WebKitWebView* view, int event, void* data) {
    auto* self = static_cast<HiddenLocalPages*>(data);
    guarded(self->log_, "the first page's load", [&] {
        // The blank page a window may start on is no page the user waits for. The view's address is
        // read when the load commits: by the time the blank page finishes, it may already name the
        // page asked for next.
        switch (static_cast<WebKitLoadEvent>(event)) {
        case WEBKIT_LOAD_STARTED:
            // The local page handed the window on: the page it goes to is the one the user waits for.
            self->cancel_hand_over_wait();
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const char* uri = webkit_web_view_get_uri(view);
            self->page_committed_ = uri != nullptr && std::strcmp(uri, "about:blank") != 0;
            self->page_is_local_ = uri != nullptr && on_local_origin(uri);
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            if (!self->page_committed_) break;
            if (self->page_is_local_) {
                self->wait_for_hand_over();
            } else {
                self->release();
            }
            break;
        default:
            break;
        }
    });
}

void HiddenLocalPages::wait_for_hand_over() {
    cancel_hand_over_wait();
    hand_over_timer_ = loop_.post_after(kHandOverWait, [weak = std::weak_ptr<HiddenLocalPages*>(self_)] {
        if (const auto self = weak.lock()) {
            (*self)->hand_over_timer_.reset();
            (*self)->release();
        }
    });
}

void HiddenLocalPages::cancel_hand_over_wait() {
    if (hand_over_timer_) loop_.cancel_timer(*std::exchange(hand_over_timer_, std::nullopt));
}

int HiddenLocalPages::on_load_failed(WebKitWebView*, int, const char* failing_uri, void*, void* data) {
    auto* self = static_cast<HiddenLocalPages*>(data);
    guarded(self->log_, "the first page's load", [&] {
        if (failing_uri != nullptr && std::strcmp(failing_uri, "about:blank") != 0) self->release();
    });
    return FALSE;
}

void HiddenLocalPages::release() {
    if (released_) return;
    released_ = true;
    first_page_watch_.disconnect();
    first_page_failure_.disconnect();
    cancel_hand_over_wait();
    if (timer_) {
        loop_.cancel_timer(*timer_);
        timer_.reset();
    }
    for (const auto& weak : std::exchange(held_, {})) {
        if (const auto window = weak.lock()) window->start_first_load();
    }
}

}  // namespace wrenholm
