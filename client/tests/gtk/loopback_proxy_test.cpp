#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <openssl/pem.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "gtk/gtk_testbed.h"
#include "net/tls_test_server.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_certificate.h"
#include "platform/gtk/proxy_head.h"
#include "platform/gtk/proxy_listener.h"
#include "platform/gtk/proxy_peer.h"
#include "platform/gtk/proxy_server.h"

// The test hosts' names resolve to 127.0.0.1, as their own names would resolve to their own addresses;
// other names go to the resolver that was there before.
struct WrenholmTestResolver {
    GResolver parent_instance;
    GResolver* fallback;
};
struct WrenholmTestResolverClass {
    GResolverClass parent_class;
};
G_DEFINE_TYPE(WrenholmTestResolver, wrenholm_test_resolver, G_TYPE_RESOLVER)

static bool wrenholm_test_name(const char* name) { return g_str_has_suffix(name, ".proxy.test"); }

static GList* wrenholm_test_resolver_lookup_with_flags(GResolver* resolver, const gchar* name, GResolverNameLookupFlags flags,
                                                      GCancellable* cancellable, GError** error) {
    if (!wrenholm_test_name(name)) {
        return g_resolver_lookup_by_name_with_flags(reinterpret_cast<WrenholmTestResolver*>(resolver)->fallback, name, flags,
                                                    cancellable, error);
    }
    if ((flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY) != 0) {
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no IPv6 address for %s", name);
        return nullptr;
    }
    return g_list_append(nullptr, g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
}

static void wrenholm_test_resolver_lookup_with_flags_async(GResolver* resolver, const gchar* name, GResolverNameLookupFlags flags,
                                                           GCancellable* cancellable, GAsyncReadyCallback callback,
                                                           gpointer data) {
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    GError* error = nullptr;
    // The fallback is asked synchronously on a worker, so that this resolver stays small.
    if (wrenholm_test_name(name)) {
        GList* found = wrenholm_test_resolver_lookup_with_flags(resolver, name, flags, cancellable, &error);
        if (found != nullptr) g_task_return_pointer(task, found, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
        else g_task_return_error(task, error);
        g_object_unref(task);
        return;
    }
    g_task_set_task_data(task, g_strdup(name), g_free);
    g_object_set_data(G_OBJECT(task), "flags", GINT_TO_POINTER(flags));
    g_task_run_in_thread(task, [](GTask* t, gpointer source, gpointer task_data, GCancellable* c) {
        GError* e = nullptr;
        const auto f = static_cast<GResolverNameLookupFlags>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(t), "flags")));
        GList* found = wrenholm_test_resolver_lookup_with_flags(G_RESOLVER(source), static_cast<const char*>(task_data), f, c, &e);
        if (found != nullptr) g_task_return_pointer(t, found, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
        else g_task_return_error(t, e);
    });
    g_object_unref(task);
}

static GList* wrenholm_test_resolver_lookup_finish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

static GList* wrenholm_test_resolver_lookup(GResolver* resolver, const gchar* name, GCancellable* cancellable, GError** error) {
    return wrenholm_test_resolver_lookup_with_flags(resolver, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, error);
}

static void wrenholm_test_resolver_lookup_async(GResolver* resolver, const gchar* name, GCancellable* cancellable,
                                                GAsyncReadyCallback callback, gpointer data) {
    wrenholm_test_resolver_lookup_with_flags_async(resolver, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, callback, data);
}

static void wrenholm_test_resolver_init(WrenholmTestResolver*) {}

static void wrenholm_test_resolver_class_init(WrenholmTestResolverClass* klass) {
    auto* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name = wrenholm_test_resolver_lookup;
    resolver->lookup_by_name_async = wrenholm_test_resolver_lookup_async;
    resolver->lookup_by_name_finish = wrenholm_test_resolver_lookup_finish;
    resolver->lookup_by_name_with_flags = wrenholm_test_resolver_lookup_with_flags;
    resolver->lookup_by_name_with_flags_async = wrenholm_test_resolver_lookup_with_flags_async;
    resolver->lookup_by_name_with_flags_finish = wrenholm_test_resolver_lookup_finish;
}

namespace wrenholm::gtk_test {
namespace {

// Stand-ins for the maker's two hosts, and hosts that the proxy only tunnels.
constexpr const char* kMainHost = "www.proxy.test";
constexpr const char* kAppHost = "app.proxy.test";
constexpr const char* kThirdHost = "third.proxy.test";
constexpr const char* kImpostorHost = "impostor.proxy.test";

std::string pem_of_cert(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string pem_of_key(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// An https host on loopback, on a thread of its own: "/up/echo" answers the method and the body it
// got, "/up/ws" echoes WebSocket messages, "/tunnel" answers a fixed text; it counts the requests.
class LoopbackHost {
public:
    explicit LoopbackHost(const std::string& certificate_and_key_pem) {
        std::promise<int> started;
        auto port = started.get_future();
        thread_ = std::thread([this, pem = certificate_and_key_pem, &started] {
            g_main_context_push_thread_default(context_);
            GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
            SoupServer* server = soup_server_new("tls-certificate", certificate, nullptr);
            soup_server_add_handler(server, nullptr, on_request, this, nullptr);
            soup_server_add_websocket_handler(server, "/up/ws", nullptr, nullptr, on_websocket, this, nullptr);
            int listening = 0;
            if (soup_server_listen_local(server, 0,
                                         static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                              SOUP_SERVER_LISTEN_IPV4_ONLY),
                                         nullptr)) {
                GSList* uris = soup_server_get_uris(server);
                listening = g_uri_get_port(static_cast<GUri*>(uris->data));
                g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            }
            started.set_value(listening);
            g_main_loop_run(loop_);
            soup_server_disconnect(server);
            g_object_unref(server);
            for (auto* socket : sockets_) g_object_unref(socket);
            if (certificate != nullptr) g_object_unref(certificate);
            for (int round = 0; round < 1000 && g_main_context_iteration(context_, FALSE); ++round) {
            }
            g_main_context_pop_thread_default(context_);
        });
        port_ = static_cast<std::uint16_t>(port.get());
    }

    ~LoopbackHost() {
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int requests() const { return requests_; }

private:
    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<LoopbackHost*>(data);
        ++self->requests_;
        const std::string where = path;
        if (where == "/up/echo") {
            SoupMessageBody* body = soup_server_message_get_request_body(msg);
            std::string text = std::string(soup_server_message_get_method(msg)) + " " + std::string(body->data, static_cast<std::size_t>(body->length));
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
        } else if (where == "/tunnel") {
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "through the tunnel", 18);
        } else if (where != "/up/ws") {
            soup_server_message_set_status(msg, 404, nullptr);
        }
    }

    static void on_websocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                             gpointer data) {
        auto* self = static_cast<LoopbackHost*>(data);
        self->sockets_.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection)));
        g_signal_connect(connection, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
                             soup_websocket_connection_send_message(c, static_cast<SoupWebsocketDataType>(type), message);
                         }),
                         nullptr);
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::vector<SoupWebsocketConnection*> sockets_;
    std::atomic<int> requests_{0};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// One proxy for the test program (the desktop takes it once), in front of two loopback hosts: one with a
// certificate of the test CA for every host name, one that shows the proxy's own certificate.
struct ProxySetup {
    test::TestCertificates certificates = test::TestCertificates::make({kMainHost, kAppHost, kThirdHost});
    ProxyCertificate proxy_certificate = *make_proxy_certificate({kMainHost, kAppHost, kImpostorHost});
    std::filesystem::path ca_file = testbed().work_dir / "proxy-test-ca.pem";
    std::unique_ptr<LoopbackHost> host;
    std::unique_ptr<LoopbackHost> impostor;

    ProxySetup() {
        // The system's proxy settings, which the proxy follows upstream, are read over the session bus;
        // the test's own bus goes before the process ends, which must not end the process.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        certificates.write_ca_pem(ca_file);
        auto* resolver = static_cast<WrenholmTestResolver*>(g_object_new(wrenholm_test_resolver_get_type(), nullptr));
        resolver->fallback = g_resolver_get_default();
        g_resolver_set_default(G_RESOLVER(resolver));
        g_object_unref(resolver);
        host = std::make_unique<LoopbackHost>(pem_of_cert(certificates.server.get()) + pem_of_key(certificates.server_key.get()));
        impostor = std::make_unique<LoopbackHost>(proxy_certificate.certificate_pem + proxy_certificate.private_key_pem);
        LoopbackProxyOptions options;
        options.terminated_hosts = {kMainHost, kAppHost};
        options.certificate = proxy_certificate;
        options.test_upstream_ports = {{kMainHost, host->port()}, {kAppHost, host->port()}, {kThirdHost, host->port()},
                                       {kImpostorHost, impostor->port()}};
        options.test_ca_file = ca_file.string();
        auto started = testbed().desktop->start_loopback_proxy(std::move(options));
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    }
};

