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

// A CONNECT on its way to the host. One party owns it at a time: the connection to the host while that
// is under way, then the peer's request (its 200 going out, or the peer leaving first).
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
    SignalConnection wrote_headers;
    SignalConnection finished;
    bool connecting = true;

    void disconnect() {
        wrote_headers.disconnect();
        finished.disconnect();
    }
};

void on_spliced(GObject*, GAsyncResult* result, gpointer) {
    g_io_stream_splice_finish(result, nullptr);
}

// The 200 is on the wire: from here on the connection carries the tunnel's bytes.
void on_wrote_headers(SoupServerMessage* msg, gpointer data) {
    const std::unique_ptr<Tunnel> tunnel(static_cast<Tunnel*>(data));
    tunnel->disconnect();
    const auto local = GObjectRef<GIOStream>::adopt(soup_server_message_steal_connection(msg));
    if (!local) return;
    g_io_stream_splice_async(local.get(), tunnel->remote.get(),
                             // Not waiting for both: a side that ended would otherwise leave the other open for as
                             // long as its peer keeps it.
                             static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 |
                                                               G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                             G_PRIORITY_DEFAULT, tunnel->stop.get(), on_spliced, nullptr);
}

// The peer left before the tunnel opened.
void on_finished(SoupServerMessage*, gpointer data) {
    auto* tunnel = static_cast<Tunnel*>(data);
    tunnel->disconnect();
    if (tunnel->connecting) {
        tunnel->connect.cancel();  // the connection to the host owns the tunnel still; its completion ends it
        return;
    }
    const std::unique_ptr<Tunnel> owned(tunnel);
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Tunnel> tunnel(static_cast<Tunnel*>(data));
    tunnel->connecting = false;
    GError* failure = nullptr;
    auto remote = GObjectRef<GIOStream>::adopt(
        G_IO_STREAM(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &failure)));
    const GErrorOwner error(failure);
    const bool stopped = g_cancellable_is_cancelled(tunnel->connect.get());
    SoupServerMessage* msg = tunnel->msg.get();
    if (!remote || stopped) {
        tunnel->disconnect();
        if (!stopped) send_proxy_error(msg, SOUP_STATUS_BAD_GATEWAY, "The host could not be reached.");
        return;
    }
    tunnel->remote = std::move(remote);
    // Whatever name or address led here, a tunnel to the proxy itself would hold a connection of the
    // proxy's own to it.
    if (reached_this_machine(G_SOCKET_CONNECTION(tunnel->remote.get()), tunnel->own_port)) {
        g_io_stream_close(tunnel->remote.get(), nullptr, nullptr);
        tunnel->disconnect();
        send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "This is the proxy's own address.");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, "Connection established");
    tunnel->wrote_headers = connect_signal(msg, "wrote-headers", on_wrote_headers, tunnel.get());
    static_cast<void>(tunnel.release());  // the peer's request owns it now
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
    auto tunnel = std::make_unique<Tunnel>(msg, own_port, stop);
    tunnel->finished = connect_signal(msg, "finished", on_finished, tunnel.get());
    const auto client = GObjectRef<GSocketClient>::adopt(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), static_cast<guint>((idle.count() + 999) / 1000));
    const auto address = GObjectRef<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), port));
    Tunnel* connecting = tunnel.release();  // the connection to the host owns it now
    g_socket_client_connect_async(client.get(), address.get(), connecting->connect.get(), on_connected, connecting);
}

}  // namespace wrenholm
