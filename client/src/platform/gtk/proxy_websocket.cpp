#include "platform/gtk/proxy_websocket.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_response.h"
#include "platform/gtk/proxy_upstream.h"

namespace wrenholm {
namespace {

// Headers that each side of the relay negotiates for itself.
constexpr const char* kHandshakeHeaders[] = {"Host",
                                             "Origin",
                                             "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version",
                                             "Sec-WebSocket-Extensions",
                                             "Sec-WebSocket-Protocol",
                                             "Sec-WebSocket-Accept"};

// Both ends of one relayed WebSocket. It owns itself and goes when both ends have closed.
struct WebSocketRelay {
    GObjectRef<SoupWebsocketConnection> page;
    GObjectRef<SoupWebsocketConnection> host;
    std::vector<SignalConnection> signals;
    int open_ends = 2;

    static void on_message(SoupWebsocketConnection* from, gint type, GBytes* message, gpointer data) {
        auto* self = static_cast<WebSocketRelay*>(data);
        SoupWebsocketConnection* to = from == self->page.get() ? self->host.get() : self->page.get();
        if (soup_websocket_connection_get_state(to) != SOUP_WEBSOCKET_STATE_OPEN) return;
        soup_websocket_connection_send_message(to, static_cast<SoupWebsocketDataType>(type), message);
    }

    static void on_closing(SoupWebsocketConnection* from, gpointer data) {
        auto* self = static_cast<WebSocketRelay*>(data);
        self->close_other(from);
    }

    static void on_closed(SoupWebsocketConnection* from, gpointer data) {
        auto* self = static_cast<WebSocketRelay*>(data);
        self->close_other(from);
        if (--self->open_ends == 0) {
            self->signals.clear();
            delete self;
        }
    }

    void close_other(SoupWebsocketConnection* from) {
        SoupWebsocketConnection* to = from == page.get() ? host.get() : page.get();
        if (soup_websocket_connection_get_state(to) != SOUP_WEBSOCKET_STATE_OPEN) return;
        gushort code = soup_websocket_connection_get_close_code(from);
        // 1005 and 1006 say that no code came; they may not be sent.
        if (code == SOUP_WEBSOCKET_CLOSE_NO_STATUS || code == SOUP_WEBSOCKET_CLOSE_ABNORMAL) code = SOUP_WEBSOCKET_CLOSE_NORMAL;
        soup_websocket_connection_close(to, code, soup_websocket_connection_get_close_data(from));
    }

    void watch(SoupWebsocketConnection* end) {
        // No size limit of the relay's own: the two ends limit what they send.
        soup_websocket_connection_set_max_incoming_payload_size(end, 0);
        signals.push_back(connect_signal(end, "message", on_message, this));
        signals.push_back(connect_signal(end, "closing", on_closing, this));
        signals.push_back(connect_signal(end, "closed", on_closed, this));
    }
};

struct PendingUpgrade {
    GObjectRef<SoupServerMessage> msg;
    GObjectRef<SoupMessage> upstream;
    GObjectRef<SoupWebsocketConnection> host;
    std::string origin;
    std::string protocol;
    gulong wrote_informational = 0;
    gulong finished = 0;
    bool connecting = true;
    bool page_gone = false;

