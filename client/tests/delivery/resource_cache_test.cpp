#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "build_settings.h"
#include "delivery/resource_cache.h"
#include "net/tls_test_server.h"
#include "platform/net/http_client_curl.h"
#include "platform/sim/file_system_std.h"
#include "platform/sim/file_system_sim.h"
#include "platform/sim/sim_recorder.h"
#include "temp_dir.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


std::string patterned(std::size_t size, char salt = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251 + salt) % 26);
    return bytes;
}

Resource resource_for(const std::string& bytes, std::string extension = "webp") {
    const std::string digest = sha256_hex(bytes);
    return Resource{.sha256 = digest, .size = bytes.size(), .url = "/client-resources/" + digest + "." + extension};
}

ResourceCacheSetup timed(std::chrono::milliseconds wait, std::chrono::milliseconds deadline) {
    ResourceCacheSetup setup;
    setup.wait_timeout = wait;
    setup.host_deadline = deadline;
    return setup;
}

std::string ok_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_answer(int status, const std::string& reason, const std::string& extra_header = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra_header + "Content-Length: 0\r\n\r\n";
}

std::string host_of(const std::string& head) {
    const auto at = head.find("\r\nHost: ");
    if (at == std::string::npos) return {};
    const auto start = at + 8;
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string target_of(const std::string& head) {
    const auto start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

// The cache against the loopback TLS server standing in for both hosts, on the recording file system
// over a folder of the test's own.
class ResourceCacheTest : public ::testing::Test {
protected:
    using HostAnswer = std::function<void(test::ServedRequest&)>;

    void serve(test::TlsTestServer::Script script, ResourceCacheSetup setup = {}) {
        cache_.reset();
        test::serve_trusted(server_, {testing::main_host(), testing::app_host()}, ca_file_, std::move(script));
        http_.emplace(HttpClientCurlOptions{
            .ca_file = ca_file_, .connect_to = server_->connect_to({testing::main_host(), testing::app_host()}), .proxy = {}});
        setup.dir = cache_dir_;
        setup.process_id = 77;
        cache_.emplace(files_, *http_, std::move(setup));
    }
    // Each host answers in its own way.
    void serve_hosts(HostAnswer main, HostAnswer app, ResourceCacheSetup setup = {}) {
        serve(
            [main = std::move(main), app = std::move(app)](test::ServedRequest& r) {
                if (host_of(r.head()) == testing::main_host()) {
                    main(r);
                } else {
                    app(r);
                }
            },
            std::move(setup));
    }

    [[nodiscard]] std::vector<std::string> hosts_asked() const {
        std::vector<std::string> hosts;
        for (const auto& head : server_->request_heads()) hosts.push_back(host_of(head));
        return hosts;
    }
    // The names in the cache folder, sorted.
    [[nodiscard]] std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(cache_dir_, ignored)) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }
    void put_cached(const std::string& name, const std::string& bytes) const {
        fs::create_directories(cache_dir_);
        std::ofstream(cache_dir_ / name, std::ios::binary) << bytes;
    }
    [[nodiscard]] std::string cached(const std::string& name) const {
        std::ifstream in(cache_dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::TempDir dir_;
    fs::path ca_file_ = dir_ / "test-ca.pem";
    fs::path cache_dir_ = dir_ / "static-resource-cache";
    SimRecorder recorder_;
    FileSystemStd real_files_;
    FileSystemSim files_{real_files_, recorder_, dir_.path()};
    std::optional<test::TlsTestServer> server_;
    std::optional<HttpClientCurl> http_;
    std::optional<ResourceCache> cache_;
};


const std::string kPatternedBody = patterned(40'000);

TEST_F(ResourceCacheTest, TriesTheMainHostThenTheAppHost) {
    const auto good = [](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); };
    const auto not_found = [](test::ServedRequest& r) { r.send(status_answer(404, "Not Found")); };
    const auto closes = [](test::ServedRequest&) {};
    struct Case {
        std::string name;
        HostAnswer main;
        HostAnswer app;
        std::optional<std::string> error;  // nothing: the call returns the bytes
        std::vector<std::string> hosts;
    };
    const std::vector<Case> cases = {
        {"main host answers", good, not_found, std::nullopt, {testing::main_host()}},
        {"main host fails, app host answers", not_found, good, std::nullopt, {testing::main_host(), testing::app_host()}},
        {"main host unreachable, app host answers", closes, good, std::nullopt, {testing::main_host(), testing::app_host()}},
        {"redirect is not followed",
         [](test::ServedRequest& r) {
             r.send(status_answer(301, "Moved Permanently", "Location: https://" + testing::app_host() + "/elsewhere\r\n"));
         },
         not_found, "Resource unavailable", {testing::main_host(), testing::app_host()}},
        {"both fail", not_found, not_found, "Resource unavailable", {testing::main_host(), testing::app_host()}},
        {"wrong size",
         [](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody + "x")); },
         [](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody.substr(1))); }, "Resource integrity mismatch",
         {testing::main_host(), testing::app_host()}},
        {"wrong digest",
         [](test::ServedRequest& r) { r.send(ok_answer(patterned(kPatternedBody.size(), 1))); },
         [](test::ServedRequest& r) { r.send(ok_answer(patterned(kPatternedBody.size(), 2))); },
         "Resource integrity mismatch", {testing::main_host(), testing::app_host()}},
        {"wrong bytes, then the app host's own error", [](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody + "x")); },
         not_found, "Resource unavailable", {testing::main_host(), testing::app_host()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache_dir_);
        serve_hosts(c.main, c.app);
        const Resource resource = resource_for(kPatternedBody);
        auto bytes = cache_->ensure_cached_resource("/assets/a.webp", resource, false);
        if (c.error) {
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(bytes.error().message, *c.error);
            EXPECT_EQ(cache_files(), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
            EXPECT_EQ(*bytes, kPatternedBody);
            EXPECT_EQ(cache_files(), std::vector<std::string>{resource.sha256});
            EXPECT_EQ(cached(resource.sha256), kPatternedBody);
        }
        EXPECT_EQ(hosts_asked(), c.hosts);
        for (const auto& head : server_->request_heads()) EXPECT_EQ(target_of(head), *resource.url);
    }
}

