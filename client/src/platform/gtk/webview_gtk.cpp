#include "platform/gtk/webview_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gtk/page_transport.h"
#include "platform/gtk/resource_routing.h"

namespace wrenholm {
namespace {

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
    // The manager takes a reference of its own.
    const std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>> script(
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

std::string action_target(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? std::string(uri) : std::string();
}

std::string navigation_target(WebKitPolicyDecision* decision) {
    return action_target(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    GObjectRef<JSCValue> value = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    GCharPtr text(jsc_value_to_string(value.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace

Result<void> WebViewGtk::closed_error() { return fail("the window has been closed"); }

WebViewGtk::WebViewGtk(std::string window_label, WebKitWebContext* context, std::shared_ptr<const DesktopHooks> hooks,
                       const WindowSpec& spec, WebKitWebView* related, bool mock_capture_devices)
    : label_(std::move(window_label)),
      hooks_(std::move(hooks)),
      content_(GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {
    // A related view brings its context along (the same one: the desktop has only one).
    auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                     ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", content_.get(), nullptr)
                                     : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", content_.get(), nullptr));
    view_ = GObjectRef<WebKitWebView>::retain(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools ? TRUE : FALSE);
    // Pages record through getUserMedia; whether a page may is asked at each request (on_permission_request).
    webkit_settings_set_enable_media_stream(settings, TRUE);
    if (mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    connections_.push_back(connect_signal(view, "decide-policy", on_decide_policy, this));
    connections_.push_back(connect_signal(view, "load-changed", on_load_changed, this));
    connections_.push_back(connect_signal(view, "notify::uri", on_uri_changed, this));
    connections_.push_back(connect_signal(view, "load-failed", on_load_failed, this));
    connections_.push_back(connect_signal(view, "create", on_create, this));
    connections_.push_back(connect_signal(view, "permission-request", on_permission_request, this));
}

WebViewGtk::~WebViewGtk() { detach(); }

void WebViewGtk::install_transport_impl() {
    if (detached_) return;
    // Connect before registering, as WebKit advises, so that no early message is lost.
    connections_.push_back(
        connect_signal(content_.get(), "script-message-received::wrenholm", on_script_message, this));
    webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), kTransportHandler,
                                                                         kTransportWorld);
    for (const auto& [source, world] : {std::pair{page_transport_script(), static_cast<const char*>(nullptr)},
                                        std::pair{transport_relay_script(), kTransportWorld}}) {
        add_top_frame_script(content_.get(), source, world);
        document_scripts_.push_back(source);
    }
}

void WebViewGtk::add_document_script_impl(const std::string& script) {
    if (detached_) return;
    add_top_frame_script(content_.get(), script, nullptr);
    document_scripts_.push_back(script);
}

void WebViewGtk::detach() {
    if (detached_) return;
    detached_ = true;
    connections_.clear();
    active_downloads_.clear();
    if (content_) {
        webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), kTransportHandler,
                                                                               kTransportWorld);
    }
}

LogSink WebViewGtk::log_sink() const { return hooks_ ? hooks_->log : LogSink{}; }

GtkWidget* WebViewGtk::widget() const { return GTK_WIDGET(view_.get()); }

WebKitWebView* WebViewGtk::native() const { return view_.get(); }

void WebViewGtk::evaluate_script_impl(const std::string& script, ScriptCompletion done) {
    if (detached_) {
        if (done) report_later(std::move(done), fail(script_not_handed_error("the window has been closed")), log_sink());
        return;
    }
    // WebKit calls back on this (the loop) thread, also when the view goes before the script ran. The
    // callback and its data are settled before the call: arguments are evaluated in no fixed order, and
    // moving the completion out first would leave the callback test looking at an empty one.
    const GAsyncReadyCallback callback = done ? on_evaluated : nullptr;
    auto pending = done ? std::make_unique<PendingScript>(std::move(done), log_sink()) : nullptr;
    // The completion owns it from here.
    webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, callback, pending.release());
}

void WebViewGtk::on_evaluated(GObject* source, GAsyncResult* result, void* data) {
    const std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    GError* raw_error = nullptr;
    const auto value = GObjectRef<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    const GErrorOwner error(raw_error);
    Result<void> outcome;
    if (error) outcome = fail(error_text(error.get(), "the script failed"));
    guarded(pending->log, "a script's completion", [&] { pending->done(outcome); });
}

void WebViewGtk::report_later(ScriptCompletion done, Result<void> outcome, LogSink log) {
    struct Pending {
        ScriptCompletion done;
        Result<void> outcome;
        LogSink log;
    };
    auto waiting = std::make_unique<Pending>(std::move(done), std::move(outcome), std::move(log));
    // The idle source owns it from here and frees it when it goes.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* data) -> gboolean {
            const auto* pending = static_cast<const Pending*>(data);
            guarded(pending->log, "a script's completion", [&] { pending->done(pending->outcome); });
            return G_SOURCE_REMOVE;
        },
        waiting.release(), [](void* data) { delete static_cast<Pending*>(data); });
}

Result<void> WebViewGtk::navigate_impl(const std::string& url) {
    if (detached_) return closed_error();
    load(url);
    return {};
}

void WebViewGtk::load(const std::string& url) {
    // WebKit moves its address before it reports the start.
    loading_next_ = true;
    asked_url_ = url;
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

std::string WebViewGtk::url_impl() const { return shown_url_; }

std::string WebViewGtk::engine_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    return uri != nullptr ? std::string(uri) : std::string();
}

void WebViewGtk::take_keyboard_impl() {
    if (!detached_) gtk_widget_grab_focus(widget());
}

void WebViewGtk::on_uri_changed(WebKitWebView*, void*, void* data) {
    auto* self = static_cast<WebViewGtk*>(data);
    if (!self->loading_next_) self->shown_url_ = self->engine_uri();
}

Result<void> WebViewGtk::add_resource_filter_impl(const std::string&) {
    if (detached_) return closed_error();
    return {};
}

Result<void> WebViewGtk::set_resource_handler_impl() {
    if (detached_) return closed_error();
    return {};
}

void WebViewGtk::follow_download(WebKitDownload* download) {
    auto handlers = download_handlers();
    if (detached_ || !handlers) return;  // WebKit's own handling: the download folder
    std::erase_if(active_downloads_, [](const auto& watch) { return watch->ended(); });
    active_downloads_.push_back(std::make_unique<DownloadWatch>(download, std::move(handlers), log_sink()));
}

void WebViewGtk::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, void* data) {
    auto* self = static_cast<WebViewGtk*>(data);
    guarded(self->log_sink(), "a page message", [&] {
        if (self->detached_) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_object(value)) return;
        // The relay notes the document it was sent from; the sender's address itself comes from the view.
        auto document = string_property(value, "document");
        auto body = string_property(value, "body");
        if (!document || !body) return;
        self->report_page_message(*document, std::move(*body));
    });
}

