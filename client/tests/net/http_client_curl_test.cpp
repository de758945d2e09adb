/*
 * Drives HttpClientCurl against the loopback TLS server and checks what a caller sees: status,
 * stated length, body bytes, errors and cancellation. Each test first installs a script with
 * serve, which starts a fresh server and a CA file the fixture's client trusts. It then requests
 * through get or a client of its own, reaching the server by the real host names through the
 * connect-to mappings. Afterwards the server's recorded request heads show what went over the
 * wire. Tests that loop over cases reset server_ at the end of each, so the next serve starts
 * clean.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <optional>

#include "build_settings.h"
#include "net/tls_test_server.h"
#include "platform/net/http_client_curl.h"
#include "posix/posix_test_support.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

// Timeouts here only decide which answer comes back; nothing measures how long anything took. A short
// one may end a wait during the TLS handshake, so it serves only where any failure is the answer.
constexpr auto kShortTimeout = 300ms;
// Read buffer size for most tests; LargeBodyArrivesWholeInBoundedPieces checks that no single read
// returns more than this.
constexpr std::size_t kPiece = 16384;


// The i / 251 term keeps the letters from repeating every 26 bytes: for i = 0, 1 and 251 they are
// 'a', 'h' and 'q' (0, 7 and (1757 + 1) % 26 = 16). A lost or doubled piece therefore changes the
// string the test compares.
std::string patterned_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return body;
}

// Reads the whole body in pieces of at most `piece` bytes; the error text if a read fails.
struct BodyRead {
    std::string body;
    std::optional<std::string> error;
    // Longest single read, compared with the buffer size; stays 0 for an empty body.
    std::size_t largest_piece = 0;
};
// Calls read until it returns 0, meaning the end, or fails; bytes that arrived before a failure
// stay in body, so a test can check both the bytes and the error.
BodyRead read_all(HttpResponse& response, std::size_t piece) {
    BodyRead out;
    // The buffer's size is the most one read may hand back.
    std::vector<char> buffer(piece);
    for (;;) {
        auto n = response.read(buffer);
        if (!n) {
            out.error = n.error().message;
            return out;
        }
        if (*n == 0) {
            return out;
        }
        out.largest_piece = std::max(out.largest_piece, *n);
        out.body.append(buffer.data(), *n);
    }
}

// ca_file_ is declared after dir_ so it is built from a made folder, and server_, declared last,
// is destroyed first, stopping its threads before the folder holding the CA file goes.
class HttpClientCurlTest : public ::testing::Test {
protected:
    // Replaces any running server with one answering for both hosts and rewrites the CA file, so a
    // second call drops the old server and the heads it recorded.
    void serve(test::TlsTestServer::Script script) {
        test::serve_trusted(server_, {testing::main_host(), testing::app_host()}, ca_file_, std::move(script));
    }
    // A client that trusts the test CA and reaches both hosts on the test server.
    [[nodiscard]] HttpClientCurlOptions trusting_options() const {
        return {.ca_file = ca_file_, .connect_to = server_->connect_to({testing::main_host(), testing::app_host()}), .proxy = {}};
    }
    // Each call builds a fresh client, so requests share nothing; the 10 s default only bounds a
    // hung test.
    Result<std::unique_ptr<HttpResponse>> get(std::string_view path, std::chrono::milliseconds timeout = 10s) {
        HttpClientCurl client(trusting_options());
        return client.get({.url = testing::main_host_url(path), .timeout = timeout});
    }

    test::TempDir dir_;
    std::filesystem::path ca_file_ = dir_ / "test-ca.pem";
    std::optional<test::TlsTestServer> server_;
};


TEST_F(HttpClientCurlTest, ReturnsStatusLengthAndBodyReachingTheServerByName) {
    serve([](test::ServedRequest& r) { r.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"); });

    // The path carries an encoded space and a query, checked below to reach the server unchanged.
    auto response = get("/client-resources/a%20b.webp?x=1");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ((*response)->status(), 200);
    EXPECT_EQ((*response)->content_length(), 5u);
    // A small buffer gets no more than it holds.
    const auto read = read_all(**response, 2);
    EXPECT_EQ(read.error, std::nullopt);
    EXPECT_EQ(read.body, "hello");
    EXPECT_EQ(read.largest_piece, 2u);
    // The end stays the end.
    std::array<char, 8> more{};
    EXPECT_EQ((*response)->read(more), 0u);

    const auto heads = server_->request_heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /client-resources/a%20b.webp?x=1 HTTP/1.1\r\n")) << heads[0];
    EXPECT_NE(heads[0].find("\r\nHost: " + testing::main_host() + "\r\n"), std::string::npos) << heads[0];
}

TEST_F(HttpClientCurlTest, RedirectIsAnOrdinaryAnswer) {
    serve([](test::ServedRequest& r) {
        r.send("HTTP/1.1 301 Moved Permanently\r\nLocation: https://" + testing::app_host() +
               "/elsewhere\r\nContent-Length: 0\r\n\r\n");
    });

    auto response = get("/moved");
    ASSERT_TRUE(response) << response.error().message;
    // The client does not follow the Location: the 301 itself is the answer, and the server saw
    // exactly one request.
    EXPECT_EQ((*response)->status(), 301);
    EXPECT_EQ(read_all(**response, kPiece).body, "");
    EXPECT_EQ(server_->request_heads().size(), 1u);
}

TEST_F(HttpClientCurlTest, ReadReturnsEachPieceAsSoonAsItArrives) {
    // The server sends the second piece only after the test has read the first, so a read that
    // waited to fill its buffer would never return the first one.
    serve([](test::ServedRequest& r) {
        r.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        if (r.wait_for_permit()) {
            r.send("6\r\nsecond\r\n0\r\n\r\n");
        }
    });

    auto response = get("/slow");
    ASSERT_TRUE(response) << response.error().message;
    // A chunked answer states no length, so content_length is empty.
    EXPECT_EQ((*response)->content_length(), std::nullopt);
    std::array<char, kPiece> buffer{};
    auto first = (*response)->read(buffer);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(std::string_view(buffer.data(), *first), "first");

    // Releases the script's wait_for_permit; only then does the second chunk go out.
    server_->permit();
    const auto rest = read_all(**response, kPiece);
    EXPECT_EQ(rest.error, std::nullopt);
    EXPECT_EQ(rest.body, "second");
}

TEST_F(HttpClientCurlTest, LargeBodyArrivesWholeInBoundedPieces) {
    // 3 * 1024 * 1024 + 123 = 3,145,851 bytes, sent as 31 writes of 100000 bytes and a last one of
    // 45,851.
    const std::string body = patterned_body(3 * 1024 * 1024 + 123);
    serve([&body](test::ServedRequest& r) {
        r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (std::size_t at = 0; at < body.size(); at += 100000) {
            // A failed send means the client is gone, so the script stops instead of writing on.
            if (!r.send(std::string_view(body).substr(at, 100000))) {
                return;
            }
        }
    });

    auto response = get("/large");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ((*response)->content_length(), body.size());
    const auto read = read_all(**response, kPiece);
    EXPECT_EQ(read.error, std::nullopt);
    EXPECT_LE(read.largest_piece, kPiece);
    // Compared with == so that a failure prints only the received size, not two multi-megabyte
    // strings.
    EXPECT_TRUE(read.body == body) << "got " << read.body.size() << " bytes";
}

TEST_F(HttpClientCurlTest, BrokenOrStalledBodyEndsInAnErrorAfterTheBytesThatArrived) {
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        test::TlsTestServer::Script script;
    };
    // In the first case the script returns, so the server closes after 10 of the 100 stated bytes;
    // in the second it holds the connection open, so only the client's timeout ends the read.
    const Case cases[] = {
        {"closed before the stated length", 10s,
         [](test::ServedRequest& r) { r.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"); }},
        {"stalled mid-body", test::kLongerThanAHandshake,
         [](test::ServedRequest& r) {
             r.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
             r.wait_until_stopped();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.script);
        auto response = get("/broken", c.timeout);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ((*response)->status(), 200);
        const auto read = read_all(**response, kPiece);
        EXPECT_EQ(read.body, "0123456789");
        ASSERT_TRUE(read.error.has_value());
        EXPECT_FALSE(read.error->empty());
        // Drops the response, then stops the server, which wakes a stalled script through
        // stopping_ and joins its thread before the next case serves.
        response->reset();
        server_.reset();
    }
}

TEST_F(HttpClientCurlTest, ServerThatNeverAnswersTimesOut) {
    serve([](test::ServedRequest& r) { r.wait_until_stopped(); });

    // Only a failure is checked, so the short timeout may even fire during the handshake.
    auto response = get("/silent", kShortTimeout);
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().message.empty());
}

// The timeout is far away: only the cancellation can end these waits with its own text.
TEST_F(HttpClientCurlTest, CancellingBreaksOffTheWaitForAStalledHost) {
    struct Case {
        const char* name;
        std::string sent_before_stalling;
    };
    const Case cases[] = {
        {"waiting for the head", ""},
        {"waiting for the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The promise sits behind a shared_ptr because the script is kept in a std::function,
        // which must be copyable, and a promise is not. The script sets it once it has sent its
        // part and stalls.
        auto stalled = std::make_shared<std::promise<void>>();
        serve([stalled, sent = c.sent_before_stalling](test::ServedRequest& r) {
            if (!sent.empty()) r.send(sent);
            stalled->set_value();
            r.wait_until_stopped();
        });
        CancelSource closing;
        // Cancels only after the server has stalled, so the cancellation meets the wait the case
        // names rather than the connect or handshake.
        std::thread canceller([&closing, stalled_now = stalled->get_future()] {
            // Bounded, so that a request that never reached the host cannot keep the test waiting here.
            (void)stalled_now.wait_for(20s);
            closing.cancel();
        });
        std::string error;
        {
            HttpClientCurl client(trusting_options());
            auto response = client.get({.url = testing::main_host_url("/stalled"), .timeout = 25s, .cancel = closing.token()});
            if (response) {
                const auto read = read_all(**response, kPiece);
                // What arrived before the cancellation comes first.
                EXPECT_TRUE(std::string_view("0123456789").starts_with(read.body)) << read.body;
                // The placeholder cannot equal the cancellation text, so a body that ended
                // normally fails the comparison below.
                error = read.error.value_or("<the body ended>");
            } else {
                error = response.error().message;
            }
        }
        EXPECT_EQ(error, kHttpCancelledText);
        // The thread holds a reference to closing, so it must be joined before closing goes out of
        // scope at the end of this pass.
        canceller.join();
        server_.reset();
    }
}

TEST_F(HttpClientCurlTest, RefusesPeersItCannotVerify) {
    serve([](test::ServedRequest& r) { r.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno"); });
    struct Case {
        const char* name;
        HttpClientCurlOptions options;
        std::string url;
    };
    // Not among the certificate's DNS names, which serve issued for the main and app hosts only.
    const std::string other_host = "elsewhere.example";
    const Case cases[] = {
        // Without the test CA only the system's public roots are trusted.
        {"certificate from an unknown CA",
         {.ca_file = {}, .connect_to = server_->connect_to({testing::main_host()}), .proxy = {}},
         testing::main_host_url("/")},
        {"certificate for another name",
         {.ca_file = ca_file_, .connect_to = server_->connect_to({other_host}), .proxy = {}},
         "https://" + other_host + "/"},
    };
    // Each case must fail before any response, with a message that says something.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClientCurl client(c.options);
        auto response = client.get({.url = c.url, .timeout = 10s});
        ASSERT_FALSE(response);
        EXPECT_FALSE(response.error().message.empty());
    }
}

TEST_F(HttpClientCurlTest, IgnoresProxyVariablesOfTheEnvironment) {
    serve([](test::ServedRequest& r) { r.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    // Port 9 (discard) on loopback has no listener here: a client that used it would fail.
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    // Unset variables are saved as empty optionals so they can be unset again rather than set to
    // an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, "http://127.0.0.1:9", 1);
    }

    auto response = get("/direct");

    // Restored before the ASSERT below, since a failing ASSERT leaves the test at once and would
    // leave the proxy variables set for the tests after it.
    for (const auto& [name, old] : saved) {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(read_all(**response, kPiece).body, "ok");
}

}  // namespace
}  // namespace wrenholm