TEST_F(ResourceCacheTest, AStalledHostTimesOutAndTheNextOneIsTried) {
    const auto stalls = [](test::ServedRequest& r) {
        r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPatternedBody.size()) + "\r\n\r\n" + kPatternedBody.substr(0, 100));
        r.wait_until_stopped();
    };
    const auto good = [](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); };
    // The wait timeout bounds the wait for the head too, so it outlasts the TLS handshake.
    const ResourceCacheSetup quick = timed(test::kLongerThanAHandshake, 300s);

    serve_hosts(stalls, good, quick);
    auto bytes = cache_->ensure_cached_resource("/a.webp", resource_for(kPatternedBody), false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kPatternedBody);

    fs::remove_all(cache_dir_);
    serve_hosts(stalls, stalls, quick);
    bytes = cache_->ensure_cached_resource("/a.webp", resource_for(kPatternedBody), false);
    ASSERT_FALSE(bytes.has_value());
    // The HTTP client's own text about the broken body.
    EXPECT_FALSE(bytes.error().message.empty());
    EXPECT_NE(bytes.error().message, "Resource integrity mismatch");
    EXPECT_EQ(cache_files(), std::vector<std::string>{});
}

TEST_F(ResourceCacheTest, AHostThatTricklesWithinTheWaitTimeoutIsCutOffAtItsDeadline) {
    // A byte every 20 ms never trips a wait timeout of a minute; only the deadline ends it, which counts
    // from the request's start and so outlasts the TLS handshake before the trickle. The whole trickle
    // would take 800 s.
    const auto trickles = [](test::ServedRequest& r) {
        if (!r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPatternedBody.size()) + "\r\n\r\n")) return;
        for (char c : kPatternedBody) {
            if (!r.send(std::string(1, c))) return;
            std::this_thread::sleep_for(20ms);
        }
    };
    const auto good = [](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); };
    serve_hosts(trickles, good, timed(60s, test::kLongerThanAHandshake));
    auto bytes = cache_->ensure_cached_resource("/a.webp", resource_for(kPatternedBody), false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kPatternedBody);

    fs::remove_all(cache_dir_);
    serve_hosts(trickles, trickles, timed(60s, test::kLongerThanAHandshake));
    bytes = cache_->ensure_cached_resource("/a.webp", resource_for(kPatternedBody), false);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, "Resource download took too long");
}

