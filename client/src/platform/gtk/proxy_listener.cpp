#include "platform/gtk/proxy_listener.h"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/gtk/adapter_log.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_peer.h"

namespace wrenholm {
namespace {

// While descriptors are out, the listener looks again after this long.
constexpr guint kRetryAcceptMs = 200;
// Connections taken in one turn of the loop, so that a flood does not starve the connections already open.
constexpr int kAcceptsPerTurn = 64;

// Writes a short answer straight to a socket that libsoup never saw, and closes it. The answer fits in an
// empty socket buffer, so a write that cannot be made now is given up rather than waited for.
void answer_and_close(GSocket* socket, const char* status, const char* text) {
    const std::string body = std::string(text) + "\n";
    const std::string answer = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)send(g_socket_get_fd(socket), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // The answer and the end of the stream go out before the descriptor is closed.
    (void)shutdown(g_socket_get_fd(socket), SHUT_WR);
    g_socket_close(socket, nullptr);
}

}  // namespace

HeadVerdict check_request_head(std::string_view received, std::size_t max_head) {
    // A head ends with an empty line; libsoup takes a bare line feed for a line end too.
    const auto end = std::min(received.find("\n\r\n"), received.find("\n\n"));
    if (end == std::string_view::npos || end >= max_head) {
        return received.size() >= max_head ? HeadVerdict::TooLarge : HeadVerdict::Incomplete;
    }
    std::string_view line = received.substr(0, end);
    // Empty lines ahead of a request line are allowed.
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.remove_prefix(1);
    line = line.substr(0, line.find('\n'));
    const auto method_end = line.find(' ');
    if (method_end == std::string_view::npos) return HeadVerdict::Proxy;  // libsoup answers a broken line itself
    const std::string_view target = line.substr(method_end + 1);
    if (target.starts_with('/') || target.starts_with('*')) return HeadVerdict::NoHost;
    return HeadVerdict::Proxy;
}

// A connection whose first request head is still on its way.
struct ProxyListener::Gate {
    ProxyListener* owner;
    GObjectRef<GSocket> socket;
    GSource* readable = nullptr;
    GSource* deadline = nullptr;

    void drop_sources() {
        for (GSource** source : {&readable, &deadline}) {
            if (*source == nullptr) continue;
            g_source_destroy(*source);
            g_source_unref(*source);
            *source = nullptr;
        }
    }
};

Result<std::unique_ptr<ProxyListener>> ProxyListener::open(ProxyLimits limits, LogSink log, Ready ready) {
    std::unique_ptr<ProxyListener> listener(new ProxyListener(limits, std::move(log), std::move(ready)));
    GError* error = nullptr;
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    const auto failed = [&](const char* what) -> Result<std::unique_ptr<ProxyListener>> {
        std::string text = std::string(what) + ": " + error_text(error, "unknown error");
        g_clear_error(&error);
        return fail(std::move(text));
    };
    if (socket == nullptr) return failed("the proxy could not make its socket");
    listener->listening_ = socket;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const bool bound = g_socket_bind(socket, address, FALSE, &error) != 0;
    g_object_unref(address);
    if (!bound) return failed("the proxy could not listen on 127.0.0.1");
    g_socket_set_listen_backlog(socket, SOMAXCONN);
    if (!g_socket_listen(socket, &error)) return failed("the proxy could not listen on 127.0.0.1");
    g_socket_set_blocking(socket, FALSE);
    GSocketAddress* local = g_socket_get_local_address(socket, &error);
    if (local == nullptr) return failed("the proxy's port is unknown");
    listener->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    listener->watch_listening();
    return listener;
}

ProxyListener::~ProxyListener() {
    for (GSource** source : {&accepting_, &retry_}) {
        if (*source == nullptr) continue;
        g_source_destroy(*source);
        g_source_unref(*source);
    }
    for (auto& socket : unchecked_) g_socket_close(socket.get(), nullptr);
    for (Gate* gate : gates_) {
        gate->drop_sources();
        g_socket_close(gate->socket.get(), nullptr);
        delete gate;
    }
    if (listening_ != nullptr) {
        g_socket_close(listening_, nullptr);
        g_object_unref(listening_);
    }
}

void ProxyListener::watch_listening() {
    accepting_ = g_socket_create_source(listening_, G_IO_IN, nullptr);
    g_source_set_callback(accepting_, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                              auto* self = static_cast<ProxyListener*>(data);
                              guarded(self->log_, "the proxy's listener", [&] { self->accept_waiting(); });
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(accepting_, g_main_context_get_thread_default());
}

void ProxyListener::accept_waiting() {
    for (int taken = 0; taken < kAcceptsPerTurn && accepting_ != nullptr; ++taken) {
        GError* error = nullptr;
        GSocket* socket = g_socket_accept(listening_, nullptr, &error);
        if (socket != nullptr) {
            if (starved_) write_log_line(log_, "the loopback proxy takes connections again");
            starved_ = false;
            take(socket);
            continue;
        }
        const bool none_waiting = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        const bool out_of_resources = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) ||
                                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE) ||
                                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED);
        const std::string reason = error_text(error, "unknown error");
        g_clear_error(&error);
        if (none_waiting) return;
        // A connection that its peer gave up while it waited is simply gone; the next may be fine.
        if (out_of_resources) pause_accepting(reason.c_str());
    }
}

