#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "framework/header_text.h"
#include "framework/log_sink.h"
#include "framework/response_body.h"

namespace wrenholm {

using HeaderList = std::vector<std::pair<HeaderText, HeaderText>>;

// The outcome of one script evaluation, on the loop thread.
using ScriptCompletion = std::function<void(Result<void> outcome)>;

// A GET or HEAD (or any) request of a web view that matched one of its resource filters.
struct WebResourceRequest {
    std::string method;
    std::string uri;
    HeaderList headers;
};

struct WebResourceResponse {
    int status = 200;
    std::string reason = "OK";
    HeaderList headers;
    ResponseBody body;
};

// The answer to one filtered request: respond now, keep it and respond later (on the loop thread), or
// leave the request to the network. Answered at most once; dropping it unanswered leaves the request to
// the network, as an unanswered request does in the web view.
class ResourceReply {
public:
    virtual ~ResourceReply() = default;
    virtual void respond(WebResourceResponse response) = 0;
    virtual void pass_to_network() = 0;
};

using ResourceHandler =
    std::function<void(const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply)>;

enum class PageLoadPhase { Started, Finished };
struct PageLoadEvent {
    PageLoadPhase phase;
    std::string url;
};
using PageLoadHandler = std::function<void(const PageLoadEvent&)>;

// Called with the target URL of every navigation the top frame starts; false cancels it.
using NavigationHandler = std::function<bool(const std::string& url)>;

// Asked when a page wants to record from the microphone (sound only), with the URL of the document that
// asks (the top frame's, or a child frame's where the engine names it); true lets it.
using MicrophoneHandler = std::function<bool(const std::string& page_url)>;

// What a page asks the engine's leave for: the microphone alone, or anything else (a camera, the screen,
// the microphone with either, notifications, the clipboard, a location, ...).
enum class PermissionKind { Microphone, Other };

// Downloads of a web view. The handler chooses where a requested download goes; the web view reports
// progress and the end. Every download goes on unless the decision says otherwise.
struct DownloadRequest {
    std::string url;
    std::string suggested_name;  // the page's download attribute or the server's name
};
struct DownloadDecision {
    std::optional<std::string> destination;  // UTF-8; absent: the web view's own choice
    bool cancel = false;
};
struct DownloadProgress {
    std::string url;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};
struct DownloadFinished {
    std::string url;
    std::string destination;  // UTF-8
    bool success = false;
};
struct DownloadHandlers {
    std::function<DownloadDecision(const DownloadRequest&)> requested;
    std::function<void(const DownloadProgress&)> progress;
    std::function<void(const DownloadFinished&)> finished;
};

// The error of a script that never reached a page, as against one that reached it and threw: it is
// `unreachable`, so that a caller that must act when the page is out of reach tells the two apart, and a
// page's own exception never makes the page look gone.
[[nodiscard]] Error script_not_handed_error(std::string_view reason);

// How far a top-frame load has come, as the engine reports it: asked for (the request is on its way),
// committed (the new document is the one shown), finished, or failed.
enum class LoadStep { Started, Committed, Finished, Failed };
using LoadWatch = std::function<void(LoadStep step, const std::string& url)>;

// A page-to-native message as the view passes it on: the URL of the document that sent it, and its body.
using PageMessageSink = std::function<void(std::string page_url, std::string body)>;

// The single web view of a window. The public operations hold the rules every desktop shares (which
// requests a view takes, what opens where, which messages count, what a page may use, when a held page
// loads, the order of the documents' scripts); each adapter supplies the *_impl hooks that reach its
// engine and reports what the engine tells it through the report operations below, which decide. What a
// handler throws stays here: it goes to the desktop's log.
class WebView {
public:
    virtual ~WebView() { *alive_ = false; }

    // Runs a script in the top frame; whether it ran is not reported back.
    void evaluate_script(const std::string& script) { evaluate_script_impl(script, nullptr); }
    // Runs a script in the top frame. The completion, when given, runs later on the loop thread with the
    // outcome: an error when the script could not be handed to the page (the view is gone; then its
    // kind is `unreachable`) or threw. The script's value is not reported.
    void evaluate_script(const std::string& script, ScriptCompletion done);
    // Loads the URL in the top frame; it replaces a page held back.
    Result<void> navigate(const std::string& url);
    // The URL of the document the top frame shows now.
    [[nodiscard]] std::string url() const { return url_impl(); }

    // Gives the page the keyboard (its window has it now): an engine that draws in a window of its own
    // would otherwise leave keystrokes with the window until the page is clicked.
    void take_keyboard() { take_keyboard_impl(); }

    // Keeps the first page back until start_held_load (or a navigation, which replaces it).
    void hold_first_load(std::string url) { held_load_ = std::move(url); }
    // Loads the page held back, if any; one that cannot start goes to the log with the window's label.
    void start_held_load();

    // Filters are "scheme://host/*" patterns (see uri_matches_filter); matching requests of every kind
    // (documents, workers, subresources) reach the resource handler.
    Result<void> add_resource_filter(const std::string& uri_pattern);
    Result<void> set_resource_handler(ResourceHandler handler);
    [[nodiscard]] const std::vector<std::string>& resource_filters() const { return resource_filters_; }
    [[nodiscard]] bool has_resource_handler() const { return static_cast<bool>(resource_handler_); }
    // Whether a request to the URI is this view's to answer: one of its filters matches and the view
    // still lives.
    [[nodiscard]] bool wants_resource(const std::string& uri) const;
    // Hands a request this view wants to its handler; without a handler the reply is dropped, which
    // leaves the request to the network.
    void deliver_resource_request(const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply);