TEST_F(ResourceCacheTest, InvalidMetadataTouchesNothingButStillCancelsPrefetches) {
    serve([](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); });
    const std::string digest = sha256_hex(kPatternedBody);
    const std::vector<Resource> cases = {
        {.sha256 = digest.substr(1), .size = kPatternedBody.size(), .url = {}},
        {.sha256 = digest + "0", .size = kPatternedBody.size(), .url = {}},
        {.sha256 = "g" + digest.substr(1), .size = kPatternedBody.size(), .url = {}},
        {.sha256 = digest, .size = kMaxCachedResourceSize + 1, .url = {}},
    };
    for (const Resource& resource : cases) {
        SCOPED_TRACE(resource.sha256 + " " + std::to_string(resource.size));
        const std::uint64_t before = cache_->prefetch_generation();
        auto bytes = cache_->ensure_cached_resource("/a.webp", resource, false);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error().message, "Invalid resource metadata");
        EXPECT_EQ(cache_->prefetch_generation(), before + 1);
    }
    EXPECT_EQ(files_.log(), std::vector<std::string>{});
    EXPECT_TRUE(server_->request_heads().empty());
    EXPECT_FALSE(fs::exists(cache_dir_));
}

TEST_F(ResourceCacheTest, DownloadPathIsTheCheckedUrlOrTheRequestPath) {
    serve([](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); });
    const std::string digest = sha256_hex(kPatternedBody);
    for (const std::string& url : {"/client-resources/" + digest + ".WEBP", "/client-resources/" + digest + ".",
                                  "/client-resources/" + sha256_hex("other") + ".webp",
                                  "/client-resources/" + digest + ".webp?x=1", "/assets/" + digest + ".webp"}) {
        SCOPED_TRACE(url);
        auto bytes = cache_->ensure_cached_resource("/a.webp", {.sha256 = digest, .size = kPatternedBody.size(), .url = url},
                                                    false);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error().message, "Invalid resource URL");
    }
    EXPECT_TRUE(server_->request_heads().empty());

    // Without a URL of its own the request path is fetched, escaped as a URL path.
    auto bytes = cache_->ensure_cached_resource("/assets/big boss.webp",
                                                {.sha256 = digest, .size = kPatternedBody.size(), .url = {}}, false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    ASSERT_EQ(server_->request_heads().size(), 1u);
    EXPECT_EQ(target_of(server_->request_heads()[0]), "/assets/big%20boss.webp");
}

TEST_F(ResourceCacheTest, ACachedFileIsUsedWhileValidAndReplacedWhenCorrupt) {
    serve([](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); });
    const Resource resource = resource_for(kPatternedBody);

    put_cached(resource.sha256, kPatternedBody);
    auto bytes = cache_->ensure_cached_resource("/a.webp", resource, false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kPatternedBody);
    EXPECT_TRUE(server_->request_heads().empty());

    std::string corrupt = kPatternedBody;
    corrupt[1000] ^= 1;
    put_cached(resource.sha256, corrupt);
    bytes = cache_->ensure_cached_resource("/a.webp", resource, false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kPatternedBody);
    EXPECT_EQ(server_->request_heads().size(), 1u);
    EXPECT_EQ(cached(resource.sha256), kPatternedBody);
    EXPECT_EQ(cache_files(), std::vector<std::string>{resource.sha256});
}

TEST_F(ResourceCacheTest, UpperCaseDigestsAndEmptyFilesVerify) {
    serve([](test::ServedRequest& r) { r.send(ok_answer("")); });
    std::string upper = sha256_hex("");
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    const Resource empty{.sha256 = upper, .size = 0, .url = {}};
    EXPECT_TRUE(verify_resource_bytes(empty, ""));
    EXPECT_FALSE(verify_resource_bytes(empty, "x"));

    auto bytes = cache_->ensure_cached_resource("/empty.txt", empty, false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, "");
    EXPECT_EQ(cache_files(), std::vector<std::string>{upper});
}

TEST_F(ResourceCacheTest, AFailedWriteOrRenameLeavesNoTemporaryFile) {
    serve([](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); });
    const Resource resource = resource_for(kPatternedBody);
    for (const std::string operation : {"fs.create", "fs.write", "fs.rename"}) {
        SCOPED_TRACE(operation);
        recorder_.fail(operation, "No space left on device (os error 28)");
        auto bytes = cache_->ensure_cached_resource("/a.webp", resource, false);
        recorder_.heal(operation);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error().message, "No space left on device (os error 28)");
        EXPECT_EQ(cache_files(), std::vector<std::string>{});
    }
}

