/*
 * Tests OnlineRequests, which takes web-view resource requests that are deferred, fetches them
 * through a shared ResourceCache on worker executors, and answers each one later through its
 * ResourceReply once the loop runs. The fixture builds the app, the cache and the requests in that
 * order. Each test then defers requests, drives the simulated workers and loop, and checks the
 * recorded answers, the URLs the fake HTTP client was asked for and the pending counts. The cases
 * cover the fixed 503 answer, HEAD bodies, request ids, an ordinary request cancelling a prefetch,
 * and the answers given when the owner is destroyed, including a run on real threads against a
 * stalling TLS host.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "build_settings.h"
#include "delivery/online_requests.h"
#include "delivery/resource_cache.h"
#include "framework/app_fixture.h"
#include "net/tls_test_server.h"
#include "platform/net/http_client_curl.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

// What the web view got for one deferred request.
struct ReplyRecord {
    // Stays empty until respond is called, so has_value tells an answered request from one still
    // waiting.
    std::optional<WebResourceResponse> response;
    bool passed_to_network = false;
};

// OnlineRequests owns the reply through a unique_ptr, so the reply writes into a shared record
// that the test keeps after handing the reply over.
class RecordingReply final : public ResourceReply {
public:
    explicit RecordingReply(std::shared_ptr<ReplyRecord> record) : record_(std::move(record)) {}
    void respond(WebResourceResponse response) override { record_->response = std::move(response); }
    void pass_to_network() override { record_->passed_to_network = true; }

private:
    std::shared_ptr<ReplyRecord> record_;
};

// The main host is scripted to serve these bytes; webp_resource_for derives the digest and size of
// the expected resource from them.
const std::string kPictureBody = "RIFF....WEBPVP8 pretend picture";
// 49 bytes long. Every expected Content-Length of 49 in these tests depends on that, and the end
// of the first test checks it.
const std::string kUnavailable = "Resource unavailable. Please reconnect and retry.";

// Builds a content-addressed resource: the URL path is /client-resources/ followed by the hex
// SHA-256 of the bytes and .webp, and the size is the byte count (4 for "file").
Resource webp_resource_for(const std::string& bytes) {
    const std::string digest = sha256_hex(bytes);
    return Resource{.sha256 = digest, .size = bytes.size(), .url = "/client-resources/" + digest + ".webp"};
}

// Gives the same resource path on the main host and on the app host, spelled the way the fake HTTP
// client records requested URLs.
std::string main_host_url_of(const Resource& resource) { return "https://" + std::string(build_settings::main_host) + *resource.url; }
std::string app_host_url_of(const Resource& resource) { return "https://" + std::string(build_settings::app_host) + *resource.url; }

// Builds the expected headers in this exact order. The length is passed separately so that a HEAD
// answer can state the size of a body it does not carry.
HeaderList headers(std::string type, std::size_t length) {
    return {{"Content-Type", std::move(type)}, {"Content-Length", std::to_string(length)}, {"Cache-Control", "no-store"}};
}

class OnlineRequestsTest : public testing::AppFixture {
protected:
    // The app must be running before OnlineRequests is built on it. Running the online executor
    // once here keeps the sweep job out of the executor counts each test checks later.
    void SetUp() override {
        start(base_setup());
        cache = std::make_shared<ResourceCache>(
            sim.files, sim.http,
            ResourceCacheSetup{.dir = sim.system.root() / "static-resource-cache", .process_id = sim.system.process_id()});
        requests = std::make_unique<OnlineRequests>(*app, cache);
        // The start-up sweep of leftover temporary files.
        sim.workers.run_executor("online");
    }
    // Releases the requests before the fixture tears down the App they were built from.
    void TearDown() override { requests.reset(); }

    // Defaults to an ordinary GET. The returned record is the only handle the test has on that
    // request's answer.
    std::shared_ptr<ReplyRecord> defer(std::string path, const Resource& resource, std::string method = "GET",
                                       bool prefetch = false) {
        auto record = std::make_shared<ReplyRecord>();
        requests->defer(OnlineFetch{.request_path = std::move(path), .resource = resource, .method = std::move(method),
                                    .prefetch = prefetch},
                        std::make_unique<RecordingReply>(record));
        return record;
    }
    // Runs every queued worker job first, then the loop, so that results the workers post back
    // reach their replies.
    void run_fetches() {
        sim.workers.run_all();
        sim.loop.run_until_idle();
    }

    std::shared_ptr<ResourceCache> cache;
    std::unique_ptr<OnlineRequests> requests;
};

// Trace: only the good file is scripted on the main host. Its GET fetches it once, and its HEAD is
// served without another request. The missing file is asked of the main host and then the app host
// on each of its three requests, because a failure is not cached. Content-Type follows the request
// path, so the fixed answer for fonts/gone.otf is application/octet-stream.
TEST_F(OnlineRequestsTest, AnswersLaterWithTheBytesOrTheFixedUnavailableAnswer) {
    const Resource good = webp_resource_for(kPictureBody);
    const Resource missing = webp_resource_for("not on any host");
    sim.http.script_body(main_host_url_of(good), kPictureBody);
    struct Case {
        std::string path;
        Resource resource;
        std::string method;
        int status;
        std::string reason;
        HeaderList headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"assets/boss.webp", good, "GET", 200, "OK", headers("image/webp", kPictureBody.size()), kPictureBody},
        {"assets/boss.webp", good, "HEAD", 200, "OK", headers("image/webp", kPictureBody.size()), ""},
        {"assets/gone.webp", missing, "GET", 503, "Unavailable", headers("image/webp", 49), kUnavailable},
        {"assets/gone.webp", missing, "HEAD", 503, "Unavailable", headers("image/webp", 49), ""},
        {"fonts/gone.otf", missing, "GET", 503, "Unavailable", headers("application/octet-stream", 49), kUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto record = defer(c.path, c.resource, c.method);
        // Nothing is answered while the fetch waits for a worker.
        sim.loop.run_until_idle();
        EXPECT_FALSE(record->response.has_value());
        EXPECT_EQ(requests->pending(), 1u);

        run_fetches();
        ASSERT_TRUE(record->response.has_value());
        EXPECT_EQ(record->response->status, c.status);
        EXPECT_EQ(record->response->reason, c.reason);
        EXPECT_EQ(record->response->headers, c.headers);
        EXPECT_EQ(record->response->body, c.body);
        // GET keeps even an empty body as a stream; HEAD marks its body as absent.
        EXPECT_EQ(record->response->body.kept_when_empty(), c.method != "HEAD");
        EXPECT_FALSE(record->passed_to_network);
        EXPECT_EQ(requests->pending(), 0u);
    }
    EXPECT_EQ(kUnavailable.size(), 49u);
    // Once cached, the file is not fetched again.
    EXPECT_EQ(sim.http.requested(),
              (std::vector<std::string>{main_host_url_of(good), main_host_url_of(missing), app_host_url_of(missing), main_host_url_of(missing),
                                        app_host_url_of(missing), main_host_url_of(missing), app_host_url_of(missing)}));
}

// A resource of no bytes is still a body for GET: the web view gets an empty stream, not an answer
// without one, which only HEAD gets.
TEST(OnlineAnswer, AnEmptyBodyIsKeptForGetOnly) {
    // Builds an answer straight from the path, method and bytes, with no fetch or worker involved.
    const WebResourceResponse got = online_answer("assets/empty.webp", "GET", std::string());
    EXPECT_EQ(got.body, "");
    EXPECT_TRUE(got.body.kept_when_empty());
    EXPECT_FALSE(online_answer("assets/empty.webp", "HEAD", std::string()).body.kept_when_empty());
}

// The prefetch and the ordinary request go to different executors, "prefetch" and "online".
// Running only "online" therefore answers the ordinary one alone. The prefetch still ends in 503
// even though its file is scripted, because deferring the ordinary request cancelled it.
TEST_F(OnlineRequestsTest, IdsStartAtOneAndEachAnswerFindsItsRequest) {
    EXPECT_EQ(requests->next_request_id(), 1u);
    const Resource a = webp_resource_for("first file");
    const Resource b = webp_resource_for("second file");
    sim.http.script_body(main_host_url_of(a), "first file");
    sim.http.script_body(main_host_url_of(b), "second file");
    auto prefetched = defer("a.png", a, "GET", true);
    auto ordinary = defer("b.png", b);
    EXPECT_EQ(requests->next_request_id(), 3u);
    EXPECT_EQ(requests->pending(), 2u);

    // The ordinary request finishes first; each answer still reaches its own request.
    sim.workers.run_executor("online");
    sim.loop.run_until_idle();
    ASSERT_TRUE(ordinary->response.has_value());
    EXPECT_EQ(ordinary->response->body, "second file");
    EXPECT_FALSE(prefetched->response.has_value());
    run_fetches();
    ASSERT_TRUE(prefetched->response.has_value());
    EXPECT_EQ(prefetched->response->status, 503);
}

// The first part shows that a prefetch succeeds when no ordinary request follows, so the later 503
// can only come from the cancellation.
TEST_F(OnlineRequestsTest, AnOrdinaryRequestCancelsAWaitingPrefetchAtOnce) {
    const Resource a = webp_resource_for("prefetched file");
    sim.http.script_body(main_host_url_of(a), "prefetched file");

    // Alone, a prefetch is fetched and answered.
    auto alone = defer("a.png", a, "GET", true);
    run_fetches();
    ASSERT_TRUE(alone->response.has_value());
    EXPECT_EQ(alone->response->status, 200);

    const Resource b = webp_resource_for("another prefetched file");
    sim.http.script_body(main_host_url_of(b), "another prefetched file");
    const std::uint64_t before = cache->prefetch_generation();
    auto prefetched = defer("b.png", b, "GET", true);
    EXPECT_EQ(cache->prefetch_generation(), before);
    // The ordinary request moves the generation when it is deferred, not when a worker takes it up.
    auto ordinary = defer("c.png", webp_resource_for("x"));
    EXPECT_EQ(cache->prefetch_generation(), before + 1);
    // The prefetch job finds the generation moved and answers unavailable without any HTTP
    // request. The log therefore still holds only the first file.
    sim.workers.run_executor("prefetch");
    sim.loop.run_until_idle();
    ASSERT_TRUE(prefetched->response.has_value());
    EXPECT_EQ(prefetched->response->status, 503);
    EXPECT_EQ(prefetched->response->body, kUnavailable);
    EXPECT_EQ(sim.http.requested(), std::vector<std::string>{main_host_url_of(a)});
    run_fetches();
    ASSERT_TRUE(ordinary->response.has_value());
}

// Two ordinary requests wait on "online". The prefetch's job has run and its result sits on the
// loop. Destroying the owner must answer all three with the fixed 503: HEAD with an empty body,
// GET with the text.
TEST_F(OnlineRequestsTest, RequestsStillWaitingWhenTheOwnerGoesAreAnswered) {
    const Resource a = webp_resource_for("file");
    sim.http.script_body(main_host_url_of(a), "file");
    auto queued_get = defer("a.webp", a);
    auto queued_head = defer("a.webp", a, "HEAD");
    auto fetched = defer("a.webp", a, "GET", true);
    // This one's result is on its way to the loop when the owner goes.
    sim.workers.run_executor("prefetch");
    requests.reset();
    sim.loop.run_until_idle();

    for (const auto& record : {queued_get, queued_head, fetched}) {
        ASSERT_TRUE(record->response.has_value());
        EXPECT_EQ(record->response->status, 503);
        EXPECT_EQ(record->response->headers, headers("image/webp", 49));
    }
    EXPECT_EQ(queued_get->response->body, kUnavailable);
    EXPECT_EQ(queued_head->response->body, "");
    // The ordinary jobs were taken off the executor when the owner went, not left to run later.
    EXPECT_EQ(sim.workers.executor_pending("online"), 0u);
}

// On real worker threads and the real HTTP client, against a host that takes the request and never
// answers: the owner going away breaks off the fetch instead of waiting out the host's timeout. The
// bound is far below that timeout; it tells a broken-off wait from one waited out, nothing finer.
TEST(OnlineRequestsClosing, TheOwnerGoesAtOnceWhileAHostStallsAndTheRequestIsAnswered) {
    test::TempDir dir;
    const std::filesystem::path ca_file = dir / "test-ca.pem";
    // The server serves both hosts, so whichever host the cache tries reaches the stalling
    // handler.
    const std::vector<std::string> hosts = {std::string(build_settings::main_host), std::string(build_settings::app_host)};
    auto reached = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    std::optional<test::TlsTestServer> server;
    // The handler signals on the first request only, since a std::promise throws if set twice. It
    // then holds the connection until the server stops.
    test::serve_trusted(server, hosts, ca_file, [reached, once](test::ServedRequest& r) {
        std::call_once(*once, [&] { reached->set_value(); });
        r.wait_until_stopped();
    });
    HttpClientCurl http({.ca_file = ca_file, .connect_to = server->connect_to(hosts), .proxy = {}});
    PlatformSim sim;
    WorkerPoolSim threads(WorkerPoolSim::Mode::Threads);
    const Platform ports = sim.ports();
    // Every port is simulated except the workers, which run on real threads, and HTTP, which uses
    // curl against the test server.
    App app(Platform{ports.loop, threads, ports.desktop, ports.dialogs, ports.system, ports.files, http, ports.processes},
            testing::client_setup());
    app.run();
    sim.loop.run_until_idle();
    // The 25-second wait_timeout is far above the 5-second bound checked after reset, so finishing
    // in time can only come from the break-off.
    auto cache = std::make_shared<ResourceCache>(
        sim.files, http,
        ResourceCacheSetup{.dir = sim.system.root() / "static-resource-cache", .process_id = sim.system.process_id(),
                           .wait_timeout = std::chrono::seconds(25)});
    auto requests = std::make_unique<OnlineRequests>(app, cache);
    auto record = std::make_shared<ReplyRecord>();
    const Resource a = webp_resource_for("file");
    requests->defer(OnlineFetch{.request_path = "a.webp", .resource = a, .method = "GET", .prefetch = false},
                    std::make_unique<RecordingReply>(record));
    // The owner may only be destroyed once the host has taken the request, or nothing would be
    // stalled yet.
    ASSERT_EQ(reached->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    const auto before = std::chrono::steady_clock::now();
    requests.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    sim.loop.run_until_idle();
    ASSERT_TRUE(record->response.has_value());
    EXPECT_EQ(record->response->status, 503);
    EXPECT_EQ(record->response->body, kUnavailable);
}

}  // namespace
}  // namespace wrenholm
