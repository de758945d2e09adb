#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "framework/command_router.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using testing::AppFixture;
using testing::RuleAccess;
using testing::window_spec;

const std::string kMainUrl = testing::main_host_url("/class?id=3");

// An app with the windows "main" (on a remote page) and "mini" (on a local page), whose own
// commands are whatever the test puts into `commands`.
class RouterTest : public AppFixture {
protected:
    void SetUp() override {
        access = std::make_shared<RuleAccess>([](std::string_view command, std::string_view) {
            return command != "secret";
        });
        AppSetup setup = base_setup();
        setup.startup_windows = {window_spec("main", kMainUrl), window_spec("mini", "pet-widget.html")};
        setup.on_command = [this](App&, Invocation& call) {
            ++handler_calls;
            return commands && commands(call);
        };
        ASSERT_EQ(start(std::move(setup)), EventLoopSim::kStillRunning);
    }

    std::vector<std::string> settle_scripts(std::string_view label) {
        std::vector<std::string> scripts;
        for (const std::string& script : sim.desktop.sim_window(label)->sim_webview().evaluated_scripts()) {
            if (script.starts_with("window.__WRENHOLM_IPC__")) scripts.push_back(script);
        }
        return scripts;
    }

    std::function<bool(Invocation&)> commands;
    int handler_calls = 0;
};

TEST_F(RouterTest, AsksTheAccessPolicyWithWhatThePlatformReportsBeforeAnyArgumentIsRead) {
    commands = [](Invocation& call) {
        const auto n = call.arg<std::uint64_t>("n");
        if (n) call.reply.resolve(*n);
        else call.reply.reject(n.error().message);
        return true;
    };
    // Arguments that could not be decoded, an argument object that is none, and a body without
    // args at all: a refused call hears only that it is refused.
    for (const std::string_view args : {R"({"n":"not a number"})", R"([1,2])", R"("text")"}) {
        const auto refused = call("main", "secret", args);
        ASSERT_TRUE(refused->settled()) << args;
        EXPECT_FALSE(refused->ok);
        EXPECT_EQ(refused->error(), "Command secret not allowed by ACL") << args;
    }
    const auto no_args = sim.desktop.post_message("main", R"({"id":90,"cmd":"secret"})", 90);
    sim.loop.run_until_idle();
    EXPECT_EQ(no_args->error(), "Command secret not allowed by ACL");
    EXPECT_EQ(handler_calls, 0);

    const auto admitted = call("mini", "open", R"({"n":7})");
    EXPECT_TRUE(admitted->ok);
    EXPECT_EQ(admitted->value, Json(7));
    ASSERT_FALSE(access->asked.empty());
    EXPECT_EQ(access->asked.front().page_url, kMainUrl);
    EXPECT_EQ(access->asked.back().command, "open");
    EXPECT_EQ(access->asked.back().window_label, "mini");
    EXPECT_EQ(access->asked.back().page_url, "http://wrenholm.localhost/pet-widget.html");
}

TEST_F(RouterTest, WithoutAPolicyEveryCommandIsRefused) {
    app.reset();
    AppSetup setup = base_setup();
    setup.access = nullptr;
    setup.on_command = [](App&, Invocation& call) {
        call.reply.resolve(true);
        return true;
    };
    start(std::move(setup));
    EXPECT_EQ(call("main", "anything")->error(), "Command anything not allowed by ACL");
}

// Each command reads the argument `v` in one kind and answers it back.
bool echo_by_kind(Invocation& call) {
    const auto echo = [&](auto decoded) {
        if (!decoded) return call.reply.reject(decoded.error().message);
        call.reply.resolve(Json(*decoded));
    };
    if (call.command == "text") echo(call.arg<std::string>("v"));
    else if (call.command == "bool") echo(call.arg<bool>("v"));
    else if (call.command == "u64") echo(call.arg<std::uint64_t>("v"));
    else if (call.command == "i32") echo(call.arg<std::int32_t>("v"));
    else if (call.command == "f64") echo(call.arg<double>("v"));
    else if (call.command == "texts") echo(call.arg<std::vector<std::string>>("v"));
    else if (call.command == "json") echo(call.arg<Json>("v"));
    else if (call.command == "maybe_i32") {
        auto decoded = call.optional_arg<std::int32_t>("v");
        if (!decoded) {
            call.reply.reject(decoded.error().message);
        } else {
            call.reply.resolve(decoded->has_value() ? Json(**decoded) : Json("absent"));
        }
    } else {
        return false;
    }
    return true;
}

