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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/adapter_log.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_peer.h"

namespace wrenholm {
namespace {

// While descriptors are out, the listener looks again after this long.
constexpr guint kRetryAcceptMs = 200;
// Looks at a head that leave it unfinished before its socket waits behind everything else the thread has
// ready. A browser's head comes in one piece or a few.
constexpr std::uint32_t kLooksAtFullPriority = 4;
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

// A connection whose first request head is still on its way. Its sources go with it, and so does its
// socket, closed, unless it was handed on.
struct ProxyListener::Gate {
    Gate(ProxyListener* listener, std::uint64_t place, GObjectRef<GSocket> accepted, std::size_t max_head)
        : owner(listener), order(place), socket(std::move(accepted)), head(max_head) {}
    ~Gate() {
        if (socket) g_socket_close(socket.get(), nullptr);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    ProxyListener* owner;
    std::uint64_t order;
    GObjectRef<GSocket> socket;
    // The head as far as it has been looked at.
    HeadArrival head;
    // The kernel peeks from where the previous peek ended (SO_PEEK_OFF on TCP, Linux 6.9 on), so a look
    // copies only what came since; elsewhere each look copies the head so far again.
    bool peeks_on = false;
    // Looks that left the head unfinished.
    std::uint32_t unfinished_looks = 0;
    GSourcePtr readable;
    GSourcePtr deadline;
};

ProxyListener::ProxyListener(ProxyLimits limits, std::string authorization, LogSink log, Ready ready)
    : limits_(limits),
      authorization_(std::move(authorization)),
      log_(std::move(log)),
      ready_(std::move(ready)),
      peeked_(std::make_unique_for_overwrite<char[]>(limits.max_head + 1)),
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
    const auto failed = [&](const char* what) -> Result<std::unique_ptr<ProxyListener>> {
        std::string text = std::string(what) + ": " + error_text(error, "unknown error");
        g_clear_error(&error);
        return fail(std::move(text));
    };
    listener->listening_ = GObjectRef<GSocket>::adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    GSocket* socket = listener->listening_.get();
    if (socket == nullptr) return failed("the proxy could not make its socket");
    const auto loopback = GObjectRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    const auto address = GObjectRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    if (g_socket_bind(socket, address.get(), FALSE, &error) == 0) return failed("the proxy could not listen on 127.0.0.1");
    g_socket_set_listen_backlog(socket, SOMAXCONN);
    if (!g_socket_listen(socket, &error)) return failed("the proxy could not listen on 127.0.0.1");
    g_socket_set_blocking(socket, FALSE);
    const auto local = GObjectRef<GSocketAddress>::adopt(g_socket_get_local_address(socket, &error));
    if (!local) return failed("the proxy's port is unknown");
    listener->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
    listener->watch_listening();
    return listener;
}

ProxyListener::~ProxyListener() {
    for (auto& socket : unchecked_) g_socket_close(socket.get(), nullptr);
    if (listening_) g_socket_close(listening_.get(), nullptr);
}

void ProxyListener::watch_listening() {
    accepting_.reset(g_socket_create_source(listening_.get(), G_IO_IN, nullptr));
    g_source_set_callback(accepting_.get(), G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                              auto* self = static_cast<ProxyListener*>(data);
                              guarded(self->log_, "the proxy's listener", [&] { self->accept_waiting(); });
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(accepting_.get(), g_main_context_get_thread_default());
}

void ProxyListener::accept_waiting() {
    const std::size_t per_turn = std::clamp<std::size_t>(limits_.max_waiting_heads / 4, 1, kAcceptsPerTurn);
    for (std::size_t taken = 0; taken < per_turn && accepting_; ++taken) {
        if (!room_for_one_more()) {
            pause_accepting(std::to_string(limits_.max_connections) + " connections are open");
            return;
        }
        GError* error = nullptr;
        if (GSocket* socket = g_socket_accept(listening_.get(), nullptr, &error)) {
            if (starved_) write_log_line(log_, "the loopback proxy takes connections again");
            starved_ = false;
            take(GObjectRef<GSocket>::adopt(socket));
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
    close_gate(gates_.begin()->second.get());
    return held() < limits_.max_connections;
}

// The waiting connection stays in the kernel's queue; the listening socket would report it again at
// once, so it is left alone until descriptors may have been freed.
void ProxyListener::pause_accepting(const std::string& reason) {
    if (!accepting_) return;
    accepting_.reset();
    if (!starved_) write_log_line(log_, std::string("the loopback proxy cannot take connections for now: ") + reason);
    starved_ = true;
    retry_.reset(g_timeout_source_new(kRetryAcceptMs));
    g_source_set_callback(retry_.get(), +[](gpointer data) -> gboolean {
                              auto* self = static_cast<ProxyListener*>(data);
                              guarded(self->log_, "the proxy's listener", [&] {
                                  self->retry_.reset();
                                  self->watch_listening();
                                  auto waiting = std::exchange(self->unchecked_, {});
                                  for (auto& socket : waiting) self->take(std::move(socket));
                              });
                              return G_SOURCE_REMOVE;
                          },
                          this, nullptr);
    g_source_attach(retry_.get(), g_main_context_get_thread_default());
}

void ProxyListener::take(GObjectRef<GSocket> socket) {
    GSocket* accepted = socket.get();
    const int fd = g_socket_get_fd(accepted);
    g_socket_set_blocking(accepted, FALSE);
    // Before anything of the peer is read: another user on this machine must not reach the hosts, nor
    // the answers meant for this user's pages, through this user's proxy.
    const auto own = connection_peer_is_own_user(fd);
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
    const std::uint64_t order = next_gate_++;
    Gate& gate = *gates_.emplace(order, std::make_unique<Gate>(this, order, std::move(socket), limits_.max_head)).first->second;
    const int from_start = 0;
    gate.peeks_on = setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &from_start, sizeof from_start) == 0;
    gate.readable.reset(g_socket_create_source(accepted, G_IO_IN, nullptr));
    g_source_set_callback(gate.readable.get(), G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                              auto* waiting = static_cast<Gate*>(data);
                              guarded(waiting->owner->log_, "the proxy's listener", [&] { waiting->owner->pass_on(waiting); });
                              return G_SOURCE_CONTINUE;
                          }),
                          &gate, nullptr);
    g_source_attach(gate.readable.get(), g_main_context_get_thread_default());
    gate.deadline.reset(g_timeout_source_new(static_cast<guint>(limits_.head_timeout.count())));
    g_source_set_callback(gate.deadline.get(), +[](gpointer data) -> gboolean {
                              auto* late = static_cast<Gate*>(data);
                              late->owner->close_gate(late);
                              return G_SOURCE_REMOVE;
                          },
                          &gate, nullptr);
    g_source_attach(gate.deadline.get(), g_main_context_get_thread_default());
    // A head sent with the connection is there already.
    pass_on(&gate);
}

// Answers a connection whose head is refused, and closes it; what the peer sent is read away first.
void ProxyListener::refuse(Gate* gate, const char* status, const char* text, std::string_view extra_headers) {
    answer_and_close(gate->socket.get(), status, text, true, extra_headers);
    close_gate(gate);
}

void ProxyListener::close_gate(Gate* gate) { gates_.erase(gate->order); }

// Looks at what has arrived without taking it, so that libsoup reads the head as it came. However long
// the head is already, a look takes in only the bytes that came since the previous one: where the kernel
// keeps a peek offset only those are copied (it still walks the pieces queued in the socket to find
// them), only those are searched for the ends of the request line and of the head (HeadArrival), and
// the head is judged whole only when one of those has come or the head has reached its limit: at most
// twice in a connection's life, and with nothing cleared beforehand.
void ProxyListener::pass_on(Gate* gate) {
    ++head_work_.looks;
    const int fd = g_socket_get_fd(gate->socket.get());
    const std::size_t seen = gate->head.seen();
    // As much as the judge may look at: one byte past the largest head. A head that reaches the largest
    // is judged and never found unfinished, so `seen` is below it here.
    const std::size_t skipped = gate->peeks_on ? seen : 0;
    const ssize_t got = recv(fd, peeked_.get() + skipped, limits_.max_head + 1 - skipped, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        close_gate(gate);
        return;
    }
    head_work_.bytes_peeked += static_cast<std::uint64_t>(got);
    const std::size_t arrived = skipped + static_cast<std::size_t>(got);
    if (arrived <= seen) {
        wait_for_more(gate);
        return;
    }
    const std::string_view fresh(peeked_.get() + seen, arrived - seen);
    head_work_.bytes_examined += fresh.size();
    if (!gate->head.take(fresh)) {
        wait_for_more(gate);
        return;
    }
    // Judged whole. With a peek offset, the bytes before those new ones were copied by earlier looks
    // (perhaps since overwritten by other heads), so they are peeked again, and the offset is left at
    // the end of what was seen.
    if (gate->peeks_on && seen > 0) {
        const int from_start = 0;
        const auto whole = static_cast<ssize_t>(arrived);
        if (setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &from_start, sizeof from_start) != 0 ||
            recv(fd, peeked_.get(), arrived, MSG_PEEK | MSG_DONTWAIT) != whole) {
            close_gate(gate);
            return;
        }
        head_work_.bytes_peeked += arrived;
    }
    head_work_.bytes_examined += arrived;
    switch (check_request_head(std::string_view(peeked_.get(), arrived), limits_.max_head, authorization_)) {
    case HeadVerdict::Incomplete:
        wait_for_more(gate);
        return;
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
    hand_on(gate);
}

// An unfinished head waits for the socket to report itself readable again, which it does only once
// the bytes queued in it reach the low-water mark (or the peer has gone, or an error came, which make it
// readable whatever the mark). The mark is what HeadArrival says: the bytes seen and the fewest more
// after which the head's judge may say more than "unfinished". Fewer bytes than that cannot end the
// request line or the head nor reach the largest head, whatever they are, so the mark never holds back
// an answer: not a 400 for a request line that has ended, not a verdict on a head that has ended, not a
// 431. The deadlines are sources of their own. It wakes for one byte while the request line goes on and
// right after a line end, for two elsewhere: a head dripped a byte at a time wakes the thread for about
// every other byte.
void ProxyListener::wait_for_more(Gate* gate) {
    const int fd = g_socket_get_fd(gate->socket.get());
    // A peer that ended its side before its head ended gets no answer. A peek from the offset finds the
    // end at the next look (the end makes the socket readable), a peek from the start never does.
    pollfd ended{fd, POLLRDHUP, 0};
    if (!gate->peeks_on && poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        close_gate(gate);
        return;
    }
    const int wanted = static_cast<int>(gate->head.seen() + gate->head.fewest_that_may_decide());
    if (setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) != 0) {
        close_gate(gate);
        return;
    }
    // A head that comes in many pieces is looked at only when nothing else on the thread is ready: each
    // look still costs the kernel a walk over the pieces queued in the socket, which such a peer makes
    // many, and the pages' own requests go first. Its deadline keeps the default priority.
    if (++gate->unfinished_looks == kLooksAtFullPriority) g_source_set_priority(gate->readable.get(), G_PRIORITY_LOW);
}

// libsoup gets the socket as it was accepted: woken by any byte, read from its start; and with the
// idle limit as the socket's timeout. The gate has its own deadline, which comes first: a socket with a
// timeout would make its source wake the main context again at each look.
void ProxyListener::hand_on(Gate* gate) {
    GObjectRef<GSocket> socket = std::move(gate->socket);
    g_socket_set_timeout(socket.get(), static_cast<guint>((limits_.idle_timeout.count() + 999) / 1000));
    const int fd = g_socket_get_fd(socket.get());
    const int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    const int no_offset = -1;
    if (gate->peeks_on) (void)setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &no_offset, sizeof no_offset);
    // The gate goes with its sources; the socket is no longer its own.
    gates_.erase(gate->order);
    const auto connection = GObjectRef<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket.get()));
    handed_on_->add(socket.get());
    ready_(connection.get());
}

}  // namespace wrenholm
