#include "framework/hidden_pages.h"

#include <utility>

#include "framework/window.h"

namespace wrenholm {
namespace {

bool on_local_origin(const std::string& url, const std::string& local_origin) {
    return url.starts_with(local_origin + "/");
}

}  // namespace

HiddenLocalPages::HiddenLocalPages(EventLoop& loop) : loop_(loop) {}

HiddenLocalPages::~HiddenLocalPages() {
    stop_watching();
    if (timer_) loop_.cancel_timer(*timer_);
    cancel_hand_over_wait();
}

HiddenLocalPages::Plan HiddenLocalPages::plan(const WindowSpec& spec, const std::string& first_url,
                                              const std::string& local_origin) const {
    Plan plan;
    plan.hidden_local = !spec.visible && on_local_origin(first_url, local_origin);
    if (!plan.hidden_local) return plan;
    plan.hold_first_load = !released_;
    plan.share_process_with = process_holder_.lock();
    return plan;
}

void HiddenLocalPages::made(const std::shared_ptr<Window>& window, const Plan& plan, const std::string& local_origin) {
    if (plan.hidden_local && !plan.share_process_with) process_holder_ = window;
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
        watched_ = window;
        local_origin_ = local_origin;
        window->webview().set_load_watch([weak = std::weak_ptr<HiddenLocalPages*>(self_)](LoadStep step, const std::string& url) {
            if (const auto self = weak.lock()) (*self)->on_first_page_load(step, url);
        });
    }
}

void HiddenLocalPages::on_first_page_load(LoadStep step, const std::string& url) {
    // The blank page a window may start on is no page the user waits for. The address is taken when
    // the load commits: by the time the blank page finishes, the view may already name the next one.
    switch (step) {
    case LoadStep::Started:
        // The local page handed the window on: the page it goes to is the one the user waits for.
        cancel_hand_over_wait();
        break;
    case LoadStep::Committed:
        page_committed_ = !url.empty() && url != "about:blank";
        page_is_local_ = on_local_origin(url, local_origin_);
        break;
    case LoadStep::Finished:
        if (!page_committed_) break;
        if (page_is_local_) {
            wait_for_hand_over();
        } else {
            release();
        }
        break;
    case LoadStep::Failed:
        if (url != "about:blank") release();
        break;
    }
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

void HiddenLocalPages::stop_watching() {
    if (const auto window = watched_.lock()) window->webview().set_load_watch(nullptr);
    watched_.reset();
}

void HiddenLocalPages::release() {
    if (released_) return;
    released_ = true;
    stop_watching();
    cancel_hand_over_wait();
    if (timer_) {
        loop_.cancel_timer(*timer_);
        timer_.reset();
    }
    for (const auto& weak : std::exchange(held_, {})) {
        if (const auto window = weak.lock()) window->webview().start_held_load();
    }
}

}  // namespace wrenholm
