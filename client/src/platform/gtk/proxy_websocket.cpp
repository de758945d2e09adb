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

// Both ends of one relayed WebSocket. It owns itself: the second end's "closed" lets it go.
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
        if (--self->open_ends > 0) return;
        const std::unique_ptr<WebSocketRelay> last(self);  // both ends closed: the relay goes here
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

// A page's request to become a WebSocket, from the connection to the host until the 101 is on the wire
// or either side gave up. One party owns it at a time: the connection to the host while that is under
// way, then the page's request (its 101 going out, or the page leaving first).
struct PendingUpgrade {
    GObjectRef<SoupServerMessage> msg;
    GObjectRef<SoupMessage> upstream;
    GObjectRef<SoupWebsocketConnection> host;
    std::string origin;
    std::string protocol;
    SignalConnection wrote_informational;
    SignalConnection finished;
    bool connecting = true;
    bool page_gone = false;

    void disconnect() {
        wrote_informational.disconnect();
        finished.disconnect();
    }
};

// The sub-protocols a request offers, in its order.
std::vector<std::string> offered_protocols(SoupMessageHeaders* request_headers) {
    std::vector<std::string> protocols;
    const char* list = soup_message_headers_get_list(request_headers, "Sec-WebSocket-Protocol");
    if (list == nullptr) return protocols;
    const std::unique_ptr<GSList, FreeWith<soup_header_free_list>> items(soup_header_parse_list(list));
    for (GSList* item = items.get(); item != nullptr; item = item->next) protocols.emplace_back(static_cast<char*>(item->data));
    return protocols;
}

// The 101 is on the wire: the connection now carries WebSocket frames.
void on_switched(SoupServerMessage* msg, gpointer data) {
    std::unique_ptr<PendingUpgrade> upgrade(static_cast<PendingUpgrade*>(data));
    upgrade->disconnect();
    const auto stream = GObjectRef<GIOStream>::adopt(soup_server_message_steal_connection(msg));
    if (!stream) return;
    auto page = GObjectRef<SoupWebsocketConnection>::adopt(soup_websocket_connection_new(
        stream.get(), soup_server_message_get_uri(msg), SOUP_WEBSOCKET_CONNECTION_SERVER,
        upgrade->origin.empty() ? nullptr : upgrade->origin.c_str(),
        upgrade->protocol.empty() ? nullptr : upgrade->protocol.c_str(), nullptr));
    auto relay = std::make_unique<WebSocketRelay>(std::move(page), std::move(upgrade->host));
    relay->watch(relay->page.get());
    relay->watch(relay->host.get());
    static_cast<void>(relay.release());  // its ends' signals hold it now
}

// The page left before the host answered or before the 101 went out.
void on_page_gone(SoupServerMessage*, gpointer data) {
    auto* upgrade = static_cast<PendingUpgrade*>(data);
    upgrade->disconnect();
    upgrade->page_gone = true;
    if (upgrade->connecting) return;  // the connection to the host owns the upgrade still and ends it
    const std::unique_ptr<PendingUpgrade> owned(upgrade);
    if (owned->host) soup_websocket_connection_close(owned->host.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
}

void on_host_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingUpgrade> upgrade(static_cast<PendingUpgrade*>(data));
    GError* failure = nullptr;
    auto host = GObjectRef<SoupWebsocketConnection>::adopt(
        soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &failure));
    const GErrorOwner error(failure);
    SoupServerMessage* msg = upgrade->msg.get();
    upgrade->connecting = false;
    if (upgrade->page_gone) {
        if (host) soup_websocket_connection_close(host.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        return;
    }
    if (!host) {
        upgrade->disconnect();
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // The host's own refusal goes back as it was; a host that was never reached is a 502.
        const unsigned status = soup_message_get_status(upgrade->upstream.get());
        if (status >= 400) {
            send_proxy_error(msg, status, "The host refused the WebSocket.");
        } else {
            send_proxy_error(msg, SOUP_STATUS_BAD_GATEWAY, "The host could not be reached.");
        }
        return;
    }
    upgrade->host = std::move(host);
    const char* protocol = soup_websocket_connection_get_protocol(upgrade->host.get());
    upgrade->protocol = protocol != nullptr ? protocol : "";
    char* chosen[] = {upgrade->protocol.data(), nullptr};
    if (!soup_websocket_server_process_handshake(msg, nullptr, protocol != nullptr ? chosen : nullptr, nullptr, nullptr)) {
        soup_websocket_connection_close(upgrade->host.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        upgrade->disconnect();
        soup_server_message_unpause(msg);  // with the refusal the handshake wrote
        return;
    }
    upgrade->wrote_informational = connect_signal(msg, "wrote-informational", on_switched, upgrade.get());
    static_cast<void>(upgrade.release());  // the page's request owns it now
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
    auto upstream = GObjectRef<SoupMessage>::adopt(soup_message_new(SOUP_METHOD_GET, uri.c_str()));
    if (!upstream) {
        send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "The address is not valid.");
        return;
    }
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* up_headers = soup_message_get_request_headers(upstream.get());
    copy_end_to_end_headers(request_headers, up_headers);
    for (const char* name : kHandshakeHeaders) soup_message_headers_remove(up_headers, name);
    std::vector<std::string> protocols = offered_protocols(request_headers);
    std::vector<char*> protocol_list;
    for (auto& protocol : protocols) protocol_list.push_back(protocol.data());
    protocol_list.push_back(nullptr);
    const char* origin = soup_message_headers_get_one(request_headers, "Origin");

    auto upgrade = std::make_unique<PendingUpgrade>();
    upgrade->msg = GObjectRef<SoupServerMessage>::retain(msg);
    upgrade->upstream = std::move(upstream);
    upgrade->origin = origin != nullptr ? origin : "";
    upgrade->finished = connect_signal(msg, "finished", on_page_gone, upgrade.get());
    PendingUpgrade* connecting = upgrade.release();  // the connection to the host owns it now
    soup_session_websocket_connect_async(session, connecting->upstream.get(), origin,
                                         protocols.empty() ? nullptr : protocol_list.data(), G_PRIORITY_DEFAULT, stop,
                                         on_host_connected, connecting);
}

}  // namespace wrenholm