TEST_F(ResourceCacheTest, TemporaryFilesAreNamedByProcessAndTime) {
    serve([](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); });
    const Resource resource = resource_for(kPatternedBody);
    ASSERT_TRUE(cache_->ensure_cached_resource("/a.webp", resource, false).has_value());
    std::optional<std::string> part;
    for (const auto& entry : files_.log()) {
        if (entry.starts_with("fs.create ")) part = entry.substr(10);
    }
    ASSERT_TRUE(part.has_value());
    const std::string prefix = "static-resource-cache/" + resource.sha256 + ".77-";
    ASSERT_TRUE(part->starts_with(prefix)) << *part;
    ASSERT_TRUE(part->ends_with(".part")) << *part;
    const std::string stamp = part->substr(prefix.size(), part->size() - prefix.size() - 5);
    EXPECT_TRUE(!stamp.empty() && stamp[0] != '0' && std::ranges::all_of(stamp, ::isdigit)) << stamp;
}

TEST_F(ResourceCacheTest, AnOrdinaryCallCancelsAPrefetchMidDownload) {
    std::promise<void> started;
    serve([&](test::ServedRequest& r) {
        r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPatternedBody.size()) + "\r\n\r\n" +
               kPatternedBody.substr(0, 20'000));
        started.set_value();
        if (r.wait_for_permit()) r.send(kPatternedBody.substr(20'000));
    });
    const Resource resource = resource_for(kPatternedBody);
    const std::uint64_t generation = cache_->begin_call(true);
    auto prefetch = std::async(std::launch::async, [&] {
        return cache_->ensure_cached_resource("/a.webp", resource, true, generation);
    });
    started.get_future().wait();
    // Any ordinary call cancels, even one whose own metadata is refused.
    EXPECT_FALSE(cache_->ensure_cached_resource("/b.webp", {.sha256 = "bad", .size = 0, .url = {}}, false).has_value());
    server_->permit();
    auto bytes = prefetch.get();
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, "Prefetch cancelled");
    EXPECT_EQ(hosts_asked(), std::vector<std::string>{testing::main_host()});
    EXPECT_EQ(cache_files(), std::vector<std::string>{});

    // A cancelled prefetch still answers from a valid cached file.
    put_cached(resource.sha256, kPatternedBody);
    bytes = cache_->ensure_cached_resource("/a.webp", resource, true, generation);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kPatternedBody);
}

TEST_F(ResourceCacheTest, AClosingClientStopsDownloadsButNotCacheHits) {
    serve([](test::ServedRequest& r) { r.send(ok_answer(kPatternedBody)); });
    const Resource resource = resource_for(kPatternedBody);
    CancelSource closing;
    closing.cancel();
    auto bytes = cache_->ensure_cached_resource("/a.webp", resource, false, cache_->begin_call(false), closing.token());
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, "Resource download stopped");
    EXPECT_TRUE(server_->request_heads().empty());

    put_cached(resource.sha256, kPatternedBody);
    bytes = cache_->ensure_cached_resource("/a.webp", resource, false, cache_->begin_call(false), closing.token());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
}

TEST_F(ResourceCacheTest, TwoOrdinaryCallsForOneFileMakeOneDownload) {
    std::promise<void> started;
    serve([&](test::ServedRequest& r) {
        started.set_value();
        if (r.wait_for_permit()) r.send(ok_answer(kPatternedBody));
    });
    const Resource resource = resource_for(kPatternedBody);
    auto first = std::async(std::launch::async, [&] { return cache_->ensure_cached_resource("/a.webp", resource, false); });
    started.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return cache_->ensure_cached_resource("/a.webp", resource, false); });
    server_->permit();
    auto first_bytes = first.get();
    auto second_bytes = second.get();
    ASSERT_TRUE(first_bytes.has_value()) << first_bytes.error().message;
    ASSERT_TRUE(second_bytes.has_value()) << second_bytes.error().message;
    EXPECT_EQ(*first_bytes, kPatternedBody);
    EXPECT_EQ(*second_bytes, kPatternedBody);
    EXPECT_EQ(server_->request_heads().size(), 1u);
}

TEST_F(ResourceCacheTest, StaleTemporaryFilesAreSwept) {
    serve([](test::ServedRequest&) {});
    const Resource resource = resource_for(kPatternedBody);
    put_cached(resource.sha256, kPatternedBody);
    put_cached(resource.sha256 + ".12-1.part", "old");
    put_cached(resource.sha256 + ".77-2.part", "fresh");
    fs::last_write_time(cache_dir_ / (resource.sha256 + ".12-1.part"), fs::file_time_type::clock::now() - 2h);
    fs::last_write_time(cache_dir_ / resource.sha256, fs::file_time_type::clock::now() - 2h);

    EXPECT_EQ(cache_->sweep_stale_parts(), 1u);
    EXPECT_EQ(cache_files(), (std::vector<std::string>{resource.sha256, resource.sha256 + ".77-2.part"}));
}

}  // namespace
}  // namespace wrenholm
