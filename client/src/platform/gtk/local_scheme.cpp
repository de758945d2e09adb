#include "platform/gtk/local_scheme.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "framework/reason_phrase.h"
#include "platform/gtk/body_stream.h"
#include "platform/gtk/gobject_ref.h"

namespace wrenholm {
namespace {

using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, FreeWith<soup_message_headers_unref>>;

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
    GErrorOwner error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
    webkit_uri_scheme_request_finish_error(request, error.get());
}


}  // namespace

LocalScheme::LocalScheme(WebKitWebContext* context, LogSink log) : log_(std::move(log)) {
    // The context keeps the callback for its whole life and offers no way to remove it: the desktop
    // owns both and drops the context first.
    webkit_web_context_register_uri_scheme(context, kLocalScheme, on_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
}

void LocalScheme::on_request(WebKitURISchemeRequest* request, void* data) {
    auto* self = static_cast<LocalScheme*>(data);
    bool answered = false;
    guarded(self->log_, "serving a local page", [&] {
        // One host only: "wrenholm://elsewhere/" would otherwise be a second origin with the same pages.
        const GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
        const bool local_host = uri && g_uri_get_host(uri.get()) != nullptr &&
                                g_str_equal(g_uri_get_host(uri.get()), kLocalHost) && g_uri_get_port(uri.get()) == -1 &&
                                g_uri_get_userinfo(uri.get()) == nullptr;
        if (!local_host || !self->handler_) return;
        const char* path = webkit_uri_scheme_request_get_path(request);
        LocalResponse response = self->handler_(path != nullptr && path[0] != '\0' ? path : "/");

        // A body of unknown length is sent as it comes (-1).
        const std::optional<std::uint64_t> length = response.body.size();
        const gint64 size = length ? static_cast<gint64>(*length) : -1;
        GObjectRef<GInputStream> stream = body_input_stream(std::move(response.body));
        GObjectRef<WebKitURISchemeResponse> reply =
            GObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
        const std::string reason(reason_phrase(response.status));
        webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                              reason.empty() ? nullptr : reason.c_str());
        if (!response.mime_type.empty()) webkit_uri_scheme_response_set_content_type(reply.get(), response.mime_type.c_str());
        SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
        if (!response.mime_type.empty()) {
            soup_message_headers_replace(headers.get(), "Content-Type", response.mime_type.c_str());
        }
        if (response.csp_header) {
            soup_message_headers_replace(headers.get(), "Content-Security-Policy", response.csp_header->c_str());
        }
        webkit_uri_scheme_response_set_http_headers(reply.get(), headers.release());  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, reply.get());
        answered = true;
    });
    if (!answered) finish_with_error(request, "not found");
}

}  // namespace wrenholm