// Kept to the end of the process: the desktop, and with it the proxy and its connections to the hosts,
// goes only with the test bed, after every static of this file.
ProxySetup& proxy_setup() {
    static ProxySetup* setup = new ProxySetup;
    return *setup;
}

// A blocking client of the proxy for the tests of its own protocol: connects, sends a request head, reads
// the answer's head.
struct RawClient {
    GSocketConnection* connection = nullptr;
    std::string authorization;

    RawClient(std::uint16_t port, std::string proxy_authorization) : authorization(std::move(proxy_authorization)) {
        GSocketClient* client = g_socket_client_new();
        connection = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, nullptr);
        g_object_unref(client);
        // Every read and write of a test ends, whatever the proxy does: within a minute, far longer than a
        // TLS handshake takes on a loaded machine under the sanitizers, or than any limit a test gives.
        if (connection != nullptr) g_socket_set_timeout(g_socket_connection_get_socket(connection), 60);
    }
    ~RawClient() {
        if (connection != nullptr) g_object_unref(connection);
    }

    static bool write_all(GIOStream* stream, const std::string& text) {
        return g_output_stream_write_all(g_io_stream_get_output_stream(stream), text.data(), text.size(), nullptr, nullptr,
                                         nullptr) != 0;
    }
    // Reads up to the end of a head (an empty line), byte by byte so that nothing after it is taken.
    static std::string read_head(GIOStream* stream) {
        std::string head;
        char c = 0;
        while (!head.ends_with("\r\n\r\n") && g_input_stream_read(g_io_stream_get_input_stream(stream), &c, 1, nullptr, nullptr) == 1) head += c;
        return head;
    }
    // Whether the peer closed the stream (or broke it off) before the client's own read timeout: a
    // proxy that kept the connection open would let the read time out instead.
    static bool closed_by_peer(GIOStream* stream) {
        char c = 0;
        GError* error = nullptr;
        const gssize got = g_input_stream_read(g_io_stream_get_input_stream(stream), &c, 1, nullptr, &error);
        const bool timed_out = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_clear_error(&error);
        return got <= 0 && !timed_out;
    }
    static std::string read_rest(GIOStream* stream) {
        std::string rest;
        char buffer[4096];
        gssize got = 0;
        while ((got = g_input_stream_read(g_io_stream_get_input_stream(stream), buffer, sizeof buffer, nullptr, nullptr)) > 0) {
            rest.append(buffer, static_cast<std::size_t>(got));
        }
        return rest;
    }
    std::string connect_head(const std::string& authority) {
        if (connection == nullptr) return "";
        const std::string credentials = authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n";
        if (!write_all(G_IO_STREAM(connection), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + credentials + "\r\n")) {
            return "";
        }
        return read_head(G_IO_STREAM(connection));
    }
};

// TLS over a CONNECTed client for one of the terminated hosts, trusting exactly the proxy's own
// certificate, as the web context allows it for those hosts.
struct ProxyTlsClient {
    GTlsCertificate* proxy;
    GSocketConnectable* identity;
    GIOStream* stream;
    bool handshake_done = false;

    ProxyTlsClient(RawClient& raw, const std::string& proxy_pem, const char* host)
        : proxy(g_tls_certificate_new_from_pem(proxy_pem.c_str(), -1, nullptr)),
          identity(g_network_address_new(host, 443)),
          stream(g_tls_client_connection_new(G_IO_STREAM(raw.connection), identity, nullptr)) {
        g_signal_connect(stream, "accept-certificate",
                         G_CALLBACK(+[](GTlsConnection*, GTlsCertificate* seen, GTlsCertificateFlags, gpointer expected) {
                             return g_tls_certificate_is_same(seen, static_cast<GTlsCertificate*>(expected));
                         }),
                         proxy);
        handshake_done = g_tls_connection_handshake(G_TLS_CONNECTION(stream), nullptr, nullptr) != 0;
    }
    ~ProxyTlsClient() {
        g_object_unref(stream);
        g_object_unref(identity);
        g_object_unref(proxy);
    }
    ProxyTlsClient(const ProxyTlsClient&) = delete;
    ProxyTlsClient& operator=(const ProxyTlsClient&) = delete;
};

using LoopbackProxyTest = WindowsTest;

TEST_F(LoopbackProxyTest, AnsweredPagesKeepTheirHttpsOriginAndPassedRequestsReachTheHost) {
    auto& setup = proxy_setup();
    const std::string origin = std::string("https://") + kMainHost;
    testbed().pages["/proxy-blank.html"] = html_page("");
    std::vector<std::string> loads;
    WindowSpec spec = test_window("proxy-main", "proxy-blank.html");
    spec.on_page_load = [&](const PageLoadEvent& event) {
        if (event.phase == PageLoadPhase::Finished) loads.push_back(event.url);
    };
    auto window = open(spec);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return !loads.empty(); }));
    ASSERT_TRUE(window->webview().add_resource_filter(origin + "/*").has_value());
    std::map<std::string, std::string> reports;
    const std::string page =
        "<!doctype html><script>(async () => {"
        "const report = (k, v) => fetch('/report/' + k + '?' + encodeURIComponent(v));"
        "await report('origin', location.origin);"
        "try { const r = await fetch('/up/echo', {method: 'POST', body: 'a body \\u00e9'});"
        "  await report('post', r.status + ' ' + await r.text()); } catch (e) { await report('post', 'error ' + e); }"
        "const ws = new WebSocket('wss://" + std::string(kMainHost) + "/up/ws');"
        "ws.onopen = () => ws.send('a frame');"
        "ws.onmessage = (m) => { report('ws', m.data); ws.close(); };"
        "ws.onerror = () => report('ws', 'error');"
        "})();</script>";
    ASSERT_TRUE(window->webview()
                    .set_resource_handler([&](const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
                        const std::string path = request.uri.substr(origin.size());
                        if (path == "/") {
                            reply->respond(WebResourceResponse{200, "OK", {{"Content-Type", "text/html"}}, page});
                        } else if (path.starts_with("/report/")) {
                            const auto query = path.find('?');
                            GCharPtr value(g_uri_unescape_string(path.substr(query + 1).c_str(), nullptr));
                            reports[path.substr(8, query - 8)] = value.get();
                            reply->respond(WebResourceResponse{204, "No Content", {}, ""});
                        } else {
                            reply->pass_to_network();
                        }
                    })
                    .has_value());
    loads.clear();
    ASSERT_TRUE(window->webview().navigate(origin + "/").has_value());
    const bool all = pump_until([&] { return reports.size() >= 3; }, std::chrono::seconds(20));
    for (const auto& [key, value] : reports) std::printf("report %s = %s\n", key.c_str(), value.c_str());
    ASSERT_TRUE(all);
    EXPECT_EQ(loads, std::vector<std::string>{origin + "/"});
    EXPECT_EQ(reports["origin"], origin);
    EXPECT_EQ(reports["post"], "200 POST a body \u00e9");
    EXPECT_EQ(reports["ws"], "a frame");
    EXPECT_GE(setup.host->requests(), 1);
}


