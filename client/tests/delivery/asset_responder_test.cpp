/*
 * Tests the asset responder, which maps GET and HEAD requests on the main and app hosts to asset
 * paths. It answers them from the first source that holds the path: an overlay file, an overlay
 * removal, an embedded file of the release set, then a deferred online request from the resource
 * manifest, and otherwise the network. RequestMappingTest checks that map_request_to_asset_path
 * and map_request_by_url_parser agree on every URI and give the expected raw and decoded paths.
 * The ResponderFixture tests set up sources with embed, put_overlay_file and the overlay, then
 * send requests with ask. They read the reply's state (Responded, Dropped or Network), the entries
 * collected in deferred and the cancels count. Later tests cover overlay installs and rollback,
 * reserved paths and the shipped front end's manifest.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "context/embedded_asset.h"
#include "delivery/overlay_update.h"
#include "delivery/release_manifest.h"
#include "delivery/responder_fixture.h"
#include "frontend_assets.h"

namespace wrenholm {
namespace {

using testing::header_block;
using testing::main_url;
using testing::RecordedReply;
using testing::ResponderFixture;
using testing::write_file;
using ReplyState = RecordedReply::State;
namespace fs = std::filesystem;

// The case table builds every URI from these two host names, so it holds whatever their values
// are.
const std::string kMain(build_settings::main_host);
const std::string kApp(build_settings::app_host);

// An empty path or a trailing slash maps to index.html, and the query and fragment are dropped.
// Port 443 passes, while port 8443, userinfo, subdomains, lookalike hosts, plain http and
// lowercase or other methods are refused. Decoded paths under api, native and updates are refused,
// as are some top-level names and lowercase .exe names. setup.EXE passes, so the .exe check is
// case-sensitive.
TEST(RequestMappingTest, TakesOnlyPlainRequestsToTheTwoHosts) {
    struct Case {
        std::string method;
        // The raw path keeps the percent-encoding the URL parser produces, e.g. "a b.js" becomes
        // "a%20b.js".
        std::string uri;
        std::optional<std::string> raw;  // nothing: not the responder's request
        // The raw path after percent-decoding; left empty when raw is nullopt.
        std::string decoded;
    };
    const std::vector<Case> cases = {
        {"GET", "https://" + kMain + "/", "index.html", "index.html"},
        {"GET", "https://" + kMain, "index.html", "index.html"},
        {"HEAD", "https://" + kApp + "/games/", "games/index.html", "games/index.html"},
        {"GET", "https://" + kMain + "/index.html?x=1#y", "index.html", "index.html"},
        {"GET", "https://" + kMain + ":443/a.js", "a.js", "a.js"},
        {"GET", "https://" + kMain + "//a.js", "a.js", "a.js"},
        {"GET", "HTTPS://WWW." + kMain.substr(4) + "/a.js", "a.js", "a.js"},
        {"GET", "https://" + kMain + "/a%20b.png", "a%20b.png", "a b.png"},
        {"GET", "https://" + kMain + "/%61/", "%61/index.html", "a/index.html"},
        {"GET", "https://" + kMain + "/a%2F", "a%2F", "a/"},
        {"GET", "https://" + kMain + "/%E5%AD%A6.png", "%E5%AD%A6.png", "学.png"},
        {"GET", "https://" + kMain + "/API/x", "API/x", "API/x"},
        {"GET", "https://" + kMain + "/apis/x", "apis/x", "apis/x"},
        {"GET", "https://" + kMain + "/x/api/y", "x/api/y", "x/api/y"},
        {"GET", "https://" + kMain + "/setup.EXE", "setup.EXE", "setup.EXE"},
        {"GET", "https://" + kMain + "/exe", "exe", "exe"},
        {"GET", "https://" + kMain + "/assets/client-lines.js", "assets/client-lines.js", "assets/client-lines.js"},
        {"GET", "https://" + kMain + "/a.webp?__quorvane_prefetch=1", "a.webp", "a.webp"},
        // Not the responder's business.
        {"POST", "https://" + kMain + "/a.js", std::nullopt, ""},
        {"get", "https://" + kMain + "/a.js", std::nullopt, ""},
        {"OPTIONS", "https://" + kMain + "/a.js", std::nullopt, ""},
        {"GET", "not a url", std::nullopt, ""},
        {"GET", "http://" + kMain + "/a.js", std::nullopt, ""},
        {"GET", "https://" + kMain + ":8443/a.js", std::nullopt, ""},
        {"GET", "https://user@" + kMain + "/a.js", std::nullopt, ""},
        {"GET", "https://user:pw@" + kMain + "/a.js", std::nullopt, ""},
        {"GET", "https://:pw@" + kMain + "/a.js", std::nullopt, ""},
        {"GET", "https://cdn." + kMain + "/a.js", std::nullopt, ""},
        {"GET", "https://" + kMain + ".evil.example/a.js", std::nullopt, ""},
        {"GET", "https://" + kMain + "/api", std::nullopt, ""},
        {"GET", "https://" + kMain + "/api/x", std::nullopt, ""},
        {"GET", "https://" + kMain + "/api/", std::nullopt, ""},
        {"GET", "https://" + kMain + "/native/picker.html", std::nullopt, ""},
        {"GET", "https://" + kMain + "/updates/x", std::nullopt, ""},
        {"GET", "https://" + kMain + "/%61pi/x", std::nullopt, ""},
        {"GET", "https://" + kMain + "/client-lines.js", std::nullopt, ""},
        {"GET", "https://" + kMain + "/release-source.json", std::nullopt, ""},
        {"GET", "https://" + kMain + "/desktop-bootstrap.html", std::nullopt, ""},
        {"GET", "https://" + kMain + "/setup.exe", std::nullopt, ""},
        {"GET", "https://" + kMain + "/app.apk", std::nullopt, ""},
        {"GET", "https://" + kMain + "/.exe", std::nullopt, ""},
        {"GET", "https://" + kMain + "/a%25b.webp", std::nullopt, ""},
        {"GET", "https://" + kMain + "/a%5Cb", std::nullopt, ""},
        {"GET", "https://" + kMain + "/a%00b", std::nullopt, ""},
        {"GET", "https://" + kMain + "/%FF", std::nullopt, ""},
        {"GET", "https://" + kMain + "/a%2F..%2Fb", std::nullopt, ""},
        {"GET", "https://" + kMain + "/a%2F.", std::nullopt, ""},
        {"GET", "https://" + kMain + "/%2Fetc/passwd", std::nullopt, ""},
        {"GET", "https://" + kMain + "//%2F", std::nullopt, ""},
        // At the edge of what is read without the URL parser: both readings must agree.
        {"GET", "https://" + kMain + "/a/./b.js", "a/b.js", "a/b.js"},
        {"GET", "https://" + kMain + "/a/../b.js", "b.js", "b.js"},
        {"GET", "https://" + kMain + "/a/%2e%2E/b.js", "b.js", "b.js"},
        {"GET", "https://" + kMain + "/a/..", "index.html", "index.html"},
        {"GET", "https://" + kMain + "/a\\b.js", "a/b.js", "a/b.js"},
        {"GET", "https://" + kMain + "/a b.js", "a%20b.js", "a b.js"},
        {"GET", "https://" + kMain + "/a\tb.js", "ab.js", "ab.js"},
        {"GET", "https://" + kMain + "/a.js  ", "a.js", "a.js"},
        {"GET", "https://" + kMain + "/a|b^c[d]e.js", "a|b^c[d]e.js", "a|b^c[d]e.js"},
        {"GET", "https://" + kMain + "/a`b{c}.js", "a%60b%7Bc%7D.js", "a`b{c}.js"},
        {"GET", "https://" + kMain + "/\u5b66.png", "%E5%AD%A6.png", "学.png"},
        {"GET", "https://" + kMain + "/a@b:c!$&'()*+,;=~_-.js", "a@b:c!$&'()*+,;=~_-.js", "a@b:c!$&'()*+,;=~_-.js"},
        {"GET", "https://" + kMain + "?x=1", "index.html", "index.html"},
        {"GET", "https://" + kMain + "#/a", "index.html", "index.html"},
        {"GET", "https://" + kMain + "/a.js#b?c", "a.js", "a.js"},
        {"GET", "https://" + kMain + "/a.js?b#c/../d", "a.js", "a.js"},
        {"GET", "https://" + kMain + "/a.exe?x=.js", std::nullopt, ""},
        {"GET", "https://" + kMain + "./a.js", std::nullopt, ""},
        {"GET", "https://" + kMain + "@evil.example/a.js", std::nullopt, ""},
        {"GET", "https://" + kMain + "\\a.js", "a.js", "a.js"},
        {"GET", "https://" + kMain + "/api?x", std::nullopt, ""},
        {"GET", "https://" + kMain + "/./api/x", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        // The result must equal the URL-parser based mapping for the same input, so a case fails
        // if the two readings disagree even when both match the table.
        const auto paths = map_request_to_asset_path(c.method, c.uri);
        EXPECT_EQ(paths, map_request_by_url_parser(c.method, c.uri));
        // An ASSERT here because a mismatch in acceptance would make dereferencing paths or c.raw
        // below invalid; it ends the whole test, not just this case.
        ASSERT_EQ(paths.has_value(), c.raw.has_value());
        // Refused requests have no paths left to compare.
        if (!paths) continue;
        EXPECT_EQ(paths->raw(), *c.raw);
        // Shows that "%61/" decodes to "a/" before index.html is appended, while "a%25b.webp" (an
        // encoded percent) is refused outright.
        EXPECT_EQ(paths->decoded(), c.decoded);
    }
}

TEST_F(ResponderFixture, AnswersFromTheFirstSourceThatHoldsThePath) {
    // Every combination of the four sources, each on its own path "cN/p.js": bit 0 an overlay file,
    // bit 1 removed by the overlay, bit 2 in the release set, bit 3 in the manifest.
    std::map<std::string, std::string> embedded;
    std::vector<std::string> release;
    std::string manifest = R"({"files":{)";
    PathSet removed;
    // Each bit of n adds one source. For example, n = 5 puts c5/p.js in the overlay and in the
    // release set, and the overlay copy must win. n = 6 removes an embedded, listed file, and the
    // 404 must win over the bundled copy.
    for (int n = 0; n < 16; ++n) {
        const std::string path = "c" + std::to_string(n) + "/p.js";
        // The body is "overlay N", so its length is 8 plus the digits of N.
        if (n & 1) put_overlay_file(path, "overlay " + std::to_string(n));
        if (n & 2) removed.insert(path);
        if (n & 4) {
            // Embedded keys carry a leading slash; release-set entries do not.
            embedded["/" + path] = "bundled " + std::to_string(n);
            release.push_back(path);
        }
        // Manifest keys also start with a slash. A comma goes before every entry but the first,
        // detected by the string still ending in the opening brace. Each entry is a [sha256, size]
        // array.
        if (n & 8) manifest += (manifest.ends_with('{') ? "" : ",") + ("\"/" + path + R"(":["ab",7])");
    }
    // The removed paths are handed to the overlay as one set after all overlay files are written.
    overlay->replace_deleted(std::move(removed));
    // Closes the "files" object and the outer object before embedding.
    embed(embedded, release, manifest + "}}");

    for (const std::string method : {"GET", "HEAD"}) {
        for (int n = 0; n < 16; ++n) {
            SCOPED_TRACE(method + " " + std::to_string(n));
            // Cleared so that each n sees only the online request its own path made.
            deferred.clear();
            const std::string path = "c" + std::to_string(n) + "/p.js";
            const auto reply = ask(method, main_url(path));
            const bool head = method == "HEAD";
            // The branches follow the precedence of the sources: bit 0, then 1, then 2, then 3.
            if (n & 1) {
                ASSERT_EQ(reply->state, ReplyState::Responded);
                EXPECT_EQ(reply->response.status, 200);
                EXPECT_EQ(reply->response.reason, "OK");
                // For n = 13 the length is 8 + 2 = 10. The length is reported for HEAD too,
                // although its body is empty.
                EXPECT_EQ(header_block(reply->response.headers),
                          "Content-Type: text/javascript; charset=utf-8\r\nContent-Length: " +
                              std::to_string(8 + std::to_string(n).size()) +
                              "\r\nCache-Control: no-store\r\nX-Quorvane-Asset: overlay\r\n");
                EXPECT_EQ(reply->response.body, head ? "" : "overlay " + std::to_string(n));
            } else if (n & 2) {
                ASSERT_EQ(reply->state, ReplyState::Responded);
                EXPECT_EQ(reply->response.status, 404);
                EXPECT_EQ(reply->response.reason, "Not Found");
                EXPECT_EQ(header_block(reply->response.headers),
                          "Cache-Control: no-store\r\nX-Quorvane-Asset: overlay-removed\r\n");
                EXPECT_EQ(reply->response.body, "");
            } else if (n & 4) {
                ASSERT_EQ(reply->state, ReplyState::Responded);
                EXPECT_EQ(reply->response.status, 200);
                EXPECT_EQ(reply->response.reason, "OK");
                // Bundled JavaScript carries no charset, unlike the overlay copy above.
                EXPECT_EQ(header_block(reply->response.headers),
                          "Content-Type: text/javascript\r\nContent-Length: " +
                              std::to_string(8 + std::to_string(n).size()) +
                              "\r\nCache-Control: no-store\r\nX-Quorvane-Asset: bundled\r\n");
                EXPECT_EQ(reply->response.body, head ? "" : "bundled " + std::to_string(n));
            } else if (n & 8) {
                // Dropped means the reply has not been answered yet; it has been handed to the
                // online requests through deferred.
                EXPECT_EQ(reply->state, ReplyState::Dropped);  // held by the online requests
                ASSERT_EQ(deferred.size(), 1u);
                EXPECT_EQ(deferred[0].fetch.request_path, path);
                EXPECT_EQ(deferred[0].fetch.method, method);
                EXPECT_EQ(deferred[0].fetch.resource.sha256, "ab");
                EXPECT_EQ(deferred[0].fetch.resource.size, 7u);
                EXPECT_FALSE(deferred[0].fetch.prefetch);
            } else {
                // n = 0 has no source at all.
                EXPECT_EQ(reply->state, ReplyState::Network);
            }
            // False only for n = 8, the single case that reaches the online stage. Every other n,
            // including n = 10 whose removal wins, must leave deferred empty.
            if (!(n & 8) || (n & 7)) {
                EXPECT_TRUE(deferred.empty());
            }
        }
    }
}

TEST_F(ResponderFixture, TheControlPathCancelsPrefetchesForGetAndHead) {
    embed({}, {});
    // An overlay file at the control path shows that the control answer comes before any overlay
    // file.
    put_overlay_file("__client-resource-control/cancel-prefetch", "shadowed");
    for (const std::string method : {"GET", "HEAD"}) {
        // The query string does not stop the control path from matching.
        const auto reply = ask(method, "https://" + kApp + "/__client-resource-control/cancel-prefetch?x=1");
        ASSERT_EQ(reply->state, ReplyState::Responded);
        EXPECT_EQ(reply->response.status, 204);
        EXPECT_EQ(reply->response.reason, "No Content");
        EXPECT_EQ(header_block(reply->response.headers), "Cache-Control: no-store\r\n");
        EXPECT_EQ(reply->response.body, "");
    }
    // One cancel for each of the two methods.
    EXPECT_EQ(cancels, 2);
    // POST and the trailing-slash form fall through to the network without cancelling, as the
    // unchanged count below confirms.
    EXPECT_EQ(ask("POST", "https://" + kApp + "/__client-resource-control/cancel-prefetch")->state, ReplyState::Network);
    EXPECT_EQ(ask("GET", "https://" + kApp + "/__client-resource-control/cancel-prefetch/")->state, ReplyState::Network);
    EXPECT_EQ(cancels, 2);
}

TEST_F(ResponderFixture, OnlineRequestsCarryTheirMethodAndPrefetchMarker) {
    // Manifest entries come in two forms: an object with sha256, size and url, or a [sha256, size]
    // array. The "/a b.png" key is reached through its percent-encoded request.
    embed({}, {}, R"({"files":{"/assets/boss.webp":{"sha256":"ab","size":9,"url":"/client-resources/ab.webp"},"/a b.png":["cd",1]}})");
    struct Case {
        std::string method;
        std::string uri;
        std::string path;
        bool prefetch;
    };
    // A marker value of 12 still counts, and so does the marker after a '#'. The same marker after
    // another query parameter does not count.
    const std::vector<Case> cases = {
        {"GET", main_url("assets/boss.webp"), "assets/boss.webp", false},
        {"HEAD", main_url("assets/boss.webp"), "assets/boss.webp", false},
        {"GET", main_url("assets/boss.webp?__quorvane_prefetch=1"), "assets/boss.webp", true},
        {"GET", main_url("assets/boss.webp?__quorvane_prefetch=12"), "assets/boss.webp", true},
        {"GET", main_url("assets/boss.webp#?__quorvane_prefetch=1"), "assets/boss.webp", true},
        {"GET", main_url("assets/boss.webp?a=1&__quorvane_prefetch=1"), "assets/boss.webp", false},
        {"GET", "https://" + kApp + "/a%20b.png", "a b.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        deferred.clear();
        (void)ask(c.method, c.uri);
        ASSERT_EQ(deferred.size(), 1u);
        // request_path is the decoded path without the leading slash.
        EXPECT_EQ(deferred[0].fetch.request_path, c.path);
        // The method is carried as sent, so HEAD stays HEAD.
        EXPECT_EQ(deferred[0].fetch.method, c.method);
        EXPECT_EQ(deferred[0].fetch.prefetch, c.prefetch);
    }
    // Manifest lookup is case-sensitive.
    EXPECT_EQ(ask("GET", main_url("assets/Boss.webp"))->state, ReplyState::Network);

    // The reply travels with the request and is answered later.
    deferred.clear();
    const auto reply = ask("GET", main_url("assets/boss.webp"));
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].fetch.resource.url, "/client-resources/ab.webp");
    // Answering through the deferred reply completes the reply object that ask returned.
    deferred[0].reply->respond(WebResourceResponse{200, "OK", {}, "boss"});
    EXPECT_EQ(reply->state, ReplyState::Responded);
    EXPECT_EQ(reply->response.body, "boss");
}

TEST_F(ResponderFixture, TheOverlayCopyOfTheManifestWinsWhateverItHolds) {
    embed({}, {}, R"({"files":{"/a.webp":["ab",1]}})");
    (void)ask("GET", main_url("a.webp"));
    // Baseline: the embedded manifest sends a.webp online.
    EXPECT_EQ(deferred.size(), 1u);

    // An overlay copy that does not read sends every online request to the network.
    put_overlay_file("client-resource-manifest.json", R"({"files":{"/a.webp":["ab",-1]}})");
    // A size of -1 makes the overlay copy unreadable, and the embedded copy is not used in its
    // place.
    EXPECT_EQ(ask("GET", main_url("a.webp"))->state, ReplyState::Network);
    // A second request gives the same result, so the unreadable copy keeps taking precedence.
    EXPECT_EQ(ask("GET", main_url("a.webp"))->state, ReplyState::Network);

    // A changed copy is read again.
    put_overlay_file("client-resource-manifest.json", R"({"files":{"/b.webp":["cd",2]}})");
    // a.webp is missing from the new copy, so it is no longer online.
    EXPECT_EQ(ask("GET", main_url("a.webp"))->state, ReplyState::Network);
    deferred.clear();
    (void)ask("GET", main_url("b.webp"));
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].fetch.resource.sha256, "cd");
    // Same path, new contents: the changed sha256 below shows the file was read again rather than
    // cached.
    put_overlay_file("client-resource-manifest.json", R"({"files":{"/b.webp":["ef",3]}})");
    deferred.clear();
    (void)ask("GET", main_url("b.webp"));
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].fetch.resource.sha256, "ef");

    // Without the overlay copy the embedded one answers again.
    fs::remove(root() / "current" / "client-resource-manifest.json");
    deferred.clear();
    (void)ask("GET", main_url("a.webp"));
    EXPECT_EQ(deferred.size(), 1u);
    // b.webp was only in the overlay copy.
    EXPECT_EQ(ask("GET", main_url("b.webp"))->state, ReplyState::Network);
}

// Three ways to reach the network: no manifest, a manifest that does not parse, or no defer_online
// callback.
TEST_F(ResponderFixture, WithoutAManifestOrTheOnlineRequestsEverythingElseGoesToTheNetwork) {
    embed({}, {});
    EXPECT_EQ(ask("GET", main_url("a.webp"))->state, ReplyState::Network);
    embed({}, {}, "not json");
    EXPECT_EQ(ask("GET", main_url("a.webp"))->state, ReplyState::Network);
    embed({}, {}, R"({"files":{"/a.webp":["ab",1]}})");
    responder.defer_online = nullptr;
    EXPECT_EQ(ask("GET", main_url("a.webp"))->state, ReplyState::Network);
}

TEST_F(ResponderFixture, EmbeddedFilesOfTheReleaseSetOnly) {
    // "missing.js" is listed but not embedded, "/games/index.html" is listed with a leading slash
    // as well as without, and "unlisted.js" is embedded but not listed.
    embed({{"/index.html", "<p>home</p>"},
           {"/empty.txt", ""},
           {"/a b.css", "p{}"},
           {"/unlisted.js", "x"},
           {"/client-resource-manifest.json", R"({"files":{}})"},
           {"/games/index.html", "<p>games</p>"}},
          {"index.html", "empty.txt", "a b.css", "missing.js", "games/index.html", "/games/index.html",
           "client-resource-manifest.json"},
          R"({"files":{"/missing.js":["ab",1],"/unlisted.js":["ab",1]}})");

    auto reply = ask("GET", main_url(""));
    ASSERT_EQ(reply->state, ReplyState::Responded);
    // Content-Length 11 is the length of "<p>home</p>".
    EXPECT_EQ(header_block(reply->response.headers),
              "Content-Type: text/html\r\nContent-Length: 11\r\nCache-Control: no-store\r\nX-Quorvane-Asset: bundled\r\n");
    EXPECT_EQ(reply->response.body, "<p>home</p>");

    // HEAD on the app host maps "/games/" to games/index.html, giving length 12 and an empty body.
    reply = ask("HEAD", "https://" + kApp + "/games/");
    ASSERT_EQ(reply->state, ReplyState::Responded);
    EXPECT_EQ(header_block(reply->response.headers),
              "Content-Type: text/html\r\nContent-Length: 12\r\nCache-Control: no-store\r\nX-Quorvane-Asset: bundled\r\n");
    EXPECT_EQ(reply->response.body, "");

    reply = ask("GET", main_url("empty.txt"));
    ASSERT_EQ(reply->state, ReplyState::Responded);
    EXPECT_EQ(reply->response.status, 200);
    // An empty file is still a 200 with Content-Length 0.
    EXPECT_EQ(header_block(reply->response.headers),
              "Content-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\nX-Quorvane-Asset: bundled\r\n");
    EXPECT_EQ(reply->response.body, "");

    // The percent-encoded request matches the embedded key that holds a space.
    reply = ask("GET", main_url("a%20b.css"));
    ASSERT_EQ(reply->state, ReplyState::Responded);
    EXPECT_EQ(reply->response.body, "p{}");

    // Listed but not embedded: the network, and not the online resources.
    EXPECT_EQ(ask("GET", main_url("missing.js"))->state, ReplyState::Network);
    EXPECT_TRUE(deferred.empty());
    // Embedded but not listed: on to the online resources.
    EXPECT_EQ(ask("GET", main_url("unlisted.js"))->state, ReplyState::Dropped);
    EXPECT_EQ(deferred.size(), 1u);
    // Lower case does not match upper.
    EXPECT_EQ(ask("GET", main_url("INDEX.html"))->state, ReplyState::Network);

    // The manifest itself: the overlay's copy when it has one, else the embedded file.
    reply = ask("GET", main_url("client-resource-manifest.json"));
    ASSERT_EQ(reply->state, ReplyState::Responded);
    // The last header is the X-Quorvane-Asset source value.
    EXPECT_EQ(reply->response.headers.back().second, "bundled");
    put_overlay_file("client-resource-manifest.json", R"({"files":{"/x":["ab",1]}})");
    reply = ask("GET", main_url("client-resource-manifest.json"));
    ASSERT_EQ(reply->state, ReplyState::Responded);
    // The first header is Content-Type; the overlay's JSON carries a charset.
    EXPECT_EQ(reply->response.headers.front().second, "application/json; charset=utf-8");
    EXPECT_EQ(reply->response.headers.back().second, "overlay");
}

TEST_F(ResponderFixture, EachChangeOfTheOverlayShowsFromTheNextRequestOn) {
    embed({{"/a.js", "bundled"}, {"/games/b.js", "bundled b"}}, {"a.js", "games/b.js"});
    // Returns the asset source header and the body joined by a space, or "network" when the
    // responder did not answer.
    const auto source = [this](std::string_view path) {
        const auto reply = ask("GET", main_url(path));
        if (reply->state != ReplyState::Responded) return std::string("network");
        return reply->response.headers.back().second.str() + " " + reply->response.body.bytes();
    };
    EXPECT_EQ(source("a.js"), "bundled bundled");

    // An install: the staged version becomes "current".
    write_file(root() / "staging" / "a.js", "installed");
    write_file(root() / "staging" / "games" / "b.js", "installed b");
    // The overlay manifest makes the staging folder an installable version; its empty deleted and
    // files lists add nothing beyond the files written above.
    write_file(root() / "staging" / "overlay-manifest.json",
               R"({"version":"8","base_version":"3.0.10","deleted":[],"files":[]})");
    // After swap_in_staged_update installs version "8", both the top-level file and the nested
    // file come from the overlay.
    ASSERT_TRUE(swap_in_staged_update(*overlay, "8"));
    EXPECT_EQ(source("a.js"), "overlay installed");
    EXPECT_EQ(source("games/b.js"), "overlay installed b");

    // An install that cannot be recorded puts the folders back: the same files are served.
    write_file(root() / "staging" / "a.js", "refused");
    // The failing fs.write_atomically makes the swap return false, and the previously installed
    // a.js is still served.
    recorder.fail("fs.write_atomically", "No space left on device (os error 28)");
    EXPECT_FALSE(swap_in_staged_update(*overlay, "9"));
    // Healed so that the rollback steps below can write again.
    recorder.heal("fs.write_atomically");
    EXPECT_EQ(source("a.js"), "overlay installed");

    // Started once and never confirmed: the next start rolls back to the embedded front end.
    fs::remove_all(root() / "staging");
    // Staging is removed first. The two calls stand for two starts; after the second, the
    // unconfirmed version is dropped.
    check_pending_overlay(*overlay, [](std::string_view) {});
    check_pending_overlay(*overlay, [](std::string_view) {});
    // An empty current_version means no overlay is active.
    EXPECT_EQ(overlay->state().current_version, "");
    EXPECT_EQ(source("a.js"), "bundled bundled");
    EXPECT_EQ(source("games/b.js"), "bundled bundled b");
}

TEST_F(ResponderFixture, ReservedPathsAreNeverAnsweredEvenWhenHeld) {
    // Each reserved path is put in every local source: embedded, listed and in the overlay.
    const std::vector<std::string> reserved = {"api/x", "native/picker.html", "updates/x", "client-lines.js",
                                               "release-source.json", "desktop-bootstrap.html", "setup.exe", "app.apk"};
    std::map<std::string, std::string> embedded;
    for (const std::string& path : reserved) {
        embedded["/" + path] = "held";
        put_overlay_file(path, "held");
    }
    embed(embedded, reserved);
    for (const std::string& path : reserved) {
        SCOPED_TRACE(path);
        // Reserved paths go to the network before any source is consulted.
        EXPECT_EQ(ask("GET", main_url(path))->state, ReplyState::Network);
    }
}

// The shipped front end: every entry of its manifest is an online resource, none of them embedded.
TEST_F(ResponderFixture, TheShippedManifestSendsEachOfItsEntriesOnline) {
    const BuiltinAssets& assets = frontend_assets();
    const auto release_source = resolve_embedded_asset(assets, kReleaseSourceFile);
    const auto manifest_file = resolve_embedded_asset(assets, kClientResourceManifestFile);
    // Both the release source and the manifest must be present among the front end's embedded
    // files.
    ASSERT_TRUE(release_source && manifest_file);
    const auto release = read_release_manifest(release_source->bytes);
    ASSERT_TRUE(release.has_value());
    responder.assets = assets;
    // The release set is taken from the shipped release manifest, as in a real start.
    responder.release_set = release_set(*release);
    responder.overlay = overlay;
    responder.embedded_manifest = parse_resource_manifest(manifest_file->bytes);
    ASSERT_TRUE(responder.embedded_manifest.has_value());
    // An empty manifest would make the loop below pass without checking anything.
    ASSERT_FALSE(responder.embedded_manifest->files.empty());
    connect_seams();

    for (const auto& [key, resource] : responder.embedded_manifest->files) {
        SCOPED_TRACE(key);
        deferred.clear();
        (void)ask("GET", "https://" + kApp + key + "?__quorvane_prefetch=1");
        ASSERT_EQ(deferred.size(), 1u);
        EXPECT_EQ("/" + deferred[0].fetch.request_path, key);
        EXPECT_EQ(deferred[0].fetch.resource.sha256, resource.sha256);
        EXPECT_EQ(deferred[0].fetch.resource.size, resource.size);
        // The expected url is "/client-resources/" plus the sha256 plus the key's extension from
        // its last '.'. For example, "/assets/boss.webp" with sha "ab" gives
        // "/client-resources/ab.webp", matching the explicit url used earlier. The expression
        // expects every key to contain a dot.
        EXPECT_EQ(deferred[0].fetch.resource.url, "/client-resources/" + resource.sha256 + key.substr(key.rfind('.')));
        EXPECT_TRUE(deferred[0].fetch.prefetch);
    }
}

}  // namespace
}  // namespace wrenholm