TEST_F(RouterTest, ArgumentErrorsReadExactlyAsPagesExpectThem) {
    commands = echo_by_kind;
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view error;
    };
    const Case cases[] = {
        {"text", R"({})", "invalid args `v` for command `text`: command text missing required key v"},
        {"text", R"({"w":"x"})", "invalid args `v` for command `text`: command text missing required key v"},
        {"text", R"({"v":1})", "invalid args `v` for command `text`: invalid type: integer `1`, expected a string"},
        {"text", R"({"v":null})", "invalid args `v` for command `text`: invalid type: null, expected a string"},
        {"text", R"({"v":[]})", "invalid args `v` for command `text`: invalid type: sequence, expected a string"},
        {"bool", R"({"v":"a\"b\n"})",
         R"(invalid args `v` for command `bool`: invalid type: string "a\"b\n", expected a boolean)"},
        {"bool", R"({"v":{}})", "invalid args `v` for command `bool`: invalid type: map, expected a boolean"},
        {"u64", R"({"v":-1})", "invalid args `v` for command `u64`: invalid value: integer `-1`, expected u64"},
        {"u64", R"({"v":1.5})", "invalid args `v` for command `u64`: invalid type: floating point `1.5`, expected u64"},
        {"u64", R"({"v":2.0})", "invalid args `v` for command `u64`: invalid type: floating point `2.0`, expected u64"},
        {"u64", R"({"v":18446744073709551616})",
         "invalid args `v` for command `u64`: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"u64", R"({"v":true})", "invalid args `v` for command `u64`: invalid type: boolean `true`, expected u64"},
        {"i32", R"({"v":2147483648})",
         "invalid args `v` for command `i32`: invalid value: integer `2147483648`, expected i32"},
        {"i32", R"({"v":-2147483649})",
         "invalid args `v` for command `i32`: invalid value: integer `-2147483649`, expected i32"},
        {"i32", R"({"v":1e-7})",
         "invalid args `v` for command `i32`: invalid type: floating point `0.0000001`, expected i32"},
        {"f64", R"({"v":"1"})", R"(invalid args `v` for command `f64`: invalid type: string "1", expected f64)"},
        {"texts", R"({"v":"a"})", R"(invalid args `v` for command `texts`: invalid type: string "a", expected a sequence)"},
        {"texts", R"({"v":["a",1]})", "invalid args `v` for command `texts`: invalid type: integer `1`, expected a string"},
        {"json", R"({})", "invalid args `v` for command `json`: command json missing required key v"},
        {"maybe_i32", R"({"v":false})",
         "invalid args `v` for command `maybe_i32`: invalid type: boolean `false`, expected i32"},
    };
    for (const Case& c : cases) {
        const auto answered = call("main", c.command, c.args);
        ASSERT_TRUE(answered->settled()) << c.command << " " << c.args;
        EXPECT_EQ(answered->error(), c.error) << c.command << " " << c.args;
    }
}

TEST_F(RouterTest, ArgumentsOfTheRightKindArriveAsWritten) {
    commands = echo_by_kind;
    struct Case {
        std::string_view command;
        std::string_view args;
        Json value;
    };
    const Case cases[] = {
        {"text", R"({"v":"萤石","extra":1})", Json("萤石")},
        {"bool", R"({"v":false})", Json(false)},
        {"u64", R"({"v":18446744073709551615})", Json(18446744073709551615ULL)},
        {"u64", R"({"v":0})", Json(0)},
        {"i32", R"({"v":-2147483648})", Json(-2147483648LL)},
        {"f64", R"({"v":2})", Json(2.0)},
        {"f64", R"({"v":-0.25})", Json(-0.25)},
        {"texts", R"({"v":[]})", Json::array()},
        {"texts", R"({"v":["a","b"]})", Json{"a", "b"}},
        {"json", R"({"v":null})", Json(nullptr)},
        {"json", R"({"v":{"b":[1],"a":2}})", Json::parse(R"({"b":[1],"a":2})")},
        {"maybe_i32", R"({})", Json("absent")},
        {"maybe_i32", R"({"v":null})", Json("absent")},
        {"maybe_i32", R"({"v":-4})", Json(-4)},
    };
    for (const Case& c : cases) {
        const auto answered = call("main", c.command, c.args);
        ASSERT_TRUE(answered->settled()) << c.command << " " << c.args;
        EXPECT_TRUE(answered->ok) << c.command << " " << c.args << ": " << answered->error();
        EXPECT_EQ(answered->value, c.value) << c.command << " " << c.args;
    }
}

