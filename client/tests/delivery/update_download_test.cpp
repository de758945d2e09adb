#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "delivery/update_download.h"
#include "net/tls_test_server.h"
#include "platform/net/http_client_curl.h"
#include "platform/sim/event_loop_sim.h"
#include "temp_dir.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;


TEST(UpdateUrl, FollowsItsRulesInOrder) {
    struct Case {
        std::string url;
        std::string error;  // "" when accepted
    };
    const std::vector<Case> cases = {
        {"https://" + testing::main_host() + "/overlay/8.zip", ""},
        {"https://" + testing::app_host() + "/overlay/8.zip?sig=1#top", ""},
        {"HTTPS://" + testing::main_host() + "/a.zip", ""},
        {"https://" + testing::main_host() + ":443/a.zip", ""},
        {"https://" + testing::main_host() + "/a%20b.zip", ""},
        {"", "更新地址无效"},
        {"/overlay/8.zip", "更新地址无效"},
        {"https://" + testing::main_host() + ":99999/a.zip", "更新地址无效"},
        {"http://" + testing::main_host() + "/a.zip", "更新地址必须使用 HTTPS"},
        {"ftp://" + testing::main_host() + "/a.zip", "更新地址必须使用 HTTPS"},
        // Credentials come before the port and the host.
        {"https://user@evil.test:8443/a.zip", "更新地址不允许带凭据"},
        {"https://:secret@" + testing::main_host() + "/a.zip", "更新地址不允许带凭据"},
        {"https://" + testing::main_host() + ":8443/a.zip", "更新地址端口不被允许"},
        {"https://" + testing::main_host() + ":80/a.zip", "更新地址端口不被允许"},
        {"https://evil.test/a.zip", "更新地址不在允许的站点内"},
        {"https://" + testing::main_host() + ".evil.test/a.zip", "更新地址不在允许的站点内"},
        {"https://" + testing::main_host() + "./a.zip", "更新地址不在允许的站点内"},
        {"https://" + testing::main_host() + "/a.ZIP", "更新包格式不被允许"},
        {"https://" + testing::main_host() + "/a.zip/", "更新包格式不被允许"},
        {"https://" + testing::main_host() + "/a?x=.zip", "更新包格式不被允许"},
        {"https://" + testing::main_host() + "/", "更新包格式不被允许"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto checked = check_update_url(c.url);
        EXPECT_EQ(checked ? "" : checked.error().message, c.error);
    }
}

struct ProgressCall {
    std::string phase;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    friend bool operator==(const ProgressCall&, const ProgressCall&) = default;
};
std::ostream& operator<<(std::ostream& out, const ProgressCall& call) {
    return out << call.phase << " " << call.downloaded << "/" << (call.total ? std::to_string(*call.total) : "none");
}

struct Recorded {
    std::vector<ProgressCall> calls;
    ProgressCallback callback() {
        return [this](std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
            calls.push_back({std::string(phase), downloaded, total});
        };
    }
};

// A body handed out in the given pieces, each read taking the given virtual time.
class TimedResponse final : public HttpResponse {
public:
    TimedResponse(EventLoopSim& clock, std::optional<std::uint64_t> length, std::deque<std::size_t> pieces,
                  std::chrono::milliseconds per_read)
        : clock_(clock), length_(length), pieces_(std::move(pieces)), per_read_(per_read) {}
    int status() const override { return 200; }
    std::optional<std::uint64_t> content_length() const override { return length_; }
    Result<std::size_t> read(std::span<char> buffer) override {
        clock_.advance(per_read_);
        if (pieces_.empty()) return std::size_t{0};
        const std::size_t size = std::min(pieces_.front(), buffer.size());
        pieces_.pop_front();
        std::fill_n(buffer.begin(), size, 'x');
        return size;
    }

private:
    EventLoopSim& clock_;
    std::optional<std::uint64_t> length_;
    std::deque<std::size_t> pieces_;
    std::chrono::milliseconds per_read_;
};

class TimedHttp final : public HttpClient {
public:
    TimedHttp(EventLoopSim& clock, std::optional<std::uint64_t> length, std::deque<std::size_t> pieces,
              std::chrono::milliseconds per_read)
        : clock_(clock), length_(length), pieces_(std::move(pieces)), per_read_(per_read) {}
    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override {
        timeouts.push_back(request.timeout);
        whole_timeouts.push_back(request.whole_timeout);
        return std::unique_ptr<HttpResponse>(std::make_unique<TimedResponse>(clock_, length_, pieces_, per_read_));
    }
    std::vector<std::chrono::milliseconds> timeouts;
    std::vector<std::optional<std::chrono::milliseconds>> whole_timeouts;

private:
    EventLoopSim& clock_;
    std::optional<std::uint64_t> length_;
    std::deque<std::size_t> pieces_;
    std::chrono::milliseconds per_read_;
};

// Six reads of 40 ms each, then the end: on the virtual clock, a report after the third read
// (120 ms), after the sixth (120 ms after the last report), and at the end.
TEST(UpdateDownload, ReportsProgressAtMostEveryHundredMillisecondsOnTheLoopClock) {
    for (const std::optional<std::uint64_t> length : {std::optional<std::uint64_t>(600), std::optional<std::uint64_t>()}) {
        EventLoopSim clock;
        TimedHttp http(clock, length, {100, 100, 100, 100, 100, 100}, 40ms);
        Recorded progress;
        const auto package = download_update_package(http, clock, "https://x/a.zip", progress.callback());
        ASSERT_TRUE(package.has_value()) << package.error().message;
        EXPECT_EQ(package->size(), 600u);
        EXPECT_EQ(progress.calls, (std::vector<ProgressCall>{{"downloading", 0, length},
                                                             {"downloading", 300, length},
                                                             {"downloading", 600, length},
                                                             {"downloading", 600, length}}));
        // The limit bounds the whole request, and so each wait in it.
        EXPECT_EQ(http.timeouts, std::vector<std::chrono::milliseconds>{180s});
        EXPECT_EQ(http.whole_timeouts, std::vector<std::optional<std::chrono::milliseconds>>{180s});
    }
}

class UpdateDownloadTls : public ::testing::Test {
protected:
    void serve(test::TlsTestServer::Script script) {
        test::serve_trusted(server_, {testing::main_host(), testing::app_host()}, ca_file_, std::move(script));
    }
    // The default wait only catches a download that never ends: 64 MiB through TLS took 27 s of a
    // sanitized build on a loaded machine. A test about the wait gives its own.
    Result<std::string> download(bool trusting = true, std::chrono::milliseconds wait = 300s) {
        HttpClientCurl client({.ca_file = trusting ? ca_file_ : std::filesystem::path(),
                               .connect_to = server_->connect_to({testing::main_host(), testing::app_host()}),
                               .proxy = {}});
        progress.calls.clear();
        return download_update_package(client, clock, "https://" + testing::main_host() + "/overlay/8.zip", progress.callback(),
                                       wait);
    }
    static std::string error_of(const Result<std::string>& result) {
        return result ? "<" + std::to_string(result->size()) + " bytes>" : result.error().message;
    }

    test::TempDir dir_;
    std::filesystem::path ca_file_ = dir_ / "test-ca.pem";
    std::optional<test::TlsTestServer> server_;
    EventLoopSim clock;
    Recorded progress;
};


void send_body(test::ServedRequest& r, std::string_view head, std::uint64_t size) {
    if (!r.send(head)) return;
    const std::string piece(1 << 20, 'z');
    for (std::uint64_t sent = 0; sent < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - sent));
        if (!r.send(std::string_view(piece).substr(0, n))) return;
        sent += n;
    }
}

