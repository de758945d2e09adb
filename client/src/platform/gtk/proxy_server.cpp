#include "platform/gtk/proxy_server.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <expected>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/gtk/adapter_log.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_listener.h"
#include "platform/gtk/proxy_response.h"
#include "platform/gtk/proxy_tunnel.h"
#include "platform/gtk/proxy_upstream.h"
#include "platform/gtk/proxy_websocket.h"
#include "platform/posix/unique_fd.h"

namespace wrenholm {
namespace {

constexpr std::uint16_t kHttpsPort = 443;
constexpr std::string_view kProxyUser = "wrenholm";

std::string basic_authorization(const std::string& token) {
    const std::string pair = std::string(kProxyUser) + ":" + token;
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size()));
    return std::string("Basic ") + encoded.get();
}

Result<std::string> random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("no random token for the proxy");
    std::string text;
    for (const unsigned char byte : bytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

}  // namespace

// Tasks for the proxy's thread from other threads (the answers of the loop thread). Once closed it
// takes no more; tasks already queued are dropped with the context. It stays outside the unnamed
// namespace because the engine and the thread record, which have linkage, hold it.
class ProxyMailbox {
public:
    ProxyMailbox(GMainContext* context, LogSink log) : context_(g_main_context_ref(context)), log_(std::move(log)) {}
    ProxyMailbox(const ProxyMailbox&) = delete;
    ProxyMailbox& operator=(const ProxyMailbox&) = delete;

    struct Posted {
        LogSink log;
        std::function<void()> task;
    };

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        auto queued = std::make_unique<Posted>(log_, std::move(task));
        const GSourceRef source(g_idle_source_new());
        g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source.get(),
            [](gpointer data) -> gboolean {
                auto* posted = static_cast<Posted*>(data);
                guarded(posted->log, "a proxy task", [&] { posted->task(); });
                return G_SOURCE_REMOVE;
            },
            queued.release(), [](gpointer data) { delete static_cast<Posted*>(data); });
        g_source_attach(source.get(), context_.get());
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    GMainContextPtr context_;
    LogSink log_;
    std::mutex mutex_;
    bool closed_ = false;
};

namespace {

// What the proxy knows of a connection it accepted. It rides on the peer's address object, which libsoup
// keeps for the connection and hands back with each of its requests; the decrypted connection that
// follows a CONNECT is given the same object.
// It reaches the socket without holding it, so that the socket still goes with the last of its streams.
class ConnectionTag {
public:
    explicit ConnectionTag(GSocket* socket) { g_weak_ref_init(&socket_, socket); }
    ~ConnectionTag() {
        disarm();
        g_weak_ref_clear(&socket_);
    }
    ConnectionTag(const ConnectionTag&) = delete;
    ConnectionTag& operator=(const ConnectionTag&) = delete;

    [[nodiscard]] GObjectRef<GSocket> socket() { return GObjectRef<GSocket>::adopt(static_cast<GSocket*>(g_weak_ref_get(&socket_))); }

    // A request may begin on the connection: its head must have ended within the head's limit and the
    // whole request (its body too) within the request's, or the connection is closed. Between requests
    // libsoup does not always notice a peer that left (the socket would stay open in CLOSE-WAIT), so the
    // proxy closes the socket itself rather than asking libsoup to.
    void await_request(const ProxyLimits& limits) {
        request_started_ = g_get_monotonic_time();
        request_timeout_ = limits.request_timeout;
        arm(limits.head_timeout);
    }
    // The head has come; a body that follows must come before the request's time is up.
    void head_arrived(bool body_follows) {
        if (!body_follows) {
            disarm();
            return;
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(g_get_monotonic_time() - request_started_));
        arm(std::max(request_timeout_ - spent, std::chrono::milliseconds(0)));
    }
    void request_arrived() { disarm(); }

