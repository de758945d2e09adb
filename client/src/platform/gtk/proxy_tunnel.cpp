#include "platform/gtk/proxy_tunnel.h"

#include <libsoup/soup.h>

#include <cstring>
#include <memory>

#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_response.h"

namespace wrenholm {
namespace {

// An IPv4-mapped IPv6 address as the IPv4 address it maps; none for any other.
GObjectRef<GInetAddress> unmapped_ipv4(GInetAddress* address) {
    if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) return {};
    const guint8* bytes = g_inet_address_to_bytes(address);
    static constexpr guint8 kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) != 0) return {};
    return GObjectRef<GInetAddress>::adopt(g_inet_address_new_from_bytes(bytes + 12, G_SOCKET_FAMILY_IPV4));
}

// Whether the connection ended at this machine's `port`.
bool reached_this_machine(GSocketConnection* connection, std::uint16_t port) {
    auto remote = GObjectRef<GSocketAddress>::adopt(g_socket_connection_get_remote_address(connection, nullptr));
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote.get())) return false;
    auto* inet = G_INET_SOCKET_ADDRESS(remote.get());
    return g_inet_socket_address_get_port(inet) == port && is_this_machine_address(g_inet_socket_address_get_address(inet));
}

struct Tunnel {
    Tunnel(SoupServerMessage* message, std::uint16_t own, GCancellable* stop_all)
        : msg(GObjectRef<SoupServerMessage>::retain(message)),
          own_port(own),
          stop(stop_all != nullptr ? GObjectRef<GCancellable>::retain(stop_all) : GObjectRef<GCancellable>()),
          connect(stop_all) {}

    GObjectRef<SoupServerMessage> msg;
    std::uint16_t own_port;
    GObjectRef<GCancellable> stop;
    LinkedCancellable connect;  // the connection to the host, cancelled when the peer leaves first
    GObjectRef<GIOStream> remote;
    gulong wrote_headers = 0;
    gulong finished = 0;
    bool connecting = true;

    void disconnect_from(SoupServerMessage* message) {
        if (wrote_headers != 0) g_signal_handler_disconnect(message, wrote_headers);
        if (finished != 0) g_signal_handler_disconnect(message, finished);
        wrote_headers = finished = 0;
    }
};

void on_spliced(GObject*, GAsyncResult* result, gpointer) {
    g_io_stream_splice_finish(result, nullptr);
}

// The 200 is on the wire: from here on the connection carries the tunnel's bytes.
void on_wrote_headers(SoupServerMessage* msg, gpointer data) {
    std::unique_ptr<Tunnel> tunnel(static_cast<Tunnel*>(data));
    tunnel->disconnect_from(msg);
    GIOStream* local = soup_server_message_steal_connection(msg);
    if (local == nullptr) return;
    g_io_stream_splice_async(local, tunnel->remote.get(),
                             // Not waiting for both: a side that ended would otherwise leave the other open for as
                             // long as its peer keeps it.
                             static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 |
                                                               G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                             G_PRIORITY_DEFAULT, tunnel->stop.get(), on_spliced, nullptr);
    g_object_unref(local);
}

// The peer left before the tunnel opened.
void on_finished(SoupServerMessage* msg, gpointer data) {
    auto* tunnel = static_cast<Tunnel*>(data);
    tunnel->disconnect_from(msg);
    if (tunnel->connecting) {
        tunnel->connect.cancel();  // the connection's completion ends the tunnel
        return;
    }
    delete tunnel;
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Tunnel> tunnel(static_cast<Tunnel*>(data));
    tunnel->connecting = false;
    GError* error = nullptr;
    GSocketConnection* remote = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    const bool stopped = g_cancellable_is_cancelled(tunnel->connect.get());
    if (remote == nullptr || stopped) {
        g_clear_error(&error);
        if (remote != nullptr) g_object_unref(remote);
        tunnel->disconnect_from(tunnel->msg.get());
        if (!stopped) send_proxy_error(tunnel->msg.get(), SOUP_STATUS_BAD_GATEWAY, "The host could not be reached.");
        return;
    }
    tunnel->remote = GObjectRef<GIOStream>::adopt(G_IO_STREAM(remote));
    SoupServerMessage* msg = tunnel->msg.get();
    // Whatever name or address led here, a tunnel to the proxy itself would hold a connection of the
    // proxy's own to it.
    if (reached_this_machine(remote, tunnel->own_port)) {
        g_io_stream_close(tunnel->remote.get(), nullptr, nullptr);
        tunnel->disconnect_from(msg);
        send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "This is the proxy's own address.");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, "Connection established");
    Tunnel* owned = tunnel.release();
    owned->wrote_headers = g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_wrote_headers), owned);
    soup_server_message_unpause(msg);
}

}  // namespace

bool is_this_machine_address(GInetAddress* address) {
    const auto ipv4 = unmapped_ipv4(address);
    GInetAddress* plain = ipv4 ? ipv4.get() : address;
    return g_inet_address_get_is_loopback(plain) || g_inet_address_get_is_any(plain);
}

void open_tunnel(SoupServerMessage* msg, const std::string& host, std::uint16_t port, std::chrono::milliseconds idle,
                 std::uint16_t own_port, GCancellable* stop) {
    auto* tunnel = new Tunnel(msg, own_port, stop);
    tunnel->finished = g_signal_connect(msg, "finished", G_CALLBACK(on_finished), tunnel);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, static_cast<guint>((idle.count() + 999) / 1000));
    GSocketConnectable* address = g_network_address_new(host.c_str(), port);
    g_socket_client_connect_async(client, address, tunnel->connect.get(), on_connected, tunnel);
    g_object_unref(address);
    g_object_unref(client);
}

}  // namespace wrenholm