    void disconnect() {
        if (wrote_informational != 0) g_signal_handler_disconnect(msg.get(), wrote_informational);
        if (finished != 0) g_signal_handler_disconnect(msg.get(), finished);
        wrote_informational = finished = 0;
    }
};

// The 101 is on the wire: the connection now carries WebSocket frames.
void on_switched(SoupServerMessage* msg, gpointer data) {
    std::unique_ptr<PendingUpgrade> upgrade(static_cast<PendingUpgrade*>(data));
    upgrade->disconnect();
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (stream == nullptr) return;
    SoupWebsocketConnection* page = soup_websocket_connection_new(
        stream, soup_server_message_get_uri(msg), SOUP_WEBSOCKET_CONNECTION_SERVER,
        upgrade->origin.empty() ? nullptr : upgrade->origin.c_str(),
        upgrade->protocol.empty() ? nullptr : upgrade->protocol.c_str(), nullptr);
    g_object_unref(stream);
    auto* relay = new WebSocketRelay{GObjectRef<SoupWebsocketConnection>::adopt(page), std::move(upgrade->host), {}, 2};
    relay->watch(relay->page.get());
    relay->watch(relay->host.get());
}

// The page left before the host answered or before the 101 went out.
void on_page_gone(SoupServerMessage*, gpointer data) {
    auto* upgrade = static_cast<PendingUpgrade*>(data);
    upgrade->disconnect();
    upgrade->page_gone = true;
    if (upgrade->connecting) return;  // the host's answer is still to come; it ends the upgrade
    if (upgrade->host) soup_websocket_connection_close(upgrade->host.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    delete upgrade;
}

void on_host_connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* upgrade = static_cast<PendingUpgrade*>(data);
    GError* error = nullptr;
    SoupWebsocketConnection* host = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    SoupServerMessage* msg = upgrade->msg.get();
    upgrade->connecting = false;
    if (upgrade->page_gone) {
        g_clear_error(&error);
        if (host != nullptr) {
            soup_websocket_connection_close(host, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
            g_object_unref(host);
        }
        delete upgrade;
        return;
    }
    if (host == nullptr) {
        const bool stopped = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        const unsigned status = soup_message_get_status(upgrade->upstream.get());
        if (!stopped) {
            // The host's own refusal goes back as it was; a host that was never reached is a 502.
            if (status >= 400) {
                send_proxy_error(msg, status, "The host refused the WebSocket.");
            } else {
                send_proxy_error(msg, SOUP_STATUS_BAD_GATEWAY, "The host could not be reached.");
            }
        }
        upgrade->disconnect();
        delete upgrade;
        return;
    }
    upgrade->host = GObjectRef<SoupWebsocketConnection>::adopt(host);
    const char* protocol = soup_websocket_connection_get_protocol(host);
    upgrade->protocol = protocol != nullptr ? protocol : "";
    char* chosen[] = {upgrade->protocol.data(), nullptr};
    if (!soup_websocket_server_process_handshake(msg, nullptr, protocol != nullptr ? chosen : nullptr, nullptr, nullptr)) {
        soup_websocket_connection_close(host, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        upgrade->disconnect();
        delete upgrade;
        soup_server_message_unpause(msg);
        return;
    }
    upgrade->wrote_informational = g_signal_connect(msg, "wrote-informational", G_CALLBACK(on_switched), upgrade);
    soup_server_message_unpause(msg);
}

}  // namespace

bool is_websocket_upgrade(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    return soup_message_headers_header_contains(headers, "Upgrade", "websocket") &&
           soup_message_headers_header_contains(headers, "Connection", "Upgrade");
}

void relay_websocket(const UpstreamSessions& sessions, const std::string& host, SoupServerMessage* msg,
                     const std::string& uri, GCancellable* stop) {
    SoupSession* session = sessions.for_host(host);
    SoupMessage* upstream = soup_message_new(SOUP_METHOD_GET, uri.c_str());
    if (upstream == nullptr) {
        send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "The address is not valid.");
        return;
    }
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* up_headers = soup_message_get_request_headers(upstream);
    copy_end_to_end_headers(request_headers, up_headers);
    for (const char* name : kHandshakeHeaders) soup_message_headers_remove(up_headers, name);

    auto* upgrade = new PendingUpgrade{GObjectRef<SoupServerMessage>::retain(msg), GObjectRef<SoupMessage>::adopt(upstream), {}, "", "", 0, 0};
    const char* origin = soup_message_headers_get_one(request_headers, "Origin");
    upgrade->origin = origin != nullptr ? origin : "";
    upgrade->finished = g_signal_connect(msg, "finished", G_CALLBACK(on_page_gone), upgrade);

    std::vector<std::string> protocols;
    if (const char* list = soup_message_headers_get_list(request_headers, "Sec-WebSocket-Protocol")) {
        GSList* items = soup_header_parse_list(list);
        for (GSList* item = items; item != nullptr; item = item->next) protocols.emplace_back(static_cast<char*>(item->data));
        soup_header_free_list(items);
    }
    std::vector<char*> protocol_list;
    for (auto& protocol : protocols) protocol_list.push_back(protocol.data());
    protocol_list.push_back(nullptr);
    soup_session_websocket_connect_async(session, upstream, origin, protocols.empty() ? nullptr : protocol_list.data(),
                                         G_PRIORITY_DEFAULT, stop, on_host_connected, upgrade);
}

}  // namespace wrenholm