    // A TLS handshake on the connection must end within `within`. Its reads run on a worker thread, which
    // closing the socket here would not wake (and whose descriptor could be taken by another connection
    // meanwhile): it is cancelled instead, and the socket goes with the handshake.
    void await_handshake(GCancellable* handshake, std::chrono::milliseconds within) {
        handshake_ = GObjectRef<GCancellable>::retain(handshake);
        arm(within);
    }
    void handshake_ended() { handshake_ = {}; }

    bool decrypted = false;

private:
    void arm(std::chrono::milliseconds within) {
        disarm();
        deadline_.reset(g_timeout_source_new(static_cast<guint>(within.count())));
        g_source_set_callback(deadline_.get(), +[](gpointer data) -> gboolean {
                                  auto* self = static_cast<ConnectionTag*>(data);
                                  self->deadline_.reset();
                                  if (self->handshake_) {
                                      g_cancellable_cancel(self->handshake_.get());
                                  } else if (auto late = self->socket()) {
                                      g_socket_close(late.get(), nullptr);
                                  }
                                  return G_SOURCE_REMOVE;
                              },
                              this, nullptr);
        g_source_attach(deadline_.get(), g_main_context_get_thread_default());
    }
    void disarm() { deadline_.reset(); }

    GWeakRef socket_;
    GSourcePtr deadline_;
    GObjectRef<GCancellable> handshake_;
    gint64 request_started_ = 0;
    std::chrono::milliseconds request_timeout_{0};
};

}  // namespace

// The bytes of the request bodies that the proxy holds, over all its connections. Each message holds its
// share until it goes (messages may go last on another thread than the proxy's). Outside the unnamed
// namespace because the engine, which has linkage, holds it.
class ProxyBodyAllowance {
public:
    explicit ProxyBodyAllowance(std::uint64_t limit) : limit_(limit) {}

