/*
 * Drives the client's command dispatcher inside a simulated client that SetUp starts fully.
 * Commands reach it straight through dispatch_command, through page calls that pass the
 * framework's access check first, or through dispatch_with over a local route table. The tests
 * check reply text, the order and wording of argument errors, which names are handled, refusal of
 * calls from unknown windows, and that async routes answer from the worker pool while a throwing
 * body still answers.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "startup/client_fixture.h"
#include "shell/shell_routes.h"
#include "startup/command_table.h"

namespace wrenholm {
namespace {

class DispatcherTest : public testing::ClientFixture {
protected:
    void SetUp() override { start_client(); }

    // Dispatches the command, expects it to be handled and renders the answer as compact JSON or
    // error text.
    std::string answer(std::string command, std::string_view args_json = "{}", std::string label = "mini",
                       std::string page_url = "http://wrenholm.localhost/pet-widget.html") {
        const Dispatched dispatched = dispatch(std::move(command), args_json, std::move(label), std::move(page_url));
        EXPECT_TRUE(dispatched.handled);
        return answer_text(dispatched);
    }
};

// Arguments a command does not take are ignored, as with show_main and move_widget_by; refusals
// come back as their message text.
TEST_F(DispatcherTest, AnswersEachCommandInItsReplyForm) {
    struct Case {
        std::string command;
        std::string args;
        std::string label;
        std::string page_url;
        std::string expected;
    };
    const std::string bootstrap = "http://wrenholm.localhost/desktop-bootstrap.html";
    const std::string widget = "http://wrenholm.localhost/pet-widget.html";
    const std::vector<Case> cases = {
        {"show_main", "{}", "mini", widget, "null"},
        {"show_main", R"({"anything":[1,2]})", "mini", widget, "null"},
        {"start_drag", "{}", "mini", widget, "null"},
        {"move_widget_by", R"({"deltaX":2,"deltaY":-1,"extra":true})", "mini", widget, "null"},
        {"load_widget_image", "{}", "mini", widget, "null"},
        {"get_client_line", "{}", "main", bootstrap, R"("edgeone")"},
        {"select_client_line", R"({"line":"nowhere"})", "main", bootstrap, "error: 不支持的线路"},
        {"cancel_client_line", "{}", "mini", widget, "error: 只允许本地线路选择窗口执行此操作"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(answer(c.command, c.args, c.label, c.page_url), c.expected);
    }
}

// Each case names the first bad key in order: deltaX is checked before deltaY, so a wrong deltaX
// hides the missing deltaY. The error reads the key, the command, then the cause.
TEST_F(DispatcherTest, TakesArgumentsInOrderAndStopsAtTheFirstThatFails) {
    const PhysicalPosition before = window("mini").position();
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"move_widget_by", R"({"deltaX":1})",
         "error: invalid args `deltaY` for command `move_widget_by`: command move_widget_by missing required key deltaY"},
        {"move_widget_by", R"({"deltaX":"1"})",
         "error: invalid args `deltaX` for command `move_widget_by`: invalid type: string \"1\", expected f64"},
        {"move_widget_by", R"({"deltaX":1,"deltaY":null})",
         "error: invalid args `deltaY` for command `move_widget_by`: invalid type: null, expected f64"},
        {"save_widget_image", R"({"imageData":7})",
         "error: invalid args `imageData` for command `save_widget_image`: invalid type: integer `7`, expected a string"},
        {"select_client_line", "{}",
         "error: invalid args `line` for command `select_client_line`: command select_client_line missing required key line"},
        // A companions' command, through their table.
        {"confirm_installer_download", R"({"url":"x"})",
         "error: invalid args `size` for command `confirm_installer_download`: command confirm_installer_download missing required key size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(answer(c.command, c.args), c.expected);
    }
    // None of the failed move_widget_by calls moved the window.
    EXPECT_EQ(window("mini").position(), before);
}

// The stubs check their arguments first and then refuse with one fixed message.
// import_offline_backup requires no key, so any object gets the refusal.
TEST_F(DispatcherTest, TheEditionStubsTakeTheirArgumentsThenRefuse) {
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"verify_teacher_pin", "{}",
         "error: invalid args `pin` for command `verify_teacher_pin`: command verify_teacher_pin missing required key pin"},
        {"verify_teacher_pin", R"({"pin":1234})",
         "error: invalid args `pin` for command `verify_teacher_pin`: invalid type: integer `1234`, expected a string"},
        {"verify_teacher_pin", R"({"pin":"1234"})", "error: 此功能仅供离线版使用"},
        {"save_rollback_backup", "{}",
         "error: invalid args `payload` for command `save_rollback_backup`: command save_rollback_backup missing required key payload"},
        {"save_rollback_backup", R"({"payload":"{}"})", "error: 此功能仅供离线版使用"},
        {"export_offline_backup", R"({"payload":null})",
         "error: invalid args `payload` for command `export_offline_backup`: invalid type: null, expected a string"},
        {"export_offline_backup", R"({"payload":""})", "error: 此功能仅供离线版使用"},
        {"import_offline_backup", R"({"whatever":1})", "error: 此功能仅供离线版使用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(answer(c.command, c.args), c.expected);
    }
}

// Matching is exact: a change of case, a trailing space or newline, a dash or the empty name is
// not handled, and no reply is answered before dispatch returns.
TEST_F(DispatcherTest, OnlyExactNamesOfItsOwnCommandsAreHandled) {
    for (const std::string name : {"Show_main", "show_main ", "show-main", "", "Overlay_status", "overlay-apply",
                                   "overlay_mark_ok\n"}) {
        SCOPED_TRACE(name);
        const Dispatched dispatched = dispatch(name);
        EXPECT_FALSE(dispatched.handled);
        EXPECT_FALSE(dispatched.answered_on_return);
    }
    // Pins the count of shell routes, so adding or removing one means updating this number.
    EXPECT_EQ(shell_command_routes().size(), 13u);
}

TEST_F(DispatcherTest, ACallFromAWebViewThatIsNoWindowsIsRefused) {
    // A label with no window is refused before arguments are read: even a mistyped deltaX gets the
    // window error.
    EXPECT_EQ(answer("start_drag", "{}", "ghost"), "error: current webview is not a WebviewWindow");
    EXPECT_EQ(answer("move_widget_by", R"({"deltaX":"x"})", "ghost"), "error: current webview is not a WebviewWindow");
}

// page_call goes through the framework's access table before the dispatcher. The widget page's
// move is allowed, the pin stub gets the ACL refusal, and an unknown command still settles, as a
// failure.
TEST_F(DispatcherTest, ThroughTheFrameworkTheAccessTableDecidesFirst) {
    // The local widget page may move itself; the stubs are granted to nobody.
    sim.clear_log();
    auto moved = sim.desktop.page_call("mini", "move_widget_by", R"({"deltaX":3,"deltaY":4})");
    auto pin = sim.desktop.page_call("mini", "verify_teacher_pin", R"({"pin":"1"})");
    auto missing = sim.desktop.page_call("mini", "overlay_status");
    sim.loop.run_until_idle();
    ASSERT_TRUE(moved->settled());
    EXPECT_TRUE(moved->ok);
    EXPECT_EQ(pin->error(), "Command verify_teacher_pin not allowed by ACL");
    EXPECT_TRUE(missing->settled());
    EXPECT_FALSE(missing->ok);
}

TEST_F(DispatcherTest, APayloadThatIsNoObjectReachesTheCommand) {
    // A command without arguments never looks at the payload; one with arguments finds its first
    // key missing.
    auto shown = sim.desktop.page_call("mini", "show_main", "[1,2]");
    auto moved = sim.desktop.page_call("mini", "move_widget_by", R"("x")");
    sim.loop.run_until_idle();
    ASSERT_TRUE(shown->settled());
    EXPECT_TRUE(shown->ok);
    EXPECT_EQ(moved->error(),
              "invalid args `deltaX` for command `move_widget_by`: command move_widget_by missing required key deltaX");
}

// Asynchronous routes: the call is handled at once and answered from the worker pool, where its
// arguments are taken.
void async_echo(App& /*app*/, Invocation& call) {
    // If text is missing or not a string, the reply is rejected with the argument error's message.
    auto text = call.arg<std::string>("text");
    if (!text) return call.reply.reject(text.error().message);
    call.reply.resolve(Json(*text));
}