TEST_F(RouterTest, RepliesReachTheCallingPageAsOneSettleScript) {
    std::optional<Result<Json>> next;
    commands = [&](Invocation& call) {
        call.reply.answer(*next);
        return true;
    };
    struct Case {
        Result<Json> answer;
        std::string_view script;
    };
    const Case cases[] = {
        {Json(nullptr), "window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(ID,true,null)"},
        {Json::parse(R"({"baseVersion":"1","currentVersion":"","progressSupported":true})"),
         R"(window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(ID,true,{"baseVersion":"1","currentVersion":"","progressSupported":true}))"},
        {Json("</script>\u2028\u2029萤"),
         R"(window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(ID,true,"\u003c/script>\u2028\u2029萤"))"},
        {Result<Json>(fail("此功能仅供离线版使用")),
         R"(window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(ID,false,"此功能仅供离线版使用"))"},
        {Result<Json>(fail("a \"quoted\" <b>")),
         R"(window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(ID,false,"a \"quoted\" \u003cb>"))"},
    };
    for (const Case& c : cases) {
        next = c.answer;
        const auto answered = call("mini", "any");
        std::string expected(c.script);
        expected.replace(expected.find("ID"), 2, std::to_string(answered->id));
        const auto scripts = settle_scripts("mini");
        ASSERT_FALSE(scripts.empty());
        EXPECT_EQ(scripts.back(), expected);
        EXPECT_EQ(answered->ok, c.answer.has_value());
        EXPECT_EQ(answered->value, c.answer ? *c.answer : Json(c.answer.error().message));
    }
    EXPECT_TRUE(settle_scripts("main").empty()) << "only the calling window is answered";

    // Text that is not UTF-8 (bytes read from a file, say) still reaches the page, repaired.
    next = Json(std::string("ab\xff"));
    const auto repaired = call("mini", "any");
    EXPECT_EQ(repaired->value, Json("ab\uFFFD"));
}

TEST_F(RouterTest, AnAnswerFromAnotherThreadIsDeliveredOnTheLoop) {
    std::optional<Reply> kept;
    commands = [&](Invocation& call) {
        kept = call.reply;
        return true;
    };
    const auto pending = call("main", "slow");
    EXPECT_FALSE(pending->settled());

    std::thread worker([reply = *kept] { reply.resolve(Json{{"bytes", 12}}); });
    worker.join();
    kept.reset();
    EXPECT_FALSE(pending->settled()) << "answers are evaluated by the loop, not by the answering thread";
    sim.loop.run_until_idle();
    ASSERT_TRUE(pending->settled());
    EXPECT_EQ(pending->value, (Json{{"bytes", 12}}));
}

