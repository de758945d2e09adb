#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/cancel_token.h"
#include "platform/win/http_client_win.h"
#include "platform/win/win_error.h"
#include "platform/win/winhttp_error.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

// A plain-HTTP server on 127.0.0.1 for one connection: it reads the request head, tells the test
// which target was asked for, and hands the socket to the case's script.
class LoopbackServer {
public:
    using Script = std::function<void(SOCKET, LoopbackServer&)>;

    explicit LoopbackServer(Script script) {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            const SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string head;
            std::array<char, 1024> piece{};
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int got = recv(client, piece.data(), static_cast<int>(piece.size()), 0);
                if (got <= 0) break;
                head.append(piece.data(), static_cast<std::size_t>(got));
            }
            asked_.set_value(head.substr(0, head.find("\r\n")));
            script(client, *this);
            closesocket(client);
        });
    }
    ~LoopbackServer() {
        release();
        closesocket(listener_);
        thread_.join();
        WSACleanup();
    }

    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::string url(const std::string& target) const { return "http://" + address() + target; }
    // The request line, once the request has arrived.
    std::string request_line() {
        auto asked = asked_future_;
        EXPECT_EQ(asked.wait_for(30s), std::future_status::ready);
        return asked.valid() && asked.wait_for(0s) == std::future_status::ready ? asked.get() : std::string();
    }
    // Lets a script that holds the line go on (or end).
    void release() {
        if (!released_) {
            released_ = true;
            go_.set_value();
        }
    }
    // What a script calls to hold the line until the test releases it.
    void hold() { go_future_.wait_for(60s); }

    static void send_text(SOCKET socket, const std::string& text) {
        send(socket, text.data(), static_cast<int>(text.size()), 0);
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::promise<std::string> asked_;
    std::shared_future<std::string> asked_future_ = asked_.get_future().share();
    std::promise<void> go_;
    std::shared_future<void> go_future_ = go_.get_future().share();
    bool released_ = false;
    std::thread thread_;
};

std::string read_all(HttpResponse& response) {
    std::string body;
    std::array<char, 4096> piece{};
    for (;;) {
        auto got = response.read(piece);
        EXPECT_TRUE(got) << got.error().message;
        if (!got || *got == 0) return body;
        body.append(piece.data(), *got);
    }
}

TEST(HttpClientWin, ARedirectComesBackAsItIs) {
    LoopbackServer server([](SOCKET socket, LoopbackServer&) {
        LoopbackServer::send_text(socket,
                                  "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n"
                                  "Connection: close\r\n\r\nmoved");
    });
    HttpClientWin client;
    auto response = client.get({.url = server.url("/releases/latest.json?x=1")});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ((*response)->status(), 302);
    EXPECT_EQ((*response)->content_length(), 5u);
    EXPECT_EQ(read_all(**response), "moved");
    EXPECT_EQ(server.request_line(), "GET /releases/latest.json?x=1 HTTP/1.1");
}

TEST(HttpClientWin, AReadReturnsWhatHasArrivedBeforeTheRestIsSent) {
    LoopbackServer server([](SOCKET socket, LoopbackServer& self) {
        LoopbackServer::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhello");
        self.hold();
        LoopbackServer::send_text(socket, "world");
    });
    HttpClientWin client;
    auto response = client.get({.url = server.url("/file.zip")});
    ASSERT_TRUE(response) << response.error().message;
    std::array<char, 64> piece{};
    auto first = (*response)->read(piece);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(std::string(piece.data(), *first), "hello");
    server.release();
    EXPECT_EQ(read_all(**response), "world");
    EXPECT_EQ((*response)->read(piece), std::size_t{0});
}

