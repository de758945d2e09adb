#include "platform/gtk/webkit_painting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "temp_dir.h"

namespace wrenholm {
namespace {

TEST(WebKitPainting, PaintsOnTheCpuOnlyWithoutAGpuAndWithoutTheUsersOwnChoice) {
    struct Case {
        std::map<std::string, std::string, std::less<>> vars;
        bool gpu_usable;
        bool cpu;
    };
    const Case cases[] = {
        {{}, true, false},
        {{}, false, true},
        // The user's choice stands, whatever it is.
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false, false},
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}}, false, false},
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, true, false},
        // Mesa told to render in software has no GPU to offer, render node or not.
        {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
        {{{"LIBGL_ALWAYS_SOFTWARE", "TRUE"}}, true, true},
        {{{"LIBGL_ALWAYS_SOFTWARE", "false"}}, true, false},
        {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
        {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, false},
        {{{"GALLIUM_DRIVER", "llvmpipe"}}, true, true},
        {{{"GALLIUM_DRIVER", "softpipe"}}, true, true},
        {{{"GALLIUM_DRIVER", "radeonsi"}}, true, false},
        {{{"GALLIUM_DRIVER", "radeonsi"}}, false, true},
    };
    for (const Case& c : cases) {
        PosixEnvironment environment;
        environment.vars = c.vars;
        std::string described;
        for (const auto& [name, value] : c.vars) described += name + "=\"" + value + "\" ";
        EXPECT_EQ(webkit_should_paint_on_cpu(environment, c.gpu_usable), c.cpu)
            << described << (c.gpu_usable ? "with" : "without") << " a GPU";
    }
}

TEST(WebKitPainting, FindsAGpuByItsRenderNode) {
    test::TempDir dir;
    EXPECT_FALSE(gpu_render_node_usable(dir / "missing"));
    const auto dri = dir.make_dir("dri");
    EXPECT_FALSE(gpu_render_node_usable(dri));
    // A display controller alone (a card node, as a virtual machine's display may have) renders nothing.
    std::ofstream(dri / "card0").put('\0');
    EXPECT_FALSE(gpu_render_node_usable(dri));
    std::ofstream(dri / "renderD128").put('\0');
    EXPECT_TRUE(gpu_render_node_usable(dri));
}

}  // namespace
}  // namespace wrenholm
