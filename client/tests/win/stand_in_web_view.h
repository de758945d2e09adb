#pragma once

// A web view for the tests of the Win32 window system, which cannot run WebView2: it loads a page by
// asking the navigation rule, taking its URL and reporting the load's steps on the loop, as an engine
// would, and records what its window tells it.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/event_loop.h"
#include "platform/win/hosted_web_view.h"

namespace wrenholm::test {

struct StandInRecord {
    HWND parent = nullptr;
    HostedWebViewStart start;
    RECT bounds{};
    std::vector<bool> visibility;  // each set_visible, in order
    std::vector<std::string> scripts;  // the documents' scripts as given, the transport as "transport"
    bool closed = false;
    bool parent_alive_at_close = false;
    int keyboard_taken = 0;
    int parent_moves = 0;  // each parent_moved
};

class StandInWebView final : public HostedWebView {
public:
    StandInWebView(EventLoop& loop, std::shared_ptr<StandInRecord> record) : loop_(loop), record_(std::move(record)) {}

    void set_bounds(const RECT& client) override { record_->bounds = client; }
    void set_visible(bool visible) override { record_->visibility.push_back(visible); }
    void parent_moved() override { ++record_->parent_moves; }
    void close() override {
        if (record_->closed) return;
        record_->closed = true;
        record_->parent_alive_at_close = IsWindow(record_->parent) != FALSE;
    }

protected:
    void evaluate_script_impl(const std::string&, ScriptCompletion done) override {
        if (!done) return;
        if (record_->closed) {
            done(fail(script_not_handed_error("the view is closed")));
        } else {
            done({});
        }
    }
    Result<void> navigate_impl(const std::string& url) override {
        if (record_->closed) return fail("the view is closed");
        loop_.post([this, alive = std::weak_ptr<bool>(life_), url] {
            if (alive.expired() || record_->closed || !report_navigation(url)) return;
            if (alive.expired() || record_->closed) return;
            url_ = url;
            report_load(LoadStep::Started, url);
            report_load(LoadStep::Committed, url);
            report_load(LoadStep::Finished, url);
        });
        return {};
    }
    [[nodiscard]] std::string url_impl() const override { return url_; }
    Result<void> add_resource_filter_impl(const std::string&) override {
        if (record_->closed) return fail("the view is closed");
        return {};
    }
    Result<void> set_resource_handler_impl() override { return add_resource_filter_impl({}); }
    [[nodiscard]] bool accepts_resources_impl() const override { return !record_->closed; }
    void take_keyboard_impl() override {
        if (!record_->closed) ++record_->keyboard_taken;
    }
    void install_transport_impl() override { record_->scripts.emplace_back("transport"); }
    void add_document_script_impl(const std::string& script) override { record_->scripts.push_back(script); }

private:
    EventLoop& loop_;
    std::shared_ptr<StandInRecord> record_;
    std::string url_;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

// A factory of stand-ins, keeping each view's record by label.
inline HostedWebViewFactory stand_in_factory(EventLoop& loop,
                                             std::shared_ptr<std::vector<std::shared_ptr<StandInRecord>>> records) {
    return [&loop, records](const HostedWebViewStart& start) -> Result<std::unique_ptr<HostedWebView>> {
        auto record = std::make_shared<StandInRecord>();
        record->parent = start.parent;
        record->start = start;
        records->push_back(record);
        return std::unique_ptr<HostedWebView>(std::make_unique<StandInWebView>(loop, record));
    };
}

}  // namespace wrenholm::test