TEST_F(UpdateDownloadTls, RefusesAnswersOutsideTwoHundredAndTakesPartialOnes) {
    serve([](test::ServedRequest& r) { r.send("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"); });
    EXPECT_EQ(error_of(download()), "下载更新包失败: HTTP 404");
    serve([](test::ServedRequest& r) {
        r.send("HTTP/1.1 302 Found\r\nLocation: https://" + testing::app_host() + "/other.zip\r\nContent-Length: 0\r\n\r\n");
    });
    EXPECT_EQ(error_of(download()), "下载更新包失败: HTTP 302");
    EXPECT_EQ(server_->request_heads().size(), 1u);  // not followed
    EXPECT_TRUE(progress.calls.empty());
    // A partial answer is still an answer; its digest decides.
    serve([](test::ServedRequest& r) {
        r.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/9\r\nContent-Length: 4\r\n\r\nPK\x03\x04");
    });
    const auto partial = download();
    ASSERT_TRUE(partial.has_value()) << partial.error().message;
    EXPECT_EQ(*partial, std::string("PK\x03\x04"));
    EXPECT_EQ(progress.calls.front(), (ProgressCall{"downloading", 0, 4}));
    EXPECT_EQ(progress.calls.back(), (ProgressCall{"downloading", 4, 4}));
}

