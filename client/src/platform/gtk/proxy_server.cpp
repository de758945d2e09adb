#include "platform/gtk/proxy_server.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/gtk/adapter_log.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_peer.h"
#include "platform/gtk/proxy_response.h"
#include "platform/gtk/proxy_tunnel.h"
#include "platform/gtk/proxy_upstream.h"
#include "platform/gtk/proxy_websocket.h"

namespace wrenholm {
namespace {

constexpr std::uint16_t kHttpsPort = 443;

// Tasks for the proxy's thread from other threads (the answers of the loop thread). Once closed it
// takes no more; tasks already queued are dropped with the context.
class Mailbox {
public:
    Mailbox(GMainContext* context, LogSink log) : context_(g_main_context_ref(context)), log_(std::move(log)) {}
    ~Mailbox() { g_main_context_unref(context_); }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    struct Posted {
        LogSink log;
        std::function<void()> task;
    };

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* posted = static_cast<Posted*>(data);
                guarded(posted->log, "a proxy task", [&] { posted->task(); });
                return G_SOURCE_REMOVE;
            },
            new Posted{log_, std::move(task)}, [](gpointer data) { delete static_cast<Posted*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    GMainContext* context_;
    LogSink log_;
    std::mutex mutex_;
    bool closed_ = false;
};

std::uint16_t port_of(GSocketAddress* address) {
    if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return 0;
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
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
    ProxyEngine(LoopbackProxyOptions options, ProxyDecision decide, std::shared_ptr<Mailbox> mailbox)
        : options_(std::move(options)), decide_(std::move(decide)), mailbox_(std::move(mailbox)) {}

    Result<std::uint16_t> start() {
        GError* error = nullptr;
        const std::string pem = options_.certificate.certificate_pem + options_.certificate.private_key_pem;
        GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
        if (certificate == nullptr) return take_error(error, "the proxy's certificate could not be loaded");
        certificate_ = GObjectRef<GTlsCertificate>::adopt(certificate);
        WRENHOLM_TRY_TAKE(sessions, UpstreamSessions::make(options_.test_upstream_ports, options_.test_ca_file));
        sessions_ = std::move(*sessions);

        server_ = GObjectRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
        soup_server_add_handler(server_.get(), nullptr, on_request, this, nullptr);
        if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            return take_error(error, "the proxy could not listen on 127.0.0.1");
        }
        GSList* uris = soup_server_get_uris(server_.get());
        const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (port <= 0 || port > 0xFFFF) return fail("the proxy's port is unknown");
        port_ = static_cast<std::uint16_t>(port);
        return port_;
    }

    // Closes every connection and lets the cancelled work finish, so that nothing refers to this.
    void shutdown(GMainContext* context) {
        stopping_ = true;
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

    static Result<std::uint16_t> take_error(GError* error, const char* what) {
        std::string text = std::string(what) + ": " + error_text(error, "unknown error");
        g_clear_error(&error);
        return fail(std::move(text));
    }

    void log(const std::string& line) const { write_log_line(options_.log, line); }

    [[nodiscard]] bool is_terminated_host(const std::string& host) const {
        return std::ranges::find(options_.terminated_hosts, host) != options_.terminated_hosts.end();
    }

    // Only this user's processes may use the proxy: another user on the machine could otherwise reach
    // the hosts through it, or get answers meant for this user's pages. Checked once per connection.
    bool peer_allowed(SoupServerMessage* msg) const {
        static const GQuark checked = g_quark_from_static_string("wrenholm-proxy-peer");
        GSocket* socket = soup_server_message_get_socket(msg);
        if (socket == nullptr) return false;
        if (gpointer known = g_object_get_qdata(G_OBJECT(socket), checked)) return GPOINTER_TO_INT(known) == 1;
        const bool own = loopback_peer_is_own_user(port_of(soup_server_message_get_remote_address(msg)), port_);
        g_object_set_qdata(G_OBJECT(socket), checked, GINT_TO_POINTER(own ? 1 : 2));
        return own;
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
            if (scheme != nullptr && std::string_view(scheme) == "https" && is_decrypted(msg)) {
                self->serve_terminated(msg);
            } else {
                self->serve_front(msg);
            }
        });
    }

    // Whether the request came over a connection this proxy decrypted: those have no socket of their
    // own in libsoup, the proxy's listening port gives every connection one.
    static bool is_decrypted(SoupServerMessage* msg) { return soup_server_message_get_socket(msg) == nullptr; }