int WebViewGtk::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type, void* data) {
    auto* self = static_cast<WebViewGtk*>(data);
    bool decided = false;
    guarded(self->log_sink(), "a navigation decision", [&] {
        switch (static_cast<WebKitPolicyDecisionType>(type)) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // WebKitGTK 2.50's 4.1 API does not tell a top-frame navigation from a child frame's here, so
            // both are reported. The decision object is WebKit's and outlives this view if it closes.
            const std::string wanted = navigation_target(decision);
            const bool asked_here = wanted == self->asked_url_;
            const std::weak_ptr<bool> life = self->life_;
            if (self->report_navigation(wanted)) {
                webkit_policy_decision_use(decision);
            } else {
                // A load this view asked for and the handler refused never starts.
                if (asked_here && !life.expired()) self->loading_next_ = false;
                webkit_policy_decision_ignore(decision);
            }
            decided = true;
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            // A link or form aimed at a new window (target="_blank").
            const std::string target = navigation_target(decision);
            webkit_policy_decision_ignore(decision);
            decided = true;
            self->open_here(target);
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            decided = self->decide_response(decision);
            break;
        }
    });
    return decided ? TRUE : FALSE;
}

int WebViewGtk::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, void* data) {
    auto* self = static_cast<WebViewGtk*>(data);
    bool allowed = false;
    guarded(self->log_sink(), "a permission request", [&] {
        auto* media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ? WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)
                                                                      : nullptr;
        const bool microphone_only = media != nullptr &&
                                     webkit_user_media_permission_is_for_audio_device(media) != FALSE &&
                                     webkit_user_media_permission_is_for_video_device(media) == FALSE &&
                                     webkit_user_media_permission_is_for_display_device(media) == FALSE;
        // WebKitGTK does not say which frame asks; a child frame of another origin may ask only where the
        // page's own policy (the frame's allow attribute) lets it, so the page shown stands for it.
        allowed = !self->detached_ &&
                  self->report_permission_request(microphone_only ? PermissionKind::Microphone : PermissionKind::Other,
                                                  self->url());
    });
    // The request is WebKit's and outlives this view if the handler closed it.
    if (allowed) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

GtkWidget* WebViewGtk::on_create(WebKitWebView*, WebKitNavigationAction* action, void* data) {
    // window.open() arrives here without a policy decision first.
    auto* self = static_cast<WebViewGtk*>(data);
    guarded(self->log_sink(), "a new-window request", [&] { self->open_here(action_target(action)); });
    return nullptr;  // no second web view, ever
}

void WebViewGtk::open_here(const std::string& target) {
    if (detached_ || !report_new_window(target)) return;
    load(target);
}

bool WebViewGtk::decide_response(WebKitPolicyDecision* decision) {
    // Attachments are left to WebKit's default, which downloads them.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const bool showable = webkit_response_policy_decision_is_mime_type_supported(response_decision) != FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
    if (!report_response(static_cast<int>(status), showable)) return false;
    webkit_policy_decision_download(decision);
    return true;
}

void WebViewGtk::on_load_changed(WebKitWebView*, int event, void* data) {
    auto* self = static_cast<WebViewGtk*>(data);
    guarded(self->log_sink(), "a page-load event", [&] {
        if (self->detached_) return;
        switch (static_cast<WebKitLoadEvent>(event)) {
        case WEBKIT_LOAD_STARTED:
            self->loading_next_ = true;
            self->report_load(LoadStep::Started, self->engine_uri());
            break;
        case WEBKIT_LOAD_COMMITTED:
            self->loading_next_ = false;
            self->shown_url_ = self->engine_uri();
            self->report_load(LoadStep::Committed, self->url());
            break;
        case WEBKIT_LOAD_FINISHED:
            // A load that never committed leaves the page as it was.
            self->loading_next_ = false;
            self->report_load(LoadStep::Finished, self->engine_uri());
            break;
        default:
            break;
        }
    });
}

int WebViewGtk::on_load_failed(WebKitWebView*, int, const char* failing_uri, void*, void* data) {
    auto* self = static_cast<WebViewGtk*>(data);
    guarded(self->log_sink(), "a failed page load", [&] {
        if (!self->detached_) self->report_load(LoadStep::Failed, failing_uri != nullptr ? failing_uri : "");
    });
    return FALSE;
}

}  // namespace wrenholm
