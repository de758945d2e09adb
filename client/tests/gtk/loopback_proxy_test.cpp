#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <openssl/pem.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtk/gtk_testbed.h"
#include "net/tls_test_server.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_certificate.h"
#include "platform/gtk/proxy_peer.h"
#include "platform/gtk/proxy_server.h"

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

    explicit RawClient(std::uint16_t port) {
        GSocketClient* client = g_socket_client_new();
        connection = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, nullptr);
        g_object_unref(client);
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
        if (!write_all(G_IO_STREAM(connection), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) return "";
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
        RawClient raw(testbed().desktop->loopback_proxy_port());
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
        RawClient raw(port);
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
        RawClient raw(port);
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
        RawClient raw(port);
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

TEST(LoopbackPeerTest, TheOwnerOfTheOtherEndIsReadFromTheSocketTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
        "   1: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        0 2 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:9C40 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0 20 4 30 10 -1\n";
    EXPECT_EQ(loopback_peer_uid(table, 0xD431, 0x9C40), 65534u);  // the client's socket, not the accepted one
    EXPECT_EQ(loopback_peer_uid(table, 0xD432, 0x9C40), std::nullopt);
    EXPECT_EQ(loopback_peer_uid("", 0xD431, 0x9C40), std::nullopt);
}

}  // namespace
}  // namespace wrenholm::gtk_test
