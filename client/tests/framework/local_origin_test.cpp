#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "framework/local_origin.h"

namespace wrenholm {
namespace {

using testing::AppFixture;
using testing::window_spec;

TEST(LocalRequestPath, CutsQueryAndFragmentAndLeavesEscapesToTheLookup) {
    struct Case {
        std::string_view target;
        std::string_view path;
    };
    const Case cases[] = {
        {"/", "/"},
        {"", "/"},
        {"/pet-widget.html?v=2#top", "/pet-widget.html"},
        {"/native/picker.html#x?y", "/native/picker.html"},
        {"/images/%E8%90%A4.png", "/images/%E8%90%A4.png"},
        {"/a%20b.html", "/a%20b.html"},
        {"/a%2541.txt?q=%41", "/a%2541.txt"},
        {"/bad%2", "/bad%2"},
        {"/bad%zz.js", "/bad%zz.js"},
        {"index.html", "/index.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(local_request_path(c.target), c.path) << c.target;
}

TEST(LocalOriginPath, TakesOnlyURLsOfTheOriginItself) {
    struct Case {
        std::string_view origin;
        std::string_view uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"http://wrenholm.localhost", "http://wrenholm.localhost/pet-widget.html?v=2#top", "/pet-widget.html"},
        {"http://wrenholm.localhost", "http://wrenholm.localhost", "/"},
        {"http://wrenholm.localhost", "HTTP://Wrenholm.LocalHost:80/a%20b.html", "/a%20b.html"},
        {"http://wrenholm.localhost", "http://wrenholm.localhost/images/%E8%90%A4.png", "/images/%E8%90%A4.png"},
        {"http://wrenholm.localhost", "http://wrenholm.localhost.evil.example/", std::nullopt},
        {"http://wrenholm.localhost", "http://wrenholm.localhost@evil.example/", std::nullopt},
        {"http://wrenholm.localhost", "http://user@wrenholm.localhost/", std::nullopt},
        {"http://wrenholm.localhost", "http://wrenholm.localhost:8080/", std::nullopt},
        {"http://wrenholm.localhost", "https://wrenholm.localhost/", std::nullopt},
        {"http://wrenholm.localhost", "not a url", std::nullopt},
        {"wrenholm://localhost", "wrenholm://localhost/native/picker.html", "/native/picker.html"},
        {"wrenholm://localhost", "wrenholm://elsewhere/native/picker.html", std::nullopt},
        {"", "http://wrenholm.localhost/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(local_origin_path(c.origin, c.uri), c.path) << c.origin << " " << c.uri;
}

TEST(LocalOriginHandler, AnswersAssetsAndNotFound) {
    std::vector<std::string> asked;
    const LocalOriginHandler serve = make_local_origin_handler([&](std::string_view path) -> Result<LocalAsset> {
        asked.emplace_back(path);
        if (path == "/desktop-bootstrap.html") {
            return LocalAsset{"<!doctype html>", "text/html", "default-src 'self'"};
        }
        if (path == "/app.js") return LocalAsset{"1;", "text/javascript", std::nullopt};
        return fail("asset not found: " + std::string(path));
    });

    const LocalResponse page = serve("/desktop-bootstrap.html?clientVersion=3.0.10");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.mime_type, "text/html");
    EXPECT_EQ(page.body, "<!doctype html>");
    EXPECT_EQ(page.csp_header, "default-src 'self'");

    const LocalResponse script = serve("/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_FALSE(script.csp_header.has_value());

    const LocalResponse missing = serve("/missing.png#frag");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.mime_type, "text/plain; charset=utf-8");
    EXPECT_EQ(missing.body, "asset not found: /missing.png");
    EXPECT_FALSE(missing.csp_header.has_value());
    EXPECT_EQ(asked, (std::vector<std::string>{"/desktop-bootstrap.html", "/app.js", "/missing.png"}));
}

TEST_F(AppFixture, LocalPagesOfWindowsAreServedThroughTheResolver) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("mini", "pet-widget.html", false), window_spec("gone", "nothing.html")};
    setup.resolve_asset = [](std::string_view path) -> Result<LocalAsset> {
        if (path == "/pet-widget.html") return LocalAsset{"<html>pet</html>", "text/html", std::nullopt};
        return fail("asset not found: " + std::string(path));
    };
    start(std::move(setup));
    const auto& mini = sim.desktop.sim_window("mini")->sim_webview().last_local_response();
    ASSERT_TRUE(mini.has_value());
    EXPECT_EQ(mini->status, 200);
    EXPECT_EQ(mini->body, "<html>pet</html>");
    EXPECT_EQ(sim.desktop.sim_window("gone")->sim_webview().last_local_response()->status, 404);
}

}  // namespace
}  // namespace wrenholm
