// The main window's online front end with no network: the client answers its start page on the line's
// https host from the embedded front end, through its own loopback proxy, and the page runs in that
// https origin. The test front end's start page (tests/fixtures/smoke-frontend/index.html) reports
// from inside what it sees; the shipped program is checked from its load trace.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "program/child_process.h"
#include "program/program_fixture.h"

namespace wrenholm::program_test {
namespace {

// The test page's report of one step: "smoke online <step> <outcome> <detail>".
std::function<bool(const std::string&)> online_step(const std::string& step) {
    return console_line_starting("smoke online " + step + " ");
}

// The load of the URL ended, either way.
std::function<bool(const std::string&)> load_settled(const std::string& url) {
    return [url](const std::string& line) {
        return load_line("load-finished", url)(line) || load_line("load-failed", url)(line);
    };
}

class OnlineStartPage : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // What the test checks holds with or without a network: the start page is always answered from
        // the embedded front end. No proxy variables keep the desktop's own proxy settings out of the
        // picture (the fixture already uses GLib's memory settings backend).
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            environment_.erase(name);
        }
    }

    // Ends the client as the user's session would, and checks it left cleanly.
    void end(ChildProcess& client) {
        client.signal(SIGTERM);
        const auto status = client.wait(deadline());
        ASSERT_TRUE(status) << "the client did not end on SIGTERM\n" << report(client);
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(client);
        ASSERT_TRUE(client.read_to_end(deadline()));
    }

    // Waits until the online start page's load has ended and checks that it loaded.
    void expect_loaded(ChildProcess& client, const std::string& url) {
        const auto settled = client.wait_for_line(load_settled(url), 0, deadline());
        ASSERT_TRUE(settled) << url << "\n" << report(client);
        EXPECT_TRUE(load_line("load-finished", url)(client.lines()[*settled])) << report(client);
    }
};

TEST_F(OnlineStartPage, IsAnsweredFromTheEmbeddedFrontEndInTheHttpsOrigin) {
    ChildProcess* launched = launch(WRENHOLM_SMOKE_CLIENT);
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;
    // The bootstrap page enters the default line, "edgeone": the maker's app host.
    ASSERT_NO_FATAL_FAILURE(expect_loaded(client, app_url()));

    const std::string origin = "https://" + std::string(build_settings::app_host);
    const struct {
        std::string step;
        std::string expected;
    } steps[] = {
        {"origin", "smoke online origin is " + origin},
        {"source", "smoke online source is bundled"},
    };
    for (const auto& s : steps) {
        const auto seen = client.wait_for_line(online_step(s.step), 0, deadline());
        ASSERT_TRUE(seen) << s.step << "\n" << report(client);
        EXPECT_EQ(console_message(client.lines()[*seen]), s.expected) << report(client);
    }
    // A command that only the online front end may call answers (the bootstrap page's own call of it
    // was refused): the page has the capabilities of the remote origin.
    const auto status = client.wait_for_line(online_step("overlay_status"), 0, deadline());
    ASSERT_TRUE(status) << report(client);
    EXPECT_TRUE(console_message(client.lines()[*status])->starts_with("smoke online overlay_status ok "))
        << report(client);
    end(client);
}

TEST_F(OnlineStartPage, TheShippedProgramLoadsItsEmbeddedStartPage) {
    ChildProcess* launched = launch(WRENHOLM_LAUNCHER);
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;
    ASSERT_NO_FATAL_FAILURE(expect_loaded(client, app_url()));
    // The trace the cold-load measurement times the page by: asked for first, then its document's
    // answer, then the end of its load; WebKit's start comes after the ask.
    const auto asked = client.wait_for_line(load_line("address", app_url()), 0, deadline());
    ASSERT_TRUE(asked) << report(client);
    const auto started = client.wait_for_line(load_line("load-started", app_url()), 0, deadline());
    ASSERT_TRUE(started) << report(client);
    EXPECT_LT(*asked, *started) << report(client);
    const auto answered = client.wait_for_line(load_line("response", app_url()), *asked, deadline());
    ASSERT_TRUE(answered) << report(client);
    EXPECT_TRUE(client.wait_for_line(load_line("load-finished", app_url()), *answered, deadline())) << report(client);
    end(client);
}

}  // namespace
}  // namespace wrenholm::program_test