// Always throws, so the test sees how the dispatcher handles an exception from a body.
void async_throws(App& /*app*/, Invocation& /*call*/) { throw std::runtime_error("broken"); }

// The same throwing body is routed twice, once async and once sync, so both exception paths are
// covered.
constexpr std::array kAsyncRoutes = {
    CommandRoute{"echo", CommandMode::async, async_echo},
    CommandRoute{"throws", CommandMode::async, async_throws},
    CommandRoute{"throws_now", CommandMode::sync, async_throws},
};

TEST_F(DispatcherTest, AsynchronousCommandsAreHandledAtOnceAndAnsweredByTheirTask) {
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"echo", R"({"text":"hi"})", R"("hi")"},
        {"echo", "{}", "error: invalid args `text` for command `echo`: command echo missing required key text"},
        {"throws", "{}", "error: command throws failed: broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto answer = std::make_shared<std::optional<Result<Json>>>();
        Invocation call{c.command, *parse_json_strict(c.args), "main", "http://wrenholm.localhost/",
                        Reply([answer](Result<Json> value) { *answer = std::move(value); })};
        // dispatch_with returns true before any answer exists; running the worker pool's single
        // pending task produces it.
        EXPECT_TRUE(dispatch_with(kAsyncRoutes, *app, call));
        EXPECT_FALSE(answer->has_value());
        EXPECT_EQ(sim.workers.run_pending(), 1u);
        ASSERT_TRUE(answer->has_value());
        // answer points to an optional holding a Result: *answer is the optional, **answer the
        // Result, ***answer its Json.
        const std::string text = **answer ? to_json_compact(***answer) : "error: " + (*answer)->error().message;
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(DispatcherTest, ABodyThatThrowsStillAnswersItsCall) {
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    Invocation call{"throws_now", Json::object(), "main", "http://wrenholm.localhost/",
                    Reply([answer](Result<Json> value) { *answer = std::move(value); })};
    // A sync route that throws is answered before dispatch_with returns, with the message prefixed
    // by the command name and failed.
    EXPECT_TRUE(dispatch_with(kAsyncRoutes, *app, call));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->error().message, "command throws_now failed: broken");
}

}  // namespace
}  // namespace wrenholm
