#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companions/tools_state.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

// A valid snapshot whose compact JSON is exactly `bytes` long.
Json snapshot_of_size(std::size_t bytes) {
    Json snapshot = parsed(R"({"scope":"c1","timer":{},"draw":{},"sound":{},"pad":""})");
    const std::size_t frame = to_json_compact(snapshot).size();
    snapshot["pad"] = std::string(bytes - frame, 'x');
    EXPECT_EQ(to_json_compact(snapshot).size(), bytes);
    return snapshot;
}

TEST(ToolsSnapshotRule, ChecksScopeToolsAndSize) {
    const std::string rest = R"(,"timer":{},"draw":{},"sound":{}})";
    struct Case {
        std::string json;
        bool valid;
    };
    const std::vector<Case> cases = {
        {R"({"scope":"c")" + rest, true},
        {R"({"scope":")" + std::string(255, 'a') + "\"" + rest, true},
        {R"({"scope":")" + std::string(256, 'a') + "\"" + rest, false},
        {R"({"scope":")" + repeat("班", 85) + "\"" + rest, true},   // 255 bytes
        {R"({"scope":")" + repeat("班", 86) + "\"" + rest, false},  // 258 bytes
        {R"({"scope":"")" + rest, false},
        {R"({"scope":7)" + rest, false},
        {R"({"timer":{},"draw":{},"sound":{}})", false},
        {R"({"scope":"c","timer":"running","draw":{},"sound":{}})", false},
        {R"({"scope":"c","timer":{},"draw":[],"sound":{}})", false},
        {R"({"scope":"c","timer":{},"draw":{}})", false},
        {R"({"scope":"c","timer":{},"draw":{},"sound":null})", false},
        {R"(["scope"])", false},
        {"null", false},
    };
    for (const Case& c : cases) EXPECT_EQ(validate_tools_snapshot(parsed(c.json)), c.valid) << c.json;
    EXPECT_TRUE(validate_tools_snapshot(snapshot_of_size(262'143)));
    EXPECT_FALSE(validate_tools_snapshot(snapshot_of_size(262'144)));
}

TEST(ToolsLayoutRule, PicksTheSizeOfEachTool) {
    struct Case {
        std::string json;
        std::string expected;  // "W x H" or the error
    };
    const std::vector<Case> cases = {
        {R"({})", "320x400"},
        {"null", "320x400"},
        {R"({"tool":"timer","compact":true})", "480x112"},
        {R"({"compact":true,"expanded":true})", "480x112"},
        {R"({"tool":7,"expanded":true})", "320x464"},
        {R"({"tool":"timer","compact":1,"expanded":"true"})", "320x400"},
        {R"({"tool":"draw","count":4})", "420x528"},
        {R"({"tool":"draw","count":10})", "420x528"},
        {R"({"tool":"draw","count":3})", "360x452"},
        {R"({"tool":"draw","count":4.0})", "360x452"},
        {R"({"tool":"draw","count":4e0})", "360x452"},
        {R"({"tool":"draw","count":-5})", "360x452"},
        {R"({"tool":"draw","count":"9"})", "360x452"},
        {R"({"tool":"draw"})", "360x452"},
        {R"({"tool":"garden","compact":true})", "340x464"},
        {R"({"tool":"sound"})", "未知浮窗布局"},
        {R"({"tool":"Timer"})", "未知浮窗布局"},
    };
    for (const Case& c : cases) {
        const auto size = tools_layout_size(parsed(c.json));
        const std::string got = size ? std::to_string(static_cast<int>(size->width)) + "x" +
                                           std::to_string(static_cast<int>(size->height))
                                     : size.error().message;
        EXPECT_EQ(got, c.expected) << c.json;
    }
    Json negative_integer = Json::object();
    negative_integer["tool"] = "draw";
    negative_integer["count"] = std::int64_t{8};  // a signed integer built in code still counts
    EXPECT_EQ(tools_layout_size(negative_integer)->width, 420);
}

TEST(ToolsOpeningLayout, TakesToolCountAndRunningFromTheSnapshot) {
    struct Case {
        std::string snapshot;
        std::string layout;
    };
    const std::vector<Case> cases = {
        {R"({"timer":{"running":true},"draw":{}})", R"({"tool":"timer","count":null,"compact":true})"},
        {R"({"tool":"draw","timer":{},"draw":{"count":4}})", R"({"tool":"draw","count":4,"compact":null})"},
        {R"({"tool":5,"timer":{"running":false},"draw":{"count":3.0}})", R"({"tool":"timer","count":3.0,"compact":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_json_compact(opening_layout(parsed(c.snapshot))), c.layout);
}

TEST(ToolsStatePulse, IssuesOnePulseAtATimeAndOnlyForTheCurrentOpening) {
    ToolsState tools;
    const std::uint64_t first = tools.begin_opening();
    EXPECT_EQ(first, 1u);
    auto step = tools.next_pulse(first);
    EXPECT_EQ(step.kind, PulseStep::Kind::send);
    EXPECT_EQ(step.pulse_id, 1u);
    EXPECT_EQ(tools.next_pulse(first).kind, PulseStep::Kind::wait);
    EXPECT_FALSE(tools.acknowledge(first, 2));
    EXPECT_FALSE(tools.acknowledge(first + 1, 1));
    EXPECT_TRUE(tools.acknowledge(first, 1));
    EXPECT_FALSE(tools.acknowledge(first, 1));
    EXPECT_EQ(tools.next_pulse(first).pulse_id, 2u);

    const std::uint64_t second = tools.begin_opening();
    EXPECT_EQ(tools.next_pulse(first).kind, PulseStep::Kind::stop);
    EXPECT_FALSE(tools.pulse().pending_pulse.has_value());
    EXPECT_EQ(tools.next_pulse(second).pulse_id, 3u);  // ids keep rising across openings
    tools.end_opening();
    EXPECT_EQ(tools.next_pulse(second).kind, PulseStep::Kind::stop);
    EXPECT_EQ(tools.pulse().generation, 3u);
}

}  // namespace
}  // namespace wrenholm
