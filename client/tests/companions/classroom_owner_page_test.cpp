// The main page's side of the float as it ships (frontend-online/static/classroom-owner.js), run in
// node with a stand-in for the page bridge: what it opens the float with must pass the native rules,
// and it must answer the native pulse and operation scripts as the protocol expects.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companions/classroom_tools.h"
#include "companions/classroom_tools_commands.h"
#include "companions/tools_state.h"
#include "shell/node_runner.h"

namespace wrenholm {
namespace {

std::string shipped(const std::string& relative) {
    std::ifstream in(std::filesystem::path(WRENHOLM_SOURCE_DIR) / "frontend-online" / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every bridge call the page made, one compact JSON line [name, args] each.
std::vector<Json> bridge_calls(const std::string& output) {
    std::vector<Json> calls;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("call ")) continue;
        auto call = parse_json_strict(line.substr(5));
        EXPECT_TRUE(call.has_value()) << line;
        if (call) calls.push_back(*call);
    }
    return calls;
}

TEST(ClassroomOwnerPage, OpensWithAValidSnapshotAndAnswersPulsesAndOperations) {
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    Json toggle = Json::object();
    toggle["type"] = "timerToggle";
    toggle["scope"] = "class-1";
    const std::string main_js =
        "globalThis.window = globalThis;\n"
        "window.__WRENHOLM__ = { core: { invoke: (name, args) => {\n"
        "  console.log('call ' + JSON.stringify([name, args]));\n"
        "  return Promise.resolve(null);\n"
        "} } };\n"
        "const { createClassroomTools } = await import('./classroom-owner.js');\n"
        "const tools = createClassroomTools({ scope: 'class-1', className: '一班', roster: () => ['甲', '乙'],"
        " onStatus: () => {} });\n"
        "const settle = () => new Promise((resolve) => setTimeout(resolve, 20));\n"
        "await tools.open('draw');\n"
        "await settle();\n"
        "await eval(" + json_string_literal(tools_pulse_script(1, 1)) + ");\n"
        "await settle();\n"
        "eval(" + json_string_literal(tool_operation_script(toggle)) + ");\n"
        "await settle();\n"
        "await eval(" + json_string_literal(tools_pulse_script(1, 2)) + ");\n"
        "await settle();\n"
        "eval('window.__classroomFloatClosed?.()');\n"
        "await tools.close();\n"
        "process.exit(0);\n";
    const testing::NodeRun run = testing::run_node({{"main.mjs", main_js},
                                                    {"classroom-owner.js", shipped("static/classroom-owner.js")},
                                                    {"desktop-bridge.js", shipped("static/desktop-bridge.js")},
                                                    {"package.json", R"({"type":"module"})"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<Json> calls = bridge_calls(run.output);
    std::vector<std::string> names;
    for (const Json& call : calls) names.push_back(call[0].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"classroom_tools_open", "classroom_tools_pulse_ack",
                                               "classroom_tools_publish", "classroom_tools_pulse_ack",
                                               "classroom_tools_close"}))
        << run.output;
    ASSERT_EQ(calls.size(), 5u);

    const Json& opened = calls[0][1]["snapshot"];
    EXPECT_TRUE(validate_tools_snapshot(opened)) << to_json_compact(opened);
    const auto size = check_tools_opening("main", opened);
    ASSERT_TRUE(size.has_value()) << size.error().message;
    EXPECT_EQ(*size, (LogicalSize{360, 452}));

    EXPECT_EQ(to_json_compact(calls[1][1]), R"({"generation":1,"pulseId":1})");
    // The forwarded toggle started the timer and was published at once, with the same scope; the
    // second pulse found nothing new to publish and was only acknowledged.
    const Json& published = calls[2][1]["snapshot"];
    EXPECT_TRUE(validate_tools_snapshot(published));
    EXPECT_EQ(published["scope"], opened["scope"]);
    EXPECT_EQ(published["timer"]["running"], true);
    EXPECT_EQ(to_json_compact(calls[3][1]), R"({"generation":1,"pulseId":2})");
}

}  // namespace
}  // namespace wrenholm