TEST(HttpClientWin, WaitsAreBoundedForTheHeadTheBodyAndTheWholeRequest) {
    struct Case {
        const char* name;
        bool send_head;
        std::chrono::milliseconds timeout;
        std::optional<std::chrono::milliseconds> whole;
        const char* text;
    };
    // The body's bound is the longer one: the head is sent at once, but on a loaded machine the
    // server's thread may not run within 300 ms, and the wait would then end on the head instead.
    for (const Case& c : {Case{"head", false, 300ms, std::nullopt, "no response within 300 ms"},
                          Case{"body", true, 2000ms, std::nullopt, "no data within 2000 ms"},
                          Case{"whole", true, 60s, 300ms, "request not done within 300 ms"}}) {
        SCOPED_TRACE(c.name);
        const bool send_head = c.send_head;
        LoopbackServer server([send_head](SOCKET socket, LoopbackServer& self) {
            if (send_head) LoopbackServer::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
            self.hold();
        });
        HttpClientWin client;
        auto response = client.get({.url = server.url("/"), .timeout = c.timeout, .whole_timeout = c.whole});
        std::string error;
        if (!response) {
            error = response.error().message;
        } else {
            std::array<char, 16> piece{};
            auto read = (*response)->read(piece);
            ASSERT_FALSE(read);
            error = read.error().message;
            EXPECT_FALSE((*response)->read(piece));
        }
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
}

TEST(HttpClientWin, CancellationEndsTheWaitForTheHeadAndForTheBody) {
    for (const bool send_head : {false, true}) {
        SCOPED_TRACE(send_head ? "body" : "head");
        LoopbackServer server([send_head](SOCKET socket, LoopbackServer& self) {
            if (send_head) LoopbackServer::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
            self.hold();
        });
        CancelSource source;
        HttpClientWin client;
        std::thread canceller([&] {
            (void)server.request_line();
            source.cancel();
        });
        auto response = client.get({.url = server.url("/"), .timeout = 60s, .cancel = source.token()});
        std::string error;
        if (!response) {
            error = response.error().message;
        } else {
            canceller.join();
            std::array<char, 16> piece{};
            auto read = (*response)->read(piece);
            ASSERT_FALSE(read);
            error = read.error().message;
        }
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(error, kHttpCancelledText);
    }
    CancelSource cancelled;
    cancelled.cancel();
    HttpClientWin client;
    auto refused = client.get({.url = "http://127.0.0.1:9/", .cancel = cancelled.token()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kHttpCancelledText);
}

TEST(HttpClientWin, AClosedPortAndAnUnknownSchemeFail) {
    std::string closed;
    {
        // A port that was just listened on and closed again refuses the connection.
        LoopbackServer server([](SOCKET, LoopbackServer&) {});
        closed = server.url("/");
        HttpClientWin opener;
        (void)opener.get({.url = closed, .timeout = 5s});
    }
    HttpClientWin client;
    EXPECT_FALSE(client.get({.url = closed, .timeout = 30s}));
    EXPECT_FALSE(client.get({.url = "ftp://127.0.0.1/file", .timeout = 5s}));
}

// A WinHTTP call that failed without a code names the call rather than the system's text for success;
// a code reads as its text, WinHTTP's own from winhttp.dll.
TEST(HttpClientWin, AFailedCallReadsAsItsCodeOrNamesTheCall) {
    struct Case {
        const char* call;
        DWORD code;
        Error expected;
    };
    const Case cases[] = {
        {"WinHttpReceiveResponse", ERROR_SUCCESS, Error("WinHttpReceiveResponse failed without an error code")},
        {"WinHttpReadData", ERROR_NOT_ENOUGH_MEMORY, win_error(ERROR_NOT_ENOUGH_MEMORY)},
        {"WinHttpConnect", ERROR_WINHTTP_CANNOT_CONNECT, win_error(ERROR_WINHTTP_CANNOT_CONNECT, L"winhttp.dll")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const Error error = winhttp_error(c.call, c.code);
        EXPECT_EQ(error.message, c.expected.message);
        EXPECT_EQ(error.os_code, c.expected.os_code);
    }
}

}  // namespace
}  // namespace wrenholm

namespace wrenholm {
namespace {

// One value of the current user's registry, set for a test and put back as it was when the test ends.
class RegistryValueForTest {
public:
    RegistryValueForTest(const wchar_t* key, const wchar_t* name, DWORD type, std::vector<BYTE> data)
        : key_name_(key), name_(name) {
        DWORD made = 0;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, &made),
                  ERROR_SUCCESS);
        key_made_ = made == REG_CREATED_NEW_KEY;
        DWORD size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &old_type_, nullptr, &size) == ERROR_SUCCESS) {
            old_.emplace(size);
            if (RegQueryValueExW(key_, name, nullptr, &old_type_, old_->data(), &size) == ERROR_SUCCESS) {
                old_->resize(size);
            }
        }
        EXPECT_EQ(RegSetValueExW(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    }
    ~RegistryValueForTest() {
        if (old_) {
            RegSetValueExW(key_, name_, 0, old_type_, old_->data(), static_cast<DWORD>(old_->size()));
        } else {
            RegDeleteValueW(key_, name_);
        }
        RegCloseKey(key_);
        if (key_made_) RegDeleteKeyW(HKEY_CURRENT_USER, key_name_);
    }
    RegistryValueForTest(const RegistryValueForTest&) = delete;
    RegistryValueForTest& operator=(const RegistryValueForTest&) = delete;

    static std::vector<BYTE> dword(DWORD value) {
        std::vector<BYTE> bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
        return bytes;
    }
    static std::vector<BYTE> text(const std::string& value) {
        std::vector<BYTE> bytes;
        for (const char c : value) bytes.insert(bytes.end(), {static_cast<BYTE>(c), 0});
        bytes.insert(bytes.end(), {0, 0});
        return bytes;
    }

private:
    HKEY key_ = nullptr;
    bool key_made_ = false;
    const wchar_t* key_name_;
    const wchar_t* name_;
    DWORD old_type_ = REG_NONE;
    std::optional<std::vector<BYTE>> old_;
};

// A named proxy (and the hosts that go around it) set in the current user's Internet Options of the
// test's own prefix, as the options' dialog writes it: the default connection's blob, which WinHTTP
// reads (version, counter, flags, then the proxy, the bypass list and the script URL, each as a length
// and its bytes), and the plain values beside it. Put back as they were when the test ends.
class SystemProxyInOptions {
public:
    static constexpr const wchar_t* kSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const wchar_t* kConnections =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

    explicit SystemProxyInOptions(const std::string& proxy, const std::string& bypass = "")
        : blob_(kConnections, L"DefaultConnectionSettings", REG_BINARY, connection_blob(proxy, bypass)),
          enable_(kSettings, L"ProxyEnable", REG_DWORD, RegistryValueForTest::dword(1)),
          server_(kSettings, L"ProxyServer", REG_SZ, RegistryValueForTest::text(proxy)),
          override_(kSettings, L"ProxyOverride", REG_SZ, RegistryValueForTest::text(bypass)) {}

private:
    static std::vector<BYTE> connection_blob(const std::string& proxy, const std::string& bypass) {
        std::vector<BYTE> blob;
        const auto add_dword = [&](DWORD value) {
            const auto bytes = RegistryValueForTest::dword(value);
            blob.insert(blob.end(), bytes.begin(), bytes.end());
        };
        const auto add_text = [&](const std::string& text) {
            add_dword(static_cast<DWORD>(text.size()));
            blob.insert(blob.end(), text.begin(), text.end());
        };
        add_dword(0x46);
        add_dword(1);
        add_dword(0x1 | 0x2);  // direct, and the named proxy
        add_text(proxy);
        add_text(bypass);
        add_text("");
        for (int i = 0; i < 4; ++i) add_dword(0);
        return blob;
    }

    RegistryValueForTest blob_;
    RegistryValueForTest enable_;
    RegistryValueForTest server_;
    RegistryValueForTest override_;
};

// Where the system knows the access type that reads its settings (Windows 8.1 on, and Wine), a session
// with no named proxy of its own takes it.
TEST(HttpClientWin, TheSessionFollowsTheSystemsProxySettingsWhereItCan) {
    WinHttpSystemProxy automatic;
    const WinHttpHandle session = automatic.open_session();
    ASSERT_TRUE(session);
    EXPECT_FALSE(automatic.resolves_per_request());
}

TEST(HttpClientWin, TheSystemsProxySettingsAreReadAsInternetOptionsHoldThem) {
    SystemProxyInOptions options("proxy.school.test:3128", "<local>");
    const auto settings = read_system_proxy_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->proxy, L"proxy.school.test:3128");
    EXPECT_EQ(settings->bypass, L"<local>");
    EXPECT_FALSE(settings->auto_detect);
    EXPECT_TRUE(settings->auto_config_url.empty());
    EXPECT_EQ(system_proxy_road(*settings), SystemProxyRoad::named);
    EXPECT_EQ(session_named_proxy(settings), (NamedProxy{L"proxy.school.test:3128", L"<local>"}));
}

