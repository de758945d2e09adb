#include "platform/gtk/proxy_tunnel.h"

#include <libsoup/soup.h>

#include <memory>

#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_response.h"

namespace wrenholm {
namespace {

struct Tunnel {
    Tunnel(SoupServerMessage* message, GCancellable* stop_all)
        : msg(GObjectRef<SoupServerMessage>::retain(message)),
          stop(stop_all != nullptr ? GObjectRef<GCancellable>::retain(stop_all) : GObjectRef<GCancellable>()),
          connect(stop_all) {}

    GObjectRef<SoupServerMessage> msg;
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
    soup_server_message_set_status(msg, SOUP_STATUS_OK, "Connection established");
    Tunnel* owned = tunnel.release();
    owned->wrote_headers = g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_wrote_headers), owned);
    soup_server_message_unpause(msg);
}

}  // namespace

void open_tunnel(SoupServerMessage* msg, const std::string& host, std::uint16_t port, std::chrono::milliseconds idle,
                 GCancellable* stop) {
    auto* tunnel = new Tunnel(msg, stop);
    tunnel->finished = g_signal_connect(msg, "finished", G_CALLBACK(on_finished), tunnel);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, static_cast<guint>((idle.count() + 999) / 1000));
    GSocketConnectable* address = g_network_address_new(host.c_str(), port);
    g_socket_client_connect_async(client, address, tunnel->connect.get(), on_connected, tunnel);
    g_object_unref(address);
    g_object_unref(client);
}

}  // namespace wrenholm
