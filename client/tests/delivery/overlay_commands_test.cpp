/*
 * Tests the overlay commands (overlay_status, overlay_mark_ok and overlay_apply) as windows call
 * them through the delivery routes. The fixture starts the shell and puts the main window on an
 * app-host page. A test writes state.json and starts the overlay for base version 3.0.10. call()
 * then dispatches one invocation and alternates the loop with the "update" executor until both are
 * idle, returning compact JSON or the error text. The cases cover which windows and pages may
 * call, a missing overlay, the status fields, confirmation with removal of the previous folder,
 * reported failures, progress events in the calling page and jobs dropped with the App.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "delivery/delivery_routes.h"
#include "delivery/overlay_commands.h"
#include "delivery/overlay_fixture.h"
#include "delivery/update_package.h"
#include "shell/shell_fixture.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using testing::make_update_package;
using testing::read_file;
using testing::state_text;
using testing::write_file;

// SetUp opens this app-host page in the main window, so calls are allowed unless a test navigates
// elsewhere. The query and fragment do not affect the check.
const std::string kClassroomPage = "https://" + testing::app_host() + "/classroom/index.html?x=1#top";
// The fake HTTP client is scripted to serve the update package at this URL.
const std::string kOverlayPackageUrl = "https://" + testing::main_host() + "/overlay/8.zip";

class OverlayCommandsTest : public testing::ShellFixture {
protected:
    void SetUp() override {
        start();
        ASSERT_TRUE(sim.desktop.navigate("main", kClassroomPage));
        sim.loop.run_until_idle();
    }

    // Holds state.json and the "current" and "previous" version folders.
    [[nodiscard]] fs::path root() const { return data_dir() / "overlay"; }
    // Makes a folder look like an installed version: a marker holding the version, and a manifest
    // on base 3.0.10 with no files and no deletions.
    void put_version(std::string_view folder, std::string_view version) const {
        write_file(root() / folder / "marker.txt", version);
        write_file(root() / folder / "overlay-manifest.json",
                   R"({"version":")" + std::string(version) + R"(","base_version":"3.0.10","deleted":[],"files":[]})");
    }
    // The state is written before the overlay starts, so the overlay begins from it.
    void start_overlay_with(const State& stored) {
        write_file(root() / "state.json", state_text(stored));
        overlay = start_overlay(*app, "3.0.10");
    }

    // One call through the delivery routes from a window: its answer (compact JSON or "error: ...")
    // once the loop and the update worker have nothing left to do.
    std::string call(std::string command, std::string_view args = "{}", std::string label = "main") {
        // Loops because each executor job may post work back to the loop, and that work may queue
        // more update jobs. The loop stops only when an executor round runs nothing.
        auto answer = std::make_shared<std::optional<Result<Json>>>();
        Invocation invocation{std::move(command), *parse_json_strict(args), std::move(label), "",
                              Reply([answer](Result<Json> value) { *answer = std::move(value); })};
        EXPECT_TRUE(dispatch_with(delivery_command_routes(), *app, invocation));
        do {
            sim.loop.run_until_idle();
        } while (sim.workers.run_executor("update") > 0);
        if (!answer->has_value()) return "<unanswered>";
        // The answer nests three levels: the optional (was it answered), the Result (success or
        // error) and the Json value.
        return **answer ? to_json_compact(***answer) : "error: " + (*answer)->error().message;
    }

    std::shared_ptr<Overlay> overlay;
};

// Allowed: https in any letter case, exactly the main or the app host, and the default port 443
// written out or left implicit. Refused: plain http, another port, a subdomain, the host only
// inside a query, the local bootstrap page, about:blank and any window other than main. An allowed
// caller with empty apply arguments gets the argument error instead, so the caller check comes
// first.
TEST_F(OverlayCommandsTest, OnlyTheMainWindowOnAMakerPageMayCall) {
    start_overlay_with({"3.0.10", "", "", "", false});
    struct Case {
        std::string label;
        std::string page;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"main", "https://" + testing::main_host() + "/", true},
        {"main", "https://" + testing::app_host() + ":443/any/path?q=1#f", true},
        {"main", "HTTPS://" + testing::main_host() + "/", true},
        {"main", "http://" + testing::main_host() + "/", false},
        {"main", "https://" + testing::main_host() + ":8443/", false},
        {"main", "https://cdn." + testing::main_host() + "/", false},
        {"main", "https://evil.test/?to=https://" + testing::main_host() + "/", false},
        {"main", "http://wrenholm.localhost/desktop-bootstrap.html", false},
        {"main", "about:blank", false},
        {"mini", "https://" + testing::main_host() + "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " " + c.page);
        ASSERT_TRUE(sim.desktop.navigate(c.label, c.page));
        sim.loop.run_until_idle();
        const std::string refused = "error: 覆盖层命令只允许双生产线路的主窗口调用";
        EXPECT_EQ(call("overlay_status", "{}", c.label) == refused, !c.allowed);
        EXPECT_EQ(call("overlay_mark_ok", "{}", c.label) == refused, !c.allowed);
        const std::string apply = call("overlay_apply", R"({"url":"","version":"","baseVersion":"","sha256":""})", c.label);
        EXPECT_EQ(apply, c.allowed ? "error: 更新参数不完整" : refused);
    }
    // An unknown window label fails before any page check, with an error of its own.
    EXPECT_EQ(call("overlay_status", "{}", "ghost"), "error: current webview is not a WebviewWindow");
    // Arguments are taken in their order before the body runs.
    EXPECT_EQ(call("overlay_apply", R"({"url":"u","version":1})"),
              "error: invalid args `version` for command `overlay_apply`: invalid type: integer `1`, expected a string");
}

// No overlay was started, so every command, even apply with complete arguments, answers with the
// uninitialised error.
TEST_F(OverlayCommandsTest, WithoutAnOverlayEachCommandSaysSo) {
    for (const std::string command : {"overlay_status", "overlay_mark_ok"}) {
        EXPECT_EQ(call(command), "error: 覆盖层未初始化");
    }
    EXPECT_EQ(call("overlay_apply", R"({"url":"","version":"8","baseVersion":"3.0.10","sha256":"x"})"),
              "error: 覆盖层未初始化");
}

// With no installed or pending version, both of those fields are empty strings, and
// progressSupported is true.
TEST_F(OverlayCommandsTest, StatusAnswersTheVersionsInItsOrder) {
    start_overlay_with({"3.0.10", "", "", "", false});
    EXPECT_EQ(call("overlay_status"),
              R"({"baseVersion":"3.0.10","currentVersion":"","pendingVersion":"","progressSupported":true})");
}

// Trace: current 8, previous 7 and pending 8 become current 8 with previous and pending cleared.
// This is saved on the loop at once. The previous folder stays until one update job runs, and only
// then does the answer, null, arrive.
TEST_F(OverlayCommandsTest, MarkOkConfirmsAPendingVersionAndRemovesPreviousOffTheLoop) {
    put_version("current", "8");
    put_version("previous", "7");
    // Marked as seen by this start.
    start_overlay_with({"3.0.10", "8", "7", "8", false});

    auto answer = std::make_shared<std::optional<Result<Json>>>();
    Invocation invocation{"overlay_mark_ok", Json::object(), "main", "",
                          Reply([answer](Result<Json> value) { *answer = std::move(value); })};
    ASSERT_TRUE(dispatch_with(delivery_command_routes(), *app, invocation));
    sim.loop.run_until_idle();
    // Confirmed and saved on the loop; the folder waits for the update worker, and so does the answer.
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "", "", false}));
    EXPECT_EQ(read_file(root() / "state.json"), state_text({"3.0.10", "8", "", "", false}));
    EXPECT_TRUE(fs::exists(root() / "previous"));
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(sim.workers.run_executor("update"), 1u);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(to_json_compact(***answer), "null");
    EXPECT_FALSE(fs::exists(root() / "previous"));

    // With nothing pending nothing is written, and a "previous" folder stays.
    put_version("previous", "7");
    // A second call with nothing pending makes zero file changes, and the newly written previous
    // folder survives.
    sim.files.reset_counting();
    EXPECT_EQ(call("overlay_mark_ok"), "null");
    EXPECT_EQ(sim.files.changes(), 0u);
    EXPECT_TRUE(fs::exists(root() / "previous"));
}

// A failed save returns the OS error and leaves previous and pending as they were, with the last
// state flag set to true. A failed removal reports its error after the state is already confirmed
// and saved. So the third call finds nothing pending and leaves the folder in place.
TEST_F(OverlayCommandsTest, MarkOkReportsAFolderLeftBehindAndASaveThatFailed) {
    put_version("current", "8");
    put_version("previous", "7");
    // Marked as seen by this start.
    start_overlay_with({"3.0.10", "8", "7", "8", false});
    sim.fail("fs.write_atomically", "No space left on device (os error 28)");
    EXPECT_EQ(call("overlay_mark_ok"), "error: No space left on device (os error 28)");
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "7", "8", true}));
    EXPECT_TRUE(fs::exists(root() / "previous"));
    sim.heal("fs.write_atomically");

    sim.fail("fs.remove_all", "Permission denied (os error 13)");
    EXPECT_EQ(call("overlay_mark_ok"), "error: Permission denied (os error 13)");
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "", "", false}));
    sim.heal("fs.remove_all");
    // Confirmed already: the next call finds nothing pending and leaves the folder.
    EXPECT_EQ(call("overlay_mark_ok"), "null");
    EXPECT_TRUE(fs::exists(root() / "previous"));
}

// The confirmation's removal waits on the update worker when apply queues behind it. Previous ends
// up holding marker 8, the former current, which shows the old previous (7) was removed before the
// update moved the current folder there.
TEST_F(OverlayCommandsTest, AConfirmationRemovesTheOldPreviousBeforeTheNextUpdateFillsItAgain) {
    put_version("current", "8");
    put_version("previous", "7");
    start_overlay_with({"3.0.10", "8", "7", "8", false});
    auto confirmed = std::make_shared<std::optional<Result<Json>>>();
    Invocation invocation{"overlay_mark_ok", Json::object(), "main", "",
                          Reply([confirmed](Result<Json> value) { *confirmed = std::move(value); })};
    ASSERT_TRUE(dispatch_with(delivery_command_routes(), *app, invocation));
    sim.loop.run_until_idle();

    const auto package = make_update_package("9", {{"index.html", "<p>9"}});
    sim.http.script(kOverlayPackageUrl, testing::body_answer(package.bytes, package.bytes.size()));
    EXPECT_EQ(call("overlay_apply", R"({"url":")" + kOverlayPackageUrl +
                                        R"(","version":"9","baseVersion":"3.0.10","sha256":")" + package.sha256 + R"("})"),
              "null");
    ASSERT_TRUE(confirmed->has_value());
    EXPECT_TRUE(confirmed->value().has_value());
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "9", "8", "9", false}));
    EXPECT_EQ(read_file(root() / "previous" / "marker.txt"), "8");
    EXPECT_EQ(read_file(root() / "current" / "index.html"), "<p>9");
}

// The package has no stated length and arrives in two pieces. The events are: downloading 0 of an
// unknown total, downloading all n bytes, then verifying and installing with the total known.
// After the update, status shows 8 as both the current and the pending version.
TEST_F(OverlayCommandsTest, ApplySendsItsProgressToTheCallingPage) {
    start_overlay_with({"3.0.10", "", "", "", false});
    const auto package = make_update_package("8", {{"index.html", "<p>8"}});
    // No stated length, and the body in two pieces.
    sim.http.script(kOverlayPackageUrl, testing::body_answer(package.bytes, std::nullopt, package.bytes.size() / 2 + 1));
    const std::string args = R"({"url":")" + kOverlayPackageUrl + R"(","version":"8","baseVersion":"3.0.10","sha256":")" +
                             package.sha256 + R"("})";
    // Only the scripts evaluated after this point are compared.
    const std::size_t earlier = window("main").sim_webview().evaluated_scripts().size();
    EXPECT_EQ(call("overlay_apply", args), "null");
    const std::string n = std::to_string(package.bytes.size());
    const auto event = [](const std::string& detail) {
        return "window.dispatchEvent(new CustomEvent('wrenholm:overlay-progress', {detail:" + detail + "}));";
    };
    // The virtual clock stood still, so no report between the first and the last piece.
    const auto& scripts = window("main").sim_webview().evaluated_scripts();
    EXPECT_EQ(std::vector<std::string>(scripts.begin() + static_cast<std::ptrdiff_t>(earlier), scripts.end()),
              (std::vector<std::string>{
                  event(R"({"downloaded":0,"phase":"downloading","total":null,"version":"8"})"),
                  event(R"({"downloaded":)" + n + R"(,"phase":"downloading","total":null,"version":"8"})"),
                  event(R"({"downloaded":)" + n + R"(,"phase":"verifying","total":)" + n + R"(,"version":"8"})"),
                  event(R"({"downloaded":)" + n + R"(,"phase":"installing","total":)" + n + R"(,"version":"8"})"),
              }));
    EXPECT_EQ(call("overlay_status"),
              R"({"baseVersion":"3.0.10","currentVersion":"8","pendingVersion":"8","progressSupported":true})");
}

// The update worker is the App's: a job still waiting on it when the App goes is dropped with it (and
// answers so), never run later against an App that is gone.
TEST_F(OverlayCommandsTest, AnUpdateWaitingWhenTheAppGoesIsDroppedWithIt) {
    start_overlay_with({"3.0.10", "", "", "", false});
    const auto package = make_update_package("8", {{"index.html", "<p>8"}});
    sim.http.script(kOverlayPackageUrl, testing::body_answer(package.bytes, package.bytes.size()));
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    Invocation invocation{"overlay_apply",
                          *parse_json_strict(R"({"url":")" + kOverlayPackageUrl + R"(","version":"8","baseVersion":"3.0.10","sha256":")" +
                                             package.sha256 + R"("})"),
                          "main", "", Reply([answer](Result<Json> value) { *answer = std::move(value); })};
    ASSERT_TRUE(dispatch_with(delivery_command_routes(), *app, invocation));
    ASSERT_EQ(sim.workers.executor_pending("update"), 1u);

    app.reset();
    EXPECT_EQ(sim.workers.executor_pending("update"), 0u);
    EXPECT_EQ(sim.workers.run_all(), 0u);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->error().message, "更新任务失败: the update job was dropped before it ended");
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "", "", "", false}));
}

TEST(OverlayProgressScript, KeepsAVersionWithQuotesInsideItsString) {
    EXPECT_EQ(overlay_progress_script("8\"'); alert(1); ('\\", "installing", 5, 5),
              "window.dispatchEvent(new CustomEvent('wrenholm:overlay-progress', "
              R"({detail:{"downloaded":5,"phase":"installing","total":5,"version":"8\"'); alert(1); ('\\"}}));)");
    EXPECT_EQ(overlay_progress_script("</script>", "downloading", 0, std::nullopt),
              "window.dispatchEvent(new CustomEvent('wrenholm:overlay-progress', "
              R"({detail:{"downloaded":0,"phase":"downloading","total":null,"version":"\u003c/script>"}}));)");
}

}  // namespace
}  // namespace wrenholm