    bool take(std::uint64_t bytes) {
        std::uint64_t held = held_.load();
        do {
            if (bytes > limit_ || held > limit_ - bytes) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void give_back(std::uint64_t bytes) { held_.fetch_sub(bytes); }

private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> held_{0};
};

namespace {

// One message's share of the allowance, given back when the message (and with it its body) goes.
struct HeldBody {
    std::shared_ptr<ProxyBodyAllowance> allowance;
    std::uint64_t bytes = 0;
    ~HeldBody() { allowance->give_back(bytes); }
};

GQuark held_body_quark() {
    static const GQuark quark = g_quark_from_static_string("wrenholm-proxy-held-body");
    return quark;
}

// Whether the message's allowance could grow by `bytes`.
bool hold_body_bytes(SoupServerMessage* msg, const std::shared_ptr<ProxyBodyAllowance>& allowance, std::uint64_t bytes) {
    auto* held = static_cast<HeldBody*>(g_object_get_qdata(G_OBJECT(msg), held_body_quark()));
    if (held == nullptr) {
        auto made = std::make_unique<HeldBody>(allowance);
        held = made.get();
        g_object_set_qdata_full(G_OBJECT(msg), held_body_quark(), made.release(), [](gpointer data) { delete static_cast<HeldBody*>(data); });
    }
    if (!allowance->take(bytes)) return false;
    held->bytes += bytes;
    return true;
}

GQuark connection_tag_quark() {
    static const GQuark quark = g_quark_from_static_string("wrenholm-proxy-connection");
    return quark;
}

ConnectionTag* tag_of(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    return remote != nullptr ? static_cast<ConnectionTag*>(g_object_get_qdata(G_OBJECT(remote), connection_tag_quark())) : nullptr;
}

void set_idle_timeout(SoupServerMessage* msg, std::chrono::milliseconds timeout) {
    ConnectionTag* tag = tag_of(msg);
    if (tag == nullptr) return;
    if (auto socket = tag->socket()) g_socket_set_timeout(socket.get(), static_cast<guint>((timeout.count() + 999) / 1000));
}

// Host names are compared as DNS compares them: without regard to case, and a final dot (the root) named
// or not.
std::string canonical_host(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    GCharPtr lower(g_ascii_strdown(host.data(), static_cast<gssize>(host.size())));
    return lower.get();
}

// Whether host:port names this proxy itself (any spelling of this machine's own address), which a
// request must never be sent back to: each such request would hold a connection and wait for itself.
bool names_this_machine(const std::string& host, int port, std::uint16_t own_port) {
    if (port != own_port) return false;
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    std::string literal = host;
    if (literal.starts_with('[') && literal.ends_with(']')) literal = literal.substr(1, literal.size() - 2);
    const auto address = GObjectRef<GInetAddress>::adopt(g_inet_address_new_from_string(literal.c_str()));
    return address && is_this_machine_address(address.get());
}

// A socket made of `descriptor`, which the socket closes from then on; on failure it stays where it was.
std::expected<GObjectRef<GSocket>, GErrorOwner> socket_of(UniqueFd& descriptor) {
    GError* failure = nullptr;
    auto socket = GObjectRef<GSocket>::adopt(g_socket_new_from_fd(descriptor.get(), &failure));
    if (!socket) return std::unexpected(GErrorOwner(failure));
    static_cast<void>(descriptor.release());
    return socket;
}

// The request's address with the scheme and host given; the path and query stay as the peer wrote them.
std::string address_of(const char* scheme, const std::string& host, std::uint16_t port, GUri* uri) {
    std::string text = std::string(scheme) + "://" + host;
    const bool default_port = (std::string_view(scheme) == "https" && port == kHttpsPort) ||
                              (std::string_view(scheme) == "http" && port == 80);
    if (!default_port) text += ":" + std::to_string(port);
    const char* path = g_uri_get_path(uri);
    text += (path != nullptr && *path != '\0') ? path : "/";
    if (const char* query = g_uri_get_query(uri)) text += std::string("?") + query;
    return text;
}

}  // namespace

// Everything of the proxy that lives on its thread.
class ProxyEngine {
public:
    ProxyEngine(LoopbackProxyOptions options, ProxyDecision decide, std::shared_ptr<ProxyMailbox> mailbox)
        : options_(std::move(options)),
          decide_(std::move(decide)),
          mailbox_(std::move(mailbox)),
          authorization_(basic_authorization(options_.token)) {}

    Result<std::uint16_t> start() {
        GError* failure = nullptr;
        const std::string pem = options_.certificate.certificate_pem + options_.certificate.private_key_pem;
        certificate_ = GObjectRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, &failure));
        if (!certificate_) return failed("the proxy's certificate could not be loaded", GErrorOwner(failure));
        auto sessions = WRENHOLM_TRY_TAKE(UpstreamSessions::make(options_.test_upstream_ports, options_.test_ca_file));
        sessions_ = std::move(sessions);

        server_ = GObjectRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
        soup_server_add_handler(server_.get(), nullptr, on_request, this, nullptr);
        g_signal_connect(server_.get(), "request-started", G_CALLBACK(on_request_started), this);
        for (const char* ended : {"request-finished", "request-aborted"}) {
            g_signal_connect(server_.get(), ended, G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer data) {
                                 if (ConnectionTag* tag = tag_of(msg)) tag->await_request(static_cast<ProxyEngine*>(data)->options_.limits);
                             }),
                             this);
        }
        WRENHOLM_TRY(keep_connections_open());
        auto listener = WRENHOLM_TRY_TAKE(ProxyListener::open(
            options_.limits, authorization_, options_.log,
            [this](GSocketConnection* connection) { accept_front(connection); }));
        listener_ = std::move(listener);
        port_ = listener_->port();
        return port_;
    }

    // Closes every connection and lets the cancelled work finish, so that nothing refers to this.
    void shutdown(GMainContext* context) {
        stopping_ = true;
        listener_.reset();
        g_cancellable_cancel(stop_.get());
        sessions_.abort_all();
        if (server_) soup_server_disconnect(server_.get());
        for (auto& [id, pending] : pending_) pending.finished.disconnect();
        pending_.clear();
        settle(context);
        server_.reset();
        sessions_ = UpstreamSessions();
        settle(context);
    }

