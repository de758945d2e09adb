#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "startup/client_fixture.h"

namespace wrenholm::testing {
namespace {

using RecordingPages = ClientFixture;

// The microphone goes to the pages that may hand a recording to the recogniser, and to no other.
TEST_F(RecordingPages, OnlyPagesThatMayCallTheRecogniserMayRecord) {
    start_client();
    const std::string local = sim.desktop.local_origin();
    const std::string main_site = "https://" + std::string(build_settings::main_host);
    const std::string app_site = "https://" + std::string(build_settings::app_host);
    const struct {
        const char* window;
        std::string url;
        bool allowed;
    } cases[] = {
        {"mini", local + "/pet-widget.html", true},
        {"main", local + "/desktop-bootstrap.html", true},
        {"main", main_site + "/index.html", true},
        {"main", app_site + "/?clientVersion=3.0.10", true},
        {"mini", main_site + "/index.html", false},
        {"main", "https://elsewhere.example/", false},
        {"main", "http://" + std::string(build_settings::main_host) + "/", false},
        {"picker", local + "/native/picker.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window(c.window).webview().allows_microphone(c.url), c.allowed) << c.window << " " << c.url;
    }
}

}  // namespace
}  // namespace wrenholm::testing
