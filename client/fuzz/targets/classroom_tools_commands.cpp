// The classroom-tools float: the opening with its snapshot and the commands of the main page and the
// float, called in any order from any window. Every call is answered, and a refused one changes
// nothing: no window, page script or file.

#include <array>
#include <string_view>

#include "fuzz_support.h"
#include "sim_client.h"

using namespace wrenholm;

namespace {

constexpr std::array<std::string_view, 3> kWindows{"main", "classroom-tools", "mini"};
constexpr std::array<std::string_view, 7> kCommands{
    "classroom_tools_open",      "classroom_tools_publish",  "classroom_tools_pulse_ack", "classroom_tools_close",
    "classroom_tools_show_main", "classroom_tools_snapshot", "classroom_tools_command",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::SimClient client;
    fuzz::run_calls(client, fuzz::as_text(data, size), kWindows, kCommands);
    return 0;
}