private:
    // Runs what is ready now (the cancelled operations' completions), a bounded number of rounds.
    static void settle(GMainContext* context) {
        for (int round = 0; round < kSettleRounds && g_main_context_iteration(context, FALSE); ++round) {
        }
    }
    static constexpr int kSettleRounds = 1000;

    struct Pending {
        GObjectRef<SoupServerMessage> msg;
        std::string uri;
        std::string host;
        SignalConnection finished;
    };

    // `what` failed, for the reason GLib gave.
    static std::unexpected<Error> failed(const char* what, const GErrorOwner& error) {
        return fail(std::string(what) + ": " + error_text(error.get(), "unknown error"));
    }

    void log(const std::string& line) const { write_log_line(options_.log, line); }

    [[nodiscard]] bool is_terminated_host(const std::string& canonical) const {
        return std::ranges::any_of(options_.terminated_hosts, [&](const std::string& host) { return canonical_host(host) == canonical; });
    }

    // The listener takes the connections; libsoup keeps a connection open for its next request only on a
    // server that has a listener of its own. This one is one end of a socket pair whose other end never
    // writes, so it never brings a connection.
    Result<void> keep_connections_open() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail("the proxy could not make a socket pair");
        UniqueFd listening_end(ends[0]);
        UniqueFd silent_end(ends[1]);
        auto listening = socket_of(listening_end);
        if (!listening) return failed("the proxy could not make a socket pair", listening.error());
        auto silent = socket_of(silent_end);
        if (!silent) return failed("the proxy could not make a socket pair", silent.error());
        silent_end_ = std::move(*silent);
        GError* failure = nullptr;
        if (!soup_server_listen_socket(server_.get(), listening->get(), static_cast<SoupServerListenOptions>(0), &failure)) {
            return failed("the proxy's server could not start", GErrorOwner(failure));
        }
        return {};
    }

    // A connection that passed the listener's checks: libsoup reads its requests from here on.
    void accept_front(GSocketConnection* connection) {
        // The addresses are asked for without their errors: a connection without them is only closed.
        auto local = GObjectRef<GSocketAddress>::adopt(g_socket_connection_get_local_address(connection, nullptr));
        auto remote = local ? GObjectRef<GSocketAddress>::adopt(g_socket_connection_get_remote_address(connection, nullptr))
                            : GObjectRef<GSocketAddress>();
        if (!remote) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            return;
        }
        auto made = std::make_unique<ConnectionTag>(g_socket_connection_get_socket(connection));
        ConnectionTag* tag = made.get();
        g_object_set_qdata_full(G_OBJECT(remote.get()), connection_tag_quark(), made.release(),
                                [](gpointer data) { delete static_cast<ConnectionTag*>(data); });
        tag->await_request(options_.limits);
        GError* failure = nullptr;
        if (!soup_server_accept_iostream(server_.get(), G_IO_STREAM(connection), local.get(), remote.get(), &failure)) {
            const GErrorOwner error(failure);
            log(std::string("the proxy could not take a connection: ") + error_text(error.get(), "unknown error"));
        }
    }

    // Every request must end in time, on a connection that carried others before it too; a body longer
    // than the limit, or one for which the proxy has no room beside the bodies it holds, is refused
    // without being read.
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<ProxyEngine*>(data);
        if (ConnectionTag* tag = tag_of(msg)) tag->await_request(self->options_.limits);
        g_signal_connect(msg, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer engine) {
                             static_cast<ProxyEngine*>(engine)->limit_body(message);
                         }),
                         self);
        g_signal_connect(msg, "got-body", G_CALLBACK(+[](SoupServerMessage* message, gpointer) {
                             if (ConnectionTag* tag = tag_of(message)) tag->request_arrived();
                         }),
                         nullptr);
    }

    void limit_body(SoupServerMessage* msg) {
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
        const bool sized = encoding == SOUP_ENCODING_CONTENT_LENGTH;
        const auto length = sized ? static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) : 0;
        if (ConnectionTag* tag = tag_of(msg)) tag->head_arrived((sized && length > 0) || encoding == SOUP_ENCODING_CHUNKED);
        if (sized) {
            if (length > options_.limits.max_body) {
                refuse_body(msg, kTooLarge);
            } else if (!hold_body_bytes(msg, bodies_, length)) {
                refuse_body(msg, kNoRoom);
            }
            return;
        }
        if (encoding != SOUP_ENCODING_CHUNKED) return;
        g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* message, GBytes* chunk, gpointer data) {
                             auto* self = static_cast<ProxyEngine*>(data);
                             const bool too_large = static_cast<std::uint64_t>(soup_server_message_get_request_body(message)->length) >
                                                    self->options_.limits.max_body;
                             if (too_large || !hold_body_bytes(message, self->bodies_, g_bytes_get_size(chunk))) {
                                 g_signal_handlers_disconnect_by_data(message, data);
                                 self->refuse_body(message, too_large ? kTooLarge : kNoRoom);
                             }
                         }),
                         this);
    }

    static constexpr std::string_view kTooLarge =
        "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 38\r\n"
        "Connection: close\r\n\r\nThe request's body is too large here.\n";
    static constexpr std::string_view kNoRoom =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 45\r\n"
        "Retry-After: 1\r\nConnection: close\r\n\r\nThe proxy holds too many request bodies now.\n";

    // The connection is taken from libsoup before it reads (the rest of) the body, answered and closed:
    // a peer that sends on regardless is cut off.
    void refuse_body(SoupServerMessage* msg, std::string_view answer) {
        const auto stream = GObjectRef<GIOStream>::adopt(soup_server_message_steal_connection(msg));
        if (!stream) return;
        // The write holds a reference of its own to the stolen stream until it ends.
        g_output_stream_write_all_async(g_io_stream_get_output_stream(stream.get()), answer.data(), answer.size(),
                                        G_PRIORITY_DEFAULT, stop_.get(), +[](GObject* source, GAsyncResult* result, gpointer data) {
                                            const auto taken = GObjectRef<GIOStream>::adopt(static_cast<GIOStream*>(data));
                                            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
                                            g_io_stream_close_async(taken.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
                                        },
                                        g_object_ref(stream.get()));
    }

    // The decrypted connections of terminated hosts are served by the same server as the proxy's own
    // port: libsoup keeps a connection open for the next request only on a server that listens, and a
    // browser that had to make a new connection (CONNECT and TLS) for every file would wait for each.
    // libsoup names a request "https" exactly when its connection is one of those TLS connections
    // (it refuses an https address on a plain connection), so the scheme tells the two apart.
    static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<ProxyEngine*>(data);
        guarded(self->options_.log, "a proxy request", [&] {
            GUri* uri = soup_server_message_get_uri(msg);
            const char* scheme = uri != nullptr ? g_uri_get_scheme(uri) : nullptr;
            ConnectionTag* tag = tag_of(msg);
            if (scheme != nullptr && std::string_view(scheme) == "https" && tag != nullptr && tag->decrypted) {
                self->serve_terminated(msg);
            } else {
                self->serve_front(msg);
            }
        });
    }

    // The peer's user was checked when it connected; the password is a second lock, should that check
    // ever be fooled.
    [[nodiscard]] bool authorized(SoupServerMessage* msg) const {
        std::vector<std::string_view> given;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            if (g_ascii_strcasecmp(name, "Proxy-Authorization") == 0) given.emplace_back(value);
        }
        return credentials_match(given, authorization_);
    }

    void serve_front(SoupServerMessage* msg) {
        if (!authorized(msg)) {
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
            soup_message_headers_replace(headers, "Proxy-Authenticate", std::string(kProxyChallenge).c_str());
            // The error closes the connection: the retry comes on a new one, whose head the listener sees first.
            send_proxy_error(msg, SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED, "This proxy needs its password.");
            return;
        }
        GUri* uri = soup_server_message_get_uri(msg);
        const char* host_text = uri != nullptr ? g_uri_get_host(uri) : nullptr;
        if (host_text == nullptr) {
            send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "The request names no host.");
            return;
        }
        const std::string host = canonical_host(host_text);
        const int port = g_uri_get_port(uri);
        const bool connect = soup_server_message_get_method(msg) == SOUP_METHOD_CONNECT;
        if (names_this_machine(host, port > 0 ? port : 80, port_)) {
            send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "This is the proxy's own address.");
            return;
        }
        if (connect) {
            if (is_terminated_host(host)) {
                if (port != kHttpsPort) {
                    send_proxy_error(msg, SOUP_STATUS_FORBIDDEN, "Only port 443 of this host is served.");
                    return;
                }
                terminate(msg);
                return;
            }
            soup_server_message_pause(msg);
            const auto [to_host, to_port] = sessions_.address_of(host, static_cast<std::uint16_t>(port));
            set_idle_timeout(msg, options_.limits.tunnel_idle_timeout);
            open_tunnel(msg, to_host, to_port, options_.limits.tunnel_idle_timeout, port_, stop_.get());
            return;
        }
        // A plain http request in absolute form goes to its host as it is.
        const char* scheme = g_uri_get_scheme(uri);
        if (scheme == nullptr || std::string_view(scheme) != "http") {
            send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "Only proxy requests are served.");
            return;
        }
        // One request per connection: the listener saw this head before libsoup, but not the next one.
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        soup_server_message_pause(msg);
        const auto target = address_of("http", host, port > 0 ? static_cast<std::uint16_t>(port) : 80, uri);
        forward_upstream(sessions_, host, msg, target, stop_.get());
    }

    // Answers the CONNECT and, once the answer is out, speaks TLS on the connection with the proxy's
    // certificate; the decrypted requests come back to the same server.
    void terminate(SoupServerMessage* msg) {
        soup_server_message_set_status(msg, SOUP_STATUS_OK, "Connection established");
        g_signal_connect(msg, "wrote-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer data) {
                             auto* self = static_cast<ProxyEngine*>(data);
                             g_signal_handlers_disconnect_by_data(message, data);
                             guarded(self->options_.log, "a terminated connection", [&] { self->start_tls(message); });
                         }),
                         this);
    }

    // The decrypted connection, with the addresses of the connection it runs on.
    struct Handshake {
        Handshake(ProxyEngine* owner, SoupServerMessage* msg)
            : engine(owner),
              local(GObjectRef<GSocketAddress>::retain(soup_server_message_get_local_address(msg))),
              remote(GObjectRef<GSocketAddress>::retain(soup_server_message_get_remote_address(msg))),
              cancel(owner->stop_.get()) {}

        [[nodiscard]] ConnectionTag* tag() const {
            return remote ? static_cast<ConnectionTag*>(g_object_get_qdata(G_OBJECT(remote.get()), connection_tag_quark())) : nullptr;
        }

        ProxyEngine* engine;
        GObjectRef<GSocketAddress> local;
        GObjectRef<GSocketAddress> remote;
        LinkedCancellable cancel;
    };

    void start_tls(SoupServerMessage* msg) {
        auto handshake = std::make_unique<Handshake>(this, msg);
        // The handshake, like a head, must end in time.
        if (ConnectionTag* tag = handshake->tag()) tag->await_handshake(handshake->cancel.get(), options_.limits.head_timeout);
        const auto plain = GObjectRef<GIOStream>::adopt(soup_server_message_steal_connection(msg));
        if (!plain || !handshake->local || !handshake->remote) return;
        GError* failure = nullptr;
        // No trust store: the proxy asks no client for a certificate, and glib-networking would otherwise
        // read the system's whole CA bundle again for every connection.
        auto* tls = G_IO_STREAM(g_initable_new(g_tls_backend_get_server_connection_type(g_tls_backend_get_default()),
                                               nullptr, &failure, "base-io-stream", plain.get(), "certificate",
                                               certificate_.get(), "database", nullptr, nullptr));
        if (tls == nullptr) {
            const GErrorOwner error(failure);
            if (ConnectionTag* tag = handshake->tag()) tag->handshake_ended();
            log(std::string("the proxy could not start TLS: ") + error_text(error.get(), "unknown error"));
            return;
        }
        // The handshake's completion owns both from here on.
        Handshake* handing = handshake.release();
        g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, handing->cancel.get(), on_handshake, handing);
    }

    static void on_handshake(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
        const auto tls = GObjectRef<GIOStream>::adopt(G_IO_STREAM(source));
        auto* self = handshake->engine;
        ConnectionTag* tag = handshake->tag();
        if (tag != nullptr) tag->handshake_ended();
        GError* refusal = nullptr;
        const bool shook = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &refusal) != 0;
        const GErrorOwner refused(refusal);
        // A peer that does not take the certificate, or not in time, just goes; nothing to report.
        if (!shook || self->stopping_) return;
        if (tag != nullptr) {
            tag->decrypted = true;
            tag->await_request(self->options_.limits);
        }
        GError* failure = nullptr;
        if (!soup_server_accept_iostream(self->server_.get(), tls.get(), handshake->local.get(), handshake->remote.get(), &failure)) {
            const GErrorOwner error(failure);
            self->log(std::string("the proxy could not take a connection: ") + error_text(error.get(), "unknown error"));
        }
    }

    void serve_terminated(SoupServerMessage* msg) {
        GUri* uri = soup_server_message_get_uri(msg);
        const char* host_text = uri != nullptr ? g_uri_get_host(uri) : nullptr;
        const int port = uri != nullptr ? g_uri_get_port(uri) : -1;
        const std::string host = host_text != nullptr ? canonical_host(host_text) : std::string();
        if (!is_terminated_host(host) || (port != -1 && port != kHttpsPort)) {
            send_proxy_error(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "This connection serves other hosts.");
            return;
        }
        soup_server_message_pause(msg);
        if (is_websocket_upgrade(msg)) {
            set_idle_timeout(msg, options_.limits.tunnel_idle_timeout);
            // No local answer can take over a WebSocket: it goes to the host.
            relay_websocket(sessions_, host, msg, address_of("wss", host, kHttpsPort, uri), stop_.get());
            return;
        }
        const std::string target = address_of("https", host, kHttpsPort, uri);
        WebResourceRequest request{soup_server_message_get_method(msg), target, {}};
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(name, value);

        const std::uint64_t id = next_id_++;
        Pending pending{GObjectRef<SoupServerMessage>::retain(msg), target, host, {}};
        pending.finished = connect_signal(msg, "finished", +[](SoupServerMessage* message, gpointer data) {
            static_cast<ProxyEngine*>(data)->forget(message);
        }, this);
        pending_.emplace(id, std::move(pending));
        decide_(std::move(request), [mailbox = std::weak_ptr<ProxyMailbox>(mailbox_), engine = this,
                                     id](std::optional<WebResourceResponse> answer) mutable {
            auto box = mailbox.lock();
            if (!box) return;
            box->post([engine, id, answer = std::move(answer)]() mutable { engine->answer(id, std::move(answer)); });
        });
    }

    // The peer left before the answer came.
    void forget(SoupServerMessage* msg) {
        std::erase_if(pending_, [msg](const auto& entry) { return entry.second.msg.get() == msg; });
    }

    void answer(std::uint64_t id, std::optional<WebResourceResponse> answer) {
        if (stopping_) return;
        const auto found = pending_.find(id);
        if (found == pending_.end()) return;
        Pending pending = std::move(found->second);
        pending_.erase(found);
        pending.finished.disconnect();
        if (answer) {
            send_resource_answer(pending.msg.get(), std::move(*answer), stop_.get());
        } else {
            forward_upstream(sessions_, pending.host, pending.msg.get(), pending.uri, stop_.get());
        }
    }

    LoopbackProxyOptions options_;
    ProxyDecision decide_;
    std::shared_ptr<ProxyMailbox> mailbox_;
    GObjectRef<GCancellable> stop_ = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    GObjectRef<GTlsCertificate> certificate_;
    UpstreamSessions sessions_;
    // Listens for CONNECT and plain http proxy requests, and serves the decrypted requests of terminated
    // connections.
    GObjectRef<SoupServer> server_;
    GObjectRef<GSocket> silent_end_;
    std::unique_ptr<ProxyListener> listener_;
    std::uint16_t port_ = 0;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_id_ = 0;
    const std::string authorization_;
    const std::shared_ptr<ProxyBodyAllowance> bodies_ = std::make_shared<ProxyBodyAllowance>(options_.limits.max_bodies_held);
    bool stopping_ = false;
};