    void serve_front(SoupServerMessage* msg) {
        if (!peer_allowed(msg)) {
            send_proxy_error(msg, SOUP_STATUS_FORBIDDEN, "This proxy serves its own user only.");
            return;
        }
        GUri* uri = soup_server_message_get_uri(msg);
        const char* host_text = uri != nullptr ? g_uri_get_host(uri) : nullptr;
        if (host_text == nullptr) {
            send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "The request names no host.");
            return;
        }
        const std::string host = host_text;
        const int port = g_uri_get_port(uri);
        if (soup_server_message_get_method(msg) == SOUP_METHOD_CONNECT) {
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
            open_tunnel(msg, to_host, to_port, stop_.get());
            return;
        }
        // A plain http request in absolute form goes to its host as it is.
        const char* scheme = g_uri_get_scheme(uri);
        if (scheme == nullptr || std::string_view(scheme) != "http") {
            send_proxy_error(msg, SOUP_STATUS_BAD_REQUEST, "Only proxy requests are served.");
            return;
        }
        soup_server_message_pause(msg);
        const auto target = address_of("http", host, port > 0 ? static_cast<std::uint16_t>(port) : 80, uri);
        forward_upstream(sessions_, host, msg, target, stop_.get());
    }

    // Answers the CONNECT and, once the answer is out, speaks TLS on the connection with the proxy's
    // certificate; the decrypted requests come back to the same server.
    void terminate(SoupServerMessage* msg) {
        // Answers go out as a TLS record for the head and more for the body: with Nagle's wait, a record that
        // follows an unacknowledged one would wait for the browser's delayed acknowledgement.
        if (GSocket* socket = soup_server_message_get_socket(msg)) {
            g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        }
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
        ProxyEngine* engine;
        GObjectRef<GSocketAddress> local;
        GObjectRef<GSocketAddress> remote;
    };

    void start_tls(SoupServerMessage* msg) {
        auto* handshake = new Handshake{this, GObjectRef<GSocketAddress>::retain(soup_server_message_get_local_address(msg)),
                                        GObjectRef<GSocketAddress>::retain(soup_server_message_get_remote_address(msg))};
        GIOStream* plain = soup_server_message_steal_connection(msg);
        if (plain == nullptr || !handshake->local || !handshake->remote) {
            if (plain != nullptr) g_object_unref(plain);
            delete handshake;
            return;
        }
        GError* error = nullptr;
        // No trust store: the proxy asks no client for a certificate, and glib-networking would otherwise
        // read the system's whole CA bundle again for every connection.
        GIOStream* tls = G_IO_STREAM(g_initable_new(g_tls_backend_get_server_connection_type(g_tls_backend_get_default()),
                                                    nullptr, &error, "base-io-stream", plain, "certificate",
                                                    certificate_.get(), "database", nullptr, nullptr));
        g_object_unref(plain);
        if (tls == nullptr) {
            delete handshake;
            log(std::string("the proxy could not start TLS: ") + error_text(error, "unknown error"));
            g_clear_error(&error);
            return;
        }
        g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, stop_.get(), on_handshake, handshake);
    }

    static void on_handshake(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
        auto* self = handshake->engine;
        auto tls = GObjectRef<GIOStream>::adopt(G_IO_STREAM(source));
        GError* error = nullptr;
        // A peer that does not take the certificate just goes; nothing to report.
        if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error) || self->stopping_) {
            g_clear_error(&error);
            return;
        }
        if (!soup_server_accept_iostream(self->server_.get(), tls.get(), handshake->local.get(), handshake->remote.get(), &error)) {
            self->log(std::string("the proxy could not take a connection: ") + error_text(error, "unknown error"));
            g_clear_error(&error);
        }
    }

    void serve_terminated(SoupServerMessage* msg) {
        GUri* uri = soup_server_message_get_uri(msg);
        const char* host_text = uri != nullptr ? g_uri_get_host(uri) : nullptr;
        const int port = uri != nullptr ? g_uri_get_port(uri) : -1;
        if (host_text == nullptr || !is_terminated_host(host_text) || (port != -1 && port != kHttpsPort)) {
            send_proxy_error(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "This connection serves other hosts.");
            return;
        }
        const std::string host = host_text;
        soup_server_message_pause(msg);
        if (is_websocket_upgrade(msg)) {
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
        decide_(std::move(request), [mailbox = std::weak_ptr<Mailbox>(mailbox_), engine = this,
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
    std::shared_ptr<Mailbox> mailbox_;
    GObjectRef<GCancellable> stop_ = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    GObjectRef<GTlsCertificate> certificate_;
    UpstreamSessions sessions_;
    // Listens for CONNECT and plain http proxy requests, and serves the decrypted requests of terminated
    // connections.
    GObjectRef<SoupServer> server_;
    std::uint16_t port_ = 0;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_id_ = 0;
    bool stopping_ = false;
};

struct LoopbackProxy::Thread {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::shared_ptr<Mailbox> mailbox;

    explicit Thread(LogSink log) : mailbox(std::make_shared<Mailbox>(context, std::move(log))) {}
    std::thread thread;

    ~Thread() {
        if (thread.joinable()) {
            mailbox->post([this] { g_main_loop_quit(loop); });
            thread.join();
        }
        mailbox->close();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

Result<std::unique_ptr<LoopbackProxy>> LoopbackProxy::start(LoopbackProxyOptions options, ProxyDecision decide) {
    auto state = std::make_unique<Thread>(options.log);
    std::promise<Result<std::uint16_t>> started;
    auto port = started.get_future();
    Thread* thread = state.get();
    state->thread = std::thread([thread, options = std::move(options), decide = std::move(decide), &started]() mutable {
        g_main_context_push_thread_default(thread->context);
        {
            ProxyEngine engine(std::move(options), std::move(decide), thread->mailbox);
            auto listening = engine.start();
            const bool ok = listening.has_value();
            started.set_value(std::move(listening));
            if (ok) g_main_loop_run(thread->loop);
            thread->mailbox->close();
            engine.shutdown(thread->context);
        }
        g_main_context_pop_thread_default(thread->context);
    });
    WRENHOLM_TRY_TAKE(listening, port.get());  // on failure the thread ends on its own; the state joins it
    return std::unique_ptr<LoopbackProxy>(new LoopbackProxy(std::move(state), *listening));
}

LoopbackProxy::LoopbackProxy(std::unique_ptr<Thread> thread, std::uint16_t port) : thread_(std::move(thread)), port_(port) {}

LoopbackProxy::~LoopbackProxy() = default;

std::string LoopbackProxy::uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

}  // namespace wrenholm
