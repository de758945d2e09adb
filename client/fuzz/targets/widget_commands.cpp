// The pet widget's commands and the access-line commands of its pages, called in any order from
// any window. Every call is answered, and a refused one changes nothing: no window, page script or
// settings file.

#include <array>
#include <string_view>

#include "fuzz_support.h"
#include "sim_client.h"

using namespace wrenholm;

namespace {

constexpr std::array<std::string_view, 3> kWindows{"mini", "main", "picker"};
constexpr std::array<std::string_view, 12> kCommands{
    "move_widget_by",     "start_drag",          "save_widget_image",  "load_widget_image",
    "show_context_menu",  "pet_widget_window",   "pet_widget_command", "pet_widget_feedback",
    "get_client_line",    "select_client_line",  "cancel_client_line", "show_main",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::SimClient client;
    fuzz::run_calls(client, fuzz::as_text(data, size), kWindows, kCommands);
    return 0;
}
