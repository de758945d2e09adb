/*
 * The base of every web view adapter keeps the rules all engines share and reaches the engine only
 * through the *_impl hooks. Adapters call the report_* methods with what the engine says, and
 * their answers tell the adapter what to do. Each handler is copied before it runs and called
 * inside guarded, so what it throws goes to log_ and a false or default answer stands. The
 * filters, the held first page and the alive_ flag are the state these calls share.
 */
#include "framework/webview.h"

#include <algorithm>

#include "base/url.h"
#include "framework/handler_guard.h"
#include "framework/resource_filter.h"

namespace wrenholm {
namespace {

constexpr std::string_view kNotHandedLead = "the script did not reach the page";

}  // namespace

Error script_not_handed_error(std::string_view reason) {
    // The kind is unreachable and the reason follows the shared lead, which tells a script that
    // never reached the page from one that threw.
    return Error(ErrorKind::unreachable, std::string(reason)).prefixed(kNotHandedLead);
}

Result<void> WebView::add_resource_filter(const std::string& uri_pattern) {
    // An empty pattern is refused before the adapter sees it.
    if (uri_pattern.empty()) return fail("an empty resource filter");
    WRENHOLM_TRY(add_resource_filter_impl(uri_pattern));
    // A pattern is recorded only after the adapter took it, so resource_filters_ never lists one
    // the engine lacks.
    resource_filters_.push_back(uri_pattern);
    return {};
}

Result<void> WebView::set_resource_handler(ResourceHandler handler) {
    WRENHOLM_TRY(set_resource_handler_impl());
    // A failing hook leaves the previous handler in place.
    resource_handler_ = std::move(handler);
    return {};
}

bool WebView::wants_resource(const std::string& uri) const {
    if (!accepts_resources_impl()) return false;
    // With no filters this is false for every URI.
    return std::ranges::any_of(resource_filters_, [&](const std::string& filter) { return uri_matches_filter(uri, filter); });
}

void WebView::deliver_resource_request(const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
    if (!accepts_resources_impl() || !resource_handler_) return;  // the reply goes unanswered: the network answers
    // A copy: the handler may replace itself or close this view's window.
    const ResourceHandler handler = resource_handler_;
    // A reply the handler dropped as it threw leaves the request to the network.
    guarded(log_, "the resource handler", [&] { handler(request, std::move(reply)); });
}

bool WebView::is_local_file(const std::string& url) {
    const auto parsed = Url::parse(url);
    // A URL that does not parse counts as not local.
    return parsed && parsed->scheme() == "file";
}

bool WebView::allows_navigation(const std::string& url) const {
    // A file dropped on a view reaches it as a load of that file: the front end must stay.
    if (is_local_file(url)) return false;
    // A copy: the handler may replace itself or close this view's window.
    const NavigationHandler handler = navigation_;
    // Without a handler, every URL but a local file is allowed.
    if (!handler) return true;
    // A handler that throws has not allowed anything.
    bool allowed = false;
    guarded(log_, "the navigation handler", [&] { allowed = handler(url); });
    return allowed;
}

bool WebView::allows_microphone(const std::string& page_url) const {
    const MicrophoneHandler handler = microphone_;
    bool allowed = false;
    // Without a handler, or when it throws, the answer stays false.
    if (handler) guarded(log_, "the microphone handler", [&] { allowed = handler(page_url); });
    return allowed;
}

bool WebView::report_permission_request(PermissionKind kind, const std::string& document_url) const {
    // Any kind but the microphone is refused, and so is the microphone once the view is gone.
    if (kind != PermissionKind::Microphone || !accepts_resources_impl()) return false;
    return allows_microphone(document_url);
}

void WebView::evaluate_script(const std::string& script, ScriptCompletion done) {
    if (done) {
        // The log is captured by value, so the wrapper does not reach into this view when the
        // completion runs later.
        done = [done = std::move(done), log = log_](Result<void> outcome) {
            guarded(log, "a script's completion", [&] { done(std::move(outcome)); });
        };
    }
    evaluate_script_impl(script, std::move(done));
}

void WebView::set_download_handlers(DownloadHandlers handlers) {
    // The three wrappers share this one copy, and each member is wrapped only when it is set.
    const auto given = std::make_shared<const DownloadHandlers>(std::move(handlers));
    DownloadHandlers kept;
    const LogSink log = log_;
    if (given->requested) {
        kept.requested = [given, log](const DownloadRequest& request) {
            // A handler that throws decides nothing: the download goes where the engine puts it.
            DownloadDecision decision;
            guarded(log, "the download handler", [&] { decision = given->requested(request); });
            return decision;
        };
    }
    if (given->progress) {
        kept.progress = [given, log](const DownloadProgress& progress) {
            guarded(log, "the download progress handler", [&] { given->progress(progress); });
        };
    }
    if (given->finished) {
        kept.finished = [given, log](const DownloadFinished& finished) {
            guarded(log, "the download end handler", [&] { given->finished(finished); });
        };
    }
    // A new object each call: a pointer taken earlier from download_handlers() keeps the old
    // handlers.
    downloads_ = std::make_shared<const DownloadHandlers>(std::move(kept));
}

void WebView::install_document_scripts(const std::vector<std::string>& bridge, const std::vector<std::string>& own) {
    // The transport goes first, then the bridge, then the window's own scripts, the order in which
    // documents run them.
    install_transport_impl();
    for (const std::string& script : bridge) add_document_script_impl(script);
    for (const std::string& script : own) add_document_script_impl(script);
}

bool WebView::opens_new_window_here(const std::string& target) const {
    if (target.empty() || target == "about:blank") return false;
    return allows_navigation(target);
}

bool WebView::saves_unshowable_response(int status) {
    // For example 200 and 299 are saved; 204, 205, 302 and 404 are not.
    return status >= 200 && status <= 299 && status != 204 && status != 205;
}

Result<void> WebView::navigate(const std::string& url) {
    WRENHOLM_TRY(navigate_impl(url));
    // A failed navigation keeps the held page.
    held_load_.reset();
    return {};
}

void WebView::start_held_load() {
    if (!held_load_) return;
    const std::string url = std::move(*held_load_);
    // Cleared before the load starts, so a second call does not load it again.
    held_load_.reset();
    if (auto started = navigate_impl(url); !started) log_first_page_failure(started.error());
}

void WebView::log_first_page_failure(const Error& error) const {
    const std::string line = error.prefixed("the first page of window " + label_ + " could not start").message;
    if (log_) {
        log_(line);
    } else {
        write_line_to_stderr(line);
    }
}

bool WebView::report_new_window(const std::string& target) const {
    // The flag is shared with the destructor, so this copy stays readable even if the navigation
    // handler destroys the view.
    const std::shared_ptr<bool> alive = alive_;
    if (!accepts_resources_impl() || !opens_new_window_here(target)) return false;
    // The handler that allowed it may have closed this view's window.
    return *alive && accepts_resources_impl();
}

void WebView::report_page_message(const std::string& document_url, std::string body) {
    if (!accepts_resources_impl() || !messages_) return;
    std::string page_url = url_impl();
    // Compared exactly with the URL shown now; any difference drops the message.
    if (document_url != page_url) return;
    // A copy: the sink's handler may close this view's window.
    const PageMessageSink sink = messages_;
    guarded(log_, "the page message handler", [&] { sink(std::move(page_url), std::move(body)); });
}

void WebView::report_load(LoadStep step, const std::string& url) {
    if (!accepts_resources_impl()) return;
    // Copies: either may replace itself or close the window.
    const LoadWatch watch = load_watch_;
    const PageLoadHandler handler = page_load_;
    guarded(log_, "the page-load handler", [&] {
        // Only Committed and Finished reach the handler; the Started and Failed steps reach the
        // watch alone.
        if (handler && step == LoadStep::Committed) handler(PageLoadEvent{PageLoadPhase::Started, url});
        if (handler && step == LoadStep::Finished) handler(PageLoadEvent{PageLoadPhase::Finished, url});
    });
    // Guarded on its own, so a throwing page-load handler does not keep the watch from hearing the
    // step.
    if (watch) guarded(log_, "the desktop's load watch", [&] { watch(step, url); });
}

}  // namespace wrenholm