// The waiting connection stays in the kernel's queue; the listening socket would report it again at
// once, so it is left alone until descriptors may have been freed.
void ProxyListener::pause_accepting(const char* reason) {
    if (accepting_ == nullptr) return;
    g_source_destroy(accepting_);
    g_source_unref(accepting_);
    accepting_ = nullptr;
    if (!starved_) write_log_line(log_, std::string("the loopback proxy cannot take connections for now: ") + reason);
    starved_ = true;
    retry_ = g_timeout_source_new(kRetryAcceptMs);
    g_source_set_callback(retry_, +[](gpointer data) -> gboolean {
                              auto* self = static_cast<ProxyListener*>(data);
                              g_source_unref(self->retry_);
                              self->retry_ = nullptr;
                              self->watch_listening();
                              auto waiting = std::move(self->unchecked_);
                              self->unchecked_.clear();
                              for (auto& socket : waiting) self->take(G_SOCKET(g_object_ref(socket.get())));
                              return G_SOURCE_REMOVE;
                          },
                          this, nullptr);
    g_source_attach(retry_, g_main_context_get_thread_default());
}

void ProxyListener::take(GSocket* accepted) {
    auto socket = GObjectRef<GSocket>::adopt(accepted);
    g_socket_set_blocking(accepted, FALSE);
    // Before anything of the peer is read: another user on this machine must not reach the hosts, nor
    // the answers meant for this user's pages, through this user's proxy.
    const auto own = connection_peer_is_own_user(g_socket_get_fd(accepted));
    if (!own) {
        // Without a descriptor for the socket table the peer cannot be told apart; it waits with the
        // listener.
        unchecked_.push_back(std::move(socket));
        pause_accepting("the socket table could not be read");
        return;
    }
    if (!*own) {
        answer_and_close(accepted, "403 Forbidden", "This proxy serves its own user only.");
        return;
    }
    g_socket_set_option(accepted, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    g_socket_set_timeout(accepted, static_cast<guint>((limits_.idle_timeout.count() + 999) / 1000));
    auto* gate = new Gate{this, std::move(socket)};
    gates_.insert(gate);
    gate->readable = g_socket_create_source(gate->socket.get(), G_IO_IN, nullptr);
    g_source_set_callback(gate->readable, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                              auto* waiting = static_cast<Gate*>(data);
                              guarded(waiting->owner->log_, "the proxy's listener", [&] { waiting->owner->pass_on(waiting); });
                              return G_SOURCE_CONTINUE;
                          }),
                          gate, nullptr);
    g_source_attach(gate->readable, g_main_context_get_thread_default());
    gate->deadline = g_timeout_source_new(static_cast<guint>(limits_.head_timeout.count()));
    g_source_set_callback(gate->deadline, +[](gpointer data) -> gboolean {
                              auto* late = static_cast<Gate*>(data);
                              late->owner->close_gate(late);
                              return G_SOURCE_REMOVE;
                          },
                          gate, nullptr);
    g_source_attach(gate->deadline, g_main_context_get_thread_default());
}

void ProxyListener::close_gate(Gate* gate) {
    gates_.erase(gate);
    gate->drop_sources();
    g_socket_close(gate->socket.get(), nullptr);
    delete gate;
}

// Looks at what has arrived without taking it, so that libsoup reads the head as it came. The socket
// reports itself readable again only once more than that has arrived (or the peer has gone), so an
// unfinished head costs nothing while it waits.
void ProxyListener::pass_on(Gate* gate) {
    GSocket* socket = gate->socket.get();
    const int fd = g_socket_get_fd(socket);
    std::vector<char> buffer(limits_.max_head + 1);
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        close_gate(gate);
        return;
    }
    const auto size = static_cast<std::size_t>(got);
    switch (check_request_head(std::string_view(buffer.data(), size), limits_.max_head)) {
    case HeadVerdict::Incomplete: {
        // A peer that ended its side before its head ended gets no answer.
        pollfd ended{fd, POLLRDHUP, 0};
        if (poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            close_gate(gate);
            return;
        }
        const int wanted = static_cast<int>(size + 1);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) != 0) close_gate(gate);
        return;
    }
    case HeadVerdict::TooLarge:
        gates_.erase(gate);
        gate->drop_sources();
        answer_and_close(socket, "431 Request Header Fields Too Large", "The request's head is too large.");
        delete gate;
        return;
    case HeadVerdict::NoHost:
        gates_.erase(gate);
        gate->drop_sources();
        answer_and_close(socket, "400 Bad Request", "This is a proxy: ask it for an absolute address.");
        delete gate;
        return;
    case HeadVerdict::Proxy:
        break;
    }
    const int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    gates_.erase(gate);
    gate->drop_sources();
    GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
    delete gate;
    ready_(connection);
    g_object_unref(connection);
}

}  // namespace wrenholm