// The handler's answers held in memory leave whole, with their length, and the connection carries the next
// request.
TEST_F(LoopbackProxyTest, LocalAnswersLeaveWholeWithTheirLengthOnAConnectionThatStaysOpen) {
    auto& setup = proxy_setup();
    const std::string origin = std::string("https://") + kAppHost;
    testbed().pages["/proxy-held.html"] = html_page("");
    auto window = open(test_window("proxy-held", "proxy-held.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->webview().add_resource_filter(origin + "/*").has_value());
    const std::string held(100 * 1024, 'h');
    ASSERT_TRUE(window->webview()
                    .set_resource_handler([&](const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
                        const std::string path = request.uri.substr(origin.size());
                        if (path == "/small") {
                            reply->respond(WebResourceResponse{200, "OK", {{"Content-Type", "text/plain"}}, "a small body \u00e9"});
                        } else if (path == "/large") {
                            reply->respond(WebResourceResponse{200, "OK", {{"Content-Type", "text/plain"}}, held});
                        } else {
                            reply->pass_to_network();
                        }
                    })
                    .has_value());
    std::promise<std::vector<std::string>> answers;
    auto result = answers.get_future();
    std::thread client([&] {
        std::vector<std::string> got;
        RawClient raw(testbed().desktop->loopback_proxy_port(), testbed().desktop->loopback_proxy_authorization());
        if (!raw.connect_head(std::string(kAppHost) + ":443").starts_with("HTTP/1.1 200")) {
            answers.set_value({"CONNECT refused"});
            return;
        }
        ProxyTlsClient tls_client(raw, setup.proxy_certificate.certificate_pem, kAppHost);
        GIOStream* tls = tls_client.stream;
        if (tls_client.handshake_done) {
            for (const char* path : {"/small", "/large", "/small"}) {
                const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + kAppHost + "\r\n\r\n";
                std::string head = RawClient::write_all(tls, request) ? RawClient::read_head(tls) : "";
                GCharPtr lower(g_ascii_strdown(head.c_str(), -1));
                const std::string text = lower.get();
                const auto at = text.find("content-length: ");
                std::string body;
                if (at != std::string::npos) {
                    body.resize(std::stoul(text.substr(at + 16)));
                    gsize read = 0;
                    g_input_stream_read_all(g_io_stream_get_input_stream(tls), body.data(), body.size(), &read, nullptr, nullptr);
                    body.resize(read);
                }
                got.push_back(head.substr(0, head.find("\r\n")) + "|" + (at == std::string::npos ? "no length" : "length") + "|" +
                              (body.size() > 64 ? std::to_string(body.size()) + " bytes" : body));
            }
        } else {
            got.push_back("handshake failed");
        }
        answers.set_value(got);
    });
    ASSERT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    client.join();
    const std::vector<std::string> expected{
        "HTTP/1.1 200 OK|length|a small body \u00e9", "HTTP/1.1 200 OK|length|" + std::to_string(held.size()) + " bytes", "HTTP/1.1 200 OK|length|a small body \u00e9"};
    EXPECT_EQ(result.get(), expected);
}
TEST_F(LoopbackProxyTest, TheProxyCertificateIsTrustedForItsTwoHostsOnly) {
    auto& setup = proxy_setup();
    std::vector<std::string> loads;
    WindowSpec spec = test_window("proxy-impostor", "proxy-blank.html");
    testbed().pages["/proxy-blank.html"] = html_page("");
    spec.on_page_load = [&](const PageLoadEvent& event) {
        if (event.phase == PageLoadPhase::Finished) loads.push_back(event.url);
    };
    auto window = open(spec);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return !loads.empty(); }));
    loads.clear();
    // The impostor shows the proxy's certificate, which names it, but the web context trusts that
    // certificate for the two terminated hosts only: no request may reach it.
    ASSERT_TRUE(window->webview().navigate(std::string("https://") + kImpostorHost + "/tunnel").has_value());
    ASSERT_TRUE(pump_until([&] { return !loads.empty(); }));
    EXPECT_EQ(setup.impostor->requests(), 0);
}

TEST(LoopbackProxyProtocolTest, OtherConnectsAreTunnelledUnchanged) {
    auto& setup = proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    std::promise<std::string> answer;
    auto result = answer.get_future();
    std::thread client([&] {
        RawClient raw(port, testbed().desktop->loopback_proxy_authorization());
        const std::string head = raw.connect_head(std::string(kThirdHost) + ":443");
        if (!head.starts_with("HTTP/1.1 200")) {
            answer.set_value("CONNECT answered: " + head);
            return;
        }
        // The far end must be the host itself, with its own certificate from the test CA.
        GTlsDatabase* database = g_tls_file_database_new(setup.ca_file.c_str(), nullptr);
        GSocketConnectable* identity = g_network_address_new(kThirdHost, 443);
        GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(raw.connection), identity, nullptr);
        g_tls_connection_set_database(G_TLS_CONNECTION(tls), database);
        std::string text;
        if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
            RawClient::write_all(tls, std::string("GET /tunnel HTTP/1.1\r\nHost: ") + kThirdHost + "\r\nConnection: close\r\n\r\n");
            text = RawClient::read_head(tls);
            text = text.substr(0, text.find("\r\n")) + "|" + RawClient::read_rest(tls);
        } else {
            text = "handshake failed";
        }
        g_object_unref(tls);
        g_object_unref(identity);
        g_object_unref(database);
        answer.set_value(text);
    });
    ASSERT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    client.join();
    EXPECT_EQ(result.get(), "HTTP/1.1 200 OK|through the tunnel");
}

TEST(LoopbackProxyProtocolTest, ATerminatedConnectionCarriesOneRequestAfterAnother) {
    auto& setup = proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    const int before = setup.host->requests();
    std::promise<std::string> answer;
    auto result = answer.get_future();
    std::thread client([&] {
        RawClient raw(port, testbed().desktop->loopback_proxy_authorization());
        const std::string head = raw.connect_head(std::string(kMainHost) + ":443");
        if (!head.starts_with("HTTP/1.1 200")) {
            answer.set_value("CONNECT answered: " + head);
            return;
        }
        ProxyTlsClient tls_client(raw, setup.proxy_certificate.certificate_pem, kMainHost);
        GIOStream* tls = tls_client.stream;
        // No request is answered here, so each goes to the host; the connection must stay open between them.
        std::string text;
        if (tls_client.handshake_done) {
            for (int i = 0; i < 3; ++i) {
                const std::string request = std::string("GET /tunnel HTTP/1.1\r\nHost: ") + kMainHost + "\r\n\r\n";
                std::string got = RawClient::write_all(tls, request) ? RawClient::read_head(tls) : "";
                text += got.substr(0, got.find("\r\n")) + "|";
                char body[18];
                gsize read = 0;
                g_input_stream_read_all(g_io_stream_get_input_stream(tls), body, sizeof body, &read, nullptr, nullptr);
                text += std::string(body, read) + ";";
            }
        } else {
            text = "handshake failed";
        }
        answer.set_value(text);
    });
    ASSERT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    client.join();
    EXPECT_EQ(result.get(), "HTTP/1.1 200 OK|through the tunnel;HTTP/1.1 200 OK|through the tunnel;"
                            "HTTP/1.1 200 OK|through the tunnel;");
    EXPECT_EQ(setup.host->requests() - before, 3);
}

TEST(LoopbackProxyProtocolTest, OtherPortsOfTheTerminatedHostsAndOtherUsersAreRefused) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    {
        RawClient raw(port, testbed().desktop->loopback_proxy_authorization());
        EXPECT_TRUE(raw.connect_head(std::string(kMainHost) + ":8443").starts_with("HTTP/1.1 403")) << "port 8443";
    }
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // A child process as uid 65534 asks for a tunnel; its exit code says what it got.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        const std::string request = std::string("CONNECT ") + kThirdHost + ":443 HTTP/1.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) _exit(5);
        char head[32] = {};
        if (read(fd, head, 12) != 12) _exit(6);
        _exit(std::string(head, 12) == "HTTP/1.1 403" ? 0 : 7);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_TRUE(pump_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LoopbackPeerTest, TheOwnerOfTheOtherEndIsReadFromTheWholeConnection) {
    // 127.0.0.1:40000 listens; 127.0.0.1:54321 (uid 1000) and 127.0.0.2:54321 (uid 65534) are connected
    // to it; 127.0.0.1:54322 is closing.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
        "   1: 0200007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        0 2 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:9C40 0200007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0 20 4 30 10 -1\n"
        "   3: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4 1 0 20 4 30 10 -1\n"
        "   4: 0100007F:D432 0100007F:9C40 08 00000000:00000000 00:00000000 00000000  1000        0 5 1 0 20 4 30 10 -1\n";
    struct Case {
        const char* local;
        const char* remote;
        std::optional<std::uint32_t> uid;
    };
    const Case cases[] = {
        {"0200007F:D431", "0100007F:9C40", 65534u},     // the client's socket, not the accepted one
        {"0100007F:D431", "0100007F:9C40", 1000u},      // the same port from another address is another connection
        {"0300007F:D431", "0100007F:9C40", std::nullopt},
        {"0100007F:D432", "0100007F:9C40", std::nullopt},  // not established
        {"0100007F:D431", "0100007F:9C41", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_owner_uid(table, c.local, c.remote), c.uid) << c.local << " " << c.remote;
    EXPECT_EQ(connection_owner_uid("", "0100007F:D431", "0100007F:9C40"), std::nullopt);
}

TEST(LoopbackPeerTest, EndpointsAreWrittenAsTheKernelWritesThem) {
    sockaddr_storage v4{};
    auto& in = reinterpret_cast<sockaddr_in&>(v4);
    in.sin_family = AF_INET;
    in.sin_port = htons(8080);
    in.sin_addr.s_addr = htonl(0x7F000002);
    const bool little_endian = htonl(1) != 1;
    EXPECT_EQ(socket_table_endpoint(v4), little_endian ? "0200007F:1F90" : "7F000002:1F90");
    EXPECT_EQ(socket_table_endpoint_mapped(v4),
              little_endian ? "0000000000000000FFFF00000200007F:1F90" : "00000000000000000000FFFF7F000002:1F90");
    sockaddr_storage v6{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(v6);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(443);
    in6.sin6_addr = in6addr_loopback;
    EXPECT_EQ(socket_table_endpoint(v6), little_endian ? "00000000000000000000000001000000:01BB" : "00000000000000000000000000000001:01BB");
}

TEST(LoopbackPeerTest, ALiveConnectionOfThisProcessIsItsOwnUsers) {
    // Both ends in this process: the accepted end sees this user at the other end.
    const int listening = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 2), 0);
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // From an IPv4 socket, and from an IPv6 socket through the mapped address.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(connection_peer_is_own_user(accepted), std::optional<bool>(true));
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = address.sin_port;
    mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.sin6_addr.s6_addr[12], &address.sin_addr, 4);
    const int client6 = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client6, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    const int accepted6 = accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted6, 0);
    EXPECT_EQ(connection_peer_is_own_user(accepted6), std::optional<bool>(true));
    for (const int fd : {client, accepted, client6, accepted6, listening}) close(fd);
}

// A kernel without TCP diagnostics answers "no such socket" for every socket, one without socket
// diagnostics answers nothing; either way the socket tables decide. Diagnostics that do find the
// accepted socket but not the peer's mean what they say.
TEST(LoopbackPeerTest, WithoutTcpDiagnosticsTheSocketTablesDecide) {
    using Kind = SocketDiagnosis::Kind;
    static sockaddr_in accepted_end{};
    const int listening = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 2), 0);
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    length = sizeof accepted_end;
    ASSERT_EQ(getsockname(accepted, reinterpret_cast<sockaddr*>(&accepted_end), &length), 0);
    struct Case {
        const char* what;
        SocketDiagnostics diagnose;
        std::optional<bool> own;
    };
    const Case cases[] = {
        {"no TCP diagnostics", [](const sockaddr_in&, const sockaddr_in&) { return SocketDiagnosis{Kind::NoSuchSocket}; }, true},
        {"no socket diagnostics", [](const sockaddr_in&, const sockaddr_in&) { return SocketDiagnosis{Kind::NoDiagnostics}; }, true},
        {"the peer's socket is gone",
         [](const sockaddr_in& local, const sockaddr_in&) {
             const bool ours = local.sin_port == accepted_end.sin_port;
             return ours ? SocketDiagnosis{Kind::Found, static_cast<std::uint32_t>(getuid())} : SocketDiagnosis{Kind::NoSuchSocket};
         },
         false},
        {"another user's", [](const sockaddr_in&, const sockaddr_in&) { return SocketDiagnosis{Kind::Found, getuid() + 1}; }, false},
        {"no descriptor left", [](const sockaddr_in&, const sockaddr_in&) { return SocketDiagnosis{Kind::NoDescriptor}; }, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_peer_is_own_user(accepted, c.diagnose), c.own) << c.what;
    for (const int fd : {client, accepted, listening}) close(fd);
}

TEST(ProxyHeadTest, OnlyAWholeHeadInAProxysFormWithItsPasswordIsPassedOn) {
    const std::string password = "Proxy-Authorization: Basic d3JlbmhvbG06c2VjcmV0\r\n";
    const std::string wrong = "Proxy-Authorization: Basic d3JlbmhvbG06Z3Vlc3M=\r\n";
    struct Case {
        std::string received;
        HeadVerdict verdict;
    };
    const Case cases[] = {
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\nHost: www.proxy.test:443\r\n" + password + "\r\n", HeadVerdict::Proxy},
        {"\r\nGET http://third.proxy.test/ HTTP/1.1\r\n" + password + "Host: third.proxy.test\r\n\r\n", HeadVerdict::Proxy},
        {"GET http://third.proxy.test/ HTTP/1.1\nHost: third.proxy.test\nproxy-authorization:Basic d3JlbmhvbG06c2VjcmV0 \n\n",
         HeadVerdict::Proxy},
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\nHost: www.proxy.test:443\r\n" + password, HeadVerdict::Incomplete},
        {"CONNECT www.proxy.test:443 HTTP/1.1", HeadVerdict::Incomplete},
        {"", HeadVerdict::Incomplete},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", HeadVerdict::NoHost},
        {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + password + "\r\n", HeadVerdict::NoHost},
        {"GET http://third.proxy.test/ HTTP/1.1\r\nCookie: " + std::string(300, 'c'), HeadVerdict::TooLarge},
        {"GET http://third.proxy.test/ HTTP/1.1\r\nCookie: " + std::string(300, 'c') + "\r\n\r\n", HeadVerdict::TooLarge},
        // The password is looked at before any body: a POST without it is refused on its head alone.
        {"POST http://third.proxy.test/ HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", HeadVerdict::NoCredentials},
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\n" + wrong + "\r\n", HeadVerdict::NoCredentials},
        // One value only: a wrong one and then the right one, or the right one twice, is refused.
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\n" + wrong + password + "\r\n", HeadVerdict::NoCredentials},
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\n" + password + password + "\r\n", HeadVerdict::NoCredentials},
        // A folded line continues the value, which then matches nothing.
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\n" + password + " more\r\n\r\n", HeadVerdict::NoCredentials},
        {"CONNECT www.proxy.test:443 HTTP/1.1\r\nX-Proxy-Authorization: Basic d3JlbmhvbG06c2VjcmV0\r\n\r\n", HeadVerdict::NoCredentials},
        // One empty line ahead of the request line is passed over; a second is an empty request line,
        // and an empty line is no end of a head before the request line. libsoup would read on past
        // these to the lines after them, so they never reach it.
        {"\r\n\r\nPOST http://third.proxy.test/ HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", HeadVerdict::Malformed},
        {"\n\r\nPOST http://third.proxy.test/ HTTP/1.1\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {"\r\n\nGET http://third.proxy.test/ HTTP/1.1\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {"\r\n\r\n", HeadVerdict::Malformed},
        {"\r\n", HeadVerdict::Incomplete},
        {"\r\n\r", HeadVerdict::Incomplete},
        // A broken request line is refused as soon as it has ended, whatever follows.
        {"X\n\r\n", HeadVerdict::Malformed},
        {"X\n", HeadVerdict::Malformed},
        {"X\n\r\nGET http://third.proxy.test/ HTTP/1.1\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {"GET http://third.proxy.test/\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {"GET  http://third.proxy.test/ HTTP/1.1\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {"GET\thttp://third.proxy.test/ HTTP/1.1\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {"GET http://third.proxy.test/ HTTP/2.0\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {" GET http://third.proxy.test/ HTTP/1.1\r\n" + password + "\r\n", HeadVerdict::Malformed},
        {std::string("GET http://third.proxy.test/ HTTP/1.1\r\nA: \0\r\n", 45) + password + "\r\n", HeadVerdict::Malformed},
        // HTTP/1.1 alone: for HTTP/1.0 libsoup drops the headers that a Connection header names.
        {"GET http://third.proxy.test/ HTTP/1.0\r\nConnection: Proxy-Authorization\r\n" + password + "\r\n", HeadVerdict::Malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(check_request_head(c.received, 256, "Basic d3JlbmhvbG06c2VjcmV0"), c.verdict) << c.received;
}

TEST(ProxyLimitsTest, ConnectionsKeepWellBelowTheLimitOfOpenFiles) {
    struct Case {
        std::uint64_t open_files;
        std::size_t connections;
        std::size_t waiting;
    };
    const Case cases[] = {{1024, 128, 64}, {64, 16, 8}, {1u << 20, 1024, 512}};
    for (const auto& c : cases) {
        const ProxyLimits limits = with_connection_caps({}, c.open_files);
        EXPECT_EQ(limits.max_connections, c.connections) << c.open_files;
        EXPECT_EQ(limits.max_waiting_heads, c.waiting) << c.open_files;
    }
    ProxyLimits chosen;
    chosen.max_connections = 5;
    chosen.max_waiting_heads = 2;
    const ProxyLimits kept = with_connection_caps(chosen, 1024);
    EXPECT_EQ(kept.max_connections, 5u);
    EXPECT_EQ(kept.max_waiting_heads, 2u);
}

}  // namespace
}  // namespace wrenholm::gtk_test

namespace wrenholm::gtk_test {
namespace {

// A plain blocking client socket to the proxy, from 127.0.0.1 or from another loopback address and port;
// every read ends within 10 s.
class PlainClient {
public:
    explicit PlainClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        timeval bound{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PlainClient() { close(fd_); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    [[nodiscard]] int fd() const { return fd_; }
    bool send_text(std::string_view text) const {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    void half_close() const { shutdown(fd_, SHUT_WR); }
    // Everything until the proxy closes (or 10 s pass without a byte).
    [[nodiscard]] std::string read_all() const {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = recv(fd_, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }
    // Whether the proxy closed the connection (rather than the bound running out).
    [[nodiscard]] bool closed_by_peer() const {
        char c = 0;
        ssize_t got = 0;
        while ((got = recv(fd_, &c, 1, 0)) > 0) {
        }
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

private:
    int fd_;
    bool connected_ = false;
};

// The sockets this process holds open: what a connection's descriptors are. The web engine of the
// testbed opens files of its own meanwhile (its memory monitor reads /proc and /sys), at times of its
// choosing, so those are not counted.
std::size_t open_sockets() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).native().starts_with("socket:")) ++count;
    }
    return count;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The client's own limits, but for a body limit small enough to pass quickly. A time limit stays the
// client's: the head's bound also covers the TLS handshake after CONNECT, which takes seconds on a loaded
// machine under the sanitizers, so only a test about a time limit makes it short (`only`).
ProxyLimits usual_limits() {
    ProxyLimits limits;
    limits.max_body = 64 * 1024;
    return limits;
}

// Limits under which a connection is closed for one reason only within a client's 10 s bound: every
// other limit lies far beyond it.
ProxyLimits only(const std::function<void(ProxyLimits&)>& set) {
    ProxyLimits limits = usual_limits();
    set(limits);
    return limits;
}

// Where a client finds a proxy: its port and password, as values that a client on a thread of its own
// can own.
struct ProxyAddress {
    std::uint16_t port = 0;
    std::string authorization;
};

// A proxy of the test's own, with the limits a test gives it, in front of the loopback hosts; every
// request to its terminated hosts goes to the network.
struct LimitedProxy {
    std::unique_ptr<LoopbackProxy> proxy;
    std::mutex mutex;
    std::vector<std::string> log;

    explicit LimitedProxy(std::map<std::string, std::uint16_t> upstream, ProxyLimits limits = usual_limits()) {
        auto& setup = proxy_setup();
        LoopbackProxyOptions options;
        options.terminated_hosts = {kMainHost, kAppHost};
        options.certificate = setup.proxy_certificate;
        options.limits = limits;
        options.test_upstream_ports = std::move(upstream);
        options.test_ca_file = setup.ca_file.string();
        options.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
        };
        auto started = LoopbackProxy::start(std::move(options), [](WebResourceRequest, ResourceAnswerSink sink) { sink(std::nullopt); });
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
        if (started) proxy = std::move(*started);
    }
    [[nodiscard]] std::uint16_t port() const { return proxy ? proxy->port() : 0; }
    [[nodiscard]] std::string authorization() const { return proxy ? proxy->authorization() : std::string(); }
    [[nodiscard]] ProxyAddress address() const { return {port(), authorization()}; }
    bool logged(std::string_view part) {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(log, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
};

// Runs a blocking client on a thread of its own while the loop goes on, and gives its result, or nothing
// once `bound` has passed. The bound holds whatever the client does: a client that has not ended by then
// is left to end on its own (its sockets' own timeouts end it), never waited for. So the client must own
// everything it uses, taken by value (a ProxyAddress, strings), never a reference into the test.
template <class F>
auto on_client_thread(F client, std::chrono::seconds bound = std::chrono::seconds(120)) -> std::optional<decltype(client())> {
    auto task = std::make_shared<std::packaged_task<decltype(client())()>>(std::move(client));
    auto result = task->get_future();
    // The thread holds the task, and with it the client; the result's state outlives whichever goes last.
    std::thread([task] { (*task)(); }).detach();
    if (!pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, bound)) {
        return std::nullopt;
    }
    return result.get();
}

// The bound holds for a client that would never end by itself: it is left, not waited for.
TEST(LoopbackProxyClientThreadTest, AClientThatHangsIsLeftAtTheBound) {
    auto release = std::make_shared<std::promise<void>>();
    const auto result = on_client_thread([released = release->get_future().share()] {
        released.wait();
        return true;
    }, std::chrono::seconds(1));
    EXPECT_FALSE(result);
    release->set_value();
}

// One request over a terminated connection: CONNECT, TLS with the proxy's certificate, the request; the
// answer's status line, or what went wrong.
std::string terminated_request(const ProxyAddress& proxy, const char* host, const std::string& request) {
    RawClient raw(proxy.port, proxy.authorization);
    const std::string head = raw.connect_head(std::string(host) + ":443");
    if (!head.starts_with("HTTP/1.1 200")) return "CONNECT answered: " + status_line(head);
    ProxyTlsClient tls(raw, proxy_setup().proxy_certificate.certificate_pem, host);
    if (!tls.handshake_done) return "handshake failed";
    if (!RawClient::write_all(tls.stream, request)) return "request not sent";
    return status_line(RawClient::read_head(tls.stream));
}

// Each way an upgrade of a decrypted request to a WebSocket can end, as the page sees it: the host's
// switch passed on, the host's refusal passed back, or a handshake of the page's own that the proxy
// cannot complete after the host said yes. The host's answer comes after the request was paused and
// ends, or hands on, what the proxy holds for the upgrade.
TEST(LoopbackProxyProtocolTest, AWebSocketUpgradeEndsInTheHostsSwitchOrInARefusal) {
    (void)proxy_setup();
    const ProxyAddress proxy{testbed().desktop->loopback_proxy_port(), testbed().desktop->loopback_proxy_authorization()};
    ASSERT_NE(proxy.port, 0);
    constexpr const char* kValidKey = "dGhlIHNhbXBsZSBub25jZQ==";
    struct Case {
        const char* path;
        const char* key;
        const char* status_line;
    };
    const Case cases[] = {
        {"/up/ws", kValidKey, "HTTP/1.1 101 Switching Protocols"},
        {"/up/elsewhere", kValidKey, "HTTP/1.1 404 Not Found"},  // the host's refusal
        {"/up/ws", "not a key", "HTTP/1.1 400 Bad Request"},      // the page's handshake, refused by the proxy
    };
    for (const Case& c : cases) {
        const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + kMainHost +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + c.key +
                                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        const auto answer = on_client_thread([proxy, request] { return terminated_request(proxy, kMainHost, request); });
        ASSERT_TRUE(answer) << "no answer within the bound";
        EXPECT_EQ(*answer, c.status_line) << c.path << " with the key " << c.key;
    }
}

TEST(LoopbackProxyHostileTest, AnotherUserIsTurnedAwayBeforeItSendsAByteEvenFromTheAddressOfALiveConnection) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // This user's live connection, from 127.0.0.1 on some port...
    PlainClient own(port);
    ASSERT_TRUE(own.connected());
    sockaddr_in own_end{};
    socklen_t length = sizeof own_end;
    ASSERT_EQ(getsockname(own.fd(), reinterpret_cast<sockaddr*>(&own_end), &length), 0);
    // ...and another user's connection from 127.0.0.2 on the same port, which sends nothing and reads.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65533) != 0 || setuid(65533) != 0) _exit(3);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002);
        from.sin_port = own_end.sin_port;
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) _exit(4);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) _exit(5);
        timeval bound{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char head[12] = {};
        if (recv(fd, head, sizeof head, MSG_WAITALL) != 12) _exit(6);
        _exit(std::string(head, 12) == "HTTP/1.1 403" ? 0 : 7);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_TRUE(pump_until([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(20)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LoopbackProxyHostileTest, RequestsAsToAServerAndToTheProxysOwnAddressAreRefused) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    const std::string own = std::to_string(port);
    // With the password: the proxy must refuse these even to a peer that has it.
    const std::string credentials = "Proxy-Authorization: " + testbed().desktop->loopback_proxy_authorization() + "\r\n";
    const std::string requests[] = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + own + "\r\n" + credentials + "\r\n",
        "GET /page HTTP/1.0\r\n" + credentials + "\r\n",
        "GET http://127.0.0.1:" + own + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + own + "\r\n" + credentials + "\r\n",
        "GET http://LocalHost.:" + own + "/ HTTP/1.1\r\nHost: localhost:" + own + "\r\n" + credentials + "\r\n",
        "GET http://127.1.2.3:" + own + "/ HTTP/1.1\r\nHost: 127.1.2.3:" + own + "\r\n" + credentials + "\r\n",
        "GET http://0.0.0.0:" + own + "/ HTTP/1.1\r\nHost: 0.0.0.0:" + own + "\r\n" + credentials + "\r\n",
        "GET http://[::1]:" + own + "/ HTTP/1.1\r\nHost: [::1]:" + own + "\r\n" + credentials + "\r\n",
        "CONNECT 127.0.0.1:" + own + " HTTP/1.1\r\nHost: 127.0.0.1:" + own + "\r\n" + credentials + "\r\n",
        // IPv4-mapped IPv6 spellings of 127.0.0.1 and 0.0.0.0.
        "CONNECT [::ffff:127.0.0.1]:" + own + " HTTP/1.1\r\nHost: [::ffff:127.0.0.1]:" + own + "\r\n" + credentials + "\r\n",
        "CONNECT [::ffff:7f00:1]:" + own + " HTTP/1.1\r\nHost: [::ffff:7f00:1]:" + own + "\r\n" + credentials + "\r\n",
        "CONNECT [::ffff:0.0.0.0]:" + own + " HTTP/1.1\r\nHost: [::ffff:0.0.0.0]:" + own + "\r\n" + credentials + "\r\n",
        // A name that resolves to 127.0.0.1 (every *.proxy.test does here, as a name of /etc/hosts would).
        "CONNECT loop.proxy.test:" + own + " HTTP/1.1\r\nHost: loop.proxy.test:" + own + "\r\n" + credentials + "\r\n",
    };
    for (const auto& request : requests) {
        PlainClient client(port);
        ASSERT_TRUE(client.send_text(request));
        EXPECT_EQ(status_line(client.read_all()).substr(0, 12), "HTTP/1.1 400") << request;
    }
}

TEST(LoopbackProxyHostileTest, EveryRequestMustCarryTheProxysPassword) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    const std::string right = testbed().desktop->loopback_proxy_authorization();
    ASSERT_TRUE(right.starts_with("Basic "));
    GCharPtr wrong_pair(g_base64_encode(reinterpret_cast<const guchar*>("wrenholm:guess"), 14));
    const std::pair<std::string, const char*> cases[] = {
        {"", "HTTP/1.1 407"}, {std::string("Basic ") + wrong_pair.get(), "HTTP/1.1 407"}, {right + "x", "HTTP/1.1 407"}, {right, "HTTP/1.1 200"}};
    for (const auto& [authorization, expected] : cases) {
        RawClient raw(port, authorization);
        EXPECT_EQ(raw.connect_head(std::string(kThirdHost) + ":443").substr(0, 12), expected) << authorization;
    }
    PlainClient forward(port);
    ASSERT_TRUE(forward.send_text(std::string("GET http://") + kThirdHost + "/ HTTP/1.1\r\nHost: " + kThirdHost + "\r\n\r\n"));
    const std::string answer = forward.read_all();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 407");
    EXPECT_NE(answer.find("Proxy-Authenticate: Basic"), std::string::npos);
    // More than one value, even with the right one among them, is no password.
    const std::string connect = std::string("CONNECT ") + kThirdHost + ":443 HTTP/1.1\r\nHost: " + kThirdHost + ":443\r\n";
    for (const auto& twice : {std::string("Basic ") + wrong_pair.get() + "\r\nProxy-Authorization: " + right, right + "\r\nProxy-Authorization: " + right}) {
        PlainClient client(port);
        ASSERT_TRUE(client.send_text(connect + "Proxy-Authorization: " + twice + "\r\n\r\n"));
        EXPECT_EQ(status_line(client.read_all()).substr(0, 12), "HTTP/1.1 407") << twice;
    }
}

// A peer without the password is answered on its request's head: the proxy does not wait for, nor
// hold, the body that the head announces.
TEST(LoopbackProxyHostileTest, ARequestWithoutThePasswordIsRefusedBeforeItsBody) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    PlainClient post(port);
    ASSERT_TRUE(post.send_text(std::string("POST http://") + kThirdHost + "/up/echo HTTP/1.1\r\nHost: " + kThirdHost +
                               "\r\nContent-Length: 1000\r\n\r\nthe first bytes"));
    const std::string answer = post.read_all();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_NE(answer.find("Proxy-Authenticate: Basic realm=\"wrenholm\""), std::string::npos);
}

// Empty lines ahead of the request line past the one that is allowed, and a request line without its
// parts, are refused at once by the proxy itself. Handed on, libsoup would pass over the empty lines and
// read the request after them, body and all, without the password; or, after a broken line, wait for a
// head that has already ended; either way with a connection that no longer counts as waiting for its head.
TEST(LoopbackProxyHostileTest, AnEmptyOrBrokenRequestLineIsRefusedAtOnce) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    const std::string heads[] = {
        std::string("\r\n\r\nPOST http://") + kThirdHost + "/up/echo HTTP/1.1\r\nHost: " + kThirdHost +
            "\r\nContent-Length: 1000\r\n\r\nthe first bytes",
        "X\n\r\n",
    };
    for (const auto& head : heads) {
        PlainClient client(port);
        ASSERT_TRUE(client.send_text(head));
        EXPECT_EQ(status_line(client.read_all()), "HTTP/1.1 400 Bad Request") << head;
    }
}

TEST(LoopbackProxyHostileTest, HostNamesInAnotherCaseOrWithAFinalDotAreAnsweredByTheProxy) {
    auto& setup = proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    const std::pair<const char*, const char*> spellings[] = {
        {"WWW.PROXY.TEST:443", kMainHost}, {"www.proxy.test.:443", kMainHost}, {"App.Proxy.Test.:443", kAppHost}};
    const ProxyAddress proxy{port, testbed().desktop->loopback_proxy_authorization()};
    for (const auto& [authority, host] : spellings) {
        const auto handshake = on_client_thread([proxy, authority = authority, host = host, pem = setup.proxy_certificate.certificate_pem] {
            RawClient raw(proxy.port, proxy.authorization);
            if (!raw.connect_head(authority).starts_with("HTTP/1.1 200")) return false;
            // Only the proxy shows its own certificate; the network would show the host's.
            ProxyTlsClient tls(raw, pem, host);
            return tls.handshake_done;
        });
        ASSERT_TRUE(handshake) << authority;
        EXPECT_TRUE(*handshake) << authority;
    }
}

TEST(LoopbackProxyHostileTest, AConnectHeadCutShortIsNotAnswered) {
    (void)proxy_setup();
    const std::uint16_t port = testbed().desktop->loopback_proxy_port();
    ASSERT_NE(port, 0);
    PlainClient client(port);
    ASSERT_TRUE(client.send_text(std::string("CONNECT ") + kMainHost + ":443 HTTP/1.1\r\nHost: " + kMainHost + ":443\r\n"));
    client.half_close();
    EXPECT_EQ(client.read_all(), "");
}

TEST(LoopbackProxyHostileTest, HeadsThatDoNotEndInTimeAreCutOff) {
    auto& setup = proxy_setup();
    // The first head of a connection.
    {
        LimitedProxy limited({{kMainHost, setup.host->port()}}, only([](ProxyLimits& limits) { limits.head_timeout = std::chrono::seconds(2); }));
        ASSERT_NE(limited.port(), 0);
        PlainClient slow(limited.port());
        ASSERT_TRUE(slow.send_text("CONNECT www."));
        EXPECT_TRUE(slow.closed_by_peer());
    }
    // A later one on a decrypted connection. The head's limit bounds the TLS handshake before it too: on a
    // machine too loaded for a handshake within it the proxy cuts the handshake, which is that limit at
    // work as well, and the test tries a new connection, for two minutes, until one is decrypted.
    LimitedProxy limited({{kMainHost, setup.host->port()}}, only([](ProxyLimits& limits) { limits.head_timeout = std::chrono::seconds(10); }));
    ASSERT_NE(limited.port(), 0);
    std::unique_ptr<RawClient> raw;
    std::unique_ptr<ProxyTlsClient> tls;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !(tls && tls->handshake_done) && std::chrono::steady_clock::now() < until;) {
        tls.reset();
        raw = std::make_unique<RawClient>(limited.port(), limited.authorization());
        ASSERT_TRUE(raw->connect_head(std::string(kMainHost) + ":443").starts_with("HTTP/1.1 200"));
        tls = std::make_unique<ProxyTlsClient>(*raw, setup.proxy_certificate.certificate_pem, kMainHost);
    }
    ASSERT_TRUE(tls && tls->handshake_done);
    ASSERT_TRUE(RawClient::write_all(tls->stream, "GET /tunnel HTTP/1.1\r\n"));
    EXPECT_TRUE(RawClient::closed_by_peer(tls->stream)) << "the proxy kept the connection";
}

TEST(LoopbackProxyHostileTest, ATunnelWithoutTrafficIsClosed) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kThirdHost, setup.host->port()}}, only([](ProxyLimits& limits) { limits.tunnel_idle_timeout = std::chrono::seconds(1); }));
    ASSERT_NE(limited.port(), 0);
    // The host waits for a TLS handshake that never comes; neither side sends a byte.
    RawClient tunnel(limited.port(), limited.authorization());
    ASSERT_TRUE(tunnel.connect_head(std::string(kThirdHost) + ":443").starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(RawClient::closed_by_peer(G_IO_STREAM(tunnel.connection))) << "the proxy kept the tunnel";
}

TEST(LoopbackProxyHostileTest, BodiesOverTheLimitAreRefusedWithoutBeingRead) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kMainHost, setup.host->port()}});
    ASSERT_NE(limited.port(), 0);
    const int before = setup.host->requests();
    const std::string post = std::string("POST /up/echo HTTP/1.1\r\nHost: ") + kMainHost + "\r\n";
    const auto result = on_client_thread([proxy = limited.address(), post] {
        const std::string small(1000, 's');
        std::string got = terminated_request(proxy, kMainHost, post + "Content-Length: 1000\r\n\r\n" + small) + "|";
        // A length past the limit is refused on its head alone.
        got += terminated_request(proxy, kMainHost, post + "Content-Length: 1073741824\r\n\r\n") + "|";
        // A chunked body is refused once it passes the limit.
        std::string chunks;
        for (int i = 0; i < 20; ++i) chunks += "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
        return got + terminated_request(proxy, kMainHost, post + "Transfer-Encoding: chunked\r\n\r\n" + chunks);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "HTTP/1.1 200 OK|HTTP/1.1 413 Content Too Large|HTTP/1.1 413 Content Too Large");
    EXPECT_EQ(setup.host->requests() - before, 1);
}

// libsoup does not notice every peer that leaves a decrypted connection between requests: the proxy closes
// those at the head's limit, which also bounds each TLS handshake here, so it is long enough for one on a
// loaded machine and the test waits far longer.
TEST(LoopbackProxyHostileTest, APeerThatLeavesTakesEveryDescriptorOfItsConnectionWithIt) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kMainHost, setup.host->port()}, {kThirdHost, setup.host->port()}},
                         only([](ProxyLimits& limits) { limits.head_timeout = std::chrono::seconds(10); }));
    ASSERT_NE(limited.port(), 0);
    const std::string get = std::string("GET /tunnel HTTP/1.1\r\nHost: ") + kMainHost + "\r\n\r\n";
    // The proxy's session keeps a connection to the host for the next request; it is made before counting,
    // on a connection whose handshake fits in the head's limit (a new one for each that did not).
    std::string warm;
    ASSERT_TRUE(bounded::poll_until([&] { return (warm = terminated_request(limited.address(), kMainHost, get)) == "HTTP/1.1 200 OK"; },
                                    std::chrono::minutes(2)))
        << warm;
    const std::size_t baseline = open_sockets();
    const auto done = on_client_thread([proxy = limited.address(), get] {
        for (int i = 0; i < 10; ++i) {
            (void)terminated_request(proxy, kMainHost, get);
            // A tunnel whose far side stays open: the host waits for a TLS handshake that never comes.
            RawClient tunnel(proxy.port, proxy.authorization);
            (void)tunnel.connect_head(std::string(kThirdHost) + ":443");
            PlainClient refused(proxy.port);
            (void)refused.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        return true;
    });
    ASSERT_TRUE(done);
    EXPECT_TRUE(pump_until([&] { return open_sockets() <= baseline; }, std::chrono::seconds(60)))
        << open_sockets() << " sockets open, " << baseline << " before";
}

TEST(LoopbackProxyHostileTest, TheListenerTakesConnectionsAgainOnceDescriptorsAreFree) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kMainHost, setup.host->port()}});
    ASSERT_NE(limited.port(), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(limited.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
    // A soft limit that leaves a single free descriptor number below it.
    int lowest_free = 0;
    while (fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
    rlimit tight = normal;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (const int fd : waiting) (void)connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const bool starved = pump_until([&] { return limited.logged("cannot take connections"); }, std::chrono::seconds(10));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);
    for (const int fd : waiting) close(fd);
    ASSERT_TRUE(starved);
    const auto answer = on_client_thread([proxy = limited.address()] {
        RawClient again(proxy.port, proxy.authorization);
        return status_line(again.connect_head(std::string(kMainHost) + ":443"));
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "HTTP/1.1 200 Connection established");
}

// After CONNECT, the TLS handshake must end within the head's limit: a ClientHello cut short does not hold
// the connection until it has been idle for long.
TEST(LoopbackProxyHostileTest, AHandshakeThatDoesNotEndInTimeIsCutOff) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kMainHost, setup.host->port()}}, only([](ProxyLimits& limits) { limits.head_timeout = std::chrono::seconds(2); }));
    ASSERT_NE(limited.port(), 0);
    RawClient raw(limited.port(), limited.authorization());
    ASSERT_TRUE(raw.connect_head(std::string(kMainHost) + ":443").starts_with("HTTP/1.1 200"));
    // A TLS record header that announces 512 bytes of handshake, and the first four of them.
    static constexpr char kPartialHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, static_cast<char>(0xFC)};
    ASSERT_TRUE(RawClient::write_all(G_IO_STREAM(raw.connection), std::string(kPartialHello, sizeof kPartialHello)));
    EXPECT_TRUE(RawClient::closed_by_peer(G_IO_STREAM(raw.connection))) << "the proxy kept the handshake open";
}

// A request must end in time as a whole: a body that stops coming does not hold the connection until
// it has been idle for long.
TEST(LoopbackProxyHostileTest, ABodyThatDoesNotEndInTimeIsCutOff) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kThirdHost, setup.host->port()}}, only([](ProxyLimits& limits) { limits.request_timeout = std::chrono::seconds(2); }));
    ASSERT_NE(limited.port(), 0);
    PlainClient post(limited.port());
    ASSERT_TRUE(post.send_text(std::string("POST http://") + kThirdHost + "/up/echo HTTP/1.1\r\nHost: " + kThirdHost +
                               "\r\nProxy-Authorization: " + limited.authorization() + "\r\nContent-Length: 1000\r\n\r\nten bytes."));
    EXPECT_TRUE(post.closed_by_peer()) << "the proxy kept the request open";
}

// The bodies that the proxy holds at once are bounded together: a body that would pass the bound is
// refused on its head (or its chunk) without being read, and the room comes back when a body goes.
TEST(LoopbackProxyHostileTest, BodiesHeldAtOnceAreBoundedTogether) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kMainHost, setup.host->port()}, {kThirdHost, setup.host->port()}}, only([](ProxyLimits& limits) {
                             limits.head_timeout = std::chrono::seconds(10);
                             limits.max_bodies_held = 100 * 1000;
                         }));
    ASSERT_NE(limited.port(), 0);
    const std::string credentials = "Proxy-Authorization: " + limited.authorization() + "\r\n";
    const std::string post = std::string("POST http://") + kThirdHost + "/up/echo HTTP/1.1\r\nHost: " + kThirdHost + "\r\n" + credentials;
    // Two bodies of 60,000 bytes are announced and not sent: the head the proxy reads first takes the
    // room, whichever it is, and the other is refused. Any other answer (a 502 of a body passed on, or
    // none) is the bound failing.
    std::array<std::unique_ptr<PlainClient>, 2> announced;
    for (auto& client : announced) {
        client = std::make_unique<PlainClient>(limited.port());
        ASSERT_TRUE(client->send_text(post + "Content-Length: 60000\r\n\r\n"));
    }
    pollfd answered[2] = {{announced[0]->fd(), POLLIN, 0}, {announced[1]->fd(), POLLIN, 0}};
    ASSERT_GT(poll(answered, 2, 20'000), 0) << "neither announced body was refused";
    const std::size_t refused = answered[0].revents != 0 ? 0 : 1;
    EXPECT_EQ(status_line(announced[refused]->read_all()), "HTTP/1.1 503 Service Unavailable");
    std::unique_ptr<PlainClient> first = std::move(announced[1 - refused]);
    char unanswered = 0;
    EXPECT_EQ(recv(first->fd(), &unanswered, 1, MSG_DONTWAIT), -1) << "the body that took the room was answered";
    PlainClient chunked(limited.port());
    ASSERT_TRUE(chunked.send_text(post + "Transfer-Encoding: chunked\r\n\r\nC350\r\n" + std::string(50000, 'c') + "\r\n"));
    EXPECT_EQ(status_line(chunked.read_all()), "HTTP/1.1 503 Service Unavailable");
    // The first peer leaves; its room comes back with its request.
    first.reset();
    const std::string body(60000, 'b');
    const std::string echo_post = std::string("POST /up/echo HTTP/1.1\r\nHost: ") + kMainHost + "\r\nContent-Length: 60000\r\n\r\n" + body;
    std::optional<std::string> answer;
    ASSERT_TRUE(bounded::poll_until([&] {
        answer = on_client_thread([proxy = limited.address(), echo_post] { return terminated_request(proxy, kMainHost, echo_post); });
        return answer != "HTTP/1.1 503 Service Unavailable";
    }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "HTTP/1.1 200 OK");
}

// Connections that send nothing, however many, keep the proxy to its caps: the oldest of those still
// without a head is closed for each new one, and a peer with the password is answered meanwhile.
TEST(LoopbackProxyHostileTest, IdleConnectionsWithoutAPasswordAreClosedAtTheCap) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kThirdHost, setup.host->port()}}, only([](ProxyLimits& limits) {
                             limits.max_connections = 8;
                             limits.max_waiting_heads = 4;
                         }));
    ASSERT_NE(limited.port(), 0);
    std::vector<std::unique_ptr<PlainClient>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<PlainClient>(limited.port()));
    // Accepted after the idle ones (the kernel's queue keeps their order), so all of them are in by its answer.
    RawClient tunnel(limited.port(), limited.authorization());
    EXPECT_TRUE(tunnel.connect_head(std::string(kThirdHost) + ":443").starts_with("HTTP/1.1 200"));
    std::size_t closed = 0;
    for (const auto& client : idle) {
        char c = 0;
        const ssize_t got = recv(client->fd(), &c, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) ++closed;
    }
    EXPECT_GE(closed, 16u) << "of 20 idle connections";
}

// With the cap taken by connections that carry the password, the proxy leaves new ones in the kernel's
// queue, and takes them once a connection has closed.
TEST(LoopbackProxyHostileTest, AtTheCapConnectionsWaitUntilOthersClose) {
    auto& setup = proxy_setup();
    LimitedProxy limited({{kThirdHost, setup.host->port()}}, only([](ProxyLimits& limits) {
                             limits.max_connections = 3;
                             limits.max_waiting_heads = 2;
                         }));
    ASSERT_NE(limited.port(), 0);
    std::vector<std::unique_ptr<RawClient>> tunnels;
    for (int i = 0; i < 3; ++i) {
        tunnels.push_back(std::make_unique<RawClient>(limited.port(), limited.authorization()));
        ASSERT_TRUE(tunnels.back()->connect_head(std::string(kThirdHost) + ":443").starts_with("HTTP/1.1 200")) << i;
    }
    // The fourth client owns what it uses and is never joined, so a connection the proxy never takes
    // fails the test at the bound instead of holding it.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto result = answer->get_future();
    std::thread([port = limited.port(), authorization = limited.authorization(), answer] {
        RawClient raw(port, authorization);
        answer->set_value(status_line(raw.connect_head(std::string(kThirdHost) + ":443")));
    }).detach();
    const bool full = bounded::poll_until([&] { return limited.logged("3 connections are open"); });
    tunnels.front().reset();
    ASSERT_EQ(result.wait_for(bounded::kBoundedWait), std::future_status::ready) << "the fourth connection was never taken";
    EXPECT_TRUE(full);
    EXPECT_EQ(result.get(), "HTTP/1.1 200 Connection established");
}

TEST(LoopbackProxyHostileTest, AHostWhoseCertificateNoTrustedIssuerSignedIsNotReached) {
    (void)proxy_setup();
    // The same host names, signed by a CA the proxy does not trust.
    const auto stranger = test::TestCertificates::make({kMainHost});
    LoopbackHost untrusted(pem_of_cert(stranger.server.get()) + pem_of_key(stranger.server_key.get()));
    LimitedProxy limited({{kMainHost, untrusted.port()}});
    ASSERT_NE(limited.port(), 0);
    const auto answer = on_client_thread([proxy = limited.address()] {
        return terminated_request(proxy, kMainHost, std::string("GET /tunnel HTTP/1.1\r\nHost: ") + kMainHost + "\r\n\r\n");
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "HTTP/1.1 502 Bad Gateway");
    EXPECT_EQ(untrusted.requests(), 0);
}

}  // namespace
}  // namespace wrenholm::gtk_test


// What a head that comes in pieces costs the listener, counted rather than timed, and what its
// watch on arriving bytes must never do: hold back a verdict.
namespace wrenholm::gtk_test {
namespace {

constexpr std::string_view kDripPassword = "Basic d3JlbmhvbG06c2VjcmV0";

// Whether this kernel peeks a TCP socket from where the previous peek ended (SO_PEEK_OFF, Linux 6.9 on):
// only then does a look copy the new bytes alone.
bool kernel_peeks_tcp_from_an_offset() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int from_start = 0;
    const bool peeks = setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &from_start, sizeof from_start) == 0;
    close(fd);
    return peeks;
}

// Sends all of `text` while the loop runs: the kernel takes more of a head only as the listener, on this
// thread, raises the socket's low-water mark.
bool send_while_pumping(int fd, std::string_view text) {
    return pump_until([&] {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) text.remove_prefix(static_cast<std::size_t>(sent));
        return text.empty();
    });
}

// Fed a byte at a time, the watch says a head may be judged at the first byte after which the judge says
// more than Incomplete, and any bytes fewer than it asks for leave the judge at Incomplete.
TEST(ProxyHeadArrivalTest, TheWatchOnArrivingBytesNeverHoldsBackAVerdict) {
    constexpr std::size_t kMaxHead = 96;
    const std::string password = "Proxy-Authorization: " + std::string(kDripPassword) + "\r\n";
    const std::string heads[] = {
        "CONNECT www.proxy.test:443 HTTP/1.1\r\nHost: www.proxy.test:443\r\n" + password + "\r\n",
        "\r\nGET http://third.proxy.test/ HTTP/1.1\r\nHost: third.proxy.test\r\n\r\n",
        "\nGET http://third.proxy.test/ HTTP/1.1\nA: b\n\n",
        "GET http://third.proxy.test/ HTTP/1.1\r\n\r\n",
        "GET http://third.proxy.test/ HTTP/1.1\n\r\n",
        "GET http://third.proxy.test/ HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",
        "GET http://third.proxy.test/ HTTP/1.1\r\nA: \r\r\n\r\r\n\n",
        "\r\n\r\nGET http://third.proxy.test/ HTTP/1.1\r\n\r\n",
        "\n\nGET http://third.proxy.test/ HTTP/1.1\r\n\r\n",
        "\n\r\nGET",
        "\r\r\n",
        "X\n\r\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET http://third.proxy.test/ HTTP/1.1\r\nCookie: " + std::string(kMaxHead, 'c') + "\r\n\r\n",
        "GET http://third.proxy.test/" + std::string(kMaxHead, 'p') + " HTTP/1.1\r\n\r\n",
        "GET http://third.proxy.test/ HTTP/1.1\r\nCookie: " + std::string(kMaxHead - 48, 'c') + "\r\n\r\n",
    };
    const auto judged = [&](std::string_view bytes) { return check_request_head(bytes, kMaxHead, kDripPassword); };
    for (const std::string& head : heads) {
        HeadArrival arrival(kMaxHead);
        for (std::size_t at = 0; at < head.size(); ++at) {
            const std::string_view before(head.data(), at);
            const std::size_t fewest = arrival.fewest_that_may_decide();
            ASSERT_GE(fewest, 1u) << head;
            // Every way to go on by fewer bytes than asked for leaves the head unjudged.
            for (const std::string_view more : {"\n", "\r", "a", "\n\n", "\r\n", "\n\r", "aa", "a\n", "\ra"}) {
                if (more.size() >= fewest) continue;
                EXPECT_EQ(judged(std::string(before) + std::string(more)), HeadVerdict::Incomplete)
                    << testing::PrintToString(head) << " after " << at << " bytes and " << testing::PrintToString(more);
            }
            const bool may_judge = arrival.take(head.substr(at, 1));
            if (judged(head.substr(0, at + 1)) != HeadVerdict::Incomplete) {
                EXPECT_TRUE(may_judge) << testing::PrintToString(head) << " at byte " << at;
                break;
            }
        }
    }
}

// 60,000 bytes of a head and then two bytes at a time: each look at the socket examines (and, where the
// kernel peeks from an offset, copies) about the two new bytes, not the head again; the head is judged
// whole once its end has come.
TEST(LoopbackProxyDripTest, EachLookAtADrippedHeadCostsTheNewBytesAlone) {
    auto opened = ProxyListener::open(ProxyLimits{}, std::string(kDripPassword), [](std::string_view) {},
                                      [](GSocketConnection*) { ADD_FAILURE() << "a head without the password was handed on"; });
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    ProxyListener& listener = **opened;
    PlainClient client(listener.port());
    ASSERT_TRUE(client.connected());
    const std::string start =
        std::string("GET http://") + kThirdHost + "/ HTTP/1.1\r\nHost: " + kThirdHost + "\r\nX-Filler: " + std::string(60000, 'f');
    ASSERT_TRUE(send_while_pumping(client.fd(), start));
    ASSERT_TRUE(pump_until([&] { return listener.head_work().bytes_examined >= start.size(); }));
    const bool peeks_from_an_offset = kernel_peeks_tcp_from_an_offset();
    constexpr std::uint64_t kAboutTheNewBytes = 64;
    for (int drip = 0; drip < 40; ++drip) {
        const auto before = listener.head_work();
        ASSERT_TRUE(client.send_text("ff"));
        ASSERT_TRUE(pump_until([&] { return listener.head_work().looks > before.looks; })) << "drip " << drip;
        const auto after = listener.head_work();
        EXPECT_LE(after.bytes_examined - before.bytes_examined, kAboutTheNewBytes) << "drip " << drip;
        if (peeks_from_an_offset) {
            EXPECT_LE(after.bytes_peeked - before.bytes_peeked, kAboutTheNewBytes) << "drip " << drip;
        }
    }
    ASSERT_TRUE(client.send_text("\r\n\r\n"));
    ASSERT_TRUE(pump_until([&] {
        pollfd answered{client.fd(), POLLIN, 0};
        return poll(&answered, 1, 0) > 0;
    }));
    EXPECT_EQ(status_line(client.read_all()), "HTTP/1.1 407 Proxy Authentication Required");
}

// A connection whose hand-on fails is closed, not kept: the failure leaves the listener, which logs it.
TEST(LoopbackProxyDripTest, AConnectionWhoseHandOnFailsIsClosed) {
    auto failures = std::make_shared<std::vector<std::string>>();
    auto opened = ProxyListener::open(ProxyLimits{}, std::string(kDripPassword),
                                      [failures](std::string_view line) { failures->emplace_back(line); },
                                      [](GSocketConnection*) { throw std::runtime_error("no room for it"); });
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    ProxyListener& listener = **opened;
    PlainClient client(listener.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(std::string("CONNECT ") + kThirdHost + ":443 HTTP/1.1\r\nProxy-Authorization: " +
                                 std::string(kDripPassword) + "\r\n\r\n"));
    ASSERT_TRUE(pump_until([&] { return !failures->empty(); }));
    EXPECT_NE(failures->front().find("no room for it"), std::string::npos) << failures->front();
    EXPECT_TRUE(client.closed_by_peer()) << "the connection was kept";
}

}  // namespace
}  // namespace wrenholm::gtk_test
