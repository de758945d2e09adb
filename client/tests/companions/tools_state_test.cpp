#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "companions/tools_state.h"
#include "delivery/overlay.h"
#include "delivery/release_manifest.h"
#include "delivery/resource_delivery.h"
#include "shell/shell_context.h"
#include "shell/shell_fixture.h"
#include "shell/test_asset_table.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using testing::ShellFixture;

class ToolsStateTest : public ShellFixture {
protected:
    void SetUp() override { start(); }
};

TEST_F(ToolsStateTest, ResettingTheToolsForgetsTheSnapshotEndsTheOpeningAndHidesTheFloat) {
    auto tools = std::make_shared<ToolsState>();
    tools->stored = StoredSnapshot{Json::object({{"scope", "c1"}}), sim.loop.now()};
    tools->pulse = PulseState{5, 3, 9};
    app->manage(tools);
    WindowSpec spec;
    spec.label = "classroom-tools";
    ASSERT_TRUE(sim.desktop.create_window(spec).has_value());
    sim.clear_log();

    reset_tools_state(*app);
    EXPECT_FALSE(tools->stored.has_value());
    EXPECT_EQ(tools->pulse.generation, 4u);
    EXPECT_FALSE(tools->pulse.pending_pulse.has_value());
    EXPECT_EQ(tools->pulse.pulse_counter, 9u);
    EXPECT_FALSE(window("classroom-tools").visible());
    EXPECT_EQ(sim.log(), std::vector<std::string>{"classroom-tools.hide"});
}

}  // namespace
}  // namespace wrenholm
