/*
 * Tests the main window's web view setup and the init script it injects, driving the simulated
 * platform through ShellFixture. set_up_main runs setup_main_webview with a handler that records
 * each request URI and passes it on to the network. The tests compare the "main.webview." log
 * entries against an exact order: two resource filters, the handler, then navigation to the
 * bootstrap page. The failure tests make one of those operations fail and check that setup stops
 * there with one blocking box. The script tests check the script's line layout, then run it in
 * node against a fake document to see which link clicks are redirected.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/json.h"
#include "build_settings.h"
#include "shell/main_webview.h"
#include "shell/node_runner.h"
#include "shell/shell_fixture.h"
#include "build_hosts.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

using testing::ShellFixture;

class MainWebviewTest : public ShellFixture {
protected:
    // Each test starts the simulated client with default options, so the "main" window exists
    // before set_up_main looks it up.
    void SetUp() override { start(); }

    void set_up_main() {
        setup_main_webview(
            *app,
            [this](const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
                // Recording the URI lets tests see which requests reached the handler; passing to
                // the network is what the second test sees as the Network outcome state.
                handled.push_back(request.uri);
                reply->pass_to_network();
            },
            window("main").webview());
        // Running the loop until idle makes the setup's queued work happen before any test reads
        // the log or the view's URL.
        sim.loop.run_until_idle();
    }

    // Only entries with the "main.webview." prefix are kept, so log lines from other windows or
    // subsystems cannot break the exact list comparisons.
    std::vector<std::string> webview_log() const {
        std::vector<std::string> entries;
        for (const std::string& entry : sim.log()) {
            if (entry.starts_with("main.webview.")) entries.push_back(entry);
        }
        return entries;
    }

    const std::string main_filter = testing::main_host_url("/*");
    const std::string app_filter = testing::app_host_url("/*");
    const std::string bootstrap = "http://wrenholm.localhost/desktop-bootstrap.html";
    std::vector<std::string> handled;
};

TEST_F(MainWebviewTest, AddsBothFiltersThenTheHandlerThenGoesToTheBootstrapPage) {
    set_up_main();
    EXPECT_EQ(webview_log(), (std::vector<std::string>{
                                 "main.webview.add_resource_filter " + main_filter,
                                 "main.webview.add_resource_filter " + app_filter,
                                 "main.webview.set_resource_handler",
                                 "main.webview.navigate " + bootstrap,
                             }));
    // The view's URL confirms the navigation took effect, and an empty dialog list shows that a
    // successful setup reports nothing.
    EXPECT_EQ(window("main").sim_webview().url(), bootstrap);
    EXPECT_TRUE(sim.dialogs.boxes().empty());
}

// Only URLs under the filtered hosts reach the handler: after a request to another host, handled
// still holds just the first URL.
TEST_F(MainWebviewTest, RequestsToTheMakersHostsReachTheAttachedHandler) {
    set_up_main();
    const std::string url = testing::app_host_url("/index.html");
    const auto outcome = sim.desktop.request("main", "GET", url);
    EXPECT_EQ(outcome->state, SimResourceOutcome::State::Network);
    EXPECT_EQ(handled, std::vector<std::string>{url});
    (void)sim.desktop.request("main", "GET", "https://elsewhere.example/index.html");
    EXPECT_EQ(handled, std::vector<std::string>{url});
}

// One failure case: the operation name given to sim.fail, and the log expected from it, in which
// the failing entry carries a " [failed]" suffix.
struct FailingStep {
    std::string operation;
    std::vector<std::string> expected;  // the web view's operations that were attempted
};

// Each step fails one operation: the ones before it are logged normally, the failing one is
// marked, and none after it is attempted.
TEST_F(MainWebviewTest, TheFirstFailureStopsTheSetUpAndShowsOneBlockingBox) {
    const std::vector<FailingStep> steps = {
        {"main.webview.add_resource_filter", {"main.webview.add_resource_filter " + main_filter + " [failed]"}},
        {"main.webview.set_resource_handler",
         {"main.webview.add_resource_filter " + main_filter, "main.webview.add_resource_filter " + app_filter,
          "main.webview.set_resource_handler [failed]"}},
        {"main.webview.navigate",
         {"main.webview.add_resource_filter " + main_filter, "main.webview.add_resource_filter " + app_filter,
          "main.webview.set_resource_handler", "main.webview.navigate " + bootstrap + " [failed]"}},
    };
    for (const FailingStep& step : steps) {
        SCOPED_TRACE(step.operation);
        // The log is cleared per step but the dialog list is not, so the new box is counted
        // against boxes_before.
        sim.clear_log();
        const std::size_t boxes_before = sim.dialogs.boxes().size();
        sim.fail(step.operation, "boom");
        set_up_main();
        // Healing right after the setup keeps the next step from also failing at this operation.
        sim.heal(step.operation);
        EXPECT_EQ(webview_log(), step.expected);
        const auto boxes = sim.dialogs.boxes();
        ASSERT_EQ(boxes.size(), boxes_before + 1);
        EXPECT_EQ(boxes.back().title, "客户端启动失败");
        // The box text is a fixed message, a newline, then the failure's own message, here "boom".
        EXPECT_EQ(boxes.back().text, "无法载入内置资源，请重新安装客户端。\nboom");
        EXPECT_TRUE(boxes.back().blocking);
        // After a failure the view is left at the app host root, the URL it had before setup.
        EXPECT_EQ(window("main").sim_webview().url(), testing::app_host_url("/"));
    }
}

// The script must open with three "// " comment lines, then the marker assignment, then the click
// listener, with no comment line after the listener begins.
TEST(MainWebviewScript, HasThreeCommentLinesAndTheMarker) {
    const std::string script = main_webview_init_script();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < script.size();) {
        const std::size_t end = script.find('\n', start);
        lines.push_back(script.substr(start, end - start));
        start = end + 1;
    }
    // Five lines is the least that holds the three comments, the marker and the listener line.
    ASSERT_GE(lines.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[static_cast<std::size_t>(i)].starts_with("// ")) << lines[static_cast<std::size_t>(i)];
    EXPECT_EQ(lines[3], "window.__QUORVANE_DESKTOP__ = true;");
    EXPECT_TRUE(lines[4].starts_with("document.addEventListener(\"click\", "));
    // The search starts at the listener line, so any "// " found would be a comment after it.
    EXPECT_EQ(script.find("// ", script.find(lines[4])), std::string::npos);
}

// The script runs in node against a fake document: each case clicks one link and reports whether
// the click was cancelled and where the page was sent.
constexpr std::string_view kClickHarness = R"JS(
const fs = require("fs");
const listeners = [];
globalThis.window = { location: { href: "about:blank" } };
globalThis.document = { addEventListener(type, listener, options) { listeners.push({ type, listener, options }); } };
(0, eval)(fs.readFileSync(__dirname + "/init.js", "utf8"));
if (window.__QUORVANE_DESKTOP__ !== true) throw new Error("marker missing");
if (listeners.length !== 1 || listeners[0].type !== "click" || listeners[0].options !== undefined) throw new Error("listener");
const cases = JSON.parse(fs.readFileSync(__dirname + "/cases.json", "utf8"));
const results = cases.map((c) => {
  window.location.href = "about:blank";
  let cancelled = false;
  const link = c.href === null ? null : { href: new URL(c.href).href };
  const target = c.noClosest ? {} : { closest: (selector) => (selector === "a[href]" ? link : null) };
  listeners[0].listener({ target, defaultPrevented: !!c.prevented, preventDefault() { cancelled = true; } });
  return { cancelled, location: window.location.href };
});
process.stdout.write(JSON.stringify(results));
)JS";

// Each case clicks one link, and an empty expected_location means the click is left alone. The
// harness builds link.href with new URL, so the ":443" case is expected without its port and the
// upper-case host in lower case.
TEST(MainWebviewScript, SendsOnlyShareLinksThroughTheNavigationFilter) {
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    const std::string first_share = testing::first_share_host();
    const std::string second_share = testing::second_share_host();
    struct Case {
        std::string href;
        bool prevented = false;
        bool no_closest = false;
        std::string expected_location;  // empty: the click takes its normal course
    };
    // The last two cases are a share link whose event is already defaultPrevented, and a target
    // without closest; neither may be redirected.
    const std::vector<Case> cases = {
        {"https://" + first_share + "/s/1AbC?pwd=x1#list", false, false, "https://" + first_share + "/s/1AbC?pwd=x1#list"},
        {"https://" + second_share + "/s/9f8e7d", false, false, "https://" + second_share + "/s/9f8e7d"},
        {"https://" + first_share + ":443/s/1AbC", false, false, "https://" + first_share + "/s/1AbC"},
        {"https://" + upper(first_share) + "/s/x", false, false, "https://" + first_share + "/s/x"},
        {"http://" + first_share + "/s/1AbC", false, false, ""},
        {"https://" + first_share + ":8443/s/1AbC", false, false, ""},
        {"https://user@" + first_share + "/s/1AbC", false, false, ""},
        {"https://:secret@" + first_share + "/s/1AbC", false, false, ""},
        {"https://" + first_share + "/s/", false, false, ""},
        {"https://" + first_share + "/s", false, false, ""},
        {"https://" + first_share + "/s/a/b", false, false, ""},
        {"https://" + first_share + "/share/init?surl=x", false, false, ""},
        {"https://x" + first_share + "/s/1AbC", false, false, ""},
        {testing::main_host_url("/s/1AbC"), false, false, ""},
        {"https://" + first_share + "/s/1AbC", true, false, ""},
        {"https://" + first_share + "/s/1AbC", false, true, ""},
    };
    Json list = Json::array();
    for (const Case& c : cases) list.push_back({{"href", c.href}, {"prevented", c.prevented}, {"noClosest", c.no_closest}});
    list.push_back({{"href", nullptr}, {"prevented", false}, {"noClosest", false}});

    // run_node writes the three files into one fresh folder and runs the first, which reads
    // init.js and cases.json from its own directory.
    const auto run = testing::run_node({{"harness.js", std::string(kClickHarness)},
                                        {"init.js", main_webview_init_script()},
                                        {"cases.json", to_json_compact(list)}});
    // A non-zero exit includes the harness throwing when the marker is missing or the listener was
    // not registered exactly once for "click" without options.
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto results = parse_json_strict(run.output);
    ASSERT_TRUE(results.has_value()) << run.output;
    // One result per case, plus one for the null-href case.
    ASSERT_EQ(results->size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].href);
        const Json& result = (*results)[i];
        // The click is cancelled exactly when a redirect is expected, and otherwise the location
        // stays at about:blank.
        EXPECT_EQ(result["cancelled"].get<bool>(), !cases[i].expected_location.empty());
        EXPECT_EQ(result["location"].get<std::string>(),
                  cases[i].expected_location.empty() ? "about:blank" : cases[i].expected_location);
    }
    EXPECT_FALSE(results->back()["cancelled"].get<bool>());
}

}  // namespace
}  // namespace wrenholm