TEST_F(UpdateDownloadTls, HoldsTheSizeLimitWhetherTheLengthIsStatedOrNot) {
    constexpr std::uint64_t kLimit = kUpdatePackageLimit;
    serve([](test::ServedRequest& r) {
        send_body(r, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\n", kLimit);
    });
    const auto exact = download();
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(exact->size(), kLimit);
    EXPECT_EQ(progress.calls.back(), (ProgressCall{"downloading", kLimit, kLimit}));

    // One byte more is refused on the stated length, before any of the body is read.
    serve([](test::ServedRequest& r) {
        send_body(r, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n", kLimit + 1);
    });
    EXPECT_EQ(error_of(download()), "更新包超过大小限制");
    EXPECT_TRUE(progress.calls.empty());

    // Without a stated length the running count decides.
    serve([](test::ServedRequest& r) { send_body(r, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kLimit + 1); });
    EXPECT_EQ(error_of(download()), "更新包超过大小限制");
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front(), (ProgressCall{"downloading", 0, std::nullopt}));
    EXPECT_LE(progress.calls.back().downloaded, kLimit);
}

TEST_F(UpdateDownloadTls, AStallOrAnUntrustedPeerEndsTheDownloadWithItsText) {
    serve([](test::ServedRequest& r) {
        r.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        r.wait_until_stopped();
    });
    // The limit bounds the wait for the head too, so where the body is what stalls it outlasts the TLS
    // handshake.
    const auto stalled = download(true, test::kLongerThanAHandshake);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().message.starts_with("读取更新包失败: ")) << stalled.error().message;
    EXPECT_GT(stalled.error().message.size(), std::string("读取更新包失败: ").size());

    // A host that sends a byte now and then never lets one wait run out, but the request's limit
    // holds for all of it.
    serve([](test::ServedRequest& r) {
        if (!r.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
        for (int i = 0; i < 1000 && r.send("z"); ++i) std::this_thread::sleep_for(20ms);
    });
    const auto trickled = download(true, test::kLongerThanAHandshake);
    ASSERT_FALSE(trickled.has_value()) << "the whole body arrived";
    EXPECT_TRUE(trickled.error().message.starts_with("读取更新包失败: ")) << trickled.error().message;

    // A host that never answers fails the download with the same text whether the limit ends the
    // handshake or the wait for the head after it, so a short one will do.
    serve([](test::ServedRequest& r) { r.wait_until_stopped(); });
    const auto silent = download(true, 300ms);
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(silent.error().message.starts_with("下载更新包失败: ")) << silent.error().message;

    serve([](test::ServedRequest& r) { r.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno"); });
    const auto untrusted = download(false);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().message.starts_with("下载更新包失败: ")) << untrusted.error().message;
    EXPECT_TRUE(progress.calls.empty());
}

}  // namespace
}  // namespace wrenholm
