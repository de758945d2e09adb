/*
 * Drives the classroom tools float through the companion fixture's simulated desktop and loop
 * clock, calling its commands as named callers and reading both the answers and the simulator's
 * step log. Opening checks caller, snapshot and layout before touching any window, then stores the
 * snapshot and starts a numbered generation whose pulses go to the main page one at a time, each
 * waiting for its acknowledgement. The stored snapshot ages from its last store, and publishes,
 * reads and tool operations are each checked against that age, the stored scope and the caller.
 * Closing, a main page load that starts, or a pulse that cannot be handed over ends the opening.
 * Two plain tests check the float's navigation rule and, in node, that the generated scripts carry
 * operations only as data.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion_fixture.h"
#include "companions/classroom_tools.h"
#include "companions/classroom_tools_commands.h"
#include "companions/main_window_events.h"
#include "shell/node_runner.h"
#include "build_hosts.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// The log line of the first pulse of the first opening, generation 1 and pulse 1; the optional
// call does nothing on a page that has not set the hook.
constexpr std::string_view kPulse1 = "main.webview.eval window.__classroomFloatPulse?.(1,1)";

// Builds a snapshot with the given scope and the timer, draw and sound objects the opening check
// requires; `extra` is spliced in raw before the closing brace, so it must begin with a comma, as
// in ,"tool":"draw". With the defaults it has no tool and a stopped timer, which opens at 320x400.
Json snapshot(std::string_view scope = "class-1", std::string_view extra = "") {
    return parsed(R"({"scope":")" + std::string(scope) + R"(","timer":{"running":false},"draw":{"count":2},"sound":{})" +
                  std::string(extra) + "}");
}

// Tests that loop over cases call start_companions again for each case, so a case that expects the
// window to be created finds none left over from the case before.
class ClassroomTools : public testing::CompanionFixture {
protected:
    void SetUp() override { start_companions(); }

    // Sends classroom_tools_open as `caller` and returns the answer as text: "null" on success,
    // otherwise "error: " followed by the message.
    std::string open(const Json& value = snapshot(), std::string caller = "main") {
        return call_with("classroom_tools_open", {{"snapshot", value}}, std::move(caller));
    }

    // Sends a tool operation as the float itself, the only caller classroom_tools_command accepts.
    std::string op(const Json& command) { return call_with("classroom_tools_command", {{"command", command}}, "classroom-tools"); }

    // Keeps only scripts run in the main web view, so pulses and forwarded operations can be
    // counted apart from the window steps.
    Strings evaluated_in_main() const {
        Strings scripts;
        for (const std::string& line : sim().log()) {
            if (line.starts_with("main.webview.eval ")) scripts.push_back(line);
        }
        return scripts;
    }
};

// A first opening creates the window hidden, with no position and no centring, then unminimizes,
// shows and focuses it in that order. It loads the float page from the local origin, moves the
// generation from 0 to 1 and stores the snapshot unchanged.
TEST_F(ClassroomTools, OpeningMakesTheFloatWithItsSettingsAndShowsIt) {
    EXPECT_EQ(open(), "null");
    EXPECT_EQ(sim().log(), (Strings{"classroom-tools.create", "classroom-tools.unminimize", "classroom-tools.show",
                                  "classroom-tools.set_focus"}));
    WindowSim& float_window = window("classroom-tools");
    const WindowSpec& spec = float_window.spec();
    EXPECT_EQ(spec.url, "classroom-float.html");
    EXPECT_FALSE(spec.url_is_external);
    EXPECT_EQ(spec.title, "萤石课苑 · 课堂工具");
    EXPECT_EQ(spec.size, (LogicalSize{320, 400}));
    EXPECT_EQ(spec.min_size, (LogicalSize{280, 96}));
    EXPECT_FALSE(spec.decorations);
    EXPECT_TRUE(spec.always_on_top);
    EXPECT_TRUE(spec.skip_taskbar);
    EXPECT_FALSE(spec.minimizable);
    EXPECT_TRUE(spec.resizable);
    EXPECT_FALSE(spec.visible);
    EXPECT_FALSE(spec.center);
    EXPECT_FALSE(spec.position.has_value());
    EXPECT_TRUE(float_window.visible());
    EXPECT_TRUE(float_window.has_event_handler());
    EXPECT_EQ(float_window.sim_webview().url(), "http://wrenholm.localhost/classroom-float.html");
    EXPECT_EQ(tools->pulse().generation, 1u);
    EXPECT_EQ(to_json_compact(tools->stored()->snapshot), to_json_compact(snapshot()));
}

// Each refusal, whether it comes from a caller other than main, a snapshot missing sound, a timer
// that is not an object or an unknown tool, leaves no window step in the log, no stored snapshot
// and generation 0.
TEST_F(ClassroomTools, OpeningChecksCallerSnapshotAndLayoutBeforeAnythingChanges) {
    struct Case {
        std::string caller;
        Json value;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"mini", snapshot(), "error: 课堂浮窗调用来源无效"},
        {"main", parsed(R"({"scope":"c","timer":{},"draw":{}})"), "error: 课堂浮窗数据无效"},
        {"main", parsed(R"({"scope":"c","timer":"x","draw":{},"sound":{}})"), "error: 课堂浮窗数据无效"},
        {"main", snapshot("c", R"(,"tool":"sound")"), "error: 未知浮窗布局"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.value, c.caller), c.answer) << to_json_compact(c.value);
    }
    // A missing snapshot key fails while the arguments are decoded, before the command's own
    // checks run, which is why this message is worded differently.
    EXPECT_EQ(call("classroom_tools_open", "{}", "main"),
              "error: invalid args `snapshot` for command `classroom_tools_open`: command classroom_tools_open missing "
              "required key snapshot");
    EXPECT_TRUE(sim().log().empty());
    EXPECT_FALSE(tools->has_snapshot());
    EXPECT_EQ(tools->pulse().generation, 0u);
}

TEST_F(ClassroomTools, TheFloatIsSizedForTheSnapshotsTool) {
    struct Case {
        std::string extra_and_timer;
        LogicalSize size;
    };
    const std::vector<Case> cases = {
        {R"({"scope":"c","timer":{"running":true},"draw":{},"sound":{}})", {480, 112}},
        {R"({"scope":"c","timer":{"running":false},"draw":{},"sound":{}})", {320, 400}},
        {R"({"scope":"c","timer":{},"draw":{},"sound":{}})", {320, 400}},
        {R"({"scope":"c","tool":"draw","timer":{},"draw":{"count":4},"sound":{}})", {420, 528}},
        {R"({"scope":"c","tool":"draw","timer":{},"draw":{"count":3},"sound":{}})", {360, 452}},
        {R"({"scope":"c","tool":"draw","timer":{},"draw":{"count":4.0},"sound":{}})", {360, 452}},
        {R"({"scope":"c","tool":"draw","timer":{},"draw":{"count":-5},"sound":{}})", {360, 452}},
        {R"({"scope":"c","tool":"garden","timer":{},"draw":{},"sound":{}})", {340, 464}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra_and_timer);
        // A fresh set for each case, so each opening creates the window from this case's snapshot.
        start_companions();
        ASSERT_EQ(open(parsed(c.extra_and_timer)), "null");
        EXPECT_EQ(window("classroom-tools").spec().size, c.size);
    }
}

// Reopening skips create, drops the unacknowledged pulse 1, starts generation 2 and replaces the
// stored snapshot with the new scope.
TEST_F(ClassroomTools, ReopeningReusesTheWindowAndStartsTheNextGeneration) {
    ASSERT_EQ(open(), "null");
    sim().loop.advance(milliseconds(50));
    ASSERT_EQ(tools->pulse().pending_pulse, 1u);
    ASSERT_TRUE(window("classroom-tools").set_size({700, 700}));
    sim().clear_log();

    EXPECT_EQ(open(snapshot("class-2", R"(,"tool":"draw")")), "null");
    EXPECT_EQ(sim().log(), (Strings{"classroom-tools.unminimize", "classroom-tools.show", "classroom-tools.set_focus"}));
    // The size the window was given stays, and no set_size is logged, even though the new snapshot
    // names the draw tool.
    EXPECT_EQ(window("classroom-tools").size(), (PhysicalSize{700, 700}));
    EXPECT_EQ(tools->pulse().generation, 2u);
    EXPECT_FALSE(tools->pulse().pending_pulse.has_value());
    EXPECT_EQ(tools->stored()->snapshot["scope"], "class-2");

    sim().loop.advance(milliseconds(50));
    // Pulse ids keep counting across generations: the first pulse of generation 2 is id 2,
    // following pulse 1 of generation 1.
    EXPECT_EQ(evaluated_in_main(), (Strings{"main.webview.eval window.__classroomFloatPulse?.(2,2)"}));
}

// A failing step answers with its error, but the new snapshot is already stored and the generation
// stays as it was, so no pulsing starts. Every case but create opens once first, so that the
// window exists and the failing later step is reached.
TEST_F(ClassroomTools, AFailedStepLeavesTheSnapshotStoredAndStartsNoOpening) {
    for (const std::string failing : {"classroom-tools.create", "classroom-tools.unminimize", "classroom-tools.show",
                                      "classroom-tools.set_focus"}) {
        SCOPED_TRACE(failing);
        start_companions();
        if (failing != "classroom-tools.create") {
            ASSERT_EQ(open(snapshot("old")), "null");
        }
        const std::uint64_t generation = tools->pulse().generation;
        sim().fail(failing, "no display");
        EXPECT_EQ(open(snapshot("new")), "error: no display");
        EXPECT_EQ(tools->stored()->snapshot["scope"], "new");
        EXPECT_EQ(tools->pulse().generation, generation);
        sim().heal(failing);
    }
    // The later steps are not tried once one failed.
    start_companions();
    ASSERT_EQ(open(), "null");
    sim().fail("classroom-tools.unminimize", "gone");
    sim().clear_log();
    EXPECT_EQ(open(), "error: gone");
    EXPECT_EQ(sim().log(), (Strings{"classroom-tools.unminimize [failed]"}));
}

// The first pulse goes out 50 ms after opening, and the next one only 50 ms after the previous
// pulse is acknowledged.
TEST_F(ClassroomTools, PulsesGoOutOneAtATimeOnTheLoopClock) {
    ASSERT_EQ(open(), "null");
    sim().loop.advance(milliseconds(49));
    EXPECT_TRUE(evaluated_in_main().empty());
    sim().loop.advance(milliseconds(1));
    EXPECT_EQ(evaluated_in_main(), (Strings{std::string(kPulse1)}));

    // Unacknowledged: no further pulse, however long it waits; the float stays open.
    sim().loop.advance(milliseconds(1000));
    EXPECT_EQ(evaluated_in_main().size(), 1u);
    EXPECT_TRUE(window("classroom-tools").visible());

    // A stale or mismatched acknowledgement changes nothing.
    EXPECT_EQ(call("classroom_tools_pulse_ack", R"({"generation":0,"pulseId":1})", "main"), "null");
    // Mismatched acknowledgements are ignored, but they still answer null rather than an error.
    EXPECT_EQ(call("classroom_tools_pulse_ack", R"({"generation":1,"pulseId":2})", "main"), "null");
    sim().loop.advance(milliseconds(100));
    EXPECT_EQ(evaluated_in_main().size(), 1u);

    EXPECT_EQ(call("classroom_tools_pulse_ack", R"({"generation":1,"pulseId":1})", "main"), "null");
    sim().clear_log();
    // The next pulse is timed from the acknowledgement, not from the first pulse, so 49 ms after
    // the acknowledgement nothing has gone out.
    sim().loop.advance(milliseconds(49));
    EXPECT_TRUE(evaluated_in_main().empty());
    sim().loop.advance(milliseconds(1));
    EXPECT_EQ(evaluated_in_main(), (Strings{"main.webview.eval window.__classroomFloatPulse?.(1,2)"}));

    // After a reset the pulse ends and no timer is left behind.
    EXPECT_EQ(call("classroom_tools_close", "{}", "main"), "null");
    sim().loop.advance(milliseconds(50));
    EXPECT_EQ(sim().loop.pending_timers(), 0u);
}

// With the main window closed, the due pulse cannot be sent: it stays pending as pulse 1 and the
// tick arms no further timer.
TEST_F(ClassroomTools, APulseWithoutTheMainWindowStaysPendingAndTheTickEnds) {
    ASSERT_EQ(open(), "null");
    ASSERT_TRUE(sim().desktop.request_close("main"));
    sim().loop.advance(milliseconds(50));
    EXPECT_EQ(tools->pulse().pending_pulse, 1u);
    EXPECT_EQ(sim().loop.pending_timers(), 0u);
}

// A pulse that cannot be handed to the main page ends the opening; one that reached the page and threw
// there leaves the float open and pulsing, whatever its exception says.
TEST_F(ClassroomTools, APulseThatCannotReachTheMainPageClosesTheFloat) {
    // Evaluation failing means the script was never handed over, and that closes the float: the
    // snapshot is dropped, the float hidden and the generation moved from 1 to 2. A throw keeps
    // the float open even when its text copies the hand-off wording, so the outcome follows which
    // step failed, not the message.
    const struct {
        const char* failing;
        const char* text;
        bool closes;
    } cases[] = {{"main.webview.eval", "page trouble", true},
                 {"main.webview.throw", "page trouble", false},
                 {"main.webview.throw", "the script did not reach the page: page trouble", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + c.text);
        start_companions();
        ASSERT_EQ(open(), "null");
        sim().fail(c.failing, c.text);
        sim().loop.advance(milliseconds(50));
        sim().loop.run_until_idle();
        sim().heal(c.failing);
        EXPECT_EQ(tools->stored().has_value(), !c.closes);
        EXPECT_EQ(window("classroom-tools").visible(), !c.closes);
        EXPECT_EQ(tools->pulse().generation, c.closes ? 2u : 1u);

        // The page acknowledges what it got; a closed float sends nothing more and leaves no timer.
        sim().clear_log();
        // In a closing case this acknowledgement names the ended generation 1 and starts nothing;
        // in an open case it lets pulse 2 follow.
        EXPECT_EQ(call("classroom_tools_pulse_ack", R"({"generation":1,"pulseId":1})", "main"), "null");
        sim().loop.advance(milliseconds(100));
        EXPECT_EQ(evaluated_in_main(),
                  c.closes ? Strings{} : Strings{"main.webview.eval window.__classroomFloatPulse?.(1,2)"});
        if (c.closes) {
            EXPECT_EQ(sim().loop.pending_timers(), 0u);
        }
    }
}

// Acknowledgement fields are decoded strictly as u64: a negative pulse id or a missing generation
// is refused during decoding, and the message names the field.
TEST_F(ClassroomTools, PulseAcknowledgementsAreTakenAsUnsignedIntegers) {
    EXPECT_EQ(call("classroom_tools_pulse_ack", R"({"generation":1,"pulseId":-1})", "main"),
              "error: invalid args `pulseId` for command `classroom_tools_pulse_ack`: invalid value: integer `-1`, "
              "expected u64");
    EXPECT_EQ(call("classroom_tools_pulse_ack", R"({"pulseId":1})", "main"),
              "error: invalid args `generation` for command `classroom_tools_pulse_ack`: command classroom_tools_pulse_ack "
              "missing required key generation");
}

// Reads expire when the age reaches 6000 ms: 5999 ms after the open still returns the snapshot,
// and 6000 ms returns null. The age restarts at each store, whether an opening or an accepted
// publish.
TEST_F(ClassroomTools, TheSnapshotIsReadForSixSecondsAfterTheLastStore) {
    ASSERT_EQ(open(), "null");
    sim().loop.advance(milliseconds(5999));
    EXPECT_EQ(call("classroom_tools_snapshot", "{}", "classroom-tools"), to_json_compact(snapshot()));
    sim().loop.advance(milliseconds(1));
    EXPECT_EQ(call("classroom_tools_snapshot", "{}", "classroom-tools"), "null");
    // Reading does not refresh it; a publish does.
    EXPECT_EQ(call_with("classroom_tools_publish", {{"snapshot", snapshot("class-1", R"(,"n":2)")}}, "main"), "null");
    EXPECT_EQ(call("classroom_tools_snapshot", "{}", "classroom-tools"), to_json_compact(snapshot("class-1", R"(,"n":2)")));
}

// Operations use a bound one millisecond later than reads: they pass at 5999 and at 6000 ms and
// are refused at 6001. A passing operation does not restart the age, or the third one would pass
// too.
TEST_F(ClassroomTools, ToolOperationsPassAtSixSecondsAndExpireJustAfter) {
    const Json toggle = parsed(R"({"type":"timerToggle","scope":"class-1"})");
    ASSERT_EQ(open(), "null");
    sim().loop.advance(milliseconds(5999));
    EXPECT_EQ(op(toggle), "null");
    sim().loop.advance(milliseconds(1));
    EXPECT_EQ(op(toggle), "null");
    sim().loop.advance(milliseconds(1));
    EXPECT_EQ(op(toggle), "error: 课堂浮窗状态已过期");
}

// A publish needs a stored snapshot, the same scope and a valid body. Refused publishes do not
// restart the age, so 3000 + 3000 ms after opening the read is already null.
TEST_F(ClassroomTools, PublishReplacesOnlyAnOpenSnapshotOfTheSameClass) {
    EXPECT_EQ(call_with("classroom_tools_publish", {{"snapshot", snapshot()}}, "main"), "error: 课堂浮窗已关闭");
    ASSERT_EQ(open(), "null");
    sim().loop.advance(milliseconds(3000));
    EXPECT_EQ(call_with("classroom_tools_publish", {{"snapshot", snapshot("class-2")}}, "main"), "error: 课堂浮窗班级已变化");
    EXPECT_EQ(call_with("classroom_tools_publish", {{"snapshot", parsed(R"({"scope":"class-1"})")}}, "main"),
              "error: 课堂浮窗数据无效");
    // The refused publishes left the old snapshot, still ageing.
    sim().loop.advance(milliseconds(3000));
    EXPECT_EQ(call("classroom_tools_snapshot", "{}", "classroom-tools"), "null");
    // An expired snapshot still belongs to the opening: a same-scope publish is accepted without
    // starting a new generation.
    EXPECT_EQ(call_with("classroom_tools_publish", {{"snapshot", snapshot()}}, "main"), "null");
    EXPECT_EQ(tools->pulse().generation, 1u);  // a publish never touches the opening

    // A main page load that has started ends the opening, and after that a publish is refused as
    // closed.
    on_main_page_load(*app, {PageLoadPhase::Started, testing::app_host_url("/")});
    EXPECT_EQ(call_with("classroom_tools_publish", {{"snapshot", snapshot()}}, "main"), "error: 课堂浮窗已关闭");
}

// Publish, acknowledge, close and show_main accept only main, while the snapshot and operation
// commands accept only the float. A refusal logs no window step and leaves the snapshot stored.
TEST_F(ClassroomTools, EachCommandTakesOnlyItsOwnCaller) {
    ASSERT_EQ(open(), "null");
    struct Case {
        std::string command;
        std::string args;
        std::string caller;
    };
    const std::vector<Case> cases = {
        {"classroom_tools_publish", R"({"snapshot":{}})", "classroom-tools"},
        {"classroom_tools_pulse_ack", R"({"generation":1,"pulseId":1})", "classroom-tools"},
        {"classroom_tools_close", "{}", "classroom-tools"},
        {"classroom_tools_show_main", "{}", "classroom-tools"},
        {"classroom_tools_show_main", "{}", "mini"},
        {"classroom_tools_snapshot", "{}", "main"},
        {"classroom_tools_command", R"({"command":{"type":"main"}})", "main"},
    };
    sim().clear_log();
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.args, c.caller), "error: 课堂浮窗调用来源无效") << c.command << " from " << c.caller;
    }
    EXPECT_TRUE(sim().log().empty());
    EXPECT_TRUE(tools->has_snapshot());
}

// The main window is unminimized, shown and focused before the mini window is hidden.
TEST_F(ClassroomTools, ShowMainBringsTheMainWindowForward) {
    ASSERT_TRUE(window("mini").show());
    sim().clear_log();
    EXPECT_EQ(call("classroom_tools_show_main", "{}", "main"), "null");
    EXPECT_EQ(sim().log(), (Strings{"main.unminimize", "main.show", "main.set_focus", "mini.hide"}));
}

// Shape checks come first. A type that is not a known name (case counts), is not a string or is
// absent, a command that is not an object, and a compact form of 4096 bytes or more are all
// unknown, even with the right scope. Only after that is the scope compared, with absent, null and
// different all read as expired, and the layout value is checked last.
TEST_F(ClassroomTools, ToolOperationsAreCheckedInOrder) {
    ASSERT_EQ(open(), "null");
    Json padded = parsed(R"({"type":"draw","scope":"class-1","pad":""})");
    // frame is the compact length with an empty pad, so a pad of 4095 - frame one-byte x's makes
    // the whole command exactly 4095 bytes, and 4096 - frame makes it one byte longer.
    const std::size_t frame = to_json_compact(padded).size();
    padded["pad"] = std::string(4095 - frame, 'x');
    Json too_long = padded;
    too_long["pad"] = std::string(4096 - frame, 'x');
    struct Case {
        Json command;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {parsed(R"({"type":"Draw","scope":"class-1"})"), "error: 未知课堂工具操作"},
        {parsed(R"({"type":7,"scope":"class-1"})"), "error: 未知课堂工具操作"},
        {parsed(R"({"scope":"class-1"})"), "error: 未知课堂工具操作"},
        {parsed(R"(["draw"])"), "error: 未知课堂工具操作"},
        {too_long, "error: 未知课堂工具操作"},
        {padded, "null"},
        {parsed(R"({"type":"draw"})"), "error: 课堂浮窗状态已过期"},
        {parsed(R"({"type":"draw","scope":null})"), "error: 课堂浮窗状态已过期"},
        {parsed(R"({"type":"draw","scope":"class-2"})"), "error: 课堂浮窗状态已过期"},
        {parsed(R"({"type":"layout","scope":"class-1","value":{"tool":"sound"}})"), "error: 未知浮窗布局"},
    };
    for (const Case& c : cases) EXPECT_EQ(op(c.command), c.answer) << to_json_compact(c.command);
}

// A layout operation resizes the float itself and is not forwarded: 420x528 for a draw value with
// count 10, 320x400 with no value. Any other operation reaches the main page's command hook as
// compact JSON, unknown fields included. A refused resize answers with its error.
TEST_F(ClassroomTools, LayoutResizesTheFloatAndOtherOperationsGoToTheMainPage) {
    ASSERT_EQ(open(), "null");
    sim().clear_log();
    EXPECT_EQ(op(parsed(R"({"type":"layout","scope":"class-1","value":{"tool":"draw","count":10}})")), "null");
    EXPECT_EQ(op(parsed(R"({"type":"layout","scope":"class-1"})")), "null");
    EXPECT_EQ(op(parsed(R"({"type":"timerToggle","scope":"class-1","extra":{"b":[1]}})")), "null");
    EXPECT_EQ(sim().log(),
              (Strings{"classroom-tools.set_size 420x528", "classroom-tools.set_size 320x400",
                       R"(main.webview.eval window.__classroomFloatCommand?.({"type":"timerToggle","scope":"class-1","extra":{"b":[1]}}))"}));
    sim().fail("classroom-tools.set_size", "resize refused");
    EXPECT_EQ(op(parsed(R"({"type":"layout","scope":"class-1"})")), "error: resize refused");
}

// After a close, operations that need the snapshot ask for a reopening, while main and close still
// work; close hides the float and tells the main page through its closed hook.
TEST_F(ClassroomTools, MainAndCloseNeedNoSnapshot) {
    ASSERT_EQ(open(), "null");
    ASSERT_EQ(call("classroom_tools_close", "{}", "main"), "null");
    EXPECT_EQ(op(parsed(R"({"type":"draw","scope":"class-1"})")), "error: 请重新打开课堂浮窗");
    ASSERT_TRUE(window("mini").show());
    sim().clear_log();
    EXPECT_EQ(op(parsed(R"({"type":"main"})")), "null");
    EXPECT_EQ(sim().log(), (Strings{"main.unminimize", "main.show", "main.set_focus", "mini.hide"}));
    sim().clear_log();
    EXPECT_EQ(op(parsed(R"({"type":"close"})")), "null");
    EXPECT_EQ(sim().log(), (Strings{"classroom-tools.hide", "main.webview.eval window.__classroomFloatClosed?.()"}));
}

// Without a main window, a forwarded operation answers with an error; the float is opened directly
// through open_tools_window with a given size.
TEST_F(ClassroomTools, ForwardedOperationsNeedTheMainWindow) {
    start_companions({.with_main = false});
    ASSERT_TRUE(open_tools_window(*app, snapshot(), {320, 400}));
    EXPECT_EQ(op(parsed(R"({"type":"drawReset","scope":"class-1"})")), "error: 萤石课苑主窗口不可用");
}

// Only the Started phase acts: it hides the float, drops the snapshot and moves to generation 2,
// and it evaluates nothing in the main page.
TEST_F(ClassroomTools, AMainPageLoadClosesTheFloatWithoutTellingAnyPage) {
    ASSERT_EQ(open(), "null");
    sim().clear_log();
    on_main_page_load(*app, {PageLoadPhase::Finished, testing::app_host_url("/")});
    EXPECT_TRUE(sim().log().empty());
    on_main_page_load(*app, {PageLoadPhase::Started, testing::app_host_url("/")});
    EXPECT_EQ(sim().log(), (Strings{"classroom-tools.hide"}));
    EXPECT_EQ(call("classroom_tools_snapshot", "{}", "classroom-tools"), "null");
    EXPECT_EQ(tools->pulse().generation, 2u);
}

// The close request is refused and the window only hidden; the snapshot is dropped and the main
// page is told through its closed hook.
TEST_F(ClassroomTools, AClosingRequestHidesTheFloatAndTellsTheMainPage) {
    ASSERT_EQ(open(), "null");
    sim().clear_log();
    EXPECT_FALSE(sim().desktop.request_close("classroom-tools"));
    EXPECT_FALSE(window("classroom-tools").visible());
    EXPECT_FALSE(tools->has_snapshot());
    EXPECT_EQ(sim().log(), (Strings{"classroom-tools.hide", "main.webview.eval window.__classroomFloatClosed?.()"}));
    EXPECT_EQ(open(), "null");  // the same window again
}

// Scheme, host and port must match the local origin, with the host compared without case. Another
// port, a userinfo part, a host with more labels after it, another scheme or an unparsable URL is
// refused, while path, query and fragment are free. A custom-scheme origin is held to the same
// rule.
TEST(ToolsNavigation, OnlyTheExactLocalAppOriginIsAllowed) {
    struct Case {
        std::string local_origin;
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"http://wrenholm.localhost", "http://wrenholm.localhost/classroom-float.html", true},
        {"http://wrenholm.localhost", "http://wrenholm.localhost/classroom-float.html?x=1#y", true},
        {"http://wrenholm.localhost", "http://WRENHOLM.localhost/", true},
        {"http://wrenholm.localhost", "http://wrenholm.localhost:8080/", false},
        {"http://wrenholm.localhost", "https://wrenholm.localhost/", false},
        {"http://wrenholm.localhost", "http://localhost/", false},
        {"http://wrenholm.localhost", "http://wrenholm.localhost.evil.example/", false},
        {"http://wrenholm.localhost", "http://user:pw@wrenholm.localhost/", false},
        {"http://wrenholm.localhost", "wrenholm://localhost/", false},
        {"http://wrenholm.localhost", testing::app_host_url("/"), false},
        {"http://wrenholm.localhost", "about:blank", false},
        {"http://wrenholm.localhost", "javascript:alert(1)", false},
        {"http://wrenholm.localhost", "data:text/html,hi", false},
        {"http://wrenholm.localhost", "file:///etc/passwd", false},
        {"http://wrenholm.localhost", "not a url", false},
        {"wrenholm://localhost", "wrenholm://localhost/classroom-float.html", true},
        {"wrenholm://localhost", "wrenholm://localhost:1/", false},
        {"wrenholm://localhost", "wrenholm://evil/", false},
        {"wrenholm://localhost", "http://localhost/", false},
        {"wrenholm://localhost", "https://localhost/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allow_tools_navigation(c.local_origin, c.url), c.allowed) << c.local_origin << " " << c.url;
    }
}

// navigate answers false when the float's web view refuses, here for the app host and for bare
// localhost.
TEST_F(ClassroomTools, TheFloatsWebViewRefusesToLeaveTheLocalOrigin) {
    ASSERT_EQ(open(), "null");
    EXPECT_FALSE(sim().desktop.navigate("classroom-tools", testing::app_host_url("/")));
    EXPECT_FALSE(sim().desktop.navigate("classroom-tools", "http://localhost/"));
    EXPECT_TRUE(sim().desktop.navigate("classroom-tools", "http://wrenholm.localhost/classroom-float.html"));
}

// The hostile text, with markup, quotes, line separators, a template literal and a NUL, is used as
// the scope, as a key and as a value. The first evaluation runs before the hooks exist, so its
// optional call does nothing. After that, the operation and a pulse with the largest u64
// generation must arrive as plain data, and no assignment to pwned may have run.
TEST(ToolsScripts, CarryHostileOperationsAsDataInARealEngine) {
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    const std::string hostile =
        std::string("</script><script>globalThis.pwned=1</script>\"');globalThis.pwned=2;//\u2028\u2029`${globalThis.pwned=3}`") +
        std::string(1, '\0');
    Json operation = Json::object();
    operation["type"] = "timerSet";
    operation["scope"] = hostile;
    operation[hostile] = hostile;
    const std::string program =
        "const seen=[];const hostile=" + json_string_literal(hostile) +
        ";\nglobalThis.window=globalThis;\n"
        "eval(" + json_string_literal(tool_operation_script(operation)) + ");\n"  // absent: skipped
        "window.__classroomFloatCommand=(op)=>seen.push(op);\n"
        "window.__classroomFloatPulse=(g,p)=>seen.push([g,p]);\n"
        "eval(" + json_string_literal(tool_operation_script(operation)) + ");\n"
        "eval(" + json_string_literal(tools_pulse_script(18446744073709551615ull, 7)) + ");\n"
        "const ok=!globalThis.pwned&&seen.length===2&&seen[0].scope===hostile&&seen[0][hostile]===hostile"
        "&&seen[1][0]===18446744073709551615&&seen[1][1]===7;\n"
        "console.log(ok?'OK':JSON.stringify(seen));process.exit(ok?0:1);\n";
    const testing::NodeRun run = testing::run_node({{"tools.js", program}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "OK\n");
}

}  // namespace
}  // namespace wrenholm