struct LoopbackProxy::Thread {
    GMainContextPtr context{g_main_context_new()};
    GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    std::shared_ptr<ProxyMailbox> mailbox;

    explicit Thread(LogSink log) : mailbox(std::make_shared<ProxyMailbox>(context.get(), std::move(log))) {}
    std::thread thread;

    ~Thread() {
        if (thread.joinable()) {
            mailbox->post([this] { g_main_loop_quit(loop.get()); });
            thread.join();
        }
        mailbox->close();
    }
};

Result<std::unique_ptr<LoopbackProxy>> LoopbackProxy::start(LoopbackProxyOptions options, ProxyDecision decide) {
    if (options.token.empty()) {
        auto token = WRENHOLM_TRY_TAKE(random_token());
        options.token = std::move(token);
    }
    const std::string token = options.token;
    auto state = std::make_unique<Thread>(options.log);
    std::promise<Result<std::uint16_t>> started;
    auto port = started.get_future();
    Thread* thread = state.get();
    state->thread = std::thread([thread, options = std::move(options), decide = std::move(decide), &started]() mutable {
        g_main_context_push_thread_default(thread->context.get());
        {
            ProxyEngine engine(std::move(options), std::move(decide), thread->mailbox);
            auto listening = engine.start();
            const bool ok = listening.has_value();
            started.set_value(std::move(listening));
            if (ok) g_main_loop_run(thread->loop.get());
            thread->mailbox->close();
            engine.shutdown(thread->context.get());
        }
        g_main_context_pop_thread_default(thread->context.get());
    });
    auto listening = WRENHOLM_TRY_TAKE(port.get());  // on failure the thread ends on its own; the state joins it
    return std::unique_ptr<LoopbackProxy>(new LoopbackProxy(std::move(state), listening, token));
}

LoopbackProxy::LoopbackProxy(std::unique_ptr<Thread> thread, std::uint16_t port, std::string token)
    : thread_(std::move(thread)), port_(port), token_(std::move(token)) {}

LoopbackProxy::~LoopbackProxy() = default;

std::string LoopbackProxy::uri() const {
    GCharPtr user(g_uri_escape_string(std::string(kProxyUser).c_str(), nullptr, FALSE));
    GCharPtr password(g_uri_escape_string(token_.c_str(), nullptr, FALSE));
    return std::string("http://") + user.get() + ":" + password.get() + "@127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LoopbackProxy::authorization() const { return basic_authorization(token_); }

}  // namespace wrenholm

