#include <gtest/gtest.h>

#include "framework/menu.h"
#include "framework/resource_filter.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "framework/window_placement.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

TEST(DesktopRules, CentresInAnAreaAndKeepsALargeWindowsCornerInside) {
    const PhysicalRect area{{0, 40}, {1920, 1040}};
    EXPECT_EQ(centred_position(area, {1600, 900}), (PhysicalPosition{160, 110}));
    EXPECT_EQ(centred_position(area, {1921, 100}), (PhysicalPosition{0, 510}));
    EXPECT_EQ(centred_position(area, {4000, 3000}), (PhysicalPosition{0, 40}));
    EXPECT_EQ(centred_position(PhysicalRect{{-1280, 0}, {1280, 1024}}, {101, 1024}), (PhysicalPosition{-691, 0}));
}

TEST(DesktopRules, FirstPageIsTheExternalUrlOrALocalPageOfTheOrigin) {
    const std::string origin = "http://wrenholm.localhost";
    WindowSpec spec;
    spec.url = "index.html";
    EXPECT_EQ(first_page_url(origin, spec), origin + "/index.html");
    spec.url = "/pages/a.html?x=1";
    EXPECT_EQ(first_page_url(origin, spec), origin + "/pages/a.html?x=1");
    spec.url = "";
    EXPECT_EQ(first_page_url(origin, spec), origin + "/");
    spec.url = "https://elsewhere.example/";
    spec.url_is_external = true;
    EXPECT_EQ(first_page_url(origin, spec), "https://elsewhere.example/");
}

TEST(DesktopRules, ResourceFiltersMatchLikeWebViewFilters) {
    struct Case {
        std::string uri;
        std::string filter;
        bool matches;
    };
    for (const Case& c : {
             Case{testing::app_host_url("/"), testing::app_host_url("/*"), true},
             Case{testing::app_host_url("/a/b.js?x=1"), testing::app_host_url("/*"), true},
             Case{testing::app_host_url(""), testing::app_host_url("/*"), false},
             Case{testing::app_host_url(".evil.test/"), testing::app_host_url("/*"), false},
             Case{("http://" + testing::app_host() + "/"), testing::app_host_url("/*"), false},
             Case{testing::main_host_url("/x"), "https://*." + testing::maker_domain() + "/*", true},
             Case{"https://a/x", "https://a/x", true},
             Case{"https://a/xy", "https://a/x", false},
             Case{"anything", "*", true},
             Case{"", "*", true},
             Case{"abcabd", "*ab*d", true},
         }) {
        EXPECT_EQ(uri_matches_filter(c.uri, c.filter), c.matches) << c.uri << " against " << c.filter;
    }
}

TEST(DesktopRules, MenuIdsOtherThanSeparatorsAreUnique) {
    using Kind = MenuItemKind;
    EXPECT_TRUE(Menu::check_items({{Kind::Normal, "a", "A"}, {Kind::Separator, "", ""}, {Kind::Separator, "", ""},
                                   {Kind::Check, "b", "B"}}));
    const auto twice = Menu::check_items({{Kind::Normal, "a", "A"}, {Kind::Check, "a", "Again"}});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "the menu item id \"a\" is used twice");
}

TEST(DesktopRules, OnlyASuccessfulResponseWithContentIsSavedWhenTheViewCannotShowIt) {
    for (int status : {200, 201, 206, 299}) EXPECT_TRUE(WebView::saves_unshowable_response(status)) << status;
    for (int status : {0, 101, 204, 205, 301, 404, 500}) EXPECT_FALSE(WebView::saves_unshowable_response(status)) << status;
}

}  // namespace
}  // namespace wrenholm
