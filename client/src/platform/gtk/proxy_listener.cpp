#include "platform/gtk/proxy_listener.h"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <string>
#include <vector>

#include "platform/gtk/adapter_log.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_peer.h"

namespace wrenholm {
namespace {

// While descriptors are out, the listener looks again after this long.
constexpr guint kRetryAcceptMs = 200;
// Connections taken in one turn of the loop at most, so that a flood does not starve the connections
// already open, nor push out a connection waiting for its head before the loop has looked at it.
constexpr std::size_t kAcceptsPerTurn = 64;

// Writes a short answer straight to a socket that libsoup never saw, and closes it. The answer fits in an
// empty socket buffer, so a write that cannot be made now is given up rather than waited for. With
// `drop_received`, what the peer sent so far (its head, perhaps part of a body) is read away first, so
// that the close does not reset the connection and take the answer with it.
void answer_and_close(GSocket* socket, const char* status, const char* text, bool drop_received,
                      std::string_view extra_headers = {}) {
    const int fd = g_socket_get_fd(socket);
    if (drop_received) {
        char sink[16 * 1024];
        for (int round = 0; round < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++round) {
        }
    }
    const std::string body = std::string(text) + "\n";
    const std::string answer = std::string("HTTP/1.1 ") + status + "\r\n" + std::string(extra_headers) +
                               "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n" +
                               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // The answer and the end of the stream go out before the descriptor is closed.
    (void)shutdown(fd, SHUT_WR);
    g_socket_close(socket, nullptr);
}

}  // namespace

ProxyLimits with_connection_caps(ProxyLimits limits, std::uint64_t open_files) {
    if (limits.max_connections == 0) {
        limits.max_connections = static_cast<std::size_t>(std::clamp<std::uint64_t>(open_files / 8, 16, 1024));
    }
    if (limits.max_waiting_heads == 0) limits.max_waiting_heads = std::max<std::size_t>(limits.max_connections / 2, 1);
    return limits;
}

// The connections handed on, seen without being held: one is open while its socket exists and is not
// closed. The sockets may go on other threads (a TLS handshake's worker drops its references there).
class ProxyListener::HandedOn {
public:
    ~HandedOn() {
        for (auto& socket : sockets_) g_weak_ref_clear(&socket);
    }

    void add(GSocket* socket) {
        g_weak_ref_init(&sockets_.emplace_back(), socket);
    }

    // Forgets the connections that have closed since, and counts the others.
    std::size_t open() {
        for (auto at = sockets_.begin(); at != sockets_.end();) {
            auto* socket = static_cast<GSocket*>(g_weak_ref_get(&*at));
            const bool closed = socket == nullptr || g_socket_is_closed(socket);
            if (socket != nullptr) g_object_unref(socket);
            if (closed) {
                g_weak_ref_clear(&*at);
                at = sockets_.erase(at);
            } else {
                ++at;
            }
        }
        return sockets_.size();
    }

    // Without counting: how many there were at most.
    [[nodiscard]] std::size_t at_most() const { return sockets_.size(); }

private:
    // A weak reference must stay where it was made.
    std::list<GWeakRef> sockets_;
};

// A connection whose first request head is still on its way.
struct ProxyListener::Gate {
    ProxyListener* owner;
    std::uint64_t order;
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

ProxyListener::ProxyListener(ProxyLimits limits, std::string authorization, LogSink log, Ready ready)
    : limits_(limits),
      authorization_(std::move(authorization)),
      log_(std::move(log)),
      ready_(std::move(ready)),
      handed_on_(std::make_unique<HandedOn>()) {
    rlimit open_files{};
    const std::uint64_t allowed = getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY
                                      ? static_cast<std::uint64_t>(open_files.rlim_cur)
                                      : 1024;
    limits_ = with_connection_caps(limits_, allowed);
}

Result<std::unique_ptr<ProxyListener>> ProxyListener::open(ProxyLimits limits, std::string authorization, LogSink log,
                                                           Ready ready) {
    std::unique_ptr<ProxyListener> listener(new ProxyListener(limits, std::move(authorization), std::move(log), std::move(ready)));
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
    for (auto& [order, gate] : gates_) {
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
    const std::size_t per_turn = std::clamp<std::size_t>(limits_.max_waiting_heads / 4, 1, kAcceptsPerTurn);
    for (std::size_t taken = 0; taken < per_turn && accepting_ != nullptr; ++taken) {
        if (!room_for_one_more()) {
            pause_accepting(std::to_string(limits_.max_connections) + " connections are open");
            return;
        }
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
        if (out_of_resources) pause_accepting(reason);
    }
}

// A peer that has not sent its head (nor so its password) is the first to go when the proxy is full:
// one who opens connections and sends nothing must not crowd out the pages' own.
bool ProxyListener::room_for_one_more() {
    const auto held = [&] { return gates_.size() + unchecked_.size() + handed_on_->at_most(); };
    if (held() >= limits_.max_connections) (void)handed_on_->open();
    if (held() < limits_.max_connections && gates_.size() < limits_.max_waiting_heads) return true;
    if (gates_.empty()) return false;
    close_gate(gates_.begin()->second);
    return held() < limits_.max_connections;
}

// The waiting connection stays in the kernel's queue; the listening socket would report it again at
// once, so it is left alone until descriptors may have been freed.
void ProxyListener::pause_accepting(const std::string& reason) {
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
        answer_and_close(accepted, "403 Forbidden", "This proxy serves its own user only.", false);
        return;
    }
    g_socket_set_option(accepted, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    g_socket_set_timeout(accepted, static_cast<guint>((limits_.idle_timeout.count() + 999) / 1000));
    auto* gate = new Gate{this, next_gate_++, std::move(socket)};
    gates_.emplace(gate->order, gate);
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
    // A head sent with the connection is there already.
    pass_on(gate);
}

// Answers a connection whose head is refused, and closes it; what the peer sent is read away first.
void ProxyListener::refuse(Gate* gate, const char* status, const char* text, std::string_view extra_headers) {
    gates_.erase(gate->order);
    gate->drop_sources();
    answer_and_close(gate->socket.get(), status, text, true, extra_headers);
    delete gate;
}

void ProxyListener::close_gate(Gate* gate) {
    gates_.erase(gate->order);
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
    switch (check_request_head(std::string_view(buffer.data(), size), limits_.max_head, authorization_)) {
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
        refuse(gate, "431 Request Header Fields Too Large", "The request's head is too large.");
        return;
    case HeadVerdict::NoHost:
        refuse(gate, "400 Bad Request", "This is a proxy: ask it for an absolute address.");
        return;
    case HeadVerdict::Malformed:
        // Answered here, not by libsoup: libsoup would read on past such a line (or wait for more), so
        // what it served would not be what was judged, and a connection it holds no longer counts among
        // those waiting for their head.
        refuse(gate, "400 Bad Request", "The request line is malformed.");
        return;
    case HeadVerdict::NoCredentials:
        // Before any body is read: a peer without the password must not make the proxy hold its bytes.
        refuse(gate, "407 Proxy Authentication Required", "This proxy needs its password.",
               "Proxy-Authenticate: " + std::string(kProxyChallenge) + "\r\n");
        return;
    case HeadVerdict::Proxy:
        break;
    }
    const int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    gates_.erase(gate->order);
    gate->drop_sources();
    GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
    handed_on_->add(socket);
    delete gate;
    ready_(connection);
    g_object_unref(connection);
}

}  // namespace wrenholm
