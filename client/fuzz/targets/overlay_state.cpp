// "state.json": an accepted state is written back in the form that reads again as the same state.

#include "delivery/overlay_state.h"
#include "fuzz_support.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto state = read_overlay_state(fuzz::as_text(data, size));
    if (!state) return 0;
    const std::string written = write_overlay_state(*state);
    const auto again = read_overlay_state(written);
    FUZZ_CHECK(again.has_value() && *again == *state);
    FUZZ_CHECK(write_overlay_state(*again) == written);
    return 0;
}