// The client's requests reach the proxy Internet Options name, set after the client was made and
// changed between its requests, whichever way the client finds the proxy; a host on the bypass list is
// reached straight, and so is every host once the options are taken away again. The hosts behind the
// proxy do not exist: only the proxy can answer for them.
TEST(HttpClientWin, RequestsGoThroughTheProxyTheSystemsSettingsName) {
    constexpr const char* kAbsent = "updates.wrenholm-probe.invalid";
    for (const auto mode : {WinHttpSystemProxy::Mode::system_where_known, WinHttpSystemProxy::Mode::per_request}) {
        SCOPED_TRACE(mode == WinHttpSystemProxy::Mode::per_request ? "per request" : "system where known");
        HttpClientWin client(mode);
        {
            LoopbackServer proxy([](SOCKET socket, LoopbackServer&) {
                LoopbackServer::send_text(
                    socket, "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nConnection: close\r\n\r\nfrom the proxy");
            });
            SystemProxyInOptions options(proxy.address());
            auto response = client.get({.url = std::string("http://") + kAbsent + "/probe?x=1"});
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ((*response)->status(), 200);
            EXPECT_EQ(read_all(**response), "from the proxy");
            // The absolute form, with the default port spelled out or not.
            EXPECT_THAT(proxy.request_line(),
                        ::testing::AnyOf(std::string("GET http://") + kAbsent + "/probe?x=1 HTTP/1.1",
                                       std::string("GET http://") + kAbsent + ":80/probe?x=1 HTTP/1.1"));
        }
        {
            // TLS goes through a tunnel the proxy is asked to open; this one refuses it.
            LoopbackServer proxy([](SOCKET socket, LoopbackServer&) {
                LoopbackServer::send_text(socket,
                                          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            });
            SystemProxyInOptions options(proxy.address());
            auto response = client.get({.url = std::string("https://") + kAbsent + "/probe"});
            EXPECT_EQ(proxy.request_line(), std::string("CONNECT ") + kAbsent + ":443 HTTP/1.1");
            if (response) {
                EXPECT_NE((*response)->status(), 200);
            }
        }
        {
            LoopbackServer unused_proxy([](SOCKET, LoopbackServer&) {});
            SystemProxyInOptions options(unused_proxy.address(), "127.0.0.1");
            LoopbackServer bypassed([](SOCKET socket, LoopbackServer&) {
                LoopbackServer::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnear");
            });
            auto response = client.get({.url = bypassed.url("/bypassed")});
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(read_all(**response), "near");
            EXPECT_EQ(bypassed.request_line(), "GET /bypassed HTTP/1.1");
        }
        LoopbackServer direct([](SOCKET socket, LoopbackServer&) {
            LoopbackServer::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndirect");
        });
        auto response = client.get({.url = direct.url("/after")});
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(read_all(**response), "direct");
        EXPECT_EQ(direct.request_line(), "GET /after HTTP/1.1");
    }
}

TEST(SystemProxyRoadRule, AScriptComesFirstThenTheNamedProxy) {
    struct Case {
        bool auto_detect;
        const wchar_t* script;
        const wchar_t* proxy;
        const wchar_t* bypass;
        SystemProxyRoad road;
    };
    const Case cases[] = {
        {false, L"", L"", L"", SystemProxyRoad::direct},
        {false, L"", L"", L"<local>", SystemProxyRoad::direct},
        {false, L"", L"proxy.school:8080", L"", SystemProxyRoad::named},
        {false, L"", L"http=a:1;https=b:2", L"<local>", SystemProxyRoad::named},
        {true, L"", L"", L"", SystemProxyRoad::script},
        {false, L"http://wpad.school/proxy.pac", L"p:1", L"", SystemProxyRoad::script},
        {true, L"", L"p:1", L"", SystemProxyRoad::script},
    };
    for (const Case& c : cases) {
        SystemProxySettings settings;
        settings.auto_detect = c.auto_detect;
        settings.auto_config_url = c.script;
        settings.proxy = c.proxy;
        settings.bypass = c.bypass;
        EXPECT_EQ(system_proxy_road(settings), c.road) << static_cast<int>(c.road);
    }
}

}  // namespace
}  // namespace wrenholm