    void set_page_load_handler(PageLoadHandler handler) { page_load_ = std::move(handler); }
    void set_navigation_handler(NavigationHandler handler) { navigation_ = std::move(handler); }
    void set_microphone_handler(MicrophoneHandler handler) { microphone_ = std::move(handler); }
    // The adapter calls them as they are: what they throw goes to the log.
    void set_download_handlers(DownloadHandlers handlers);
    // The handlers downloads go to; null: the engine's own handling.
    [[nodiscard]] std::shared_ptr<const DownloadHandlers> download_handlers() const { return downloads_; }
    // Where the page messages go (the desktop sets it when it makes the window).
    void set_page_message_sink(PageMessageSink sink) { messages_ = std::move(sink); }
    // One observer of the top frame's loads beside the page-load handler (the desktop's start-up order).
    void set_load_watch(LoadWatch watch) { load_watch_ = std::move(watch); }
    // The scripts every top-level document runs first, before the page's own: the engine's page
    // transport, then the page bridge, then the window's own scripts, each list in order. The desktop
    // installs them once, before the first page.
    void install_document_scripts(const std::vector<std::string>& bridge, const std::vector<std::string>& own);

    // Whether the top frame may go to the URL: never to a local file (the framework takes files dropped
    // on a view, which the engine would otherwise open in place of the page); else the navigation
    // handler's answer, yes without one.
    [[nodiscard]] bool allows_navigation(const std::string& url) const;
    // Whether the URL names a file of this computer (the file: scheme, in any spelling).
    [[nodiscard]] static bool is_local_file(const std::string& url);
    // Whether the document at the URL may record from the microphone: the handler's answer, no without one.
    [[nodiscard]] bool allows_microphone(const std::string& page_url) const;
    // A page asks for a new window (window.open, target="_blank"). There is never a second web view:
    // what the navigation handler allows opens in this view. An empty window, which a page opens to
    // write into, must not blank this one, so "" and "about:blank" open nothing.
    [[nodiscard]] bool opens_new_window_here(const std::string& target) const;
    // A document the view cannot show: a browser saves it (installers arrive so), where the engine's
    // default would drop it. Responses without content (204, 205) and failures are left to the engine.
    [[nodiscard]] static bool saves_unshowable_response(int status);

    // What the engine reports, raw. Each returns what the adapter must do.
    // The top frame is about to go to the URL: true lets it.
    [[nodiscard]] bool report_navigation(const std::string& url) const { return allows_navigation(url); }
    // A page asked for a new window with the target: true when the adapter must load it in this view
    // (what opens_new_window_here allows, while the view still lives), as a navigation of its own,
    // which the navigation handler is asked about again and answers the same way.
    [[nodiscard]] bool report_new_window(const std::string& target) const;
    // The response to a top-frame load: true when the adapter must save it as a download.
    [[nodiscard]] bool report_response(int status, bool showable) const {
        return !showable && saves_unshowable_response(status);
    }
    // A page message with the URL of the document that sent it, as the page's side noted it. A message
    // sent just before the view moved on would otherwise be taken as coming from the new page, so one
    // from a document the view no longer shows is dropped.
    void report_page_message(const std::string& document_url, std::string body);
    // A step of a top-frame load of the URL: a committed load reaches the page-load handler as
    // Started, a finished one as Finished.
    void report_load(LoadStep step, const std::string& url);
    // A document asks for a permission, with its URL: true grants it. Only the microphone alone is ever
    // granted, as allows_microphone says for that document; everything else is refused, so that no
    // engine asks the user about what the client never uses.
    [[nodiscard]] bool report_permission_request(PermissionKind kind, const std::string& document_url) const;

protected:
    WebView() = default;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    virtual void evaluate_script_impl(const std::string& script, ScriptCompletion done) = 0;
    virtual Result<void> navigate_impl(const std::string& url) = 0;
    [[nodiscard]] virtual std::string url_impl() const = 0;
    // The adapter's part of adding a filter or a handler: fail when the view is gone.
    virtual Result<void> add_resource_filter_impl(const std::string& uri_pattern) = 0;
    virtual Result<void> set_resource_handler_impl() = 0;
    // False once the view is gone: it takes no more requests.
    [[nodiscard]] virtual bool accepts_resources_impl() const = 0;
    // Moves the keyboard focus into the page; nothing once the view is gone.
    virtual void take_keyboard_impl() = 0;
    // Loads the window's first page (navigate_impl unless the adapter tells the two apart).
    virtual Result<void> load_first_page_impl(const std::string& url) { return navigate_impl(url); }
    // The engine's page transport, which every top-level document runs first.
    virtual void install_transport_impl() = 0;
    // A script every top-level document runs at its start, in the top frame only, after those added
    // before it.
    virtual void add_document_script_impl(const std::string& script) = 0;

    // The application's log, for what a handler throws.
    [[nodiscard]] const LogSink& log() const { return log_; }

private:
    friend class Desktop;

    // A first page that could not start: nobody asked for it, so the log hears of it.
    void log_first_page_failure(const Error& error) const;

    std::string label_;  // the window's, set by the desktop
    std::vector<std::string> resource_filters_;
    ResourceHandler resource_handler_;
    NavigationHandler navigation_;
    MicrophoneHandler microphone_;
    PageLoadHandler page_load_;
    std::shared_ptr<const DownloadHandlers> downloads_;
    PageMessageSink messages_;
    LoadWatch load_watch_;
    std::optional<std::string> held_load_;
    LogSink log_;  // set by the desktop
    // Read after a handler ran: the handler may have closed the window and this view with it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wrenholm
