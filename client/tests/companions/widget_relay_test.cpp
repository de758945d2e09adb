#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion_fixture.h"
#include "companions/widget_relay.h"
#include "shell/node_runner.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

using testing::CompanionFixture;
using Strings = std::vector<std::string>;

// A command whose compact JSON is exactly `bytes` long: {"type":"tools","pad":"x..."}.
Json command_of_size(std::size_t bytes) {
    const std::string frame = R"({"type":"tools","pad":""})";
    Json command = Json::object();
    command["type"] = "tools";
    command["pad"] = std::string(bytes - frame.size(), 'x');
    EXPECT_EQ(to_json_compact(command).size(), bytes);
    return command;
}

TEST(WidgetCommandShape, FollowsTheTableOfKinds) {
    const std::string id80 = std::string(80, 'a');
    const std::string selections100 = "[" + repeat(R"("s",)", 99) + R"("s"])";
    const std::string selections101 = "[" + repeat(R"("s",)", 100) + R"("s"])";
    struct Case {
        std::string json;
        bool valid;
    };
    const std::vector<Case> cases = {
        {R"({"type":"tools"})", true},
        {R"({"type":"garden","extra":[1,2]})", true},
        {R"({"type":"sidebar"})", true},
        {R"({"type":"homework"})", true},
        {R"({"type":"Tools"})", false},
        {R"({"type":"tools "})", false},
        {R"({"type":5})", false},
        {R"({})", false},
        {R"(["tools"])", false},
        {R"("tools")", false},
        {"null", false},
        {R"({"type":"sidebar-snapshot","period":"week","rankingType":"group"})", true},
        {R"({"type":"sidebar-snapshot","period":"total","rankingType":"individual"})", true},
        {R"({"type":"sidebar-snapshot","period":"Week","rankingType":"group"})", false},
        {R"({"type":"sidebar-snapshot","period":"year","rankingType":"group"})", false},
        {R"({"type":"sidebar-snapshot","period":"day"})", false},
        {R"({"type":"sidebar-snapshot","period":"day","rankingType":["group"]})", false},
        {R"({"type":"voice-start","sessionId":"v-1a2B-zz9"})", true},
        {R"({"type":"voice-cancel","sessionId":")" + id80 + R"("})", true},
        {R"({"type":"voice-cancel","sessionId":")" + id80 + R"(a"})", false},
        {R"({"type":"voice-start","sessionId":"v_1"})", false},
        {R"({"type":"voice-start","sessionId":"vé"})", false},
        {R"({"type":"voice-start","sessionId":""})", false},
        {R"({"type":"voice-start","sessionId":12})", false},
        {R"({"type":"voice-start"})", false},
        {R"({"type":"voice-result","sessionId":"s1","text":""})", true},
        {R"({"type":"voice-result","sessionId":"s1","text":")" + repeat("张", 200) + R"("})", true},
        {R"({"type":"voice-result","sessionId":"s1","text":")" + repeat("张", 201) + R"("})", false},
        {R"({"type":"voice-result","sessionId":"s1","text":")" + repeat("😀", 200) + R"("})", true},
        {R"({"type":"voice-result","sessionId":"s1"})", false},
        {R"({"type":"voice-result","sessionId":"s_1","text":"hi"})", false},
        {R"({"type":"voice-select","sessionId":"s1","studentId":"s01","selections":7})", true},
        {R"({"type":"voice-select","sessionId":"s1","studentId":")" + std::string(200, 'x') + R"("})", true},
        {R"({"type":"voice-select","sessionId":"s1","studentId":")" + std::string(201, 'x') + R"("})", false},
        {R"({"type":"voice-select","sessionId":"s1","studentId":"","selections":[]})", true},
        {R"({"type":"voice-select","sessionId":"s1","selections":)" + selections100 + "}", true},
        {R"({"type":"voice-select","sessionId":"s1","selections":)" + selections101 + "}", false},
        {R"({"type":"voice-select","sessionId":"s1","selections":["a",""]})", false},
        {R"({"type":"voice-select","sessionId":"s1","selections":["a",3]})", false},
        {R"({"type":"voice-select","sessionId":"s1","selections":[")" + repeat("张", 67) + R"("]})", false},  // 201 bytes
        {R"({"type":"voice-select","sessionId":"s1"})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_widget_command(parsed(c.json)), c.valid) << c.json;
    }
}

TEST_F(CompanionFixture, WidgetCommandsUpTo32768BytesPass) {
    start_companions();
    EXPECT_EQ(call_with("pet_widget_command", {{"command", command_of_size(32'768)}}, "mini"), "null");
    EXPECT_EQ(call_with("pet_widget_command", {{"command", command_of_size(32'769)}}, "mini"), "error: 浮窗指令无效");
}

TEST_F(CompanionFixture, FeedbackUpTo262144BytesPasses) {
    start_companions();
    const std::string frame = R"("")";
    EXPECT_EQ(call_with("pet_widget_feedback", {{"feedback", std::string(262'144 - frame.size(), 'y')}}, "main"), "null");
    EXPECT_EQ(call_with("pet_widget_feedback", {{"feedback", std::string(262'145 - frame.size(), 'y')}}, "main"),
              "error: 反馈过长");
}

TEST_F(CompanionFixture, WidgetCommandsAreCheckedBeforeTheMainWindowIsSought) {
    struct Case {
        std::string caller;
        std::string command;
        bool with_main;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"main", R"({"type":"tools"})", true, "error: 浮窗调用来源无效"},
        {"picker", R"({"type":"tools"})", true, "error: 浮窗调用来源无效"},
        {"mini", R"({"type":"nope"})", false, "error: 浮窗指令无效"},
        {"mini", R"({"type":"homework"})", false, "error: 请先打开鹪林苑"},
        {"mini", R"({"type":"tools"})", false, "error: 请先打开鹪林苑"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller + " " + c.command);
        start_companions({.with_main = c.with_main});
        EXPECT_EQ(call("pet_widget_command", R"({"command":)" + c.command + "}", c.caller), c.answer);
        EXPECT_TRUE(sim().log().empty());
    }
}

TEST_F(CompanionFixture, HomeworkAndGardenBringTheMainWindowForwardFirst) {
    start_companions();
    ASSERT_TRUE(window("mini").show());
    sim().desktop.user_minimize("main");
    sim().clear_log();
    EXPECT_EQ(call("pet_widget_command", R"({"command":{"type":"garden"}})"), "null");
    const Strings log = sim().log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(Strings(log.begin(), log.begin() + 4),
              (Strings{"main.unminimize", "main.show", "main.set_focus", "mini.hide"}));
    EXPECT_TRUE(log[4].starts_with("main.webview.eval if(window.__petWidgetCommand){try{window.__petWidgetCommand("));

    sim().clear_log();
    EXPECT_EQ(call("pet_widget_command", R"({"command":{"type":"tools"}})"), "null");
    ASSERT_EQ(sim().log().size(), 1u);
    EXPECT_EQ(sim().log()[0],
              "main.webview.eval if(window.__petWidgetCommand){try{window.__petWidgetCommand({\"type\":\"tools\"})}"
              "catch(error){console.error(error)}}else{"
              "const bridge=window.__WRENHOLM__&&window.__WRENHOLM__.core;if(bridge&&typeof bridge.invoke==='function'){"
              "Promise.resolve().then(()=>bridge.invoke('pet_widget_feedback',{feedback:{sessionId:null,error:"
              "\"请先进入鹪林苑并登录\"}})).catch(()=>{})}else{throw new Error('no page to take the widget command')}}");
}

// The main window shows a blank page until its first page commits (an autostart loads it hidden, on a
// loaded machine seconds after the widget's page), and a view can be out of reach: the widget is told
// that the main page is not ready, with the command's session, instead of waiting for an answer.
TEST_F(CompanionFixture, ACommandTheMainPageCannotTakeIsAnsweredToTheWidget) {
    const struct {
        const char* failing;
        std::string command;
        std::string told;
    } cases[] = {
        {"main.webview.throw", R"({"type":"sidebar"})",
         R"(mini.webview.eval window.__petWidgetFeedback?.({"error":"请先进入鹪林苑并登录","sessionId":null}))"},
        {"main.webview.eval", R"({"type":"voice-start","sessionId":"v-1"})",
         R"(mini.webview.eval window.__petWidgetFeedback?.({"error":"请先进入鹪林苑并登录","sessionId":"v-1"}))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + c.command);
        start_companions();
        sim().fail(c.failing, "no page");
        EXPECT_EQ(call("pet_widget_command", R"({"command":)" + c.command + "}"), "null");
        sim().loop.run_until_idle();
        sim().heal(c.failing);
        const Strings log = sim().log();
        EXPECT_EQ(std::ranges::count(log, c.told), 1) << ::testing::PrintToString(log);
    }
    // A page that took the command is not contradicted.
    start_companions();
    EXPECT_EQ(call("pet_widget_command", R"({"command":{"type":"sidebar"}})"), "null");
    sim().loop.run_until_idle();
    for (const std::string& line : sim().log()) EXPECT_FALSE(line.starts_with("mini.")) << line;
}

TEST_F(CompanionFixture, FeedbackGoesToTheWidgetFromTheMainWindowOnly) {
    start_companions();
    EXPECT_EQ(call("pet_widget_feedback", R"({"feedback":{"b":1,"a":"x"}})", "mini"), "error: 浮窗调用来源无效");
    EXPECT_EQ(call("pet_widget_feedback", R"({"feedback":{"b":1,"a":"x"}})", "main"), "null");
    EXPECT_EQ(sim().log(), (Strings{R"(mini.webview.eval window.__petWidgetFeedback?.({"a":"x","b":1}))"}));
    start_companions({.with_mini = false});
    EXPECT_EQ(call("pet_widget_feedback", R"({"feedback":null})", "main"), "error: 浮窗已关闭");
}

// The scripts run in a real JavaScript engine: hostile strings arrive as data, the fallback answers
// the widget through the bridge, a document without the bridge throws for the relay to answer, and what
// the page's command function throws stays in the page.

std::string hostile_text() {
    return std::string("</script><script>globalThis.pwned=1</script>\"');globalThis.pwned=2;//\u2028\u2029") +
           "\\u0022`${globalThis.pwned=3}`\n\r\t" + std::string(1, '\0') + "\x01";
}

TEST(WidgetScripts, CarryHostileStringsAsDataInARealEngine) {
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    Json command = Json::object();
    command["type"] = "voice-result";
    command["sessionId"] = "s-1";
    command["text"] = hostile_text();
    Json no_session = Json::object();
    no_session["type"] = hostile_text();
    const std::string program =
        "const seen=[];let hostile=" + json_string_literal(hostile_text()) +
        ";\n"
        "globalThis.window=globalThis;\n"
        "window.__petWidgetCommand=(c)=>seen.push(['command',c]);\n"
        "eval(" + json_string_literal(widget_command_script(command)) + ");\n"
        "delete window.__petWidgetCommand;\n"
        "window.__WRENHOLM__={core:{invoke:(name,args)=>{seen.push([name,args]);return Promise.reject('no');}}};\n"
        "eval(" + json_string_literal(widget_command_script(command)) + ");\n"
        "eval(" + json_string_literal(widget_command_script(no_session)) + ");\n"
        "delete window.__WRENHOLM__;\n"
        "let thrown=0;try{eval(" + json_string_literal(widget_command_script(command)) + ");}catch(e){thrown++;}\n"
        "window.__petWidgetCommand=()=>{throw new Error('page trouble')};console.error=()=>{};\n"
        "try{eval(" + json_string_literal(widget_command_script(command)) + ");}catch(e){thrown+=10;}\n"
        "delete window.__petWidgetCommand;\n"
        "window.__petWidgetFeedback=(f)=>seen.push(['feedback',f]);\n"
        "eval(" + json_string_literal(widget_feedback_script(command)) + ");\n"
        "setTimeout(()=>{\n"
        "  if(globalThis.pwned){console.log('PWNED');process.exit(1);}\n"
        "  const of=(kind)=>seen.filter((s)=>s[0]===kind).map((s)=>s[1]);\n"
        "  const commands=of('command'),answers=of('pet_widget_feedback'),feedback=of('feedback');\n"
        "  const ok=thrown===1&&seen.length===4&&commands.length===1&&commands[0].text===hostile"
        "&&answers.length===2&&answers[0].feedback.sessionId==='s-1'"
        "&&answers[0].feedback.error==='请先进入鹪林苑并登录'"
        "&&answers[1].feedback.sessionId===null&&feedback.length===1&&feedback[0].text===hostile;\n"
        "  console.log(ok?'OK':JSON.stringify(seen));process.exit(ok?0:1);},10);\n";
    // Each script is also parsed as it is, as the web view would.
    const testing::NodeRun run = testing::run_node({{"relay.js", program}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "OK\n");
}

}  // namespace
}  // namespace wrenholm