TEST_F(RouterTest, ConcurrentAnswersSettleThePageOnce) {
    std::optional<Reply> kept;
    commands = [&](Invocation& call) {
        kept = call.reply;
        return true;
    };
    const auto raced = call("main", "raced");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([reply = *kept, i] {
            if (i % 2 == 0) reply.resolve(i);
            else reply.reject("late " + std::to_string(i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    kept.reset();
    sim.loop.run_until_idle();
    EXPECT_EQ(raced->times_settled, 1);
    EXPECT_EQ(settle_scripts("main").size(), 1U);
}

TEST_F(RouterTest, ACallItsHandlerDropsIsRejected) {
    commands = [this](Invocation& call) {
        if (call.command == "forgetful") return true;  // handled, never answered
        app->spawn([reply = call.reply] {});            // a task that ends without answering
        return true;
    };
    const auto forgotten = call("main", "forgetful");
    EXPECT_EQ(forgotten->error(), kDroppedReplyText);

    const auto in_task = call("main", "task");
    EXPECT_FALSE(in_task->settled()) << "the task still holds the reply";
    sim.workers.run_pending();
    sim.loop.run_until_idle();
    EXPECT_EQ(in_task->error(), kDroppedReplyText);
}

TEST_F(RouterTest, ASecondAnswerIsIgnored) {
    commands = [](Invocation& call) {
        call.reply.resolve("first");
        call.reply.resolve("second");
        call.reply.reject("third");
        EXPECT_TRUE(call.reply.answered());
        return true;
    };
    const auto answered = call("main", "twice");
    EXPECT_EQ(answered->times_settled, 1);
    EXPECT_EQ(answered->value, Json("first"));
}

TEST_F(RouterTest, AThrowingHandlerAnswersWithAnError) {
    commands = [](Invocation& call) -> bool {
        if (call.command == "std") throw std::runtime_error("kaput");
        throw 42;
    };
    EXPECT_EQ(call("main", "std")->error(), "command std failed: kaput");
    EXPECT_EQ(call("main", "other")->error(), "command other failed");
}

TEST_F(RouterTest, AnUnknownCommandIsNotFound) {
    commands = [](Invocation&) { return false; };
    const auto unknown = call("main", "show_Main ");
    EXPECT_EQ(unknown->error(), "Command show_Main  not found");
}

TEST_F(RouterTest, MalformedMessagesAreRejectedWhenTheirIdCanBeReadAndDroppedOtherwise) {
    commands = [](Invocation& call) {
        call.reply.resolve(true);
        return true;
    };
    const std::string deep = R"({"id":41,"cmd":"x","args":{"v":)" + std::string(200, '[') + std::string(200, ']') + "}}";
    struct Case {
        std::string body;
        std::uint64_t id;          // 0: no id the page could be answered with
        std::string_view error;    // for an answered case
    };
    const Case cases[] = {
        {R"({"id":31,"cmd":5,"args":{}})", 31, "invalid IPC message: `cmd` must be a string"},
        {R"({"id":32,"args":{}})", 32, "invalid IPC message: `cmd` must be a string"},
        {R"({"id":33,"cmd":"x"})", 33, "invalid IPC message: `args` is missing"},
        {R"({"id":35,"cmd":"x","args":{},"callback":1})", 35, "invalid IPC message: unexpected key `callback`"},
        {R"({"id":36,"cmd":"x","args":{)", 36, "invalid IPC message: not valid JSON"},
        {"{\"id\":37,\"cmd\":\"\xff\",\"args\":{}}", 37, "invalid IPC message: not valid JSON"},
        {deep, 41, "invalid IPC message: nested deeper than 128 levels"},
        {"not json", 0, ""},
        {R"([1,2])", 0, ""},
        {R"({"id":0,"cmd":"x","args":{}})", 0, ""},
        {R"({"id":-3,"cmd":"x","args":{}})", 0, ""},
        {R"({"id":1.5,"cmd":"x","args":{}})", 0, ""},
        {R"({"id":"7","cmd":"x","args":{}})", 0, ""},
        {R"({"id":9007199254740992,"cmd":"x","args":{}})", 0, ""},
        {R"({"cmd":"x","args":{}})", 0, ""},
    };
    for (const Case& c : cases) {
        log_lines.clear();
        const std::size_t scripts_before = settle_scripts("main").size();
        const auto answered = sim.desktop.post_message("main", c.body, c.id);
        sim.loop.run_until_idle();
        if (c.id != 0) {
            ASSERT_TRUE(answered->settled()) << c.body;
            EXPECT_EQ(answered->error(), c.error) << c.body;
            EXPECT_TRUE(log_lines.empty());
        } else {
            EXPECT_EQ(settle_scripts("main").size(), scripts_before) << c.body;
            ASSERT_EQ(log_lines.size(), 1U) << c.body;
            EXPECT_TRUE(log_lines[0].starts_with("ignored a page message from window `main`: invalid IPC message: "))
                << log_lines[0];
        }
    }
    EXPECT_EQ(handler_calls, 0);
}

TEST_F(RouterTest, AnswersForAWindowOrAnAppThatIsGoneAreDropped) {
    std::vector<Reply> kept;
    commands = [&](Invocation& call) {
        kept.push_back(call.reply);
        return true;
    };
    call("mini", "later");
    ASSERT_TRUE(sim.desktop.request_close("mini"));
    kept.back().resolve(1);
    sim.loop.run_until_idle();  // nothing to evaluate into, nothing breaks

    call("main", "after_app");
    app.reset();
    kept.back().resolve(2);
    kept.clear();  // the last copies go: a dropped answer is not delivered either
    EXPECT_EQ(sim.loop.pending_tasks(), 0U);
}

}  // namespace
}  // namespace wrenholm
