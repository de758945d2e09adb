/*
 * Tests is_share_link on parsed URLs, and allow_navigation's handling of them through the
 * simulated platform. A share link is https on one of two configured hosts, in any letter case,
 * with no port or 443, no user info, and a path of exactly "/s/" plus one non-empty segment.
 * allow_navigation opens such a link in the system browser with the host lowercased and the
 * default port dropped, and refuses the navigation. When the browser cannot start, a non-blocking
 * box names the failure and a download page on the main host.
 */
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "shell/share_links.h"
#include "shell_fixture.h"
#include "build_hosts.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

using testing::ShellFixture;
using Strings = std::vector<std::string>;

// The two share hosts come from the test inputs and are kept at namespace scope so every test
// builds cases from them.
const std::string kFirstShareHost(testing::first_share_host());
const std::string kSecondShareHost(testing::second_share_host());

// Query and fragment are allowed, but the rejected cases show the match is strict: a lower-case
// "s", a single leading slash, no trailing slash, no extra segment, and no prefixed or suffixed
// host.
TEST(ShareLinks, OnlyHttpsShareIdsOnTheTwoHostsAreShareLinks) {
    const struct {
        std::string url;
        bool share;
    } cases[] = {
        {"https://" + kFirstShareHost + "/s/1AbC-xyz", true},
        {"https://" + kFirstShareHost + "/s/1abc?pwd=k2x9#list/path=%2F", true},
        {"https://" + kSecondShareHost + "/s/7f3e2a", true},
        {"https://" + kSecondShareHost + "/s/7f3e2a?entry=sharecard#/list/share", true},
        {"https://" + kFirstShareHost + ":443/s/abc", true},
        {"https://" + upper(kFirstShareHost) + "/s/abc", true},
        {"http://wrenholm.localhost/desktop-bootstrap.html", false},
        {"wrenholm://localhost/desktop-bootstrap.html", false},
        {"about:blank", false},
        {testing::app_host_url("/?clientVersion=3.0.10"), false},
        {testing::main_host_url("/s/abc"), false},
        {"http://" + kFirstShareHost + "/s/abc", false},
        {"https://" + kFirstShareHost + ":8443/s/abc", false},
        {"https://teacher@" + kFirstShareHost + "/s/abc", false},
        {"https://teacher:secret@" + kFirstShareHost + "/s/abc", false},
        {"https://:secret@" + kFirstShareHost + "/s/abc", false},
        {"https://" + kFirstShareHost + "/s/", false},
        {"https://" + kFirstShareHost + "/s", false},
        {"https://" + kFirstShareHost + "/s/abc/def", false},
        {"https://" + kFirstShareHost + "/s/abc/", false},
        {"https://" + kFirstShareHost + "/S/abc", false},
        {"https://" + kFirstShareHost + "//s/abc", false},
        {"https://" + kFirstShareHost + "/share/init?surl=abc", false},
        {"https://" + kFirstShareHost + "/", false},
        {"https://x" + kFirstShareHost + "/s/abc", false},
        {"https://www." + kSecondShareHost + "/s/abc", false},
        {"https://" + kSecondShareHost + ".evil.example/s/abc", false},
        {"wss://" + kSecondShareHost + "/s/abc", false},
    };
    // Every case must parse as a Url; otherwise the assertion stops the test before is_share_link
    // is reached.
    for (const auto& c : cases) {
        const auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_share_link(*url), c.share) << c.url;
    }
}

TEST_F(ShellFixture, AShareLinkOpensInTheBrowserAndTheViewStays) {
    start();
    // The view's navigations go through allow_navigation, and a false result means the navigation
    // is refused.
    window("main").sim_webview().set_navigation_handler([this](const std::string& url) {
        return allow_navigation(*app, url);
    });
    const std::string link = "https://" + upper(kSecondShareHost) + ":443/s/7f3e2a?entry=sharecard#/list/share";
    EXPECT_FALSE(sim.desktop.navigate("main", link));
    // The upper-case host and ":443" from the link are opened as the lower-case host without a
    // port, with query and fragment unchanged.
    EXPECT_EQ(sim.log(), Strings{"open_uri https://" + kSecondShareHost + "/s/7f3e2a?entry=sharecard#/list/share"});
    // The refused navigation leaves the view at the app host root.
    EXPECT_EQ(window("main").sim_webview().url(), testing::app_host_url("/"));
    EXPECT_TRUE(sim.dialogs.boxes().empty());

    sim.clear_log();
    // A URL with an extra path segment and a string that is not a URL are both allowed, and
    // neither opens anything.
    EXPECT_TRUE(sim.desktop.navigate("main", "https://" + kFirstShareHost + "/s/abc/def"));
    EXPECT_TRUE(sim.desktop.navigate("main", "not a url"));
    EXPECT_TRUE(sim.log().empty());
}

TEST_F(ShellFixture, ABrowserThatCannotStartIsReportedWithoutBlocking) {
    start();
    sim.fail("open_uri", "No application is registered for https");
    // The navigation is still refused when the browser fails to open.
    EXPECT_FALSE(allow_navigation(*app, "https://" + kFirstShareHost + "/s/1abc"));
    const auto boxes = sim.dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "无法打开下载");
    // The box quotes the platform's error message and points to the download path on the main host
    // from the build settings.
    EXPECT_EQ(boxes[0].text, "无法打开系统浏览器（No application is registered for https）。请在浏览器中打开 https://" +
                                 std::string(build_settings::main_host) + "/download/ 下载 Windows 版。");
    EXPECT_FALSE(boxes[0].blocking);
}

}  // namespace
}  // namespace wrenholm
